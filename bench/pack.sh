#!/usr/bin/env bash
# The pack engine against the fast-import engine on generated dumps (by
# default 40,000 revisions with 2 KB texts): time, cores used, peak memory,
# the trees' bytes hashed per commit against this machine's SHA-1 rate,
# delta chains and sizes, and the pack against `git repack -adf --depth=50
# --window=250` of the same repository. Both engines must give the same head.
#
#   bash bench/pack.sh [PAGES... ]   default 200 2000 20000
#   RUNS=3 (rounds), FAST_RUNS=1 (rounds of the fast-import engine; 0 runs
#   the pack engine alone), REPACK=1 (measure git repack), FSCK=0 (1: `git
#   fsck --strict --full` of the result), REVISIONS=40000, TEXT_SIZE=2000,
#   JOBS= (the pack engine's --jobs), CPUS= (a taskset CPU list for every
#   import, e.g. 0,1)
#
# Dumps are made once and kept: bench/out/pack/dump-PAGES.sql for the
# default size, dump-PAGES-REVISIONS-tTEXT_SIZE.sql (seed 1) otherwise. Each
# page count's figures also go, one "key=value" line, to
# bench/out/pack/summary-PAGES-REVISIONS.txt (bench/commit_cost.sh reads it).
set -euo pipefail
export LC_ALL=C TZ=UTC
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/pack
RUNS=${RUNS:-3}; FAST_RUNS=${FAST_RUNS:-1}; REPACK=${REPACK:-1}; FSCK=${FSCK:-0}
REVISIONS=${REVISIONS:-40000}; TEXT_SIZE=${TEXT_SIZE:-2000}
JOBS=${JOBS:-}; CPUS=${CPUS:-}
PAGES_LIST=("$@"); [ ${#PAGES_LIST[@]} -gt 0 ] || PAGES_LIST=(200 2000 20000)
mkdir -p "$OUT"
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "${BUILD_JOBS:-5}" --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
PIN=(); [ -z "$CPUS" ] || PIN=(taskset -c "$CPUS")
# SHA-1's rate on one core, measured pinned as the imports are.
SHA_RATE=$("${PIN[@]}" openssl speed -bytes 16384 -seconds 2 sha1 2>/dev/null | awk '/^sha1/ {sub("k","",$2); print $2 * 1000}')
echo "source $(git -C "$SRC" rev-parse --short HEAD)$(git -C "$SRC" diff --quiet HEAD -- src tools || echo '+changes'), $(date -u '+%F %H:%M UTC'), load $(cut -d' ' -f1-3 /proc/loadavg)${CPUS:+, pinned to CPUs $CPUS}${JOBS:+, --jobs $JOBS}"
echo "SHA-1 on one core: $(awk -v r="$SHA_RATE" 'BEGIN {printf "%.2f GB/s", r / 1e9}')"

run() {  # engine pages round -> "wall user sys maxrss_kB"
    local wiki=$OUT/wiki-$1-$2-$REVISIONS opts=()
    [ "$1" != pack ] || [ -z "$JOBS" ] || opts=(--jobs "$JOBS")
    rm -rf "$wiki"
    /usr/bin/time -f "%e %U %S %M" -o "$OUT/time" "${PIN[@]}" "$QUARN" import --quiet --engine="$1" \
        "${opts[@]}" "$DUMP" "$wiki"
    echo "$(cat "$OUT/time") load $(cut -d' ' -f1 /proc/loadavg)"
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for pages in "${PAGES_LIST[@]}"; do
    if [ "$REVISIONS" = 40000 ] && [ "$TEXT_SIZE" = 2000 ]; then
        DUMP=$OUT/dump-$pages.sql; seed=()
    else
        DUMP=$OUT/dump-$pages-$REVISIONS-t$TEXT_SIZE.sql; seed=(--seed 1)
    fi
    [ -f "$DUMP" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$pages" \
        --revisions "$REVISIONS" --text-size "$TEXT_SIZE" "${seed[@]}" --out "$DUMP" >/dev/null
    echo "== $pages pages, $REVISIONS revisions, $(stat -L -c %s "$DUMP") bytes ($(basename "$DUMP"))"
    fast=()
    for r in $(seq "$FAST_RUNS"); do
        fast+=("$(run fast-import "$pages")")
        echo "fast-import round $r (wall user sys maxrss_kB): ${fast[-1]}"
    done
    rounds=()
    for r in $(seq "$RUNS"); do
        rounds+=("$(run pack "$pages")")
        echo "pack round $r (wall user sys maxrss_kB): ${rounds[-1]}"
    done
    pw=$OUT/wiki-pack-$pages-$REVISIONS; fw=$OUT/wiki-fast-import-$pages-$REVISIONS
    if [ "$FAST_RUNS" -gt 0 ]; then
        [ "$(git -C "$pw" rev-parse HEAD)" = "$(git -C "$fw" rev-parse HEAD)" ] || { echo "heads differ"; exit 1; }
        [ "$(git -C "$pw" rev-parse 'refs/notes/quarn^{tree}')" = \
          "$(git -C "$fw" rev-parse 'refs/notes/quarn^{tree}')" ] || { echo "notes differ"; exit 1; }
        echo "same head and notes tree: $(git -C "$pw" rev-parse --short HEAD)"
        fwall=$(printf '%s\n' "${fast[@]}" | awk '{print $1}' | median)
        pwall=$(printf '%s\n' "${rounds[@]}" | awk '{print $1}' | median)
        echo "fast-import / pack, median walls: $fwall s / $pwall s = $(awk -v f="$fwall" -v p="$pwall" 'BEGIN {printf "%.1fx", f / p}')"
    fi
    if [ "$FSCK" = 1 ]; then
        start=$(date +%s.%N)
        git -C "$pw" fsck --strict --full --unreachable --dangling >"$OUT/fsck" 2>&1 || { cat "$OUT/fsck"; echo "fsck failed"; exit 1; }
        echo "git fsck --strict --full: clean, $(wc -l <"$OUT/fsck") lines of unreachable or dangling objects," \
             "$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.0f s", e - s}')"
    fi
    pack=$(ls "$pw"/.git/objects/pack/pack-*.pack)
    git verify-pack -v "$pack" > "$OUT/verify"
    commits=$(git -C "$pw" rev-list --count HEAD)
    # verify-pack: id type size size-in-pack offset [depth base], where a
    # delta's size is the delta's own (uncompressed).
    chains=$(awk '
        $2 == "tree" { t++; if (NF == 7) { d++; dsize += $3; dpack += $4; if ($3 > dmax) dmax = $3; if ($6 > tdepth) tdepth = $6 } }
        $2 == "blob" { b++; if (NF == 7) { bd++; if ($6 > bdepth) bdepth = $6 } }
        END {
            printf "trees %d (%d deltas: %.0f B each on average, %.0f B in the pack, largest %d B, deepest chain %d); blobs %d (%d deltas, deepest chain %d)\n",
                   t, d, d ? dsize / d : 0, d ? dpack / d : 0, dmax, tdepth, b, bd, bdepth
        }' "$OUT/verify")
    echo "$chains"
    # The bytes of every tree written, as hashed.
    tree_bytes=$(git -C "$pw" cat-file --batch-all-objects --batch-check='%(objecttype) %(objectsize)' |
        awk '$1 == "tree" { bytes += $2 } END { printf "%.0f", bytes }')
    # The median round's CPU (user + system), over the branch's commits.
    cpu=$(printf '%s\n' "${rounds[@]}" | awk '{print $2 + $3}' | median)
    wall=$(printf '%s\n' "${rounds[@]}" | awk '{print $1}' | median)
    rss=$(printf '%s\n' "${rounds[@]}" | awk '{print $4}' | sort -n | tail -1)
    awk -v b="$tree_bytes" -v c="$commits" -v r="$SHA_RATE" -v cpu="$cpu" 'BEGIN {
        printf "tree bytes hashed: %.2f GB, %.1f KB per commit, %.1f us per commit at the SHA-1 rate\n", b / 1e9, b / c / 1e3, b / c / r * 1e6
        printf "pack engine CPU per commit (median round, user + sys, %d commits): %.1f us, %.2fx the hashing\n", c, cpu / c * 1e6, cpu / (b / r) }'
    psize=$(stat -c %s "$pack")
    echo "pack: $psize bytes; peak RSS $rss kB, bound 64 MB + 500 B x $REVISIONS = $(( (64000000 + 500 * REVISIONS) / 1000 )) kB"
    tdepth=$(awk '$2 == "tree" && NF == 7 && $6 > m {m = $6} END {print m + 0}' "$OUT/verify")
    bdepth=$(awk '$2 == "blob" && NF == 7 && $6 > m {m = $6} END {print m + 0}' "$OUT/verify")
    printf 'pages=%s revisions=%s commits=%s wall=%s cpu=%s maxrss_kb=%s tree_bytes=%s sha_rate=%s pack_bytes=%s tree_depth=%s blob_depth=%s load=%s cpus=%s jobs=%s source=%s\n' \
        "$pages" "$REVISIONS" "$commits" "$wall" "$cpu" "$rss" "$tree_bytes" "$SHA_RATE" "$psize" "$tdepth" "$bdepth" \
        "$(cut -d' ' -f1 /proc/loadavg)" "${CPUS:-all}" "${JOBS:-default}" "$(git -C "$SRC" rev-parse --short HEAD)" \
        > "$OUT/summary-$pages-$REVISIONS.txt"
    if [ "$REPACK" = 1 ]; then
        rm -rf "$OUT/repacked" && git clone -q --no-local --bare "$pw" "$OUT/repacked"
        start=$(date +%s.%N)
        git -C "$OUT/repacked" repack -q -adf --depth=50 --window=250
        echo "git repack -adf --depth=50 --window=250: $(du -cb "$OUT"/repacked/objects/pack/*.pack | tail -1 | cut -f1) bytes," \
             "$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.0f s", e - s}')"
    fi
done
