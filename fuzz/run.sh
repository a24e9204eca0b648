#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them.
#   fuzz/run.sh build            build only
#   fuzz/run.sh smoke            build, then run each target for 60 seconds
#   fuzz/run.sh long SECONDS     build, then run each target for SECONDS
# FUZZ_TARGETS="fuzz_inspect ..." limits a run to some of the targets.
# Targets compile the library's sources directly, so they see internal
# functions. Everything built or found goes under fuzz/out/: the binaries,
# a working corpus per target (seeded from fuzz/corpus/), crash files and logs.
set -euo pipefail
cd "$(dirname "$0")/.."

CXX=${FUZZ_CXX:-clang++-14}
OUT=fuzz/out
read -r -a TARGETS <<<"${FUZZ_TARGETS:-fuzz_inspect fuzz_import_parse fuzz_format}"
FLAGS=(-std=c++20 -g -O1 -fno-omit-frame-pointer -Wall -Wextra -Werror
       -fsanitize=address,undefined -fno-sanitize-recover=undefined
       -Iinclude -Isrc)

build() {
    mkdir -p "$OUT/obj"
    local objs=()
    for src in src/*.cpp; do
        local obj="$OUT/obj/$(basename "${src%.cpp}").o"
        if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find src include -name '*.h' -newer "$obj")" ]; then
            "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link $(pkg-config --cflags yyjson) -c "$src" -o "$obj"
        fi
        objs+=("$obj")
    done
    for t in "${TARGETS[@]}"; do
        "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "fuzz/$t.cpp" "${objs[@]}" \
            $(pkg-config --libs yyjson) -lz -larchive -lexpat -lcrypto -ldeflate -lpthread -o "$OUT/$t"
    done
}

# Runs one target for $2 seconds on one job; returns libFuzzer's status.
run_target() {
    local t=$1 seconds=$2
    local corpus="$OUT/corpus/$t"
    mkdir -p "$corpus" "$OUT/crashes/$t"
    local log="$OUT/$t.log"
    echo "fuzz: $t for ${seconds}s (log $log)"
    local status=0
    # The seeds are read-only input; new finds go to the working corpus.
    UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
        nice -n 19 "$OUT/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$OUT/crashes/$t/" \
        "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
    grep -E '^#[0-9]+ +(DONE|INITED)' "$log" | tail -n 2 || true
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" || true
    if [ "$status" -ne 0 ]; then
        echo "fuzz: $t FAILED (status $status); last lines of $log:" >&2
        tail -n 40 "$log" >&2
    fi
    return "$status"
}

mode=${1:-smoke}
case "$mode" in
build)
    build
    ;;
smoke | long)
    seconds=60
    if [ "$mode" = long ]; then
        seconds=${2:?usage: fuzz/run.sh long SECONDS}
    fi
    build
    failed=0
    for t in "${TARGETS[@]}"; do
        run_target "$t" "$seconds" || failed=1
    done
    exit "$failed"
    ;;
*)
    echo "usage: fuzz/run.sh build | smoke | long SECONDS" >&2
    exit 2
    ;;
esac
