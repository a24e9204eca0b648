#!/usr/bin/env bash
# The pack engine against the fast-import engine on generated dumps of
# 40,000 revisions with 2 KB texts: time, cores used, peak memory, the
# trees' bytes hashed per commit against this machine's SHA-1 rate, delta
# chains and sizes, and the pack against `git repack -adf --depth=50
# --window=250` of the same repository. Both engines must give the same head.
#
#   bash bench/pack.sh [PAGES... ]   default 200 2000 20000
#   RUNS=3 (rounds), FAST_RUNS=1 (rounds of the fast-import engine; 0 skips
#   it, and the heads are then compared with an earlier run's repository if
#   there is one), REPACK=1 (measure git repack), REVISIONS=40000.
#   BASELINE=/tmp/base.txt: lines "engine pages wall user sys maxrss_kB" measured
#   elsewhere, printed beside this run's figures.
set -euo pipefail
export LC_ALL=C TZ=UTC
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/pack
RUNS=${RUNS:-3}; FAST_RUNS=${FAST_RUNS:-1}; REPACK=${REPACK:-1}; BASELINE=${BASELINE:-/tmp/base.txt}
REVISIONS=${REVISIONS:-40000}
PAGES_LIST=("$@"); [ ${#PAGES_LIST[@]} -gt 0 ] || PAGES_LIST=(200 2000 20000)
mkdir -p "$OUT"
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j 15 --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
SHA_RATE=$(openssl speed -bytes 16384 -seconds 2 sha1 2>/dev/null | awk '/^sha1/ {sub("k","",$2); print $2 * 1000}')
echo "SHA-1 on one core: $(awk -v r="$SHA_RATE" 'BEGIN {printf "%.2f GB/s", r / 1e9}')"

run() {  # engine pages round -> "wall user sys maxrss_kB"
    local wiki=$OUT/wiki-$1-$2
    rm -rf "$wiki"
    /usr/bin/time -f "%e %U %S %M" -o "$OUT/time" "$QUARN" import --quiet --engine="$1" \
        "$OUT/dump-$2.sql" "$wiki"
    cat "$OUT/time"
}

for pages in "${PAGES_LIST[@]}"; do
    DUMP=$OUT/dump-$pages.sql
    [ -f "$DUMP" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$pages" \
        --revisions "$REVISIONS" --text-size 2000 --out "$DUMP" >/dev/null
    echo "== $pages pages, $REVISIONS revisions"
    if [ -f "$BASELINE" ]; then
        awk -v p="$pages" '$2 == p { print "baseline " $1 ": " $3 " " $4 " " $5 " " $6 }' "$BASELINE"
    fi
    for r in $(seq "$FAST_RUNS"); do echo "fast-import round $r: $(run fast-import "$pages")"; done
    for r in $(seq "$RUNS"); do echo "pack round $r: $(run pack "$pages")"; done
    pw=$OUT/wiki-pack-$pages; fw=$OUT/wiki-fast-import-$pages
    if [ -d "$fw/.git" ]; then
        [ "$(git -C "$pw" rev-parse HEAD)" = "$(git -C "$fw" rev-parse HEAD)" ] || { echo "heads differ"; exit 1; }
        [ "$(git -C "$pw" rev-parse 'refs/notes/quarn^{tree}')" = \
          "$(git -C "$fw" rev-parse 'refs/notes/quarn^{tree}')" ] || { echo "notes differ"; exit 1; }
        echo "same head and notes tree: $(git -C "$pw" rev-parse --short HEAD)"
    else
        echo "no fast-import repository to compare heads with (FAST_RUNS=0)"
    fi
    pack=$(ls "$pw"/.git/objects/pack/pack-*.pack)
    git verify-pack -v "$pack" > "$OUT/verify"
    commits=$(git -C "$pw" rev-list --count HEAD)
    # verify-pack: id type size size-in-pack offset [depth base], where a
    # delta's size is the delta's own (uncompressed).
    awk '
        $2 == "tree" { t++; if (NF == 7) { d++; dsize += $3; dpack += $4; if ($3 > dmax) dmax = $3; if ($6 > tdepth) tdepth = $6 } }
        $2 == "blob" { b++; if (NF == 7) { bd++; if ($6 > bdepth) bdepth = $6 } }
        END {
            printf "trees %d (%d deltas: %.0f B each on average, %.0f B in the pack, largest %d B, deepest chain %d); blobs %d (%d deltas, deepest chain %d)\n",
                   t, d, d ? dsize / d : 0, d ? dpack / d : 0, dmax, tdepth, b, bd, bdepth
        }' "$OUT/verify"
    # The bytes of every tree written, as hashed.
    git -C "$pw" cat-file --batch-all-objects --batch-check='%(objecttype) %(objectsize)' |
        awk -v commits="$commits" -v rate="$SHA_RATE" '$1 == "tree" { bytes += $2 } END {
            printf "tree bytes hashed: %.2f GB, %.1f KB per commit, %.1f us per commit at the SHA-1 rate\n",
                   bytes / 1e9, bytes / commits / 1e3, bytes / commits / rate * 1e6 }'
    echo "pack: $(stat -c %s "$pack") bytes"
    if [ "$REPACK" = 1 ]; then
        rm -rf "$OUT/repacked" && git clone -q --no-local --bare "$pw" "$OUT/repacked"
        start=$(date +%s.%N)
        git -C "$OUT/repacked" repack -q -adf --depth=50 --window=250
        echo "git repack -adf --depth=50 --window=250: $(du -cb "$OUT"/repacked/objects/pack/*.pack | tail -1 | cut -f1) bytes," \
             "$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.0f s", e - s}')"
    fi
done
