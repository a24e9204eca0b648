#!/usr/bin/env bash
# The pack writer's micro benchmarks (bench/pack_micro_bench.cpp) on the
# texts of a generated dump (200 pages, 10,000 revisions of about 2 KB) and
# of the real XML fixtures: each text beside its page's previous text.
# Builds a Release tree in build-release. Usage: bench/pack_micro.sh [FILTER]
set -euo pipefail
cd "$(dirname "$0")/.."
filter=${1:-.}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "${JOBS:-6}" --target quarn_pack_micro_bench >/dev/null
python3 bench/gen_dump.py --schema newer --pages 200 --revisions 10000 --text-size 2000 \
    --format xml --out "$work/gen.xml" 2>/dev/null
python3 bench/delta_pairs.py "$work/gen.xml" "$work/gen.pairs"
cat tests/fixtures/real/mw139r-full.xml >"$work/real.xml"
python3 bench/delta_pairs.py "$work/real.xml" "$work/real.pairs"
for set in gen real; do
    echo "== texts: $set"
    QUARN_DELTA_PAIRS="$work/$set.pairs" build-release/bench/quarn_pack_micro_bench \
        --benchmark_filter="$filter" --benchmark_min_time=0.5
done
