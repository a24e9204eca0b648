#!/usr/bin/env bash
# How well the tool predicts the time left: imports generated dumps with
# QUARN_ETA_LOG set (the tool then logs, at every redraw, the elapsed
# seconds, its prediction of the seconds left and the rate it shows, and
# every commit's counts) and compares each prediction from 10 % on with the
# time the import really took to finish, and the rate shown with the pace
# around it (bench/eta_compare.py). A log can be replayed through a changed
# predictor without importing again:
# quarn_bench_eta_replay ENGINE < LOG > REPLAYED (target in bench/).
#
#   bash bench/eta.sh [ENGINE [REVISIONS:PAGES[:TEXT_SIZE] ...]]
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
    IFS=: read -r revs pages text <<<"$size"
    text=${text:-2000}
    dump=$OUT/dump-$revs-$pages.sql
    [ "$text" = 2000 ] || dump=$OUT/dump-$revs-$pages-$text.sql
    [ -f "$dump" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$pages" \
        --revisions "$revs" --text-size "$text" --seed 1 --out "$dump"
    rm -rf "$OUT/wiki"
    uptime
    QUARN_ETA_LOG=$OUT/eta-$ENGINE-$revs-$pages.log "$QUARN" import -q --engine="$ENGINE" \
        "$dump" "$OUT/wiki"
    python3 "$SRC/bench/eta_compare.py" "$OUT/eta-$ENGINE-$revs-$pages.log" \
        "$ENGINE, $revs revisions, $pages pages"
done
