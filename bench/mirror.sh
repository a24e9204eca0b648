#!/usr/bin/env bash
# Updating a mirror: a repository that holds a dump's history but its last
# ADDED revisions takes them from the whole dump, against the time it takes
# to read the dump and against git fast-import alone reading the stream of
# that update (captured beforehand, into a copy of the same repository).
#
#   bash bench/mirror.sh [REVISIONS PAGES ADDED [RUNS]]   default 240000 20000 1000 3
#
# The older mirror is made from the whole dump with the branch set back
# ADDED commits: notes of commits off the branch do not count, so the
# update adds exactly those revisions, as a newer dump of the wiki would.
set -euo pipefail
export LC_ALL=C TZ=UTC
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/mirror
REVS=${1:-240000}; PAGES=${2:-20000}; ADDED=${3:-1000}; RUNS=${4:-3}
mkdir -p "$OUT"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
DUMP=$OUT/dump-$REVS-$PAGES.sql
[ -f "$DUMP" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$PAGES" \
    --revisions "$REVS" --out "$DUMP"
REAL_GIT=$(command -v git)

now() { date +%s.%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The older mirror, kept as a template that every round copies.
rm -rf "$OUT/base"
"$QUARN" import -q "$DUMP" "$OUT/base"
git -C "$OUT/base" reset -q --hard "HEAD~$ADDED"
git -C "$OUT/base" gc -q --prune=now

# The update's stream, captured by a git that copies fast-import's input.
BIN=$OUT/bin; mkdir -p "$BIN"
cat > "$BIN/git" <<SH
#!/bin/sh
for a in "\$@"; do [ "\$a" = fast-import ] && { tee "$OUT/update.fi" | "$REAL_GIT" "\$@"; exit \$?; }; done
exec "$REAL_GIT" "\$@"
SH
chmod +x "$BIN/git"
rm -rf "$OUT/capture"; cp -a "$OUT/base" "$OUT/capture"
PATH=$BIN:$PATH "$QUARN" import "$DUMP" "$OUT/capture" 2>"$OUT/update.txt"

update_t=(); floor_t=(); read_t=()
for r in $(seq "$RUNS"); do
    rm -rf "$OUT/u" "$OUT/f"
    cp -a "$OUT/base" "$OUT/u"; cp -a "$OUT/base" "$OUT/f"
    t0=$(now); "$QUARN" import -q "$DUMP" "$OUT/u"; t1=$(now)
    # The floor: fast-import alone on the same stream, refs written as the
    # import writes them, then the branch moved as the import moves it.
    t2=$(now)
    git -C "$OUT/f" fast-import --done --quiet <"$OUT/update.fi" >/dev/null
    t3=$(now)
    t4=$(now); "$QUARN" inspect "$DUMP" >/dev/null; t5=$(now)
    update_t+=("$(echo "$t1 - $t0" | bc)")
    floor_t+=("$(echo "$t3 - $t2" | bc)")
    read_t+=("$(echo "$t5 - $t4" | bc)")
done
[ "$(git -C "$OUT/u" rev-parse HEAD)" = "$(git -C "$OUT/capture" rev-parse HEAD)" ] ||
    { echo "mirror: the update made another history than the captured one" >&2; exit 1; }
U=$(printf '%s\n' "${update_t[@]}" | median)
F=$(printf '%s\n' "${floor_t[@]}" | median)
R=$(printf '%s\n' "${read_t[@]}" | median)
printf 'dump: %s (%s revisions, %s pages, %s bytes); the update adds %s revisions\n' \
    "$DUMP" "$REVS" "$PAGES" "$(stat -c %s "$DUMP")" "$ADDED"
printf 'tool said: %s\n' "$(tail -n 2 "$OUT/update.txt" | tr '\n' ' ')"
printf 'update stream: %s bytes\n' "$(stat -c %s "$OUT/update.fi")"
printf 'rounds (update / floor / read, s): %s\n' "$(for i in "${!update_t[@]}"; do
    printf '%.2f/%.2f/%.2f ' "${update_t[$i]}" "${floor_t[$i]}" "${read_t[$i]}"; done)"
printf 'update (median of %s): %.2f s\n' "$RUNS" "$U"
printf 'reading the dump (quarn inspect): %.2f s\n' "$R"
printf 'fast-import floor of the update: %.2f s\n' "$F"
printf 'target: update <= read + 1.25 x floor = %.2f s: %s\n' "$(echo "$R + 1.25 * $F" | bc)" \
    "$(echo "$U <= $R + 1.25 * $F" | bc | sed 's/1/met/;s/0/missed/')"
