#!/usr/bin/env bash
# Reading rate of the input layer for each compression, next to the fastest
# decompressor program for it writing into /dev/null, on one dump.
#
#   bash bench/input_rates.sh DUMP [ROUNDS]
#
# DUMP is a plain file (gen_dump.py makes one); its compressed copies are
# made next to it once (pigz, lbzip2, xz -T0, zstd -T0, 7z) and reused.
# Prints a Markdown table: MB/s of decompressed bytes, median of ROUNDS
# (default 3), for the layer as the tool runs it (children where they are
# used), the layer kept in this process (libarchive or zlib), and the program.
set -euo pipefail
export LC_ALL=C
DUMP=$1
ROUNDS=${2:-3}
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target quarn_bench_input >/dev/null
DRV=$BUILD/bench/quarn_bench_input

[ -f "$DUMP.gz" ] || pigz -k -6 "$DUMP"
[ -f "$DUMP.bz2" ] || lbzip2 -k "$DUMP"
[ -f "$DUMP.xz" ] || xz -T0 -k -6 "$DUMP"
[ -f "$DUMP.zst" ] || zstd -q -T0 -k "$DUMP"
[ -f "$DUMP.7z" ] || 7z a -bd -mmt=on "$DUMP.7z" "$DUMP" >/dev/null
SIZE=$(stat -c %s "$DUMP")

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
secs() {
    local t0=$EPOCHREALTIME
    "$@" >/dev/null
    awk "BEGIN { printf \"%.6f\", $EPOCHREALTIME - $t0 }"
}
rate() { awk "BEGIN { printf \"%.0f\", $SIZE / $1 / 1e6 }"; }

echo "Dump: $SIZE bytes; $(nproc) CPUs; medians of $ROUNDS rounds, MB/s of decompressed bytes."
echo
echo "| Format | Stored MB | Layer (as the tool reads it) | Layer in-process | Program | Program MB/s |"
echo "|---|---|---|---|---|---|"
row() {
    local name=$1 file=$2 prog=$3
    shift 3
    local a=() b=() c=() dec
    for _ in $(seq "$ROUNDS"); do
        a+=("$(secs "$DRV" "$file")")
        b+=("$(secs "$DRV" --in-process "$file")")
        c+=("$(secs "$@")")
    done
    dec=$("$DRV" "$file" | sed -n 's/.*decoder=\([^ ]*\).*/\1/p')
    echo "| $name | $(awk "BEGIN { printf \"%.1f\", $(stat -c %s "$file") / 1e6 }") |" \
        "$(rate "$(median "${a[@]}")") ($dec) | $(rate "$(median "${b[@]}")") | \`$prog\` |" \
        "$(rate "$(median "${c[@]}")") |"
}
row plain "$DUMP" "cat" cat "$DUMP"
row gzip "$DUMP.gz" "pigz -dc" pigz -dc "$DUMP.gz"
row bzip2 "$DUMP.bz2" "lbzip2 -dc" lbzip2 -dc "$DUMP.bz2"
row xz "$DUMP.xz" "xz -T0 -dc" xz -T0 -dc "$DUMP.xz"
row zstd "$DUMP.zst" "zstd -dc" zstd -dc "$DUMP.zst"
row 7z "$DUMP.7z" "7z x -so" 7z x -so "$DUMP.7z"
