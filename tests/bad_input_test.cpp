// Hostile and broken inputs: files that cannot be read the usual way, dumps
// cut short or made of noise, sizes far past the usual, wiki roots that
// cannot be written, a spill file that hits its size limit, and titles that
// aim outside the work tree. Every case must end in a clear message or a
// sound result; none may crash, leave a spill file or a child behind, or
// write to the dump.
#include "mw_git.h"
#include "mw_resolve.h"
#include "mw_sql_reader.h"
#include "mw_store.h"
#include "quarn.h"
#include "support/dump.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yyjson.h>
#include <zlib.h>

using qtest::StorePtr;
using qtest::TempDir;
namespace fs = std::filesystem;

// strdup fails on demand in this binary, so a failed copy inside the store
// can be seen; otherwise it copies as the C library's does.
static bool g_fail_strdup = false;
extern "C" char *strdup(const char *s) noexcept {
    if (g_fail_strdup) {
        return nullptr;
    }
    const size_t n = strlen(s) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy != nullptr) {
        memcpy(copy, s, n);
    }
    return copy;
}

namespace {

// --- Dumps -----------------------------------------------------------------

// Quotes bytes as mysqldump does.
std::string sql_quote(const std::string &bytes) {
    std::string out = "'";
    for (const char c : bytes) {
        switch (c) {
        case '\0':
            out += "\\0";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\x1a':
            out += "\\Z";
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

const char kSchema[] =
    "-- MySQL dump 10.13  Distrib 5.5.62, for Linux (x86_64)\n"
    "-- Server version\t5.5.62\n"
    "CREATE TABLE `page` (\n  `page_id` int(10) unsigned NOT NULL,\n"
    "  `page_namespace` int(11) NOT NULL,\n  `page_title` varbinary(255) NOT NULL,\n"
    "  `page_latest` int(10) unsigned NOT NULL,\n  PRIMARY KEY (`page_id`)\n) ENGINE=InnoDB;\n"
    "CREATE TABLE `revision` (\n  `rev_id` int(10) unsigned NOT NULL,\n"
    "  `rev_page` int(10) unsigned NOT NULL,\n  `rev_text_id` int(10) unsigned NOT NULL,\n"
    "  `rev_comment` tinyblob NOT NULL,\n  `rev_user_text` varbinary(255) NOT NULL DEFAULT '',\n"
    "  `rev_timestamp` binary(14) NOT NULL DEFAULT "
    "'\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0'\n);\n"
    "CREATE TABLE `text` (\n  `old_id` int(10) unsigned NOT NULL,\n"
    "  `old_text` mediumblob NOT NULL,\n  `old_flags` tinyblob NOT NULL\n);\n";

struct Page {
    uint32_t id;
    std::string title;
};

// One revision per page, each with its own text, in the layout above.
std::string dump_of(const std::vector<Page> &pages, const std::vector<std::string> &texts,
                    const std::vector<std::string> &timestamps = {}) {
    std::string sql = kSchema;
    for (size_t i = 0; i < pages.size(); i++) {
        const std::string id = std::to_string(pages[i].id);
        const std::string ts = i < timestamps.size()
                                   ? timestamps[i]
                                   : "200901" + std::to_string(10 + i % 18) + "120000";
        sql += "INSERT INTO `page` VALUES (" + id + ",0," + sql_quote(pages[i].title) + "," + id +
               ");\n";
        sql += "INSERT INTO `revision` VALUES (" + id + "," + id + "," + id + ",'edit " + id +
               "','Alice'," + sql_quote(ts) + ");\n";
        sql += "INSERT INTO `text` VALUES (" + id + "," + sql_quote(texts[i % texts.size()]) +
               ",'utf-8');\n";
    }
    return sql;
}

// A small dump with the features a reader has to follow: comments of every
// kind, quotes and escapes, hexadecimal literals, an introducer, NULLs, a
// gzip text, a table the reader skips, and several tuples per statement.
std::string feature_fixture() {
    std::string sql = kSchema;
    sql +=
        "/*!40101 SET NAMES utf8 */;\n# hash comment\n"
        "INSERT INTO `page` VALUES (1,0,'Main_Page',1),(2,1,'It\\'s \"q\"',2),"
        "(3,0,0x48656C702F496E74726F,3),(4,0,X'4d61',4);\n"
        "INSERT INTO `other` VALUES ('x;y',\"a\"\"b\");\n"
        "INSERT INTO `revision` VALUES (1,1,1,'first','Alice','20090101120000'),"
        "(2,2,2,'','127.0.0.1','20090102120000'),(3,3,3,_binary 0x73756D,NULL,'20090103120000'),"
        "(4,4,4,'d','Bob','20090104120000');\n"
        "INSERT INTO `text` VALUES (1,'Hello\\nworld\\t\\\\','utf-8'),(2,'''doubled''\\0nul',''),"
        "(3," +
        sql_quote(qtest::raw_deflate("compressed body, compressed body")) +
        ",'utf-8,gzip'),"
        "(4,0x576F726C64,'utf-8');\n"
        "-- Dump completed on 2009-12-31 23:59:59\n";
    return sql;
}

// --- Reading ---------------------------------------------------------------

struct Counts {
    uint64_t page = 0, revision = 0, text = 0, slots = 0, categorylinks = 0;
};

Counts counts_of(const ImportStore *s) {
    return {s->page_rows, s->revision_rows, s->text_rows, s->slots_rows, s->categorylinks_rows};
}

bool at_most(const Counts &a, const Counts &b) {
    return a.page <= b.page && a.revision <= b.revision && a.text <= b.text && a.slots <= b.slots &&
           a.categorylinks <= b.categorylinks;
}

std::string describe(const Counts &c) {
    return std::to_string(c.page) + "/" + std::to_string(c.revision) + "/" +
           std::to_string(c.text) + "/" + std::to_string(c.slots) + "/" +
           std::to_string(c.categorylinks);
}

struct Parsed {
    StorePtr store;
    int rc;
    std::string error;
};

Parsed parse_path(const std::string &path, const std::string &store_dir, int import_mode,
                  uint64_t max_text = MW_DEFAULT_MAX_TEXT_SIZE) {
    Parsed p{StorePtr(mw_store_create(import_mode ? store_dir.c_str() : nullptr)), 0, ""};
    p.store->max_text_length = max_text;
    char err[512] = "";
    p.rc = mw_lexer_parse(path.c_str(), p.store.get(), import_mode, err, sizeof err);
    p.error = err;
    return p;
}

// Every text the export would read for the store's revisions; a text the
// index holds must come back whole.
void expect_texts_read_back(ImportStore *store, const std::string &context) {
    for (uint64_t i = 0; i < store->revision_count; i++) {
        const TextLocation loc = qtest::resolved(store, &store->revisions[i]).text;
        char *text = nullptr;
        uint64_t len = 0;
        char reason[512] = "";
        const int result = qtest::read_located(store, loc, &text, &len, reason, sizeof reason);
        EXPECT_NE(result, TEXT_READ_FAILED) << reason << context;
        if (result == TEXT_FOUND) {
            EXPECT_EQ(len, loc.text->length) << context;
        }
        free(text);
        EXPECT_NE(qtest::resolved(store, &store->revisions[i]).author[0], '\0') << context;
        (void)qtest::resolved(store, &store->revisions[i]).summary;
    }
}

std::vector<std::string> spill_files(const std::string &wiki_root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(wiki_root + "/.quarn_tmp", ec)) {
        if (e.path().filename().string().rfind("texts_", 0) == 0) {
            found.push_back(e.path().string());
        }
    }
    return found;
}

// True when this process has no child, running or unreaped.
bool no_children() {
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

void expect_clean_after(const std::string &wiki_root) {
    EXPECT_TRUE(spill_files(wiki_root).empty()) << "spill file left in " << wiki_root;
    EXPECT_TRUE(no_children()) << "a child process is left";
}

yyjson_doc *parse_json(const std::string &text) {
    return yyjson_read(text.data(), text.size(), 0);
}

uint64_t json_uint(yyjson_doc *doc, const char *key) {
    return yyjson_get_uint(yyjson_obj_get(yyjson_doc_get_root(doc), key));
}

// --- Children --------------------------------------------------------------

struct ChildResult {
    int exit_code;  // -1 when the child did not exit normally
    std::string said;
};

// Runs `body` in a forked child; what it writes to the descriptor it is
// given comes back in `said`, and its return value is the exit code. Used
// where a case needs other privileges or limits than the test process.
ChildResult in_child(const std::function<int(int)> &body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {-1, "pipe failed"};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int code = body(fds[1]);
        close(fds[1]);
        _exit(code);
    }
    close(fds[1]);
    const std::string said = qtest::read_all(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

void say(int fd, const std::string &text) {
    const ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

bool drop_to_nobody() {
    return setgid(65534) == 0 && setuid(65534) == 0 && geteuid() == 65534;
}

// mkdtemp makes 0700 directories; an unprivileged child must get in.
void open_up(const std::string &dir) {
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
}

// --- Files that are not plain readable dumps --------------------------------

TEST(BadInput, UnopenablePathsGiveTheOpenMessageEverywhere) {
    TempDir dir;
    const std::string missing = dir / "missing.sql";
    mkdir((dir / "adir.sql").c_str(), 0755);
    for (const std::string &path : {missing, dir / "adir.sql"}) {
        const std::string expected = "Failed to open SQL file: " + path;
        EXPECT_STREQ(quarn_inspect_dump_json(path.c_str()), "{}");
        EXPECT_EQ(quarn_last_error(), expected);

        const std::string wiki = dir / "wiki";
        EXPECT_EQ(quarn_import_file(path.c_str(), wiki.c_str(), nullptr), -1);
        EXPECT_EQ(quarn_last_error(), expected);
        EXPECT_FALSE(qtest::exists(wiki + "/.git")) << "no repository for a dump never read";
        expect_clean_after(wiki);
    }
}

TEST(BadInput, UnreadableFileGivesTheOpenMessage) {
    TempDir dir;
    open_up(dir.path());
    const std::string path = dir / "locked.sql";
    qtest::write_file(path, dump_of({{1, "A"}}, {"t"}));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (geteuid() != 0) {
        EXPECT_STREQ(quarn_inspect_dump_json(path.c_str()), "{}");
        EXPECT_EQ(quarn_last_error(), "Failed to open SQL file: " + path);
        return;
    }
    // Root reads anything: the case is tried as an unprivileged user.
    const ChildResult r = in_child([&](int fd) {
        if (!drop_to_nobody()) {
            return 77;
        }
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            return 78;  // would fail for the wrong reason
        }
        say(fd, quarn_inspect_dump_json(path.c_str()) + std::string("\n") + quarn_last_error());
        return 0;
    });
    if (r.exit_code == 77) {
        GTEST_SKIP() << "cannot switch to user 65534 here";
    }
    ASSERT_EQ(r.exit_code, 0) << r.said;
    EXPECT_EQ(r.said, "{}\nFailed to open SQL file: " + path);
}

TEST(BadInput, FifoIsScannedAndItsSizeIsTheBytesRead) {
    TempDir dir;
    const std::string dump = feature_fixture();
    const std::string regular = dir / "dump.sql";
    qtest::write_file(regular, dump);
    const std::string fifo = dir / "dump.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const pid_t writer = fork();
    if (writer == 0) {
        FILE *f = fopen(fifo.c_str(), "wb");
        const bool ok = f != nullptr && fwrite(dump.data(), 1, dump.size(), f) == dump.size();
        if (f != nullptr) {
            fclose(f);
        }
        _exit(ok ? 0 : 1);
    }
    const std::string report = quarn_inspect_dump_json(fifo.c_str());
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    yyjson_doc *from_fifo = parse_json(report);
    ASSERT_NE(from_fifo, nullptr) << report << quarn_last_error();
    yyjson_doc *from_file = parse_json(quarn_inspect_dump_json(regular.c_str()));
    ASSERT_NE(from_file, nullptr);
    EXPECT_EQ(json_uint(from_fifo, "file_size"), dump.size());
    for (const char *key : {"total_pages", "total_revisions", "total_texts"}) {
        EXPECT_EQ(json_uint(from_fifo, key), json_uint(from_file, key)) << key;
        EXPECT_EQ(json_uint(from_fifo, key), 4u) << key;
    }
    yyjson_doc_free(from_fifo);
    yyjson_doc_free(from_file);
}

// --- Broken dumps -----------------------------------------------------------

TEST(BadInput, DumpCutAtEveryByteNeverCountsMoreThanTheWhole) {
    TempDir dir;
    const std::string whole = feature_fixture();
    const std::string path = dir / "cut.sql";
    qtest::write_file(path, whole);
    const Counts full = counts_of(parse_path(path, "", 0).store.get());
    ASSERT_EQ(full.page, 4u);
    ASSERT_EQ(full.text, 4u);

    const std::string store_dir = dir / "store";
    for (size_t cut = 0; cut <= whole.size(); cut++) {
        qtest::write_file(path, whole.substr(0, cut));
        const std::string context = " (cut at " + std::to_string(cut) + ")";
        Parsed p = parse_path(path, store_dir, 1);
        ASSERT_EQ(p.rc, 0) << p.error << context;
        EXPECT_TRUE(at_most(counts_of(p.store.get()), full))
            << describe(counts_of(p.store.get())) << context;
        expect_texts_read_back(p.store.get(), context);
        p.store.reset();
        ASSERT_TRUE(fs::is_empty(store_dir)) << "spill file left" << context;
    }
}

TEST(BadInput, GzipDumpCutAtEveryByteFailsCleanlyOrReadsLess) {
    TempDir dir;
    const std::string whole = qtest::gzip_bytes(feature_fixture());
    const std::string path = dir / "cut.sql.gz";
    qtest::write_file(path, whole);
    Parsed all = parse_path(path, "", 0);
    ASSERT_EQ(all.rc, 0) << all.error;
    const Counts full = counts_of(all.store.get());
    ASSERT_EQ(full.page, 4u);

    const std::string store_dir = dir / "store";
    for (size_t cut = 0; cut < whole.size(); cut++) {
        qtest::write_file(path, whole.substr(0, cut));
        const std::string context = " (cut at " + std::to_string(cut) + ")";
        Parsed p = parse_path(path, store_dir, 1);
        // The reason is the decoder's, after the file's name.
        if (p.rc != 0) {
            EXPECT_EQ(p.error.rfind(path + ": ", 0), 0u) << p.error << context;
        }
        EXPECT_TRUE(at_most(counts_of(p.store.get()), full))
            << describe(counts_of(p.store.get())) << context;
        expect_texts_read_back(p.store.get(), context);
        p.store.reset();
        ASSERT_TRUE(fs::is_empty(store_dir)) << "spill file left" << context;
    }
}

TEST(BadInput, RandomBytesAndTokenSoupAreReadWithoutHarm) {
    TempDir dir;
    std::mt19937 rng(20240601);
    // Pieces of the grammar, so that noise reaches deep into the reader.
    const char *const tokens[] = {
        "INSERT INTO `page` VALUES ",
        "INSERT INTO `revision` VALUES ",
        "INSERT INTO `text` VALUES ",
        "INSERT INTO `slots` VALUES ",
        "INSERT INTO `content` VALUES ",
        "INSERT INTO mw_page VALUES ",
        "CREATE TABLE `text` (",
        "CREATE TABLE IF NOT EXISTS `page` (",
        "(",
        ")",
        ",",
        ";",
        "'",
        "\"",
        "`",
        "\\",
        "\\'",
        "''",
        "0x",
        "0x4D61",
        "X'41'",
        "_binary ",
        "NULL",
        "1",
        "4294967296",
        "-7",
        "/*",
        "*/",
        "--",
        "-- x\n",
        "#",
        "\n",
        " ",
        "'gzip'",
        "'external'",
        "'tt:1'",
        "\xff\xfe",
        "(`rev_id`,`rev_text_id`)",
        "`old_text` blob,",
        "PRIMARY KEY (`a`,`b`)",
    };
    const std::string store_dir = dir / "store";
    const std::string path = dir / "noise.sql";
    for (int round = 0; round < 300; round++) {
        std::string input;
        const size_t size = rng() % 8192;
        if (round % 2 == 0) {
            for (size_t i = 0; i < size; i++) {
                input.push_back(static_cast<char>(rng() & 0xff));
            }
        } else {
            while (input.size() < size) {
                input += tokens[rng() % std::size(tokens)];
            }
        }
        // Random bytes may begin like a compressed file; keep them plain.
        if (input.size() >= 2 && static_cast<unsigned char>(input[0]) == 0x1f) {
            input[0] = ' ';
        }
        qtest::write_file(path, input);
        const std::string context = " (round " + std::to_string(round) + ")";
        Parsed p = parse_path(path, store_dir, 1);
        // Random bytes hold NUL bytes, which no dump has, and a soup may
        // begin with a UTF-16 byte order mark: refused, naming the file.
        if (p.rc != 0) {
            EXPECT_TRUE(p.error.rfind(path + ": binary data, not a dump", 0) == 0 ||
                        p.error.rfind(path + ": UTF-16 text", 0) == 0)
                << p.error << context;
        }
        expect_texts_read_back(p.store.get(), context);
        for (uint64_t i = 0; i < p.store->page_count; i++) {
            EXPECT_NE(memchr(p.store->pages[i].title, '\0', sizeof p.store->pages[i].title),
                      nullptr);
        }
        p.store.reset();
        ASSERT_TRUE(fs::is_empty(store_dir)) << context;

        const std::string report = quarn_inspect_dump_json(path.c_str());
        if (report == "{}") {
            EXPECT_NE(quarn_last_error()[0], '\0') << "silent failure" << context;
        } else {
            yyjson_doc *doc = parse_json(report);
            EXPECT_NE(doc, nullptr) << report << context;
            yyjson_doc_free(doc);
        }
    }
}

// --- Sizes -------------------------------------------------------------------

TEST(BadInput, HundredMegabyteValueReadsBackWhole) {
    TempDir dir;
    // Sixteen decoded bytes per seventeen written: the escapes are decoded on
    // the way, so the length checked is the decoded one.
    const uint64_t kDecoded = 100u * 1000u * 1000u;
    const std::string block = "0123456789abcde\n";
    std::string expected;
    expected.reserve(kDecoded);
    while (expected.size() < kDecoded) {
        expected += block;
    }
    expected.resize(kDecoded);
    std::string sql = dump_of({{1, "Big"}}, {"placeholder"});
    sql = sql.substr(0, sql.find("INSERT INTO `text`"));
    std::string quoted = sql_quote(expected);
    sql += "INSERT INTO `text` VALUES (1," + quoted + ",'utf-8');\n";
    quoted.clear();
    quoted.shrink_to_fit();
    const std::string path = dir / "big.sql";
    qtest::write_file(path, sql);
    sql.clear();
    sql.shrink_to_fit();

    Parsed p = parse_path(path, dir / "store", 1, MW_MAX_TEXT_SIZE_LIMIT);  // above the default
    ASSERT_EQ(p.rc, 0) << p.error;
    EXPECT_EQ(p.store->failure, std::string());
    const std::string text = qtest::stored_text(p.store.get(), 1);
    EXPECT_EQ(text.size(), kDecoded);
    EXPECT_TRUE(text == expected);
    ASSERT_EQ(p.store->revision_count, 1u);
    const TextLocation loc = qtest::resolved(p.store.get(), &p.store->revisions[0]).text;
    ASSERT_EQ(loc.result, TEXT_FOUND);
    EXPECT_EQ(loc.text->length, kDecoded);
}

TEST(BadInput, MillionTuplesInOneStatementAreAllCounted) {
    TempDir dir;
    const uint32_t kTuples = 1000000;
    std::string sql = "INSERT INTO `page` VALUES ";
    for (uint32_t i = 1; i <= kTuples; i++) {
        sql += "(" + std::to_string(i) + ",0,'T',0)";
        sql += i < kTuples ? "," : ";\n";
    }
    const std::string path = dir / "many.sql";
    qtest::write_file(path, sql);

    yyjson_doc *doc = parse_json(quarn_inspect_dump_json(path.c_str()));
    ASSERT_NE(doc, nullptr) << quarn_last_error();
    EXPECT_EQ(json_uint(doc, "total_pages"), kTuples);
    yyjson_doc_free(doc);

    Parsed p = parse_path(path, dir / "store", 1);
    ASSERT_EQ(p.rc, 0) << p.error;
    ASSERT_EQ(p.store->page_count, kTuples);
    EXPECT_EQ(p.store->pages[0].page_id, 1u);
    EXPECT_EQ(p.store->pages[kTuples - 1].page_id, kTuples);
    EXPECT_NE(mw_store_get_page(p.store.get(), 654321), nullptr);
}

TEST(BadInput, DeepParenthesesDoNotExhaustTheStack) {
    const std::string open(1000000, '(');
    const std::string close(1000000, ')');
    const std::string after = "INSERT INTO `page` VALUES (7,0,'After',0);\n";
    struct Case {
        const char *what;
        std::string sql;
        bool reads_after;  // the statement after the nesting is still read
    };
    const Case cases[] = {
        {"balanced in CREATE TABLE", "CREATE TABLE `page` (" + open + close + ");\n" + after, true},
        {"balanced in a column type",
         "CREATE TABLE `page` (`a` enum" + open + close + ");\n" + after, true},
        {"never closed in CREATE TABLE", "CREATE TABLE `page` (" + open, false},
        {"in a column list", "INSERT INTO `page` (" + open + close + ") VALUES (1);\n" + after,
         true},
        // Not SQL at all: only the absence of harm is asked for.
        {"as the tuples of an INSERT", "INSERT INTO `page` VALUES " + open + ";\n" + after, false},
    };
    TempDir dir;
    const std::string path = dir / "deep.sql";
    for (const Case &c : cases) {
        qtest::write_file(path, c.sql);
        Parsed p = parse_path(path, dir / "store", 1);
        EXPECT_EQ(p.rc, 0) << c.what;
        EXPECT_LE(p.store->page_rows, 1000001u) << c.what;
        if (c.reads_after) {
            const PageRecord *page = mw_store_get_page(p.store.get(), 7);
            ASSERT_NE(page, nullptr) << c.what;
            EXPECT_STREQ(page->title, "After") << c.what;
        }
    }
}

// --- Inspection reports strings of any bytes ---------------------------------

// The report is JSON, and JSON holds only UTF-8: a dump whose comment lines
// are not UTF-8, or are cut inside a character, gives the report's own
// failure, "{}" with no reason, and never a report holding broken text. The
// tool names the likely cause; the import of such a dump is not affected.
TEST(BadInput, ReportOfTextsThatAreNotUtf8IsTheEmptyObject) {
    TempDir dir;
    const std::string body = "INSERT INTO `page` VALUES (1,0,'A',0);\n";
    struct Case {
        const char *what;
        std::string sql;
    };
    const Case cases[] = {
        {"server version with a stray byte", "-- Server version\t10.11\xff\n" + body},
        {"MediaWiki version cut inside a character",
         "-- MediaWiki " + std::string(52, 'x') + "\xc3\xa9tail\n" + body},
        {"completion time in Latin-1", "-- Dump completed on 1 d\xe9"
                                       "c 2009\n" +
                                           body},
    };
    for (const Case &c : cases) {
        const std::string path = dir / "dump.sql";
        qtest::write_file(path, c.sql);
        EXPECT_STREQ(quarn_inspect_dump_json(path.c_str()), "{}") << c.what;
        EXPECT_STREQ(quarn_last_error(), "") << c.what;
        const std::string wiki = dir / ("wiki" + std::to_string(&c - cases));
        EXPECT_EQ(quarn_import_file(path.c_str(), wiki.c_str(), nullptr), 0)
            << c.what << ": " << quarn_last_error();
    }
    // The same dump with ASCII comments reports normally.
    const std::string path = dir / "ascii.sql";
    qtest::write_file(path, "-- Server version\t10.11\n" + body);
    yyjson_doc *doc = parse_json(quarn_inspect_dump_json(path.c_str()));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(json_uint(doc, "total_pages"), 1u);
    yyjson_doc_free(doc);
}

// --- Wiki roots that cannot take a repository ------------------------------

TEST(BadInput, WikiRootThatIsARegularFileFails) {
    TempDir dir;
    const std::string dump = dir / "dump.sql";
    qtest::write_file(dump, dump_of({{1, "A"}, {2, "B"}}, {"one", "two"}));
    const std::string root = dir / "root.txt";
    qtest::write_file(root, "keep me");
    EXPECT_EQ(quarn_import_file(dump.c_str(), root.c_str(), nullptr), -1);
    const std::string error = quarn_last_error();
    EXPECT_NE(error.find(root), std::string::npos) << error;
    EXPECT_EQ(qtest::read_file(root), "keep me");
    EXPECT_TRUE(no_children());
}

TEST(BadInput, WikiRootWithoutWritePermissionFails) {
    TempDir dir;
    open_up(dir.path());
    const std::string dump = dir / "dump.sql";
    qtest::write_file(dump, dump_of({{1, "A"}}, {"one"}));
    ASSERT_EQ(chmod(dump.c_str(), 0644), 0);
    const std::string locked = dir / "locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to set up a directory another user cannot write";
    }
    // Existing and unwritable, and missing under an unwritable parent.
    for (const std::string &root : {locked, locked + "/wiki"}) {
        const ChildResult r = in_child([&](int fd) {
            if (!drop_to_nobody()) {
                return 77;
            }
            const int rc = quarn_import_file(dump.c_str(), root.c_str(), nullptr);
            say(fd, quarn_last_error());
            return rc == -1 && no_children() ? 0 : 1;
        });
        if (r.exit_code == 77) {
            GTEST_SKIP() << "cannot switch to user 65534 here";
        }
        EXPECT_EQ(r.exit_code, 0) << root << ": " << r.said;
        EXPECT_FALSE(r.said.empty()) << root;
        EXPECT_TRUE(fs::is_empty(locked)) << root;
    }
}

// The spill file reaches the file size limit: as a full disk would end it.
TEST(BadInput, SpillFileWriteFailureStopsTheImportBeforeGit) {
    struct Case {
        const char *what;
        size_t texts;
        size_t text_size;
    };
    // One write larger than the limit, and writes small enough to sit in the
    // stream's buffer when the limit is crossed.
    const Case cases[] = {
        {"large texts", 3, 700 * 1024},
        {"small texts", 400, 3000},
        // 350 * 3000 bytes end 1424 bytes past the limit: the last block is
        // still in the buffer when the dump has been read.
        {"texts ending just past the limit", 350, 3000},
    };
    const rlim_t kLimit = 1024 * 1024;
    for (const Case &c : cases) {
        TempDir dir;
        std::vector<Page> pages;
        std::vector<std::string> texts;
        for (size_t i = 0; i < c.texts; i++) {
            pages.push_back({static_cast<uint32_t>(i + 1), "P" + std::to_string(i)});
            texts.push_back(std::string(c.text_size, static_cast<char>('a' + i % 26)));
        }
        const std::string dump = dir / "dump.sql";
        qtest::write_file(dump, dump_of(pages, texts));
        const std::string wiki = dir / "wiki";
        const ChildResult r = in_child([&](int fd) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit lim{kLimit, kLimit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) {
                return 77;
            }
            const int rc = quarn_import_file(dump.c_str(), wiki.c_str(), nullptr);
            say(fd, quarn_last_error());
            return rc == -1 && no_children() ? 0 : 1;
        });
        ASSERT_NE(r.exit_code, 77) << "setrlimit failed";
        EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.said;
        EXPECT_EQ(r.said.rfind("Failed to write text spill file", 0), 0u)
            << c.what << ": " << r.said;
        int status = 0;
        qtest::git(wiki, {"rev-parse", "--verify", "-q", "HEAD"}, &status);
        EXPECT_NE(status, 0) << c.what << ": the repository got commits";
        EXPECT_TRUE(spill_files(wiki).empty()) << c.what;
    }
}

// --- Memory running out ------------------------------------------------------

TEST(BadInput, RevisionWhoseTextsCannotBeCopiedIsRefusedAndNoted) {
    StorePtr store(mw_store_create(nullptr));
    g_fail_strdup = true;
    const int rc = mw_store_add_revision(store.get(), 1, 1, 1, "20200101000000", "Alice", "why");
    g_fail_strdup = false;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(store->revision_count, 0u);  // no half-made record is left behind
    EXPECT_STREQ(store->failure, "Out of memory while reading the dump");
    EXPECT_EQ(mw_store_add_revision(store.get(), 2, 1, 1, "20200101000000", "Bob", ""), 0);
    EXPECT_EQ(store->revision_count, 1u);
}

TEST(BadInput, IndexThatCannotBeBuiltStopsTheCheckAndLosesNoText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot be combined with AddressSanitizer";
#else
    // A million texts need a 16 MiB index; the child's address space is
    // capped a few MiB above what it already uses once the dump is read.
    TempDir dir;
    StorePtr store(mw_store_create(dir.path().c_str()));
    const uint32_t kTexts = 1000000;
    for (uint32_t id = 1; id <= kTexts; id++) {
        ASSERT_EQ(mw_store_add_text(store.get(), id, "t", 1), 0);
    }
    ASSERT_EQ(mw_store_add_revision(store.get(), 1, 1, kTexts, "20200101000000", "A", ""), 0);
    ASSERT_EQ(mw_store_flush_texts(store.get()), 0);
    const ChildResult r = in_child([&](int fd) {
        FILE *statm = fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (statm == nullptr || fscanf(statm, "%lu", &pages) != 1) {
            return 77;
        }
        fclose(statm);
        const rlim_t cap = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (4u << 20);
        const rlimit lim{cap, cap};
        if (setrlimit(RLIMIT_AS, &lim) != 0) {
            return 77;
        }
        char err[256] = "";
        const int rc = mw_resolve_check_texts(store.get(), err, sizeof err);
        say(fd, err);
        // Lookups without the index still find the text.
        const ResolvedRevision rev = mw_resolve_revision(store.get(), 0);
        return rc == -1 && rev.text.result == TEXT_FOUND ? 0 : 1;
    });
    ASSERT_NE(r.exit_code, 77) << "could not cap the address space";
    EXPECT_EQ(r.exit_code, 0) << r.said;
    EXPECT_EQ(r.said, "Out of memory while indexing the dump");
#endif
}

// --- Titles aimed outside the work tree -------------------------------------

struct Tree {
    std::vector<std::string> outside;  // entries beside the wiki root
    std::vector<std::string> tracked;  // git ls-files
};

Tree import_titles(const TempDir &dir, const std::vector<std::string> &titles, int *rc,
                   std::string *error) {
    std::vector<Page> pages;
    for (size_t i = 0; i < titles.size(); i++) {
        pages.push_back({static_cast<uint32_t>(i + 1), titles[i]});
    }
    TempDir dumps;
    const std::string dump = dumps / "dump.sql";
    qtest::write_file(dump, dump_of(pages, {"pwned"}));
    const std::string outer = dir / "outer";
    mkdir(outer.c_str(), 0755);
    const std::string wiki = outer + "/wiki";
    *rc = quarn_import_file(dump.c_str(), wiki.c_str(), nullptr);
    *error = quarn_last_error();
    Tree t;
    for (const auto &e : fs::directory_iterator(outer)) {
        t.outside.push_back(e.path().filename().string());
    }
    const std::string listed = qtest::git(wiki, {"ls-files", "-z"});
    for (size_t start = 0; start < listed.size();) {
        const size_t end = listed.find('\0', start);
        t.tracked.push_back(listed.substr(start, end - start));
        start = end + 1;
    }
    return t;
}

TEST(BadInput, TitlesNeverLeaveTheWorkTreeOrEnterGitMetadata) {
    TempDir dir;
    const std::vector<std::string> titles = {
        "../x",
        "a/../../b",
        "/abs",
        ".git/config",
        ".GIT/hooks/x",
        "..",
        ".",
        ".git",
        "./.git/HEAD",
        "sub/.Git/info/exclude",
        "../../../../../../tmp/quarn_escape",
        "a/./b",
    };
    int rc = 0;
    std::string error;
    const Tree t = import_titles(dir, titles, &rc, &error);
    ASSERT_EQ(rc, 0) << error;
    const std::string wiki = dir / "outer/wiki";
    EXPECT_EQ(t.outside, std::vector<std::string>{"wiki"});
    EXPECT_FALSE(qtest::exists("/abs.wiki"));
    EXPECT_FALSE(qtest::exists("/tmp/quarn_escape.wiki"));
    EXPECT_FALSE(qtest::exists(dir / "x.wiki"));
    EXPECT_FALSE(qtest::exists(dir / "b.wiki"));

    // Every page landed in a tracked file of its own, none under .git.
    EXPECT_EQ(t.tracked.size(), titles.size());
    for (const std::string &name : t.tracked) {
        EXPECT_EQ(qtest::git(wiki, {"show", "HEAD:" + name}), "pwned") << name;
        for (const auto &seg : fs::path(name)) {
            EXPECT_NE(seg, "..") << name;
            EXPECT_NE(seg, ".") << name;
            EXPECT_NE(strcasecmp(seg.c_str(), ".git"), 0) << name;
        }
    }
    for (const auto &e : fs::recursive_directory_iterator(wiki + "/.git")) {
        EXPECT_NE(e.path().extension(), ".wiki") << e.path();
    }
    int status = 0;
    qtest::git(wiki, {"config", "--list"}, &status);
    EXPECT_EQ(status, 0) << ".git/config no longer parses";
    EXPECT_EQ(qtest::git(wiki, {"rev-list", "--count", "HEAD"}),
              std::to_string(titles.size()) + "\n");
    qtest::git(wiki, {"fsck", "--strict", "--no-progress"}, &status);
    EXPECT_EQ(status, 0);
    expect_clean_after(wiki);
}

// git refuses, on every platform by default (core.protectNTFS), the names
// Windows resolves to ".git": ".git" with trailing dots or spaces, and its
// short name "git~1". MediaWiki allows such titles (say "Foo/Git~1/Bar"),
// so one page named like that must not end the whole import.
TEST(BadInput, TitlesGitRefusesAsNtfsAliasesDoNotStopTheImport) {
    const std::vector<std::string> titles = {"Plain", "Foo/Git~1/Bar", ".git./x", ".git../y",
                                             "GIT~1/z"};
    for (const std::string &title : titles) {
        TempDir dir;
        int rc = 0;
        std::string error;
        const Tree t = import_titles(dir, {"Plain", title}, &rc, &error);
        EXPECT_EQ(rc, 0) << title << ": " << error;
        EXPECT_EQ(t.tracked.size(), title == "Plain" ? 1u : 2u) << title;
        EXPECT_EQ(t.outside, std::vector<std::string>{"wiki"}) << title;
        expect_clean_after(dir / "outer/wiki");
    }
}

// --- What an import leaves ---------------------------------------------------

TEST(BadInput, DumpIsNeverWrittenWhetherTheImportSucceedsOrFails) {
    TempDir dir;
    const std::string dump = dir / "dump.sql";
    const std::string bytes = feature_fixture();
    qtest::write_file(dump, bytes);
    const std::string file_root = dir / "a_file";
    qtest::write_file(file_root, "");
    struct stat before {};
    ASSERT_EQ(stat(dump.c_str(), &before), 0);
    for (const std::string &root : {dir / "wiki", file_root}) {
        const int rc = quarn_import_file(dump.c_str(), root.c_str(), nullptr);
        EXPECT_EQ(rc, root == file_root ? -1 : 0) << quarn_last_error();
        struct stat after {};
        ASSERT_EQ(stat(dump.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(qtest::read_file(dump), bytes);
        if (rc == 0) {
            expect_clean_after(root);
        }
    }
}

// Time stamps git cannot take as a date: the import either gives them a date
// git accepts or stops with a message naming the revision, keeping the
// commits made before it, as the export promises.
TEST(BadInput, TimeStampsGitRejectsGiveACommitOrAMessage) {
    const char *const stamps[] = {"00000000000000", "19691231235959", "99999999999999",
                                  "abcdefghijklmn", "2009010112000"};
    for (const char *stamp : stamps) {
        TempDir dir;
        const std::string dump = dir / "dump.sql";
        qtest::write_file(
            dump, dump_of({{1, "Good"}, {2, "Odd"}}, {"one", "two"}, {"20090101120000", stamp}));
        const std::string wiki = dir / "wiki";
        const int rc = quarn_import_file(dump.c_str(), wiki.c_str(), nullptr);
        const std::string error = quarn_last_error();
        const std::string count = qtest::git(wiki, {"rev-list", "--count", "--all"});
        if (rc == 0) {
            EXPECT_EQ(count, "2\n") << stamp;
        } else {
            EXPECT_NE(error.find("revision 2 of \"Odd\""), std::string::npos)
                << stamp << ": " << error;
        }
        expect_clean_after(wiki);
    }
}

}  // namespace
