#!/usr/bin/env bash
# `quarn inspect` of a plain 1 GB dump next to `wc -l` and to the library's
# own inspection (quarn_inspect_dump_json, through quarn_bench_inspect), in
# rounds that run all three on the same file, so each ratio is taken within
# one round. OTHER_TOOL=path adds another build of the tool (an older one,
# say) to every round.
#
#   bash bench/inspect_tool.sh           1 GB, 5 rounds
#   QUICK=1 bash bench/inspect_tool.sh   50 MB, 3 rounds
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
SRC=$PWD
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
if [ "${QUICK:-0}" = 1 ]; then BYTES=50000000; RUNS=3; else BYTES=1000000000; RUNS=${RUNS:-9}; fi

cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target quarn_tool quarn_bench_inspect >/dev/null
mkdir -p "$OUT"
DUMP="$OUT/older_size${BYTES}_t4000.sql"
if [ ! -s "$DUMP" ]; then
    python3 "$SRC/bench/gen_dump.py" --schema older --target-size "$BYTES" --text-size 4000 \
        --seed 1 --out "$DUMP.part" 2>"$DUMP.meta.part"
    mv "$DUMP.part" "$DUMP"
    mv "$DUMP.meta.part" "$DUMP.meta"
fi
SIZE=$(stat -c %s "$DUMP")
TOOL=$BUILD/tools/quarn
LIB=$BUILD/bench/quarn_bench_inspect

CPU=0
secs() {  # wall seconds of "$@", output discarded; its CPU seconds in $TMPF.cpu
    local t0=$EPOCHREALTIME
    /usr/bin/time -o "$TMPF" -f "%U %S" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    awk "BEGIN { printf \"%.4f\", $EPOCHREALTIME - $t0 }"
}
cpu() { awk '{ printf "%.4f", $1 + $2 }' "$TMPF"; }
TMPF=$(mktemp)
trap 'rm -f "$TMPF"' EXIT
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The counts must be the dump's, whoever reads it.
revs=$(sed -n 's/.* \([0-9]*\) revisions,.*/\1/p' "$DUMP.meta")
"$TOOL" inspect "$DUMP" | grep -q "\"total_revisions\": $revs," || { echo "tool miscounted" >&2; exit 1; }
"$LIB" "$DUMP" 2>&1 >/dev/null | grep -q "\"total_revisions\": $revs," || { echo "library miscounted" >&2; exit 1; }
cat "$DUMP" >/dev/null

wc_r=(); lib_r=(); tool_r=(); other_r=(); tool_lib=(); tool_lib_cpu=()
for round in $(seq "$RUNS"); do
    w=$(secs wc -l "$DUMP")
    # Alternating which of the two goes first keeps a warm or cold moment
    # from always landing on the same one.
    if [ $((round % 2)) = 1 ]; then
        l=$(secs "$LIB" "$DUMP"); lc=$(cpu); t=$(secs "$TOOL" inspect "$DUMP"); tc=$(cpu)
    else
        t=$(secs "$TOOL" inspect "$DUMP"); tc=$(cpu); l=$(secs "$LIB" "$DUMP"); lc=$(cpu)
    fi
    tool_lib_cpu+=("$(awk "BEGIN { print $lc / $tc }")")
    wc_r+=("$w"); lib_r+=("$(awk "BEGIN { print $w / $l }")"); tool_r+=("$(awk "BEGIN { print $w / $t }")")
    tool_lib+=("$(awk "BEGIN { print $l / $t }")")
    if [ -n "${OTHER_TOOL:-}" ]; then
        o=$(secs "$OTHER_TOOL" inspect "$DUMP")
        other_r+=("$(awk "BEGIN { print $w / $o }")")
    fi
done
printf '| %s | %s |\n' "dump" "$((SIZE / 1000000)) MB, $revs revisions, $RUNS rounds"
printf '| %s | %.0f MB/s |\n' "\`wc -l\`" "$(awk "BEGIN { print $SIZE / 1e6 / $(median "${wc_r[@]}") }")"
printf '| %s | %.3f |\n' "library inspection / \`wc -l\` (speed)" "$(median "${lib_r[@]}")"
printf '| %s | %.3f |\n' "\`quarn inspect\` / \`wc -l\` (speed)" "$(median "${tool_r[@]}")"
printf '| %s | %.3f |\n' "\`quarn inspect\` / library inspection (speed)" "$(median "${tool_lib[@]}")"
printf '| %s | %.3f |\n' "\`quarn inspect\` / library inspection (CPU time, inverse)" \
    "$(median "${tool_lib_cpu[@]}")"
if [ -n "${OTHER_TOOL:-}" ]; then
    printf '| %s | %.3f |\n' "OTHER_TOOL inspect / \`wc -l\` (speed)" "$(median "${other_r[@]}")"
fi
