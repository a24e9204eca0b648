#!/usr/bin/env bash
# Two cores: the 40,000-revision imports of 20,000 and 200 pages with every
# process pinned to CPUs 0 and 1 (`taskset`) and `--jobs 2`, against the
# fast-import engine pinned the same way, by bench/pack.sh.
#
#   bash bench/two_cores.sh [PAGES...]   default 20000 200
#   RUNS=3 (pack rounds), FAST_RUNS=1, CPUS=0,1
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- 20000 200
CPUS=${CPUS:-0,1} JOBS=2 RUNS=${RUNS:-3} FAST_RUNS=${FAST_RUNS:-1} REPACK=0 \
    REVISIONS=40000 TEXT_SIZE=2000 exec bash bench/pack.sh "$@"
