#!/usr/bin/env bash
# How well the tool predicts the time left: imports generated dumps with
# QUARN_ETA_LOG set (the tool then logs, at every redraw, the elapsed
# seconds and its prediction of the seconds left) and compares each
# prediction from 10 % on with the time the import really took to finish.
#
#   bash bench/eta.sh [ENGINE [REVISIONS:PAGES ...]]
#   default: commands 2000:200 4000:1000 8000:200
set -euo pipefail
export LC_ALL=C TZ=UTC
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/eta
ENGINE=${1:-commands}
shift || true
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(2000:200 4000:1000 8000:200)
mkdir -p "$OUT"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j 15 --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
for size in "${SIZES[@]}"; do
    revs=${size%%:*}; pages=${size##*:}
    dump=$OUT/dump-$revs-$pages.sql
    [ -f "$dump" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$pages" \
        --revisions "$revs" --out "$dump"
    rm -rf "$OUT/wiki"
    QUARN_ETA_LOG=$OUT/eta-$ENGINE-$revs-$pages.log "$QUARN" import -q --engine="$ENGINE" \
        "$dump" "$OUT/wiki"
    python3 - "$OUT/eta-$ENGINE-$revs-$pages.log" "$revs" "$pages" <<'PY'
import sys
path, revs, pages = sys.argv[1], sys.argv[2], sys.argv[3]
rows, end = [], None
for line in open(path):
    f = line.split()
    if f[0] == "end":
        end = float(f[1])
    else:
        rows.append((float(f[0]), int(f[1]), int(f[2]), float(f[3])))
first = rows[0][0]
worst, worst_at, errors = 0.0, None, []
marks = {}
for elapsed, done, total, predicted in rows:
    fraction = done / total
    real = end - elapsed
    if fraction < 0.10 or real <= 0:
        continue
    error = (predicted - real) / real
    errors.append(abs(error))
    if abs(error) > abs(worst):
        worst, worst_at = error, fraction
    for m in (0.10, 0.25, 0.50, 0.75, 0.90):
        if m not in marks and fraction >= m:
            marks[m] = (predicted, real)
errors.sort()
within = sum(1 for e in errors if e <= 0.20) / len(errors)
cells = "; ".join(f"{int(m*100)} %: {p:.1f} s for {r:.1f} s" for m, (p, r) in sorted(marks.items()))
print(f"| {revs} revisions, {pages} pages | {end:.1f} s | {len(errors)} | "
      f"{errors[len(errors)//2]*100:.1f} % | {worst*100:+.1f} % at {worst_at*100:.0f} % | "
      f"{within*100:.1f} % | {cells} |")
PY
done
