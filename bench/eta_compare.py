#!/usr/bin/env python3
"""Compares the time-left predictions of an import log (QUARN_ETA_LOG's
format) with the time the import really took, from 10 % of the revisions
on, and prints one row of bench/RESULTS.md's table; then the rate the line
showed at 10, 50 and 90 % against the pace of the commits around that
moment (the two seconds on either side) and the mean since the first commit.

  eta_compare.py LOG LABEL
"""
import sys


def main():
    path, label = sys.argv[1], sys.argv[2]
    rows, end, commits, shown = [], None, [], []
    for line in open(path):
        f = line.split()
        if f[0] == "c":
            commits.append((float(f[1]), int(f[2])))
            continue
        if f[0] == "end":
            end = float(f[1])
        else:
            rows.append((float(f[0]), int(f[1]), int(f[2]), float(f[3])))
            if len(f) >= 7:
                shown.append((float(f[0]), int(f[1]), int(f[2]), float(f[6])))
    # Rows after the last commit predict nothing (0 s left) and are left out.
    judged = [(e, d / t, p, end - e) for e, d, t, p in rows if 0.10 <= d / t < 1.0 and end > e]
    errors = [(p - r) / r for _, _, p, r in judged]
    to90 = [abs((p - r) / r) for _, x, p, r in judged if x <= 0.90]
    worst = max(range(len(errors)), key=lambda i: abs(errors[i]))
    within = sum(1 for e in errors if abs(e) <= 0.20) / len(errors)
    median = sorted(abs(e) for e in errors)[len(errors) // 2]
    marks = {}
    for _, x, p, r in judged:
        for m in (0.10, 0.25, 0.50, 0.75, 0.90):
            if m not in marks and x >= m:
                marks[m] = (p, r)
    cells = "; ".join(f"{int(m * 100)} %: {p:.1f} s for {r:.1f} s" for m, (p, r) in sorted(marks.items()))
    print(f"| {label} | {end:.1f} s | {len(errors)} | {median * 100:.1f} % | "
          f"{max(to90) * 100:.1f} % | {errors[worst] * 100:+.1f} % at {judged[worst][1] * 100:.0f} % | "
          f"{within * 100:.1f} % | {cells} |")
    if shown and commits:
        print(rates(shown, commits, rows[0][0]))


def rates(shown, commits, first):
    """The rate shown against the pace around it; `first` is when the first
    commit was logged, the origin of the commit lines' clock."""
    def done_at(t):
        best = commits[0][1]
        for c_t, c_done in commits:
            if c_t > t:
                break
            best = c_done
        return best
    cells = []
    for m in (0.10, 0.50, 0.90):
        row = next((r for r in shown if r[1] / r[2] >= m), None)
        if row is None:
            continue
        e, d, _, rate = row
        t = e - first
        lo, hi = max(0.0, t - 2), min(commits[-1][0], t + 2)
        around = (done_at(hi) - done_at(lo)) / (hi - lo) if hi > lo else 0
        mean = (d - commits[0][1]) / t if t > 0 else 0
        cells.append(f"{int(m * 100)} %: shown {rate:.0f}, around {around:.0f}, mean {mean:.0f}")
    return "rev/s " + "; ".join(cells)


if __name__ == "__main__":
    main()
