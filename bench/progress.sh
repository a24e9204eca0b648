#!/usr/bin/env bash
# How well the progress line predicts the end: one import on a terminal
# (script(1) gives it one and records when each redraw was written), then the
# "left" figure at 10, 25, 50 and 75 % next to the time that was really left.
#
#   bash bench/progress.sh DUMP [STREAM_COPY]
#
# With STREAM_COPY, fast-import's input is copied into that file as well (a
# git on PATH running tee), so the run doubles as a stream capture; quarn's
# own peak RSS and its fast-import's are reported either way.
set -euo pipefail
export LC_ALL=C TZ=UTC
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
DUMP=$(realpath "$1"); COPY=${2:-}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/progress-$(basename "$DUMP")
mkdir -p "$OUT/bin"
QUARN=$BUILD/tools/quarn
REAL_GIT=$(command -v git)
if [ -n "$COPY" ]; then
    feed="tee \"$COPY\" | /usr/bin/time -v -o \"$OUT/time-child.txt\" \"$REAL_GIT\" \"\$@\"; exit \$?"
else
    feed="exec /usr/bin/time -v -o \"$OUT/time-child.txt\" \"$REAL_GIT\" \"\$@\""
fi
cat > "$OUT/bin/git" <<SH
#!/bin/sh
for a in "\$@"; do [ "\$a" = fast-import ] && { $feed; }; done
exec "$REAL_GIT" "\$@"
SH
chmod +x "$OUT/bin/git"
rm -rf "$OUT/wiki"
echo "start $(date -u +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg)"
t0=$EPOCHREALTIME
PATH=$OUT/bin:$PATH COLUMNS=200 script -q -e -T "$OUT/timing" \
    -c "/usr/bin/time -v -o '$OUT/time-quarn.txt' '$QUARN' import '$DUMP' '$OUT/wiki'" "$OUT/typescript" >/dev/null
t1=$EPOCHREALTIME
echo "end $(date -u +%H:%M:%S), load $(cut -d' ' -f1-3 /proc/loadavg)"
awk "BEGIN { printf \"whole import on a terminal: %.2f s\n\", $t1 - $t0 }"
rss() { awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$1"; }
echo "peak RSS of quarn: $(rss "$OUT/time-quarn.txt") kB; of its git fast-import: $(rss "$OUT/time-child.txt") kB"
python3 - "$OUT/timing" "$OUT/typescript" <<'PY'
import re, sys
timing, log = sys.argv[1], open(sys.argv[2], "rb").read()
# script's typescript starts with a header line the timing file does not count.
pos = log.index(b"\n") + 1
t, draws = 0.0, []
for line in open(timing):
    delay, n = line.split()
    t += float(delay)
    chunk = log[pos:pos + int(n)].decode("utf-8", "replace")
    pos += int(n)
    for m in re.finditer(r"(\d+)%\s+(\d+)/(\d+) rev.*?\(([\d:]+) left\)", chunk):
        secs = 0
        for part in m.group(4).split(":"):
            secs = secs * 60 + int(part)
        draws.append((t, int(m.group(1)), int(m.group(2)), secs))
    if "reading" in chunk and not draws:
        first_reading = t
end = t
print(f"timing file: last output at {end:.1f} s; {len(draws)} redraws with an estimate")
if draws:
    print(f"first redraw with a count at {draws[0][0]:.1f} s ({draws[0][2]} revisions)")
print("| at | time | revisions | shown left | really left | shown / real |")
print("|---|---|---|---|---|---|")
for want in (10, 25, 50, 75, 90):
    d = next((d for d in draws if d[1] >= want), None)
    if d is None:
        continue
    real = end - d[0]
    print(f"| {want} % | {d[0]:.1f} s | {d[2]} | {d[3]} s | {real:.1f} s | {d[3] / real:.2f} |")
PY
