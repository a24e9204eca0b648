#!/usr/bin/env bash
# The 1 GB dumps through the pack engine: 240,000 revisions with 4 KB texts
# on 20,000 and on 200 pages (the dumps the fast-import engine took 1,245 s
# and 65 s on), one import each by bench/pack.sh with `git fsck --strict
# --full` of the result; the fast-import engine is not run (RUNS, FAST_RUNS,
# REPACK, JOBS and CPUS pass through).
#
#   bash bench/large.sh [PAGES...]     default 20000 200
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- 20000 200
RUNS=${RUNS:-1} FAST_RUNS=${FAST_RUNS:-0} REPACK=${REPACK:-0} FSCK=${FSCK:-1} \
    REVISIONS=240000 TEXT_SIZE=4000 exec bash bench/pack.sh "$@"
