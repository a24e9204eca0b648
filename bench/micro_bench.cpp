// Micro benchmarks of the dump reader for quick before/after comparisons
// while working on it. The figures that matter for the targets come from
// bench/run.sh; these isolate the value decoder and the statement loop.
//
//   build-release/bench/quarn_micro_bench --benchmark_min_time=0.5
#include "mw_sql_reader.h"
#include "mw_store.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Text shaped like wiki markup, with about `escapes_per_kib` of the bytes
// mysqldump escapes (quotes, line feeds, backslashes) per KiB. Wiki markup's
// '' and ''' make real article text dense in quotes: the dumps bench/run.sh
// generates have about 70 escapes per KiB.
std::string wiki_text(std::mt19937 &rng, size_t size, int escapes_per_kib) {
    static const char *const kWords[] = {
        "the",  "[[Main Page]]", "{{cite web", "|url=", "history", "of",
        "bold", "==Section==",   "and",        "<ref>", "</ref>",  "wiki"};
    static const char kSpecial[] = {'\n', '\'', '"', '\\'};
    std::string out;
    // The bounds are the first and last index of kWords, so a change in the number of words must
    // change them too.
    std::uniform_int_distribution<int> word(0, 11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    while (out.size() < size) {
        const size_t before = out.size();
        out += kWords[word(rng)];
        out += ' ';
        // The chance grows with the piece's length, so the density holds for short and long words
        // alike: "the " is 4 bytes, and at 64 escapes per KiB gets 64 * 4 / 1024 = 0.25. The
        // longest piece has 14 bytes, so above about 73 per KiB its chance would pass 1 and the
        // density would fall short.
        if (unit(rng) < escapes_per_kib * static_cast<double>(out.size() - before) / 1024.0) {
            // The special byte replaces the trailing space, which leaves the length as it was. The
            // 12 possible draws modulo 4 pick each special byte equally often.
            out.back() = kSpecial[word(rng) % 4];
        }
    }
    // The last piece can overshoot, so the text is cut to exactly the size asked for.
    out.resize(size);
    return out;
}

// Wraps the text in single quotes and turns each of the four bytes wiki_text plants into two, so
// it's becomes 'it\'s'. Other bytes pass through unchanged.
std::string sql_quote(const std::string &raw) {
    std::string out = "'";
    for (char c : raw) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\'':
            out += "\\'";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out + "'";
}

// About 4 MiB of comma-separated quoted values of `value_size` bytes each.
std::string quoted_values(size_t value_size, int escapes_per_kib) {
    // The fixed seed gives the same bytes on every run, so a change in the figures does not come
    // from a change in the input.
    std::mt19937 rng(42);
    std::string buf;
    while (buf.size() < (4u << 20)) {
        buf += sql_quote(wiki_text(rng, value_size, escapes_per_kib));
        buf += ',';
    }
    return buf;
}

// Each iteration parses the whole buffer once, value by value, stepping over the comma after each.
// The value buffer is declared outside the loop and freed after it, so freeing it is not timed.
void BM_ParseValue(benchmark::State &state) {
    const std::string buf =
        quoted_values(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
    auto stream = std::make_unique<DumpStream>();
    char *data = nullptr;
    uint64_t capacity = 0;
    uint64_t count = 0;
    uint64_t values = 0;
    for (auto _ : state) {
        // One pass uses up the input, so each iteration starts with a fresh source and a reset
        // stream. The source has to outlive the parsing, as the stream is given its address.
        MemoryInput source(buf.data(), buf.size());
        *stream = DumpStream{};
        stream_open(stream.get(), &source);
        SqlValue v{};
        while (parse_value(stream.get(), data, capacity, count, &v) == 0) {
            benchmark::DoNotOptimize(v.length);
            values++;
            if (stream_next_char(stream.get()) != ',') {
                break;
            }
        }
    }
    free(data);
    // The bytes are those of the quoted buffer, with its escapes, quotes and commas, so the rate
    // is in dump bytes and not in decoded ones.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
    state.counters["values"] =
        benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate);
}
// value size, escapes per KiB
BENCHMARK(BM_ParseValue)
    ->Args({32, 0})
    ->Args({32, 64})
    ->Args({2048, 0})
    ->Args({2048, 16})
    ->Args({2048, 64})
    ->Args({16384, 16});

// An older-schema dump (page, revision, text with column lists) of about
// `pages * revs_per_page * text_size` bytes, written once to a scratch file.
class DumpFile {
  public:
    // Builds the whole dump in memory, then writes it in one go. Revision r and its text share the
    // id r, which is what links the two rows.
    DumpFile(int pages, int revs_per_page, size_t text_size) {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/quarn_micro_XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/dump.sql";
        std::mt19937 rng(7);
        std::string sql =
            "CREATE TABLE `page` (\n  `page_id` int NOT NULL,\n  `page_namespace` int NOT NULL,\n"
            "  `page_title` varbinary(255) NOT NULL,\n  `page_latest` int NOT NULL\n);\n"
            "CREATE TABLE `revision` (\n  `rev_id` int NOT NULL,\n  `rev_page` int NOT NULL,\n"
            "  `rev_text_id` int NOT NULL,\n  `rev_comment` varbinary(767) NOT NULL,\n"
            "  `rev_user` int NOT NULL,\n  `rev_user_text` varbinary(255) NOT NULL,\n"
            "  `rev_timestamp` binary(14) NOT NULL\n);\n"
            "CREATE TABLE `text` (\n  `old_id` int NOT NULL,\n  `old_text` mediumblob NOT NULL,\n"
            "  `old_flags` tinyblob NOT NULL\n);\n";
        const int revisions = pages * revs_per_page;
        sql += "INSERT INTO `page` VALUES ";
        for (int p = 1; p <= pages; p++) {
            sql += "(" + std::to_string(p) + ",0,'Page_" + std::to_string(p) + "'," +
                   std::to_string(p) + ")" + (p < pages ? "," : ";\n");
        }
        std::string rev_stmt, text_stmt;
        // Ends the pending revision and text statements together once the text rows pass 1 MiB, or
        // at the end. Both strings gain a row in the same step, so checking one for emptiness
        // covers both. Each row ends in a comma, and the last one is overwritten with the
        // semicolon that closes the statement.
        auto flush = [&](bool last) {
            if (!rev_stmt.empty() && (last || text_stmt.size() > (1u << 20))) {
                rev_stmt.back() = ';';
                text_stmt.back() = ';';
                sql += "INSERT INTO `revision` VALUES " + rev_stmt + "\n";
                sql += "INSERT INTO `text` VALUES " + text_stmt + "\n";
                rev_stmt.clear();
                text_stmt.clear();
            }
        };
        for (int r = 1; r <= revisions; r++) {
            const std::string id = std::to_string(r);
            // Revisions go round the pages: with 500 pages, revision 501 is page 1 again, so a
            // page's history is spread over the dump. The minutes run from 10 to 59, always two
            // digits, which keeps the timestamp at 14 characters: revision 1 gets 20200101121100.
            rev_stmt += "(" + id + "," + std::to_string((r - 1) % pages + 1) + "," + id +
                        ",'Edit number " + id + "',7,'Some_User','2020010112" +
                        std::to_string(10 + r % 50) + "00'),";
            text_stmt += "(" + id + "," + sql_quote(wiki_text(rng, text_size, 64)) + ",'utf-8'),";
            flush(false);
        }
        flush(true);
        bytes_ = sql.size();
        FILE *f = fopen(path_.c_str(), "wb");
        fwrite(sql.data(), 1, sql.size(), f);
        fclose(f);
    }
    // The file goes first because rmdir removes only an empty directory.
    ~DumpFile() {
        remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const char *path() const { return path_.c_str(); }
    const char *dir() const { return dir_.c_str(); }
    size_t bytes() const { return bytes_; }

  private:
    std::string dir_, path_;
    size_t bytes_ = 0;
};

// The dump is built on the first call, shared by the later ones and deleted at program exit. 500
// pages with 20 revisions each make the 10000 rows that BM_StatementLoop checks for, so the two
// must change together.
const DumpFile &dump_file() {
    static const DumpFile file(500, 20, 2000);  // ~20 MB
    return file;
}

void BM_StatementLoop(benchmark::State &state) {
    const DumpFile &file = dump_file();
    const int import_mode = static_cast<int>(state.range(0));
    char err[512];
    for (auto _ : state) {
        // Counting mode never writes, so its store needs no directory.
        ImportStore *store = mw_store_create(import_mode != 0 ? file.dir() : nullptr);
        // The row count is checked as well as the return code, since a parse that stopped early
        // without an error would otherwise pass for a fast one.
        if (mw_lexer_parse(file.path(), store, import_mode, err, sizeof err) != 0 ||
            store->revision_rows != 10000) {
            state.SkipWithError("the dump was not read");
        }
        mw_store_destroy(store);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.bytes()));
}
BENCHMARK(BM_StatementLoop)->ArgName("import")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// This expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
