#!/usr/bin/env bash
# The pack engine's memory: for each dump, `quarn import --quiet` once under
# /usr/bin/time (Release build: wall, user, sys, max RSS) and once under
# heaptrack (RelWithDebInfo build, for the call sites: peak heap and its
# largest consumers), beside the bound of 64 MB + 500 bytes a revision.
#
#   bash bench/memory.sh [PAGES:REVISIONS ...]
#   default 200:40000 20000:40000 200:240000 20000:240000
#   HEAPTRACK=0 (skip heaptrack), TOP=12 (consumers listed)
#
# Dumps are those of bench/pack.sh (made here when missing, the same way):
# 40,000 revisions with 2 KB texts, 240,000 with 4 KB texts (the 1 GB dump).
# heaptrack comes from Debian (`apt-get install heaptrack`).
set -euo pipefail
export LC_ALL=C TZ=UTC
cd "$(dirname "$0")/.."
SRC=$PWD
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/pack
RELEASE=${QUARN_BENCH_BUILD:-$SRC/build-release}
DEBUG=${QUARN_BENCH_DEBUG_BUILD:-$SRC/build}
HEAPTRACK=${HEAPTRACK:-1}; TOP=${TOP:-12}
SIZES=("$@"); [ ${#SIZES[@]} -gt 0 ] || SIZES=(200:40000 20000:40000 200:240000 20000:240000)
mkdir -p "$OUT"
[ -f "$RELEASE/CMakeCache.txt" ] || cmake -S "$SRC" -B "$RELEASE" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$RELEASE" -j "${BUILD_JOBS:-5}" --target quarn_tool >/dev/null
if [ "$HEAPTRACK" = 1 ]; then
    [ -f "$DEBUG/CMakeCache.txt" ] || cmake -S "$SRC" -B "$DEBUG" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$DEBUG" -j "${BUILD_JOBS:-5}" --target quarn_tool >/dev/null
fi
echo "source $(git -C "$SRC" rev-parse --short HEAD)$(git -C "$SRC" diff --quiet HEAD -- src tools || echo '+changes'), $(date -u '+%F %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)"

# Each consumer at the peak: its bytes and the first frames in quarn's own
# sources, from heaptrack_print's peak list.
consumers() {
    python3 - "$1" "$TOP" <<'EOF'
import re, sys
lines = open(sys.argv[1]).read().split('\n')
rows, cur = [], None
for i, l in enumerate(lines):
    if 'consumed over' in l:
        cur = [l.strip().split(' ')[0], []]
        rows.append(cur)
    elif cur is not None and len(cur[1]) < 2 and re.search(r'at \S*/(src|tools)/', l):
        fn = re.sub(r'\(.*', '', lines[i - 1].strip())
        cur[1].append(fn + ' (' + l.strip().split('/')[-1] + ')')
shown = 0
for size, frames in rows:
    if frames and shown < int(sys.argv[2]):
        print('    %9s  %s' % (size, ' <- '.join(frames)))
        shown += 1
EOF
}

for size in "${SIZES[@]}"; do
    pages=${size%%:*} revisions=${size##*:}
    if [ "$revisions" = 40000 ]; then
        dump=$OUT/dump-$pages.sql text=2000 seed=()
    else
        text=4000 dump=$OUT/dump-$pages-$revisions-t$text.sql seed=(--seed 1)
    fi
    [ -f "$dump" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$pages" \
        --revisions "$revisions" --text-size "$text" "${seed[@]}" --out "$dump" >/dev/null
    wiki=$OUT/memory-wiki-$pages-$revisions
    rm -rf "$wiki"
    load=$(cut -d' ' -f1 /proc/loadavg)
    /usr/bin/time -f "%e %U %S %M" -o "$OUT/memory-time" "$RELEASE/tools/quarn" import --quiet "$dump" "$wiki" >/dev/null
    read -r wall user sys rss <"$OUT/memory-time"
    commits=$(git -C "$wiki" rev-list --count HEAD)
    # 64 MB + 500 bytes a revision, in MiB as heaptrack's figures are.
    bound=$(( 64 + 500 * revisions / 1048576 ))
    echo "== $pages pages, $revisions revisions ($(basename "$dump")): wall ${wall}s, user ${user}s, sys ${sys}s, max RSS $((rss / 1024)) MiB, load $load; bound $bound MiB"
    echo "   head $(git -C "$wiki" rev-parse --short HEAD), $commits commits, pack $(du -cb "$wiki"/.git/objects/pack/*.pack | tail -1 | cut -f1) bytes"
    if [ "$HEAPTRACK" = 1 ]; then
        rm -rf "$wiki" "$OUT/memory-$pages-$revisions".zst
        heaptrack -o "$OUT/memory-$pages-$revisions" "$DEBUG/tools/quarn" import --quiet "$dump" "$wiki" >/dev/null 2>&1
        heaptrack_print -f "$OUT/memory-$pages-$revisions.zst" --print-peaks 1 --print-allocators 0 \
            --print-temporary 0 --print-leaks 0 --merge-backtraces 0 --peak-limit 60 \
            >"$OUT/memory-$pages-$revisions.txt" 2>/dev/null
        echo "   heaptrack: $(grep -m1 'peak heap memory' "$OUT/memory-$pages-$revisions.txt"), $(grep -m1 'peak RSS' "$OUT/memory-$pages-$revisions.txt")"
        consumers "$OUT/memory-$pages-$revisions.txt"
    fi
    rm -rf "$wiki"
done
