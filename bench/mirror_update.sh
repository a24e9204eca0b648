#!/usr/bin/env bash
# A mirror update with the pack engine: a repository that holds a dump's
# history but its last ADDED commits takes them from the whole dump, against
# the same command run again right afterwards, which reads the whole dump and
# finds nothing new (the floor: reading, the kept notes, planning).
#
#   bash bench/mirror_update.sh [PAGES...]        default 200 20000
#   REVISIONS=240000 TEXT_SIZE=4000 ADDED=1000 ROUNDS=3, JOBS= (--jobs),
#   CPUS= (a taskset CPU list), REUSE=1 (start from the whole import that
#   bench/large.sh left in bench/out/pack instead of importing the dump here)
#
# The older mirror is the whole dump imported with the branch set back ADDED
# commits: notes of commits off the branch do not count, so the update adds
# exactly those revisions, as a newer dump of the wiki would, and writes
# their objects anew (the older pack still holds them, unreachable; nothing
# asks it). The dumps are bench/out/pack's (bench/pack.sh makes the same
# ones), the 1 GB dumps of 240,000 revisions with 4 KB texts by default.
set -euo pipefail
export LC_ALL=C TZ=UTC
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}
REVISIONS=${REVISIONS:-240000}; TEXT_SIZE=${TEXT_SIZE:-4000}
ADDED=${ADDED:-1000}; ROUNDS=${ROUNDS:-3}; JOBS=${JOBS:-}; CPUS=${CPUS:-}
PAGES_LIST=("$@"); [ ${#PAGES_LIST[@]} -gt 0 ] || PAGES_LIST=(200 20000)
mkdir -p "$OUT/pack" "$OUT/mirror"
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "${BUILD_JOBS:-5}" --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
PIN=(); [ -z "$CPUS" ] || PIN=(taskset -c "$CPUS")
OPTS=(--quiet); [ -z "$JOBS" ] || OPTS+=(--jobs "$JOBS")

timed() {  # -> "wall user sys maxrss_kB"
    /usr/bin/time -f "%e %U %S %M" -o "$OUT/mirror/time" "${PIN[@]}" "$QUARN" import "${OPTS[@]}" "$@"
    cat "$OUT/mirror/time"
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

echo "source $(git -C "$SRC" rev-parse --short HEAD)$(git -C "$SRC" diff --quiet HEAD -- src tools || echo '+changes'), $(date -u '+%F %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)${CPUS:+, pinned to CPUs $CPUS}${JOBS:+, --jobs $JOBS}"
rows=()
for pages in "${PAGES_LIST[@]}"; do
    DUMP=$OUT/pack/dump-$pages-$REVISIONS-t$TEXT_SIZE.sql
    [ -f "$DUMP" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$pages" \
        --revisions "$REVISIONS" --text-size "$TEXT_SIZE" --seed 1 --out "$DUMP" >/dev/null
    base=$OUT/mirror/base-$pages
    rm -rf "$base"
    if [ "${REUSE:-0}" = 1 ] && [ -d "$OUT/pack/wiki-pack-$pages-$REVISIONS" ]; then
        cp -a "$OUT/pack/wiki-pack-$pages-$REVISIONS" "$base"
        echo "== $pages pages: the whole import copied from bench/out/pack/wiki-pack-$pages-$REVISIONS"
    else
        echo "== $pages pages: whole import (wall user sys maxrss_kB): $(timed "$DUMP" "$base")"
    fi
    whole=$(git -C "$base" rev-parse HEAD)
    git -C "$base" reset -q --hard "HEAD~$ADDED"
    git -C "$base" reflog expire --expire=all --all
    older=$(git -C "$base" rev-list --count HEAD)
    upd=(); again=()
    for r in $(seq "$ROUNDS"); do
        rm -rf "$OUT/mirror/u"; cp -a "$base" "$OUT/mirror/u"
        # A copy has new inodes and change times, so the index's stat data
        # no longer matches and git would read every file again; a mirror
        # left in place has a fresh index.
        git -C "$OUT/mirror/u" update-index -q --refresh >/dev/null || true
        upd+=("$(timed "$DUMP" "$OUT/mirror/u")")
        [ "$(git -C "$OUT/mirror/u" rev-parse HEAD)" = "$whole" ] ||
            { echo "round $r: the update did not give the whole import's head" >&2; exit 1; }
        [ "$(git -C "$OUT/mirror/u" rev-list --count HEAD)" = $((older + ADDED)) ] ||
            { echo "round $r: the update did not add $ADDED commits" >&2; exit 1; }
        again+=("$(timed "$DUMP" "$OUT/mirror/u")")
        [ "$(git -C "$OUT/mirror/u" rev-parse HEAD)" = "$whole" ] ||
            { echo "round $r: the second run moved the branch" >&2; exit 1; }
        echo "round $r (wall user sys maxrss_kB): update ${upd[-1]}; again ${again[-1]}; load $(cut -d' ' -f1 /proc/loadavg)"
    done
    U=$(printf '%s\n' "${upd[@]}" | awk '{print $1}' | median)
    A=$(printf '%s\n' "${again[@]}" | awk '{print $1}' | median)
    UC=$(printf '%s\n' "${upd[@]}" | awk '{print $2 + $3}' | median)
    AC=$(printf '%s\n' "${again[@]}" | awk '{print $2 + $3}' | median)
    ratio=$(awk -v u="$U" -v a="$A" 'BEGIN {printf "%.2f", u / a}')
    verdict=$(awk -v u="$U" -v a="$A" 'BEGIN {print (u <= 1.5 * a) ? "met" : "missed"}')
    echo "update of $ADDED on $older commits: $U s wall, $UC s CPU; again: $A s wall, $AC s CPU; update / again $ratio (target <= 1.5: $verdict)"
    rows+=("| $pages | $older + $ADDED | $U s ($UC s CPU) | $A s ($AC s CPU) | $ratio | $verdict |")
done
printf '\n| pages | commits | update (median wall, CPU) | same command again | ratio | <= 1.5x |\n|---|---|---|---|---|---|\n'
printf '%s\n' "${rows[@]}"
