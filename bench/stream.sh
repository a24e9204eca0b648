#!/usr/bin/env bash
# The stream writer against the commands writer and against its floor
# (git fast-import alone, reading the same stream from a file written
# beforehand), on a generated dump; peak memory and pack sizes beside them.
#
#   bash bench/stream.sh [REVISIONS PAGES [RUNS]]   default 5000 1000 3
#   STREAM_ONLY=1 ...   skip the commands writer (big dumps)
set -euo pipefail
export LC_ALL=C TZ=UTC
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/stream
REVS=${1:-5000}; PAGES=${2:-1000}; RUNS=${3:-3}
mkdir -p "$OUT"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j 15 --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
DUMP=$OUT/dump-$REVS-$PAGES.sql
[ -f "$DUMP" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$PAGES" \
    --revisions "$REVS" --out "$DUMP"
REAL_GIT=$(command -v git)

# The stream itself, captured by a git that copies fast-import's input.
BIN=$OUT/bin; mkdir -p "$BIN"
cat > "$BIN/git" <<SH
#!/bin/sh
for a in "\$@"; do [ "\$a" = fast-import ] && { printf '%s\\n' "\$@" > "$OUT/stream.args"; tee "$OUT/stream.fi" | "$REAL_GIT" "\$@"; exit \$?; }; done
exec "$REAL_GIT" "\$@"
SH
chmod +x "$BIN/git"
rm -rf "$OUT/capture"
PATH=$BIN:$PATH "$QUARN" import -q "$DUMP" "$OUT/capture"
# The floor runs fast-import with the options the tool gave it.
mapfile -t FI_ARGS < <(sed -n '/^fast-import$/,$p' "$OUT/stream.args" | tail -n +2)

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
stream_t=(); floor_t=(); cmd_t=()
for r in $(seq "$RUNS"); do
    rm -rf "$OUT/s" "$OUT/f" "$OUT/c" "$OUT/sf"
    t0=$(now); "$QUARN" import -q "$DUMP" "$OUT/s"; t1=$(now)
    stream_t+=("$(echo "$t1 - $t0" | bc)")
    git init -q "$OUT/f"
    t0=$(now); git -C "$OUT/f" fast-import "${FI_ARGS[@]}" < "$OUT/stream.fi" >/dev/null; t1=$(now)
    floor_t+=("$(echo "$t1 - $t0" | bc)")
    if [ "${STREAM_ONLY:-0}" != 1 ] && [ "$r" = 1 ]; then
        t0=$(now); "$QUARN" import -q --engine=commands "$DUMP" "$OUT/c" >/dev/null 2>&1; t1=$(now)
        cmd_t+=("$(echo "$t1 - $t0" | bc)")
        # The commands engine names files as the flat layout does and writes
        # what the wiki hides: the stream engine makes its commits with both.
        rm -rf "$OUT/sf"
        "$QUARN" import -q --layout=flat --include-hidden "$DUMP" "$OUT/sf"
        [ "$(git -C "$OUT/c" rev-parse HEAD)" = "$(git -C "$OUT/sf" rev-parse HEAD)" ] &&
            same=yes || same=NO
    fi
done
S=$(printf '%s\n' "${stream_t[@]}" | median)
F=$(printf '%s\n' "${floor_t[@]}" | median)
printf 'dump: %s revisions, %s pages, %s bytes\n' "$REVS" "$PAGES" "$(stat -c %s "$DUMP")"
printf 'stream import (median of %s): %.2f s\n' "$RUNS" "$S"
printf 'fast-import floor (median of %s): %.2f s  -> stream/floor %.2f\n' "$RUNS" "$F" \
    "$(echo "$S / $F" | bc -l)"
if [ ${#cmd_t[@]} -gt 0 ]; then
    C=${cmd_t[0]}
    printf 'commands import (1 run): %.2f s  -> commands/stream %.1f\n' "$C" "$(echo "$C / $S" | bc -l)"
    echo "same head commit as the commands writer (stream with --layout=flat --include-hidden): $same"
fi
rm -rf "$OUT/m"
# time -v reports the largest of quarn and its children (git read-tree
# mapping the pack at the end); quarn's own high-water mark is its VmHWM.
/usr/bin/time -v "$QUARN" import -q "$DUMP" "$OUT/m" 2> "$OUT/time.txt"
rm -rf "$OUT/m"
"$QUARN" import -q "$DUMP" "$OUT/m" & pid=$!; hwm=0
while h=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null) && [ -n "$h" ]; do
    hwm=$h; sleep 0.02
done
wait "$pid"
printf 'peak RSS of quarn alone (VmHWM): %s kB; of quarn and its children (time -v): %s kB\n' \
    "$hwm" "$(awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}' "$OUT/time.txt")"
rm -rf "$OUT/g"; git init -q "$OUT/g"
/usr/bin/time -v git -C "$OUT/g" fast-import "${FI_ARGS[@]}" < "$OUT/stream.fi" >/dev/null 2> "$OUT/time-git.txt"
printf 'peak RSS of git fast-import: %s kB\n' "$(awk -F: '/Maximum resident/ {gsub(/ /,"",$2); print $2}' "$OUT/time-git.txt")"
pack() { du -sk "$1/.git/objects" | cut -f1; }
printf 'objects after import: %s kB\n' "$(pack "$OUT/m")"
t0=$(now); git -C "$OUT/m" gc -q --aggressive; t1=$(now)
printf 'objects after gc --aggressive: %s kB (%.1f s)\n' "$(pack "$OUT/m")" "$(echo "$t1 - $t0" | bc)"
