#!/usr/bin/env bash
# Builds quarn in Release mode, generates the dumps it needs into a scratch
# directory and prints one table of measured figures: inspection and
# dump-reader throughput, the export's own cost next to the floor of the same
# git work, peak memory, scaling with the number of revisions, and the cost
# of starting a child next to a large store.
#
#   bash bench/run.sh            full run (about half an hour)
#   QUICK=1 bash bench/run.sh    small sizes, for checking the harness itself
#   INPUT_RATES=0 bash bench/run.sh    without the compression and XML tables
#
# Every figure is the median of several runs; ratios are taken between runs
# made in the same round, so a slow moment on a shared machine hits both
# sides of a ratio. Generated dumps are kept in the scratch directory and
# reused while their parameters are unchanged.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
SRC=$PWD
OUT=${QUARN_BENCH_OUT:-$SRC/bench/out}
BUILD=${QUARN_BENCH_BUILD:-$SRC/build-release}
GEN="python3 $SRC/bench/gen_dump.py"

if [ "${QUICK:-0}" = 1 ]; then
    BIG_BYTES=50000000; BIG_RUNS=3
    EXPORT_PAGES=20; EXPORT_REVS=100; SCALE_REVS=400; EXPORT_RUNS=3; SCALE_RUNS=1
    SPAWN_MIB=64
else
    BIG_BYTES=1000000000; BIG_RUNS=5
    EXPORT_PAGES=200; EXPORT_REVS=2000; SCALE_REVS=8000; EXPORT_RUNS=5; SCALE_RUNS=3
    SPAWN_MIB=1024
fi
BIG_BYTES=${BIG_BYTES_OVERRIDE:-$BIG_BYTES}
SPAWNS=50
SPAWN_REPEATS=5
SPAWN_ROUNDS=3

mkdir -p "$OUT"
TMP="$OUT/tmp"
rm -rf "$TMP"
mkdir -p "$TMP"

die() { echo "run.sh: $*" >&2; exit 1; }
note() { echo "== $*" >&2; }

[ -x /usr/bin/time ] || die "/usr/bin/time is missing (make setup installs the time package)"
[ -f "$SRC/bench/gen_dump.py" ] || die "bench/gen_dump.py is missing"

note "building (Release) in $BUILD"
cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target quarn_bench_all >/dev/null
BIN=$BUILD/bench

# --- helpers -----------------------------------------------------------------

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maxof() { printf '%s\n' "$@" | sort -g | tail -1; }
# KiB (as /usr/bin/time and /proc report them) -> MB (10^6 bytes).
mb() { calc "$1 * 1024 / 1e6" 1; }
spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo " to " hi}'; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
# Value of key=value in a driver's output line.
kv() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" "$2" | tail -1; }

# Runs a command with stdout in $TMP/cmd.out; sets WALL (seconds, whole
# process) and RSS (KiB, /usr/bin/time -v's maximum resident set, which takes
# in the children the command waited for).
run_timed() {
    local t0 t1
    t0=$EPOCHREALTIME
    if ! /usr/bin/time -v -o "$TMP/time.txt" "$@" >"$TMP/cmd.out" 2>"$TMP/cmd.err"; then
        cat "$TMP/cmd.err" >&2
        die "failed: $*"
    fi
    t1=$EPOCHREALTIME
    WALL=$(calc "$t1 - $t0" 6)
    RSS=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$TMP/time.txt")
}

# Generates a dump once per parameter set; prints its path. The generator's
# summary line is kept beside it for the checks below.
dump() {
    local schema=$1 pages=$2 revs=$3 text=$4 target=${5:-}
    local name path args
    if [ -n "$target" ]; then
        name="${schema}_size${target}_t${text}.sql"
        args=(--target-size "$target")
    else
        name="${schema}_p${pages}_r${revs}_t${text}.sql"
        args=(--pages "$pages" --revisions "$revs")
    fi
    path="$OUT/$name"
    if [ ! -s "$path" ] || [ ! -s "$path.meta" ]; then
        note "generating $name"
        $GEN --schema "$schema" "${args[@]}" --text-size "$text" --seed 1 --out "$path.part" \
            2>"$path.meta.part" || die "gen_dump.py failed for $name"
        mv "$path.part" "$path"
        mv "$path.meta.part" "$path.meta"
    fi
    echo "$path"
}
meta_revisions() { sed -n 's/.* \([0-9]*\) revisions,.*/\1/p' "$1.meta"; }
meta_pages() { sed -n 's/.*, \([0-9]*\) pages .*/\1/p' "$1.meta"; }

ROWS=()
row() { ROWS+=("| $1 | $2 | $3 | $4 | $5 |"); }
verdict() { if awk "BEGIN { exit !($1) }"; then echo "met"; else echo "**missed**"; fi; }

# --- 1. inspection next to wc -l and cat ---------------------------------------

BIG=$(dump older 0 0 4000 "$BIG_BYTES")
BIG_SIZE=$(stat -c %s "$BIG")
BIG_REVS=$(meta_revisions "$BIG")
BIG_MB=$(calc "$BIG_SIZE / 1e6" 0)
note "inspection of $BIG_MB MB, $BIG_RUNS rounds"
cat "$BIG" >/dev/null
wc -l "$BIG" >/dev/null
"$BIN/quarn_bench_inspect" "$BIG" >/dev/null 2>&1
ins_t=(); wc_t=(); cat_t=(); ratio=(); ins_rss=(); wc_rss=(); cat_rss=()
for _ in $(seq "$BIG_RUNS"); do
    run_timed wc -l "$BIG"; wc_t+=("$WALL"); wc_rss+=("$RSS"); w=$WALL
    run_timed sh -c 'cat "$1" >/dev/null' sh "$BIG"; cat_t+=("$WALL"); cat_rss+=("$RSS")
    run_timed "$BIN/quarn_bench_inspect" "$BIG"; ins_t+=("$WALL"); ins_rss+=("$RSS")
    grep -q "\"total_revisions\": $BIG_REVS," "$TMP/cmd.err" ||
        die "inspection did not count the $BIG_REVS revisions of $BIG"
    ratio+=("$(calc "$w / $WALL" 4)")
done
ins_mbs=$(calc "$BIG_SIZE / 1e6 / $(median "${ins_t[@]}")" 0)
wc_mbs=$(calc "$BIG_SIZE / 1e6 / $(median "${wc_t[@]}")" 0)
cat_mbs=$(calc "$BIG_SIZE / 1e6 / $(median "${cat_t[@]}")" 0)
ins_ratio=$(calc "$(median "${ratio[@]}")" 3)
ins_rss_mb=$(mb "$(maxof "${ins_rss[@]}")")
row "Inspection throughput ($BIG_MB MB dump, $BIG_REVS revisions)" "$ins_mbs MB/s" \
    "$(median "${ins_rss[@]}") KiB" "≥ 1500 MB/s" "$(verdict "$ins_mbs >= 1500")"
row "\`wc -l\`, same file, same rounds" "$wc_mbs MB/s" "$(median "${wc_rss[@]}") KiB" "" ""
row "\`cat > /dev/null\`, same file, same rounds" "$cat_mbs MB/s" "$(median "${cat_rss[@]}") KiB" "" ""
row "Inspection / \`wc -l\` throughput (median of per-round ratios)" "$ins_ratio" "" "≥ 0.25" \
    "$(verdict "$ins_ratio >= 0.25")"
row "Inspection peak memory (largest of the rounds)" "$ins_rss_mb MB" "" "< 16 MB" "$(verdict "$ins_rss_mb < 16")"

# --- 2. dump reader in import mode ------------------------------------------------

note "import-mode parse of $BIG_MB MB, $BIG_RUNS runs"
parse_t=(); parse_in=(); parse_rss=()
"$BIN/quarn_bench_parse" "$BIG" "$TMP/spill" >/dev/null
for _ in $(seq "$BIG_RUNS"); do
    run_timed "$BIN/quarn_bench_parse" "$BIG" "$TMP/spill"
    [ "$(kv revisions "$TMP/cmd.out")" = "$BIG_REVS" ] || die "parse did not store $BIG_REVS revisions"
    parse_t+=("$WALL"); parse_in+=("$(kv elapsed_s "$TMP/cmd.out")"); parse_rss+=("$RSS")
done
parse_mbs=$(calc "$BIG_SIZE / 1e6 / $(median "${parse_t[@]}")" 0)
parse_in_mbs=$(calc "$BIG_SIZE / 1e6 / $(median "${parse_in[@]}")" 0)
parse_rss_mb=$(mb "$(maxof "${parse_rss[@]}")")
parse_limit_mb=$(calc "64 + 200 * $BIG_REVS / 1e6" 1)
row "Import-mode parse throughput (store + spill file, no git; whole process)" "$parse_mbs MB/s" \
    "$(median "${parse_rss[@]}") KiB" "≥ 500 MB/s" "$(verdict "$parse_mbs >= 500")"
row "Import-mode parse throughput (mw_lexer_parse alone)" "$parse_in_mbs MB/s" "" "" ""
row "Import-mode parse peak memory ($BIG_REVS revisions; largest of the runs)" "$parse_rss_mb MB" "" \
    "< $parse_limit_mb MB (64 MB + 200 B/revision)" "$(verdict "$parse_rss_mb < $parse_limit_mb")"

# --- 3. export cost next to the git floor -------------------------------------

# One round: import, floor and parse of the same dump, back to back; the
# first two swap places every other round so neither always runs first. Sets
# IMP, IMP_CPU, IMP_OUTSIDE, IMP_RSS, IMP_HWM, FLOOR, FLOOR_CPU, FLOOR_OUTSIDE,
# PARSE, PARSE_CPU. *_OUTSIDE: time of the export (or the floor) not spent in
# posix_spawnp or waitpid, measured inside the process itself.
run_import() {
    rm -rf "$TMP/wiki_import"
    run_timed "$BIN/quarn_bench_import" "$1" "$TMP/wiki_import"
    [ "$(kv revisions "$TMP/cmd.out")" = "$2" ] || die "import made no $2 commits from $1"
    IMP=$(kv elapsed_s "$TMP/cmd.out"); IMP_CPU=$(kv self_cpu_s "$TMP/cmd.out")
    IMP_OUTSIDE=$(calc "$(kv export_s "$TMP/cmd.out") - $(kv in_git_s "$TMP/cmd.out")" 6)
    IMP_RSS=$RSS; IMP_HWM=$(kv peak_rss_kib "$TMP/cmd.out")
}
run_floor() {
    rm -rf "$TMP/wiki_floor"
    run_timed "$BIN/quarn_bench_git_floor" "$1" "$TMP/wiki_floor"
    FLOOR=$(kv elapsed_s "$TMP/cmd.out"); FLOOR_CPU=$(kv self_cpu_s "$TMP/cmd.out")
    FLOOR_OUTSIDE=$(calc "$FLOOR - $(kv in_git_s "$TMP/cmd.out")" 6)
}
export_round() {
    local d=$1 revs=$2 round=$3
    if [ $((round % 2)) = 1 ]; then
        run_import "$d" "$revs"; run_floor "$d"
    else
        run_floor "$d"; run_import "$d" "$revs"
    fi
    # Same commits, byte for byte, or the floor is not the same git work.
    [ "$(git -C "$TMP/wiki_import" rev-parse HEAD)" = "$(git -C "$TMP/wiki_floor" rev-parse HEAD)" ] ||
        die "the floor's history differs from the import's for $d"
    run_timed "$BIN/quarn_bench_parse" "$d" "$TMP/spill"
    PARSE=$(kv elapsed_s "$TMP/cmd.out"); PARSE_CPU=$(kv self_cpu_s "$TMP/cmd.out")
}

EXP=$(dump older "$EXPORT_PAGES" "$EXPORT_REVS" 2000)
EXP_REVS=$(meta_revisions "$EXP")
note "export of $EXP_REVS revisions on $EXPORT_PAGES pages, $EXPORT_RUNS rounds"
own=(); own_cpu=(); own_in=(); floor_t=(); out_imp=(); out_floor=(); imp_t=(); imp_rss=(); imp_hwm=()
for round in $(seq "$EXPORT_RUNS"); do
    export_round "$EXP" "$EXP_REVS" "$round"
    imp_t+=("$IMP"); imp_rss+=("$IMP_RSS"); imp_hwm+=("$IMP_HWM")
    own+=("$(calc "($IMP - $PARSE - $FLOOR) / $EXP_REVS * 1e6" 2)")
    own_cpu+=("$(calc "($IMP_CPU - $PARSE_CPU - $FLOOR_CPU) / $EXP_REVS * 1e6" 2)")
    own_in+=("$(calc "($IMP_OUTSIDE - $FLOOR_OUTSIDE) / $EXP_REVS * 1e6" 2)")
    out_imp+=("$(calc "$IMP_OUTSIDE / $EXP_REVS * 1e6" 2)")
    out_floor+=("$(calc "$FLOOR_OUTSIDE / $EXP_REVS * 1e6" 2)")
    floor_t+=("$FLOOR")
done
own_us=$(median "${own[@]}")
own_cpu_us=$(median "${own_cpu[@]}")
floor_us=$(calc "$(median "${floor_t[@]}") / $EXP_REVS * 1e6" 2)
own_pct=$(calc "100 * $own_us / $floor_us" 2)
own_cpu_pct=$(calc "100 * $own_cpu_us / $floor_us" 2)
own_in_us=$(median "${own_in[@]}")
own_in_pct=$(calc "100 * $own_in_us / $floor_us" 2)
row "Git floor per revision (same add + commit, $EXP_REVS revisions)" "$floor_us µs" "" "" ""
row "Export's own cost per revision: (import − parse − floor) / revisions, wall clock" \
    "$own_us µs = $own_pct % of floor (rounds: $(spread "${own[@]}") µs)" "" "< 5 %" \
    "$(verdict "$own_pct < 5")"
row "Export's own cost per revision, in-process: time outside git, library $(median "${out_imp[@]}") µs − floor $(median "${out_floor[@]}") µs" \
    "$own_in_us µs = $own_in_pct % of floor (rounds: $(spread "${own_in[@]}") µs)" "" "< 5 %" \
    "$(verdict "$own_in_pct < 5")"
row "Export's own CPU per revision: (import − parse − floor) CPU of the library process alone" \
    "$own_cpu_us µs = $own_cpu_pct % of floor" "" "" ""
row "Import peak memory ($EXP_REVS revisions): library process (VmHWM) / with git children" \
    "$(mb "$(maxof "${imp_hwm[@]}")") MB / $(mb "$(maxof "${imp_rss[@]}")") MB" "" "" ""

# --- 4. scaling ------------------------------------------------------------------

# Sets SCALE_T (median seconds), SCALE_HWM (largest VmHWM of the library
# process, MB) and SCALE_FLOOR (median seconds of the git floor on the same
# dump, run in the same rounds) over SCALE_RUNS rounds. The floor shows how
# much of any growth is git's own: `git commit` runs `git gc --auto`, which
# packs the loose objects once they pass 6700.
scale_import() {
    local t=() h=() f=()
    for round in $(seq "$SCALE_RUNS"); do
        if [ $((round % 2)) = 1 ]; then
            run_import "$1" "$2"; run_floor "$1"
        else
            run_floor "$1"; run_import "$1" "$2"
        fi
        t+=("$IMP"); h+=("$IMP_HWM"); f+=("$FLOOR")
    done
    SCALE_T=$(median "${t[@]}")
    SCALE_HWM=$(mb "$(maxof "${h[@]}")")
    SCALE_FLOOR=$(median "${f[@]}")
}
S2=$(dump older "$EXPORT_PAGES" "$SCALE_REVS" 2000)
S3=$(dump older "$((EXPORT_PAGES * 10))" "$SCALE_REVS" 2000)
S2_REVS=$(meta_revisions "$S2"); S3_REVS=$(meta_revisions "$S3"); S3_PAGES=$(meta_pages "$S3")
s1_t=$(median "${imp_t[@]}")
s1_floor=$(median "${floor_t[@]}")
s1_hwm=$(mb "$(maxof "${imp_hwm[@]}")")
note "scaling: $S2_REVS revisions on $EXPORT_PAGES pages, $SCALE_RUNS rounds with the floor"
scale_import "$S2" "$S2_REVS"; s2_t=$SCALE_T; s2_hwm=$SCALE_HWM; s2_floor=$SCALE_FLOOR
note "scaling: $S3_REVS revisions on $S3_PAGES pages, $SCALE_RUNS rounds with the floor"
scale_import "$S3" "$S3_REVS"; s3_t=$SCALE_T; s3_hwm=$SCALE_HWM; s3_floor=$SCALE_FLOOR
s_ratio=$(calc "$s2_t / $s1_t" 2)
f_ratio=$(calc "$s2_floor / $s1_floor" 2)
scaling_row() {
    row "Import, $1 revisions on $2 pages$3; the git floor of the same dump" \
        "$(calc "$4" 1) s; floor $(calc "$5" 1) s" "$6 MB (VmHWM)" "" ""
}
scaling_row "$EXP_REVS" "$EXPORT_PAGES" " (the export rounds above)" "$s1_t" "$s1_floor" "$s1_hwm"
scaling_row "$S2_REVS" "$EXPORT_PAGES" "" "$s2_t" "$s2_floor" "$s2_hwm"
scaling_row "$S3_REVS" "$S3_PAGES" "" "$s3_t" "$s3_floor" "$s3_hwm"
row "Time ratio $S2_REVS / $EXP_REVS revisions (same pages): import; the git floor alone" \
    "$s_ratio×; floor $f_ratio×" "" "≤ 4.4×" "$(verdict "$s_ratio <= 4.4")"

# --- 5. starting a child next to a large store ---------------------------------

note "spawn cost with and without a ${SPAWN_MIB} MiB store, $SPAWN_ROUNDS rounds"
sp_small=(); sp_big=(); fk_small=(); fk_big=(); sp_ratio=()
for _ in $(seq "$SPAWN_ROUNDS"); do
    run_timed "$BIN/quarn_bench_spawn" 0 "$SPAWNS" "$SPAWN_REPEATS"
    a=$(kv spawn_us "$TMP/cmd.out"); sp_small+=("$a"); fk_small+=("$(kv fork_us "$TMP/cmd.out")")
    run_timed "$BIN/quarn_bench_spawn" "$SPAWN_MIB" "$SPAWNS" "$SPAWN_REPEATS"
    b=$(kv spawn_us "$TMP/cmd.out"); sp_big+=("$b"); fk_big+=("$(kv fork_us "$TMP/cmd.out")")
    sp_ratio+=("$(calc "$b / $a" 3)")
    SP_RECORDS=$(kv records "$TMP/cmd.out"); SP_MIB=$(kv store_rss_mib "$TMP/cmd.out"); SP_RSS=$RSS
done
sp_r=$(median "${sp_ratio[@]}")
row "posix_spawnp + wait of \`git --version\`, empty store" "$(median "${sp_small[@]}") µs" "" "" ""
row "Same, store holding $SP_RECORDS revision records ($SP_MIB MiB)" \
    "$(median "${sp_big[@]}") µs (×$sp_r)" "$SP_RSS KiB" "no growth (≤ ×1.10)" \
    "$(verdict "$sp_r <= 1.10")"
row "Control: fork + exec, empty store / large store" \
    "$(median "${fk_small[@]}") µs / $(median "${fk_big[@]}") µs" "" "" ""

# --- the table --------------------------------------------------------------------

{
    echo "Source: $(git -C "$SRC" rev-parse --short HEAD)$(git -C "$SRC" diff --quiet HEAD -- src include CMakeLists.txt || echo ' with uncommitted changes in src/')"
    echo "Machine: $(nproc) CPUs online, $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "Runs: ${BIG_RUNS} rounds for the $BIG_MB MB rows, $EXPORT_RUNS for the export rows, $SCALE_RUNS for each scaling row, $SPAWN_ROUNDS alternating runs of $SPAWN_REPEATS × $SPAWNS starts per spawn figure; medians. MB = 10^6 bytes."
    echo
    echo "| Figure | Median | Peak RSS (/usr/bin/time, KiB or MB) | Target | Verdict |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${ROWS[@]}"
} | tee "$OUT/table.md"

# --- 6. compressions and the XML reader (tables of their own) -----------------------

if [ "${INPUT_RATES:-1}" = 1 ]; then
    IN_SQL=$OUT/input_rates.sql; IN_XML=$OUT/input_rates.xml
    [ "${QUICK:-0}" = 1 ] && sizes=(20000000 50000000) || sizes=(250000000 1000000000)
    [ -s "$IN_SQL" ] || $GEN --schema older --target-size "${sizes[0]}" --out "$IN_SQL" 2>/dev/null
    [ -s "$IN_XML" ] || $GEN --schema older --format xml --target-size "${sizes[1]}" --out "$IN_XML" 2>/dev/null
    QUARN_BENCH_BUILD=$BUILD bash "$SRC/bench/input_rates.sh" "$IN_SQL" "$BIG_RUNS" | tee "$OUT/input_rates.md"
    QUARN_BENCH_BUILD=$BUILD bash "$SRC/bench/xml_rates.sh" "$IN_XML" 3 | tee "$OUT/xml_rates.md"
fi
rm -rf "$TMP"

# The stream writer: against the commands writer and its fast-import floor.
if [ "${QUICK:-0}" = 1 ]; then bash "$SRC/bench/stream.sh" 500 100 1; else bash "$SRC/bench/stream.sh" 5000 1000 3; fi
