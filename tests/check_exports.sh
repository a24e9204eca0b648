#!/bin/sh
# The shared library must export exactly the four quarn_ functions.
lib="$1"
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwDdBbRr]$/ {print $3}' | sort)
want=$(printf '%s\n' quarn_import_file quarn_inspect_dump_json quarn_last_error quarn_version)
if [ "$got" != "$want" ]; then
    echo "unexpected exports:"; echo "$got"
    exit 1
fi
