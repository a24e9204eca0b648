#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds a C consumer
# against it twice, through pkg-config and through find_package(quarn).
# Usage: run.sh BUILD_DIR SOURCE_DIR [EXTRA_C_FLAGS]
set -euo pipefail

build=$1
src=$2
extra_flags=${3:-}
here="$src/tests/packaging"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

check() {
    local what=$1 got=$2 want=$3
    if [ "$got" != "$want" ]; then
        echo "FAIL: $what: got '$got', want '$want'"
        exit 1
    fi
    echo "ok: $what"
}

cmake --install "$build" --prefix "$prefix" >/dev/null

pc=$(find "$prefix" -name quarn.pc)
libdir=$(dirname "$(dirname "$pc")")
check "SONAME link" "$(readlink "$libdir/libquarn.so")" "libquarn.so.1"
check "versioned link" "$(readlink "$libdir/libquarn.so.1")" "libquarn.so.1.0.0"
check "SONAME" "$(objdump -p "$libdir/libquarn.so.1.0.0" | awk '$1 == "SONAME" {print $2}')" "libquarn.so.1"
check "header" "$(ls "$prefix/include")" "quarn.h"
check "manual page" "$(cd "$prefix" && ls share/man/man1)" "quarn.1"
check "installed tool" "$(env -u LD_LIBRARY_PATH "$prefix/bin/quarn" --version)" "quarn version 1.0.0"
# The tool carries the library's code itself (its stream import is not
# exported), so it runs without libquarn.so.
check "installed tool needs no libquarn.so" \
    "$(ldd "$prefix/bin/quarn" | awk '$1 == "libquarn.so.1" {print $1}')" ""

cat > "$work/tiny.sql" <<'SQL'
-- MySQL dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)
INSERT INTO `page` VALUES (1,0,'Main_Page',2);
INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,rev_timestamp) VALUES (1,1,10,'first','Alice','20080115123456'),(2,1,11,'','Bob','20090115123456');
INSERT INTO `text` VALUES (10,'Hello','utf-8'),(11,'Hello again','utf-8');
-- Dump completed on 2026-12-01 10:00:00
SQL
want="quarn 1.0.0: 2 revisions, 1 page"

export PKG_CONFIG_PATH="$(dirname "$pc")"
check "pkg-config version" "$(pkg-config --modversion quarn)" "1.0.0"
check "pkg-config libdir" "$(readlink -f "$(pkg-config --variable=libdir quarn)")" "$(readlink -f "$libdir")"
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Wextra -Werror $extra_flags "$here/consumer.c" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs quarn) -Wl,-rpath,"$(pkg-config --variable=libdir quarn)"
check "pkg-config consumer" "$(env -u LD_LIBRARY_PATH "$work/consumer-pc" "$work/tiny.sql" "$work/missing.sql")" "$want"

cmake -S "$here" -B "$work/consumer-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_C_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >/dev/null
cmake --build "$work/consumer-build" >/dev/null
consumer="$work/consumer-build/consumer"
check "find_package consumer" "$(env -u LD_LIBRARY_PATH "$consumer" "$work/tiny.sql" "$work/missing.sql")" "$want"
check "find_package consumer's library" \
    "$(readlink -f "$(ldd "$consumer" | awk '$1 == "libquarn.so.1" {print $3}')")" \
    "$(readlink -f "$libdir/libquarn.so.1")"
