#!/usr/bin/env bash
# One large dump through the stream writer: whole import against its floor
# (git fast-import alone reading the same stream from a file captured
# beforehand, into an empty repository), alternating within each round; peak
# memory of quarn and of its git fast-import child; pack sizes after the
# import and after `git gc --aggressive`.
#
#   bash bench/big.sh DUMP [RUNS]      (default 3 rounds)
#   GC=0 ...                            skip the gc --aggressive figure
#
# DUMP is any dump the tool reads (gen_dump.py makes both SQL and XML). The
# stream, the repositories and the /usr/bin/time reports go to
# bench/out/big-NAME/; the captured stream is about as large as the dump.
set -euo pipefail
export LC_ALL=C TZ=UTC
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
DUMP=$(realpath "$1"); RUNS=${2:-3}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/big-$(basename "$DUMP")
mkdir -p "$OUT"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j 15 --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
REAL_GIT=$(command -v git)

# A git that copies fast-import's input into a file (the floor's stream).
CAP=$OUT/bin-capture; mkdir -p "$CAP"
cat > "$CAP/git" <<SH
#!/bin/sh
for a in "\$@"; do [ "\$a" = fast-import ] && { printf '%s\\n' "\$@" > "$OUT/stream.args"; tee "$OUT/stream.fi" | "$REAL_GIT" "\$@"; exit \$?; }; done
exec "$REAL_GIT" "\$@"
SH
# A git that runs fast-import under /usr/bin/time -v, for its own peak RSS.
MEM=$OUT/bin-time; mkdir -p "$MEM"
cat > "$MEM/git" <<SH
#!/bin/sh
for a in "\$@"; do [ "\$a" = fast-import ] && exec /usr/bin/time -v -o "$OUT/time-child.txt" "$REAL_GIT" "\$@"; done
exec "$REAL_GIT" "\$@"
SH
chmod +x "$CAP/git" "$MEM/git"

now() { date +%s.%N; }
rss() { awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
revs=$("$QUARN" inspect "$DUMP" | sed -n 's/.*"total_revisions": *\([0-9]*\).*/\1/p' | head -1)

echo "capture: $(date -u +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$OUT/capture"
PATH=$CAP:$PATH "$QUARN" import -q "$DUMP" "$OUT/capture"
rm -rf "$OUT/capture"
# The floor runs fast-import with the options the tool gave it (after the
# subcommand's name), so both do the same work.
mapfile -t FI_ARGS < <(sed -n '/^fast-import$/,$p' "$OUT/stream.args" | tail -n +2)

stream_t=(); floor_t=(); q_rss=(); c_rss=(); f_rss=(); loads=()
stream_round() {
    rm -rf "$OUT/s"
    local t0 t1; t0=$(now)
    # /usr/bin/time would report the largest of quarn and its children, so
    # quarn's own high-water mark is read from /proc until it exits.
    PATH=$MEM:$PATH "$QUARN" import -q "$DUMP" "$OUT/s" &
    local pid=$! hwm=0 h
    while h=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null) && [ -n "$h" ]; do
        hwm=$h; sleep 0.2
    done
    wait "$pid"
    t1=$(now)
    stream_t+=("$(echo "$t1 - $t0" | bc)"); q_rss+=("$hwm")
    c_rss+=("$(rss "$OUT/time-child.txt")")
}
floor_round() {
    rm -rf "$OUT/f"; git init -q "$OUT/f"
    local t0 t1; t0=$(now)
    /usr/bin/time -v -o "$OUT/time-floor.txt" git -C "$OUT/f" fast-import "${FI_ARGS[@]}" \
        < "$OUT/stream.fi" >/dev/null
    t1=$(now)
    floor_t+=("$(echo "$t1 - $t0" | bc)"); f_rss+=("$(rss "$OUT/time-floor.txt")")
}
for r in $(seq "$RUNS"); do
    loads+=("$(cut -d' ' -f1 /proc/loadavg)")
    if [ $((r % 2)) = 1 ]; then stream_round; floor_round; else floor_round; stream_round; fi
    printf 'round %s: stream %.2f s, floor %.2f s, load %s\n' "$r" "${stream_t[-1]}" "${floor_t[-1]}" "${loads[-1]}"
done
S=$(median "${stream_t[@]}"); F=$(median "${floor_t[@]}")
[ "$(git -C "$OUT/s" rev-parse HEAD)" = "$(git -C "$OUT/f" rev-parse refs/quarn/import)" ] && same=yes || same=NO
printf 'dump: %s, %s bytes, %s revisions\n' "$DUMP" "$(stat -c %s "$DUMP")" "$revs"
printf 'stream bytes: %s\n' "$(stat -c %s "$OUT/stream.fi")"
printf 'stream import, whole (median of %s): %.2f s  [%s]\n' "$RUNS" "$S" "${stream_t[*]}"
printf 'fast-import floor (median of %s): %.2f s  [%s]\n' "$RUNS" "$F" "${floor_t[*]}"
printf 'stream / floor: %.3f  (target <= 1.25)\n' "$(echo "$S / $F" | bc -l)"
printf 'same head commit as the floor: %s\n' "$same"
printf 'fast-import options: %s\n' "${FI_ARGS[*]}"
printf 'load average (1 min) at each round: %s\n' "${loads[*]}"
qm=$(printf '%s\n' "${q_rss[@]}" | sort -n | tail -1)
printf 'peak RSS of quarn alone (VmHWM, largest of the rounds): %s kB  [%s]\n' "$qm" "${q_rss[*]}"
printf 'peak RSS of its git fast-import: %s kB  [%s]; of the floor fast-import: %s kB\n' \
    "$(printf '%s\n' "${c_rss[@]}" | sort -n | tail -1)" "${c_rss[*]}" \
    "$(printf '%s\n' "${f_rss[@]}" | sort -n | tail -1)"
printf 'memory limit: 64 MB + 300 B x %s = %.1f MB; quarn %.1f MB\n' "$revs" \
    "$(echo "64 + 300 * $revs / 1000000" | bc -l)" "$(echo "$qm * 1024 / 1000000" | bc -l)"
pack() { git -C "$1" count-objects -v | awk '/^size-pack/ {p = $2} /^size:/ {l = $2} END {print p + l}'; }
printf 'objects after import: %s KiB (packs + loose), %s pack(s)\n' "$(pack "$OUT/s")" \
    "$(ls "$OUT/s/.git/objects/pack/"*.pack | wc -l)"
if [ "${GC:-1}" = 1 ]; then
    t0=$(now); git -C "$OUT/s" gc -q --aggressive; t1=$(now)
    printf 'objects after gc --aggressive: %s KiB (%.1f s, load %s)\n' "$(pack "$OUT/s")" \
        "$(echo "$t1 - $t0" | bc)" "$(cut -d' ' -f1 /proc/loadavg)"
fi
