#!/usr/bin/env bash
# How well the progress line predicts the time left. Each import runs with
# --progress (the line goes to a file) and QUARN_ETA_LOG set: the tool then
# logs what the line showed at every redraw, every commit's counts and the
# start of each finishing step, and bench/eta_compare.py judges the time
# left shown at 10, 25, 50, 75 and 90 % of the run's real time against the
# time really left then.
#
#   bash bench/eta.sh [DUMP ...]
#       the default engine (pack) on generated dumps, every one of this set
#       when none is named (each takes 15 s or more on the benchmark's
#       machine, as the target asks):
#         sql-narrow      mysqldump, 480,000 revisions, 200 pages
#         sql-wide        mysqldump, 240,000 revisions, 20,000 pages
#         xml-narrow-bz2  XML export, 480,000 revisions, 200 pages, bzip2
#         xml-wide-gz     XML export, 240,000 revisions, 20,000 pages, gzip
#         update          a mirror of sql-narrow's dump set back by 240,000
#                         commits, updated from that dump
#       NARROW=480000, WIDE=240000 (revisions), SET_BACK=240000.
#   bash bench/eta.sh commands|fast-import|stream REVISIONS:PAGES[:TEXT_SIZE] ...
#       another engine on generated mysqldump files, as measured before.
#
# A log can be replayed through a changed predictor without importing
# again: quarn_bench_eta_replay pack|stream|commands < LOG (bench/ target).
set -euo pipefail
export LC_ALL=C TZ=UTC
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}/eta
NARROW=${NARROW:-480000}
WIDE=${WIDE:-240000}
SET_BACK=${SET_BACK:-240000}
mkdir -p "$OUT"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j 5 --target quarn_tool >/dev/null
QUARN=$BUILD/tools/quarn
COMMIT=$(git -C "$SRC" rev-parse --short HEAD)$(git -C "$SRC" diff --quiet HEAD -- src tools || echo +)
echo "source $COMMIT, $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"

# A generated dump: revisions, pages, format (sql or xml), compression
# (none, gz, bz2).
dump() {
    local revisions=$1 pages=$2 format=$3 zip=$4
    local plain=$OUT/dump-$revisions-$pages.$format
    if [ ! -f "$plain" ] && [ ! -f "$plain.$zip" ]; then
        python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$pages" --revisions "$revisions" \
            --seed 1 --format "$format" --out "$plain" >/dev/null
    fi
    case $zip in
    gz) [ -f "$plain.gz" ] || gzip -k "$plain"; echo "$plain.gz" ;;
    bz2) [ -f "$plain.bz2" ] || bzip2 -k "$plain"; echo "$plain.bz2" ;;
    *) echo "$plain" ;;
    esac
}

# One import with the line and the log: NAME DUMP WIKI [ENGINE].
measure() {
    local name=$1 file=$2 wiki=$3 engine=${4:-pack}
    local log=$OUT/eta-$name.log
    local load
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    QUARN_ETA_LOG=$log /usr/bin/time -f "%e %U %S %M" -o "$OUT/time-$name" \
        "$QUARN" import --progress --engine="$engine" "$file" "$wiki" 2>"$OUT/line-$name.txt"
    read -r wall user sys rss <"$OUT/time-$name"
    python3 "$SRC/bench/eta_compare.py" "$log" \
        "$name ($(basename "$file")), load $load, CPU ${user}+${sys} s, ${rss} kB"
}

if [ $# -gt 0 ] && { [ "$1" = commands ] || [ "$1" = fast-import ] || [ "$1" = stream ]; }; then
    engine=$1
    shift
    for size in "$@"; do
        IFS=: read -r revs pages text <<<"$size"
        text=${text:-2000}
        file=$OUT/dump-$revs-$pages-$text.sql
        [ -f "$file" ] || python3 "$SRC/bench/gen_dump.py" --schema newer --pages "$pages" \
            --revisions "$revs" --text-size "$text" --seed 1 --out "$file" >/dev/null
        rm -rf "$OUT/wiki"
        measure "$engine-$revs-$pages" "$file" "$OUT/wiki" "$engine"
        rm -rf "$OUT/wiki"
    done
    exit 0
fi

NAMES=("$@")
[ ${#NAMES[@]} -gt 0 ] || NAMES=(sql-narrow sql-wide xml-narrow-bz2 xml-wide-gz update)
python3 "$SRC/bench/eta_compare.py" --header
for name in "${NAMES[@]}"; do
    rm -rf "$OUT/wiki"
    case $name in
    sql-narrow) measure "$name" "$(dump "$NARROW" 200 sql none)" "$OUT/wiki" ;;
    sql-wide) measure "$name" "$(dump "$WIDE" 20000 sql none)" "$OUT/wiki" ;;
    xml-narrow-bz2) measure "$name" "$(dump "$NARROW" 200 xml bz2)" "$OUT/wiki" ;;
    xml-wide-gz) measure "$name" "$(dump "$WIDE" 20000 xml gz)" "$OUT/wiki" ;;
    update)
        # The older mirror: the whole dump with the branch set back, so
        # that the update writes exactly the commits set back, as a newer
        # dump of the wiki would add them.
        file=$(dump "$NARROW" 200 sql none)
        "$QUARN" import -q "$file" "$OUT/wiki"
        git -C "$OUT/wiki" reset -q --hard "HEAD~$SET_BACK"
        measure "$name" "$file" "$OUT/wiki"
        ;;
    *) echo "eta.sh: no dump named $name" >&2; exit 2 ;;
    esac
    rm -rf "$OUT/wiki"
done
