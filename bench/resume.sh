#!/usr/bin/env bash
# The cost of going on after an interrupt, against a whole import of the
# same dump: each round imports the dump whole, then imports it again into a
# new directory, sends SIGINT at FRACTION of the whole import's time, and
# times the same command run once more (which re-reads the dump, derives the
# kept objects again without writing them and writes the rest). Both results
# are checked to have the same head and notes tree.
#
#   bash bench/resume.sh                      20,000 pages, 40,000 revisions
#   PAGES=200 bash bench/resume.sh            a narrow wiki
#   COMPRESS=bzip2 bash bench/resume.sh       the dump bzip2-compressed
#   bash bench/resume.sh all                  the three, one after another
#
# Beside the wall times, the CPU times (user + system, children included)
# of the whole import and of the second run, since the machine is shared.
set -euo pipefail
if [ "${1:-}" = all ]; then
    for case in "" "PAGES=200" "COMPRESS=bzip2"; do
        echo "### ${case:-wide}"
        env $case bash "$0"
    done
    exit 0
fi
export LC_ALL=C
cd "$(dirname "$0")/.."
SRC=$PWD
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
PAGES=${PAGES:-20000}
REVISIONS=${REVISIONS:-40000}
FRACTION=${FRACTION:-0.6}
ROUNDS=${ROUNDS:-3}
COMPRESS=${COMPRESS:-}
export GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.org
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.org

cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "${JOBS:-8}" --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
mkdir -p "$OUT"
DUMP=$OUT/resume-$PAGES-$REVISIONS.sql
[ -f "$DUMP" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$PAGES" \
    --revisions "$REVISIONS" --text-size 2000 --out "$DUMP" >/dev/null
if [ "$COMPRESS" = bzip2 ]; then
    [ -f "$DUMP.bz2" ] || bzip2 -k "$DUMP"
    DUMP=$DUMP.bz2
fi
WORK=$(mktemp -d "$OUT/resume-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

now() { date +%s.%N; }
printf '| round | whole import (s) | CPU (s) | interrupted at (s) | kept commits | second run (s) | CPU (s) | second / whole |\n'
printf '|---|---|---|---|---|---|---|---|\n'
cpu() { awk '{ printf "%.2f", $1 + $2 }' "$1"; }
for round in $(seq "$ROUNDS"); do
    rm -rf "$WORK"/*
    t0=$(now)
    /usr/bin/time -f "%U %S" -o "$WORK/whole.time" "$QUARN" import -q "$DUMP" "$WORK/whole"
    t1=$(now)
    whole=$(echo "$t1 - $t0" | bc -l)
    at=$(echo "$whole * $FRACTION" | bc -l)
    "$QUARN" import -q "$DUMP" "$WORK/resumed" 2>"$WORK/stopped.err" &
    pid=$!
    sleep "$at"
    kill -INT "$pid"
    wait "$pid" || true
    kept=$(sed -n 's/^commits //p' "$WORK/resumed/.quarn_tmp/pack.journal" 2>/dev/null || echo 0)
    t2=$(now)
    /usr/bin/time -f "%U %S" -o "$WORK/second.time" "$QUARN" import -q "$DUMP" "$WORK/resumed"
    t3=$(now)
    second=$(echo "$t3 - $t2" | bc -l)
    for ref in HEAD 'refs/notes/quarn^{tree}'; do
        [ "$(git -C "$WORK/whole" rev-parse "$ref")" = "$(git -C "$WORK/resumed" rev-parse "$ref")" ] ||
            { echo "round $round: $ref differs" >&2; exit 1; }
    done
    printf '| %d | %.2f | %s | %.2f | %s | %.2f | %s | %.0f %% |\n' "$round" "$whole" \
        "$(cpu "$WORK/whole.time")" "$at" "${kept:-0}" "$second" "$(cpu "$WORK/second.time")" \
        "$(echo "100 * $second / $whole" | bc -l)"
done
