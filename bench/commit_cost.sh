#!/usr/bin/env bash
# The pack engine's CPU per commit against the time that hashing the trees
# it wrote takes at this machine's SHA-1 rate on one core, for wikis of
# 200, 2,000 and 20,000 pages (40,000 revisions) and of 100,000 pages
# (100,000 revisions): the writer hashes every directory on a changed path
# anew, so its cost per commit should stay within a small factor of that.
# One import of each dump by bench/pack.sh (pack engine alone), then the
# table.
#
#   bash bench/commit_cost.sh          RUNS=1 (rounds; the median counts)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${QUARN_BENCH_OUT:-$PWD/bench/out}/pack
export RUNS=${RUNS:-1} FAST_RUNS=0 REPACK=0 TEXT_SIZE=2000
REVISIONS=40000 bash bench/pack.sh 200 2000 20000
REVISIONS=100000 bash bench/pack.sh 100000
printf '\n| pages | revisions | commits | tree bytes per commit | SHA-1 of them per commit | CPU per commit | CPU / SHA-1 | wall | cores | peak RSS |\n'
printf '|---|---|---|---|---|---|---|---|---|---|\n'
for f in 200-40000 2000-40000 20000-40000 100000-100000; do
    tr ' ' '\n' <"$OUT/summary-$f.txt" | awk -F= '{v[$1] = $2} END {
        sha = v["tree_bytes"] / v["commits"] / v["sha_rate"] * 1e6; cpu = v["cpu"] / v["commits"] * 1e6
        printf "| %d | %d | %d | %.1f KB | %.1f us | %.1f us | %.1fx | %.1f s | %.1f | %.0f MB |\n",
               v["pages"], v["revisions"], v["commits"], v["tree_bytes"] / v["commits"] / 1e3, sha, cpu,
               cpu / sha, v["wall"], v["cpu"] / v["wall"], v["maxrss_kb"] / 1e3 }'
done
