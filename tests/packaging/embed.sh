#!/usr/bin/env bash
# Builds a project that embeds quarn's source tree with add_subdirectory, on
# a configuration where GoogleTest, Google Benchmark and CLI11 cannot be
# found, and runs its C consumer against the library built that way.
# Usage: embed.sh SOURCE_DIR
set -euo pipefail

src=$1
here="$src/tests/packaging"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A failing find_package(... REQUIRED) for any of these stops the configure.
cmake -S "$here/embed" -B "$work/build" -DQUARN_SOURCE_DIR="$src" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "FAIL: the embedding project does not configure"; exit 1; }
cmake --build "$work/build" -j 4 --target consumer >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log"; echo "FAIL: the embedding project does not build"; exit 1; }

for dir in tests bench tools; do
    if [ -e "$work/build/quarn/$dir" ]; then
        echo "FAIL: an embedded quarn configured its $dir"
        exit 1
    fi
done
echo "ok: an embedded quarn configures the library alone"

# The same dump as the installed-package test's, which the consumer checks.
cat > "$work/tiny.sql" <<'SQL'
-- MySQL dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)
INSERT INTO `page` VALUES (1,0,'Main_Page',2);
INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,rev_timestamp) VALUES (1,1,10,'first','Alice','20080115123456'),(2,1,11,'','Bob','20090115123456');
INSERT INTO `text` VALUES (10,'Hello','utf-8'),(11,'Hello again','utf-8');
-- Dump completed on 2026-12-01 10:00:00
SQL
got=$(env -u LD_LIBRARY_PATH "$work/build/consumer" "$work/tiny.sql" "$work/missing.sql")
want="quarn 1.0.0: 2 revisions, 1 page"
if [ "$got" != "$want" ]; then
    echo "FAIL: embedded consumer: got '$got', want '$want'"
    exit 1
fi
echo "ok: embedded consumer"
