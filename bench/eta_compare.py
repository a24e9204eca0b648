#!/usr/bin/env python3
"""Judges the time left an import's progress line showed (QUARN_ETA_LOG's
"r" lines: elapsed seconds, phase, seconds left shown, -1 for none) against
the time really left ("end SECONDS"), at 10, 25, 50, 75 and 90 % of the
run's real time, and prints one row of bench/RESULTS.md's table: each
point's prediction, the real time left and the error, or the phase that
showed none; the phases' lengths; and of every redraw from 10 to 90 % of
the run, the share that showed a time left within 25 % of the real one.
A run shorter than 15 s needs no time left, and is marked so.

  eta_compare.py LOG LABEL
  eta_compare.py --header
"""
import sys

POINTS = (0.10, 0.25, 0.50, 0.75, 0.90)
PHASES = ("reading", "commits", "finishing")
BOUND = 0.25
STEPS = ("notes", "pack", "checkout", "refs")


def header():
    print("| Import | Real time | Reading / commits / finishing | "
          + " | ".join(f"At {int(m * 100)} %" for m in POINTS)
          + " | All five within 25 % | Redraws within 25 %, 10-90 % |")
    print("|---" * (5 + len(POINTS)) + "|")


def main():
    if sys.argv[1] == "--header":
        header()
        return
    path, label = sys.argv[1], sys.argv[2]
    redraws, steps, end, first_commit = [], [], None, None
    for line in open(path):
        f = line.split()
        if f[0] == "r":
            redraws.append((float(f[1]), int(f[2]), float(f[3])))
        elif f[0] == "s":
            steps.append((float(f[1]), int(f[2])))
        elif f[0] == "end":
            end = float(f[1])
        elif f[0] not in ("c", "b", "h", "n") and first_commit is None and int(f[1]) > 0:
            first_commit = float(f[0])
    if end is None or not redraws:
        print(f"| {label} | did not finish or showed no line | |")
        return
    last_commit = steps[0][0] if steps else end
    first_commit = first_commit if first_commit is not None else last_commit
    phases = f"{first_commit:.1f} / {last_commit - first_commit:.1f} / {end - last_commit:.1f} s"
    cells, hits = [], 0
    for m in POINTS:
        at = m * end
        row = next((r for r in redraws if r[0] >= at), None)
        if row is None:
            cells.append("no redraw")
            continue
        e, phase, shown = row
        real = end - e
        if shown < 0:
            cells.append(f"none ({PHASES[phase]})")
            continue
        error = (shown - real) / real
        hits += abs(error) <= BOUND
        cells.append(f"{shown:.1f} s for {real:.1f} s ({error * 100:+.0f} %)")
    judged = [(shown - (end - e)) / (end - e) if shown >= 0 else None
              for e, _, shown in redraws if 0.10 * end <= e <= 0.90 * end]
    within = sum(1 for x in judged if x is not None and abs(x) <= BOUND)
    share = f"{within * 100 / len(judged):.0f} % of {len(judged)}" if judged else "none"
    verdict = "yes" if hits == len(POINTS) else f"no ({hits} of {len(POINTS)})"
    if end < 15:
        verdict += "; under 15 s, none needed"
    print(f"| {label} | {end:.1f} s | {phases} | " + " | ".join(cells)
          + f" | {verdict} | {share} |")
    if steps:
        spans = [f"{STEPS[s]} {((steps[i + 1][0] if i + 1 < len(steps) else end) - t):.2f} s"
                 for i, (t, s) in enumerate(steps)]
        print("  finishing: " + ", ".join(spans))


if __name__ == "__main__":
    main()
