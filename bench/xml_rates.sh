#!/usr/bin/env bash
# Reading rate of the XML export reader, plain and through each compression,
# next to `cat` and the fastest decompressor program for it, on one export.
#
#   bash bench/xml_rates.sh EXPORT [ROUNDS]
#
# EXPORT is a plain XML file (gen_dump.py --format xml makes one); its
# compressed copies are made next to it once and reused. MB/s are of the
# uncompressed export, medians of ROUNDS (default 3).
set -euo pipefail
export LC_ALL=C
XML=$1
ROUNDS=${2:-3}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target quarn_bench_xml >/dev/null
DRV=$BUILD/bench/quarn_bench_xml
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT

[ -f "$XML.gz" ] || pigz -k -6 "$XML"
[ -f "$XML.bz2" ] || lbzip2 -k "$XML"
[ -f "$XML.xz" ] || xz -T0 -k -6 "$XML"
[ -f "$XML.zst" ] || zstd -q -T0 -k "$XML"
[ -f "$XML.7z" ] || 7z a -bd -mmt=on "$XML.7z" "$XML" >/dev/null
SIZE=$(stat -c %s "$XML")

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
secs() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null
    awk "BEGIN { printf \"%.6f\", $EPOCHREALTIME - $t0 }"
}
rate() { awk "BEGIN { printf \"%.0f\", $SIZE / $1 / 1e6 }"; }

"$DRV" "$XML" | tee "$SCRATCH/info" >&2
echo "Export: $SIZE bytes, $(sed -n 's/.*revisions=\([0-9]*\).*/\1/p' "$SCRATCH/info") revisions; $(nproc) CPUs; medians of $ROUNDS rounds, MB/s of the uncompressed export."
echo
echo "| Input | XML reader, counting | Program alone | Program MB/s |"
echo "|---|---|---|---|"
row() {
    local name=$1 file=$2 prog=$3
    shift 3
    local a=() c=()
    for _ in $(seq "$ROUNDS"); do
        a+=("$(secs "$DRV" "$file")")
        c+=("$(secs "$@")")
    done
    echo "| $name | $(rate "$(median "${a[@]}")") | \`$prog\` | $(rate "$(median "${c[@]}")") |"
}
row plain "$XML" "cat" cat "$XML"
row gzip "$XML.gz" "pigz -dc" pigz -dc "$XML.gz"
row bzip2 "$XML.bz2" "lbzip2 -dc" lbzip2 -dc "$XML.bz2"
row xz "$XML.xz" "xz -T0 -dc" xz -T0 -dc "$XML.xz"
row zstd "$XML.zst" "zstd -dc" zstd -dc "$XML.zst"
row 7z "$XML.7z" "7z x -so" 7z x -so "$XML.7z"
imp=()
for _ in $(seq "$ROUNDS"); do
    rm -rf "$SCRATCH/spill"; mkdir "$SCRATCH/spill"
    imp+=("$(secs "$DRV" "$XML" "$SCRATCH/spill")")
done
echo "| plain, import mode (store + spill file, no git) | $(rate "$(median "${imp[@]}")") | | |"
