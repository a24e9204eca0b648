// The dump reader: byte-level readers, the statement loop, comments and
// metadata, table definitions, value decoding and tuples.
#include "mw_sql_reader.h"
#include "support/dump.h"
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <zlib.h>

using qtest::MemStream;
using qtest::parse_sql;
using qtest::read_sql;
using qtest::SqlRead;
using qtest::TempDir;

namespace {

// One read_ident call: its return code, the text then in the buffer and the bytes still unread.
// The unread rest matters as much as the name, since the next reader starts there.
struct IdentCase {
    std::string input;
    int rc;
    std::string name;
    std::string rest;
};

TEST(Lexer, ReadIdentTakesBareAndQuotedNames) {
    const IdentCase cases[] = {
        {"  page rest", 0, "page", " rest"},
        {"`my table`x", 0, "my table", "x"},
        {"\"a\"\"b\"", 0, "a", "\"b\""},  // a doubled quote ends the name at its first half
        {"`a\\`b", 0, "a\\", "b"},        // no escapes inside quotes
        {"`line\nfeed`", 0, "line\nfeed", ""},
        {"``x", -1, "", "x"},                   // empty quoted name: both quotes consumed
        {"(x", -1, "", "(x"},                   // cannot begin a name: nothing consumed
        {"caf\xc3\xa9", 0, "caf", "\xc3\xa9"},  // bytes above 127 end a bare name
        {"$a_1 b", 0, "$a_1", " b"},
        {"`never closed", 0, "never closed", ""},
    };
    for (const IdentCase &c : cases) {
        MemStream s(c.input);
        char out[64] = "untouched";
        EXPECT_EQ(read_ident(s.get(), out, sizeof out), c.rc) << c.input;
        EXPECT_EQ(std::string(out), c.name) << c.input;
        EXPECT_EQ(s.rest(), c.rest) << c.input;
    }
}

TEST(Lexer, ReadIdentKeepsBufferAtEndOfInputAndBoundsLongNames) {
    MemStream empty("   ");
    char out[8] = "keep";
    // At the end of input the call fails without writing to the buffer, so the text put there
    // beforehand is still in place.
    EXPECT_EQ(read_ident(empty.get(), out, sizeof out), -1);
    EXPECT_STREQ(out, "keep");

    MemStream long_name("abcdefghij;");
    // A size of 4 leaves room for three characters and the terminator.
    EXPECT_EQ(read_ident(long_name.get(), out, 4), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(long_name.rest(), ";");  // the rest of the name is consumed and dropped
}

TEST(Lexer, SkipToSemicolonRespectsQuotesButNotBackquotesOrComments) {
    // Each pair is the input and what is left after the skip. Only a quote of the kind that opened
    // a string closes it, and both \' and '' keep the string open, so a ';' in there does not
    // count. A string that is not closed takes the rest of the input.
    const std::pair<std::string, std::string> cases[] = {
        {"abc; x", " x"},        {"'a;b'; x", " x"},
        {"'a\\';b'; x", " x"},  // escaped quote stays inside
        {"'a'';b'; x", " x"},   // doubled quote stays inside
        {"\"a';\";x", "x"},     // the other quote is an ordinary byte
        {"`a;b`;x", "b`;x"},    // backquotes do not protect a ';'
        {"/* ; */x", " */x"},   // nor do comments
        {"'never closes; ", ""},
    };
    for (const auto &[input, rest] : cases) {
        MemStream s(input);
        skip_to_semicolon(s.get());
        EXPECT_EQ(s.rest(), rest) << input;
    }
}

TEST(Lexer, StatementLoopRecognisesOnlyInsertIntoAndCreateTable) {
    // Each pair is a dump and the number of page rows it should yield. INSERT and REPLACE are
    // matched whatever their case, with certain modifiers allowed before INTO; REPLACE IGNORE is
    // not such a combination. Another word sends the reader on to the next ';', so in "-5 INSERT
    // ..." the INSERT is lost with the rest of its statement, while "-5; INSERT ..." is counted.
    const std::pair<std::string, uint64_t> cases[] = {
        {"INSERT INTO page VALUES (1,0,'A');", 1},
        {"insert into PAGE values (1,0,'A');", 1},
        {"`INSERT` \"INTO\" `page` VALUES (1,0,'A');", 1},
        {"INSERT IGNORE INTO page VALUES (1,0,'A');", 1},
        {"INSERT LOW_PRIORITY IGNORE INTO page VALUES (1,0,'A');", 1},
        {"REPLACE INTO page VALUES (1,0,'A');", 1},
        {"REPLACE DELAYED INTO page VALUES (1,0,'A');", 1},
        {"REPLACE IGNORE INTO page VALUES (1,0,'A');", 0},
        {"-5; INSERT INTO page VALUES (1,0,'A');", 1},
        {"-5 INSERT INTO page VALUES (1,0,'A');", 0},  // '5' starts a word that skips to ';'
        {"/*!40101 SET x */;INSERT INTO page VALUES (1,0,'A');", 1},
        {"``INSERT INTO page VALUES (1,0,'A');", 0},  // the byte after `` is consumed too
        {"# INSERT INTO page VALUES (1);\nINSERT INTO page VALUES (2,0,'B');", 1},
        {"-- INSERT INTO page VALUES (1);\nINSERT INTO page VALUES (2,0,'B');", 1},
        {"/* INSERT INTO page VALUES (1); */INSERT INTO page VALUES (2,0,'B');", 1},
        {"/**/INSERT INTO page VALUES (2,0,'B');", 1},  // '*' opening the comment never closes it
        {"/*/ INSERT INTO page VALUES (1); */", 0},
        {"LOCK TABLES `page` WRITE; INSERT INTO page VALUES (1,0,'A'); UNLOCK TABLES;", 1},
        {"INSERTINSERTINSERTINSERTINSERTINSERTINSERTINSERTINSERTINSERTINSERTINSERT INTO page "
         "VALUES (1,0,'A');",
         0},
        {"SET x = 'a;b'; INSERT INTO page VALUES (1,0,'A');", 1},
    };
    for (const auto &[sql, rows] : cases) {
        TempDir dir;
        EXPECT_EQ(parse_sql(dir.path(), sql, 0)->page_rows, rows) << sql;
    }
}

TEST(Lexer, SlashBeforeCreateTableDoesNotHideIt) {
    TempDir dir;
    // The 0 is the index of column a, not a success code; find_column gives -1 for a column it
    // does not have.
    EXPECT_EQ(read_sql(dir.path(), "/CREATE TABLE t (a int);").schemas.find_column("t", "a"), 0);
}

struct HintCase {
    std::string dump;
    std::string timestamp, generator, version;
};

TEST(Lexer, CommentHintsFillMetadata) {
    // The 3 bytes of "-- " and the 600 letters put the hint at byte offset 603, past the part of
    // the line that is searched.
    const std::string long_prefix = "-- " + std::string(600, 'a');
    const HintCase cases[] = {
        {"-- Dump completed on 2026-12-01 10:00:00\r\n", "2026-12-01 10:00:00", "", "unknown"},
        {"-- Dump completed on   x  \n", "x  ", "", "unknown"},
        {"-- Server version\t10.11.6-MariaDB\n", "", "MySQL \t10.11.6-MariaDB", "unknown"},
        {"-- Server version 8.0.36\n", "", "MySQL 8.0.36", "unknown"},
        {"-- MediaWiki 1.39.3 dump  \r\n", "", "", "MediaWiki 1.39.3 dump"},
        {"-- Dump completed on X", "X", "", "unknown"},  // last line without a line feed
        {long_prefix + "Dump completed on X\n", "", "", "unknown"},  // beyond the 511th byte
        {"# Dump completed on X\n/* Server version 1 */", "", "", "unknown"},
        {"-- Dump completed on A\n-- Dump completed on B\n", "B", "", "unknown"},
        {"-- Server version 1 Dump completed on 2\n", "2", "MySQL 1 Dump completed on 2",
         "unknown"},
    };
    for (const HintCase &c : cases) {
        TempDir dir;
        auto store = parse_sql(dir.path(), c.dump, 0);
        EXPECT_EQ(std::string(store->dump_timestamp), c.timestamp) << c.dump;
        EXPECT_EQ(std::string(store->generator), c.generator) << c.dump;
        EXPECT_EQ(std::string(store->mediawiki_version), c.version) << c.dump;
    }
}

TEST(Lexer, VersionIsSettledFromRowsAndColumns) {
    // A version named in a comment wins over one inferred from the tables. Otherwise slots rows or
    // a rev_comment_id column point to 1.31 or later, and revision rows without them to 1.19-1.30.
    // Rows of a table such as other settle nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"", "unknown"},
        {"INSERT INTO slots VALUES (1,1,1,1);", "MediaWiki 1.31+"},
        {"CREATE TABLE revision (rev_id int, rev_page int, rev_comment_id int);",
         "MediaWiki 1.31+"},
        {"INSERT INTO revision VALUES (1,1,1,'c','u','20200101000000');", "MediaWiki 1.19-1.30"},
        {"-- MediaWiki 1.27\nINSERT INTO slots VALUES (1,1,1,1);", "MediaWiki 1.27"},
        {"INSERT INTO other VALUES (1);", "unknown"},
    };
    for (const auto &[sql, version] : cases) {
        TempDir dir;
        auto store = parse_sql(dir.path(), sql, 0);
        EXPECT_EQ(std::string(store->mediawiki_version), version) << sql;
        EXPECT_EQ(store->file_size, sql.size());
    }
}

TEST(Lexer, UnclosedCommentsAndQuotesEndTheScanNormally) {
    // The texts break off inside a comment, a string, a table body and a value. Reaching the end
    // of the input there must end the parse without an error.
    for (const char *sql : {"/* never closed INSERT INTO page VALUES (1);",
                            "SET x = 'never closed; INSERT INTO page VALUES (1);",
                            "CREATE TABLE page (page_id int,", "INSERT INTO page VALUES (1,'x"}) {
        TempDir dir;
        EXPECT_NO_THROW(parse_sql(dir.path(), sql, 0)) << sql;
    }
}

TEST(Lexer, ReportsFilesThatCannotBeOpenedOrRead) {
    TempDir dir;
    ImportStore *store = mw_store_create(nullptr);
    char err[256] = "";
    const std::string missing = dir / "missing.sql";
    EXPECT_EQ(mw_lexer_parse(missing.c_str(), store, 0, err, sizeof err), -1);
    EXPECT_EQ(std::string(err), "Failed to open SQL file: " + missing);
    // A directory gives the same message as a missing file.
    EXPECT_EQ(mw_lexer_parse(dir.path().c_str(), store, 0, err, sizeof err), -1);
    EXPECT_EQ(std::string(err), "Failed to open SQL file: " + dir.path());
    // Reading address 0 of our own memory fails with EIO after a successful open.
    EXPECT_EQ(mw_lexer_parse("/proc/self/mem", store, 0, err, sizeof err), -1);
    EXPECT_STREQ(err, "Cannot read /proc/self/mem: Input/output error");
    EXPECT_EQ(mw_lexer_parse(nullptr, store, 0, err, sizeof err), -1);
    EXPECT_STREQ(err, "Invalid arguments");
    mw_store_destroy(store);
}

TEST(Lexer, ReadsGzipDumpsAndRefusesOtherCompressions) {
    std::string sql = "-- Dump completed on X\n";
    for (int i = 0; i < 20000; i++) {  // more than one block, inflated and raw
        sql += "INSERT INTO page VALUES (" + std::to_string(i) + ",0,'Title_" + std::to_string(i) +
               "');\n";
    }
    TempDir dir;
    const std::string gz = qtest::gzip_bytes(sql);
    auto store =
        parse_sql(dir.path(), gz + qtest::gzip_bytes("INSERT INTO page VALUES (1,0,'x');"), 1);
    EXPECT_EQ(store->page_rows, 20001u);  // two gzip members back to back
    EXPECT_STREQ(store->pages[19999].title, "Title_19999");
    EXPECT_STREQ(store->dump_timestamp, "X");

    const std::string path = dir / "cut.sql.gz";
    // Half of the compressed bytes is a valid start with no end, so the reader has to report the
    // truncation instead of taking the rows it could inflate for the whole dump.
    qtest::write_file(path, gz.substr(0, gz.size() / 2));
    ImportStore *cut = mw_store_create(nullptr);
    char err[256] = "";
    EXPECT_EQ(mw_lexer_parse(path.c_str(), cut, 0, err, sizeof err), -1);
    EXPECT_EQ(std::string(err), path + ": the gzip data ends early (truncated file)");
    EXPECT_EQ(cut->file_size, gz.size() / 2);  // the size as stored
    const std::string library = "the library reads plain and gzip-compressed dumps";
    const std::string xml = ": a MediaWiki XML export, not a database dump (the quarn tool reads "
                            "XML exports)";
    // The export contains a complete INSERT statement, so a reader that went straight to looking
    // for statements would find a row in it instead of refusing the file.
    const std::string export_start =
        "<mediawiki xmlns=\"http://www.mediawiki.org/xml/export-0.11/\">"
        "\n<page>INSERT INTO page VALUES (1,0,'x');</page>";
    // Each pair is the start of a file and the reason it is refused with. The xz and zstd starts
    // are built with an explicit length to keep the zero byte they end in, and the xz literal is
    // in two pieces so that the 7 is not read as one more hex digit of \xFD. The last entry shows
    // that the check also looks inside gzip data.
    const std::pair<std::string, std::string> refused[] = {
        {std::string("\xFD"
                     "7zXZ\0",
                     6),
         ": xz-compressed; " + library + " (the quarn tool reads xz)"},
        {"BZh91AY", ": bzip2-compressed; " + library + " (the quarn tool reads bzip2)"},
        {std::string("\x28\xB5\x2F\xFD\x00", 5),
         ": zstd-compressed; " + library + " (the quarn tool reads zstd)"},
        {"7z\xBC\xAF\x27\x1C\x00\x04",
         ": a 7-Zip archive; " + library + " (the quarn tool reads 7-Zip archives)"},
        {"PK\x03\x04\x14", ": a zip archive; " + library + " (the quarn tool reads zip archives)"},
        {export_start, xml},
        {"\xEF\xBB\xBF \n<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + export_start, xml},
        {qtest::gzip_bytes("<?xml version=\"1.0\"?>" + export_start), xml},
    };
    for (const auto &[start, reason] : refused) {
        // Bytes after a gzip member would be read as a corrupt next member.
        qtest::write_file(path, start[0] == '\x1f' ? start : start + "rest");
        EXPECT_EQ(mw_lexer_parse(path.c_str(), cut, 0, err, sizeof err), -1) << reason;
        EXPECT_EQ(std::string(err), path + reason);
        // Cleared so that the message checked after mw_sql_open cannot be the one left by the call
        // before it.
        err[0] = '\0';
        InputInfo info{};
        EXPECT_EQ(mw_sql_open(path.c_str(), &info, err, sizeof err), nullptr) << reason;
        EXPECT_EQ(std::string(err), path + reason);
    }
    // Text that merely mentions these is a dump like any other.
    for (const std::string &start :
         {std::string("-- <mediawiki>\n"), std::string("BZh"), std::string("<?xml?><page>")}) {
        qtest::write_file(path, start);
        EXPECT_EQ(mw_lexer_parse(path.c_str(), cut, 0, err, sizeof err), 0) << start;
    }
    mw_store_destroy(cut);
}

// --- CREATE TABLE ---

const char kMysqldumpTable[] = R"(
DROP TABLE IF EXISTS `revision`;
/*!40101 SET @saved_cs_client     = @@character_set_client */;
CREATE TABLE `revision` (
  `rev_id` int(10) unsigned NOT NULL AUTO_INCREMENT,
  `rev_page` int(10) unsigned NOT NULL,
  `rev_comment` varbinary(767) NOT NULL DEFAULT 'a,b) (c\'d' COMMENT 'summary, (x',
  `rev_kind` enum('a','b,c') NOT NULL,
  `rev_len` decimal(10,2) DEFAULT NULL,
  PRIMARY KEY (`rev_id`),
  UNIQUE KEY `rev_page_id` (`rev_page`,`rev_id`),
  key `rev_timestamp` (`rev_len`),
  Constraint `fk` CHECK (`rev_len` > 0),
  FULLTEXT KEY `ft` (`rev_comment`),
  INDEX `i` (`rev_page`)
) ENGINE=InnoDB AUTO_INCREMENT=5 DEFAULT CHARSET=binary COMMENT='x;y';
INSERT INTO other VALUES (1);
)";

// Collects the columns of every recorded table of that name, ignoring case. A table recorded
// without columns gives the same empty list as one that is not recorded.
std::vector<std::string> columns_of(const SqlSchemas &schemas, const char *table) {
    std::vector<std::string> out;
    for (int i = 0; i < schemas.count(); i++) {
        if (strcasecmp(schemas.table(i).name, table) == 0) {
            for (int c = 0; c < schemas.table(i).column_count; c++) {
                out.emplace_back(schemas.table(i).columns[c]);
            }
        }
    }
    return out;
}

using Cols = std::vector<std::string>;

// The definition packs in what could mislead the column reader: commas, brackets and an escaped
// quote inside strings, the comma of decimal(10,2), and key lines in mixed case. None of these may
// start a column. The INSERT after it has no column list and adds no table, so the count stays at
// 1.
TEST(CreateTable, RecordsColumnsOfAMysqldumpDefinition) {
    TempDir dir;
    const SqlSchemas schemas = read_sql(dir.path(), kMysqldumpTable).schemas;
    EXPECT_EQ(columns_of(schemas, "revision"),
              (Cols{"rev_id", "rev_page", "rev_comment", "rev_kind", "rev_len"}));
    EXPECT_EQ(schemas.count(), 1);  // the statement was consumed through its ';'
}

TEST(CreateTable, EdgeCasesOfTheBody) {
    // Each entry is the SQL, the table asked for and its expected columns. A body is split at
    // commas outside strings and brackets, and the first name of each piece is a column unless it
    // is a known key word in any case; SPATIAL and FOREIGN are not among those and so are listed.
    // Characters that cannot begin a column name are passed over, which turns 1abc into abc and _x
    // into x. The LIKE, AS and TEMPORARY forms give no columns.
    const std::tuple<std::string, std::string, Cols> cases[] = {
        {"CREATE TABLE IF NOT EXISTS `t` (a int, b int);", "t", {"a", "b"}},
        {"CREATE TABLE IF NOT EXISTS (a int);", "", {"a"}},
        {"CREATE TABLE t (1abc int, _x int, $y int);", "t", {"abc", "x", "y"}},
        // --compatible=ansi: double quotes name tables, columns and keys;
        // strings stay in single quotes.
        {"CREATE TABLE t (\"quoted\" int, b int);", "t", {"quoted", "b"}},
        {"CREATE TABLE \"t\" (\n  \"a\" varbinary(3) DEFAULT 'x,\"y' COMMENT 'c\"',\n"
         "  \"b\" enum('p','q') NOT NULL,\n  PRIMARY KEY (\"a\"),\n  KEY \"k\" (\"a\",\"b\")\n);",
         "t",
         {"a", "b"}},
        {"CREATE TABLE t (a int, SPATIAL KEY s (a), FOREIGN KEY (a) REFERENCES u (b));",
         "t",
         {"a", "SPATIAL", "FOREIGN"}},
        {"CREATE TABLE t (a int, KEY `k,b` (a));",
         "t",
         {"a", "b"}},  // backquotes are ordinary here
        {"CREATE TABLE t (a int, primary key (a), Unique u (a), check (a > 0));", "t", {"a"}},
        {"CREATE TABLE t LIKE u; CREATE TABLE v AS SELECT 1;", "t", {}},
        {"CREATE TABLE t (a int, b int", "t", {"a", "b"}},
        {"CREATE TABLE t (a int); CREATE TABLE T (b int);", "t", {"a", "b"}},
        {"CREATE TEMPORARY TABLE t (a int);", "t", {}},
    };
    for (const auto &[sql, table, cols] : cases) {
        TempDir dir;
        EXPECT_EQ(columns_of(read_sql(dir.path(), sql).schemas, table.c_str()), cols) << sql;
    }
}

TEST(CreateTable, KnownTablesAreRecordedBeyondSixteenOthers) {
    std::string sql;
    for (int i = 0; i < 17; i++) {
        sql += "CREATE TABLE t" + std::to_string(i) + " (a int);\n";
    }
    sql += "CREATE TABLE `page` (page_id int, page_title varbinary(255));";
    sql += "CREATE TABLE `t0` (b int);";
    TempDir dir;
    const SqlSchemas schemas = read_sql(dir.path(), sql).schemas;
    EXPECT_EQ(schemas.find_column("t15", "a"), 0);
    EXPECT_EQ(schemas.find_column("t16", "a"), -1);  // the seventeenth other table
    EXPECT_EQ(schemas.find_column("page", "page_title"), 1);
    // t0 already has its place among the sixteen, so its second definition is still accepted at
    // the limit, and b lands after a, at index 1.
    EXPECT_EQ(schemas.find_column("t0", "b"), 1);
}

TEST(CreateTable, DeepNestingNeedsNoStack) {
    TempDir dir;
    // A million open brackets would exhaust the stack if each level were a nested call, so the
    // depth has to be tracked without recursion.
    const std::string sql = "CREATE TABLE t (a int" + std::string(1000000, '(') + ");" +
                            "INSERT INTO page VALUES (1,0,'A');";
    const SqlRead parsed = read_sql(dir.path(), sql);
    EXPECT_EQ(columns_of(parsed.schemas, "t"), Cols{"a"});
    EXPECT_EQ(parsed.store->page_rows, 0u);  // the unclosed body consumed the rest
}

// --- Values ---

struct ValueCase {
    std::string input;
    std::string bytes;
    bool is_null;
    std::string rest;
};

TEST(Values, DecodeEveryLiteralForm) {
    using namespace std::string_literals;
    // A backslash before a letter with no special meaning is dropped and the letter kept, so \x
    // gives x. An introducer such as _utf8mb4, or a b or B, in front of a string is not part of
    // the value, but a word too long for an introducer is the value itself. Hex digits become
    // bytes, an odd count is filled up with a zero in front (0xabc is 0a bc), and text that is not
    // quite a hex literal stays as written. NULL counts only as a bare, whole word, in any case.
    const ValueCase cases[] = {
        {"'abc'", "abc", false, ""},
        {"\"a'b\"", "a'b", false, ""},
        {"'it''s'", "it's", false, ""},
        {"\"say \"\"hi\"\"\"", "say \"hi\"", false, ""},
        {"'\\0\\b\\n\\r\\t\\Z\\'\\\"\\\\\\%\\_\\x\\N'", "\0\b\n\r\t\x1a'\"\\%_xN"s, false, ""},
        {"'a\\0b',", "a\0b"s, false, ","},
        {"_utf8mb4'abc')", "abc", false, ")"},
        {"_utf8mb4 \t'abc'", "abc", false, ""},
        {"b'0101'", "0101", false, ""},
        {"B\"1\"", "1", false, ""},
        {"b 'x'", "x", false, ""},
        {"bar,", "bar", false, ","},
        {"bar )", "bar", false, ")"},
        {"bar baz,", "barbaz", false, ","},
        {"_abcdefghijklmnopq 'x'", "_abcdefghijklmnopq", false, " 'x'"},
        {"NULL,", "", true, ","},
        {"null)", "", true, ")"},
        {"Null", "", true, ""},
        {"'NULL'", "NULL", false, ""},
        {"NULLS", "NULLS", false, ""},
        {"12;34)", "12;34", false, ")"},
        {"12 34", "12", false, " 34"},
        {"it's,", "it's", false, ","},
        {",x", "", false, ",x"},
        {"'never closed", "never closed", false, ""},
        {"'ends in a backslash\\", "ends in a backslash", false, ""},
        {"'\xc3\xa9\n'", "\xc3\xa9\n", false, ""},
        // Hexadecimal literals, as phpMyAdmin and mysqldump --hex-blob write binary columns.
        {"0x4D61,", "Ma", false, ","},
        {"0xabc", "\x0a\xbc", false, ""},
        {"X'4d61'", "Ma", false, ""},
        {"x''", "", false, ""},
        {"_binary 0x41)", "A", false, ")"},
        {"_utf8mb4 X'41'", "A", false, ""},
        {"0x", "0x", false, ""},
        {"0xZZ", "0xZZ", false, ""},
        {"0x41g", "0x41g", false, ""},
        {"b 0x41", "b0x41", false, ""},
        {"_binary0x41", "_binary0x41", false, ""},
        {"X'4G'", "X'4G'", false, ""},
    };
    for (const ValueCase &c : cases) {
        MemStream s(c.input);
        // The buffer starts as a null pointer with no capacity. parse_value receives it by
        // reference and allocates it, and the test owns it and frees it after the last look at the
        // value. The true in the call asks for the bytes to be kept; false only passes over them.
        char *data = nullptr;
        uint64_t capacity = 0, count = 0;
        SqlValue v{};
        bool lost = false;
        ASSERT_EQ(parse_value(s.get(), data, capacity, count, &v, true, &lost), 0) << c.input;
        EXPECT_EQ(std::string(v.data, v.length), c.bytes) << c.input;
        EXPECT_EQ(v.is_null, c.is_null) << c.input;
        EXPECT_EQ(s.rest(), c.rest) << c.input;
        free(data);
    }
}

TEST(Values, EndOfInputBeforeAValueLeavesEverythingAlone) {
    MemStream s("  \n ");
    char *data = nullptr;
    // The 7 and the preset value are markers: a call that finds no value must return -1 and change
    // neither of them.
    uint64_t capacity = 0, count = 7;
    SqlValue v{"x", 1, true};
    bool lost = false;
    EXPECT_EQ(parse_value(s.get(), data, capacity, count, &v, true, &lost), -1);
    EXPECT_EQ(count, 7u);
    EXPECT_STREQ(v.data, "x");
}

TEST(Values, AppendsKeepEveryByteAcrossGrowth) {
    char *data = nullptr;
    uint64_t capacity = 0, count = 0;
    ASSERT_EQ(dyn_append_char(data, capacity, count, 'a'), 0);
    const std::string big(3000, 'b');
    ASSERT_EQ(dyn_append_str(data, capacity, count, big.data(), big.size()), 0);
    ASSERT_EQ(count, 3001u);
    // The capacity stays above the count because a terminating zero is kept behind the last byte
    // without being counted, which the check on data[count] confirms.
    EXPECT_GT(capacity, count);
    EXPECT_EQ(std::string(data, count), "a" + big);
    EXPECT_EQ(data[count], '\0');
    free(data);
}

// --- Tuples ---

// How many values each tuple of a statement splits into: the tuple reader
// on each tuple's text, and the statement reader for where tuples begin.
TEST(Tuples, ValuesAndTuplesAreSplitAsMysqlWritesThem) {
    // The texts begin just after the '('. Each comma starts another value even if nothing stands
    // before it, so ")" counts as one and "1,,2)" as three. A blank between bare values separates
    // them too, which makes "12 34)" two. Brackets and commas inside strings do not count, and a
    // tuple that stops without its ')' still reports what was read.
    const std::tuple<std::string, int> values[] = {
        {"1,,2)", 3}, {")", 1}, {",)", 2}, {"12 34)", 2}, {"1,'a)b',\"c,d\")", 3},
        {"1,2", 2},   {"", 0},
    };
    for (const auto &[tuple, count] : values) {
        MemStream s(tuple);
        TupleBuffers b;
        bool lost = false;
        EXPECT_EQ(sql_read_tuple(s.get(), b, true, &lost, nullptr), count) << tuple;
        EXPECT_FALSE(lost) << tuple;
    }
    // Between tuples the reader passes over a missing comma or a stray x without losing a row. The
    // last statement breaks off inside its tuple, and that row is still stored.
    const std::tuple<std::string, std::vector<uint32_t>> statements[] = {
        {"(1),(2) (3) x (4);", {1, 2, 3, 4}},
        {"(5,'a)b',\"c,d\"),(6)", {5, 6}},
        {"(7,2", {7}},
    };
    for (const auto &[tuples, ids] : statements) {
        TempDir dir;
        auto store = parse_sql(dir.path(), "INSERT INTO revision VALUES " + tuples, 1);
        ASSERT_EQ(store->revision_count, ids.size()) << tuples;
        for (size_t i = 0; i < ids.size(); i++) {
            EXPECT_EQ(store->revisions[i].rev_id, ids[i]) << tuples;
        }
    }
}

TEST(Tuples, MoreThanSixtyFourValuesKeepTheFirstSixtyFour) {
    std::string tuple = "7,8";
    // The first two values plus v2 to v69 make 70, six more than the reader keeps.
    for (int i = 2; i < 70; i++) {
        tuple += ",'v" + std::to_string(i) + "'";
    }
    MemStream s(tuple + ")");
    TupleBuffers b;
    bool lost = false;
    EXPECT_EQ(sql_read_tuple(s.get(), b, true, &lost, nullptr), 64);
    TempDir dir;
    auto store = parse_sql(dir.path(), "INSERT INTO revision VALUES (" + tuple + "),(9);", 1);
    ASSERT_EQ(store->revision_count, 2u);
    EXPECT_EQ(store->revisions[0].page_id, 8u);
    EXPECT_EQ(store->revisions[1].rev_id, 9u);  // the long tuple still ended at its own ')'
}

TEST(Tuples, ColumnListsAndKeywords) {
    // Each entry is the SQL, the page rows it should give and the columns then known for page. A
    // column list is recorded even when no VALUES follows it, as in "(a) (1,2)", but then no row
    // is counted. VALUE works like VALUES. The name may be in any case, but db.page is not read as
    // page. The list given for other is not recorded.
    const std::tuple<std::string, uint64_t, Cols> cases[] = {
        {"INSERT INTO page (a, b) VALUES (1,2);", 1, {"a", "b"}},
        {"INSERT INTO page (a ' b . c) VALUE (1);", 1, {"a", "b", "c"}},
        {"INSERT INTO page (a b) values (1);", 1, {"a", "b"}},
        {"INSERT INTO page (a) (1,2);", 0, {"a"}},
        {"INSERT INTO page SET page_id = 1;", 0, {}},
        {"INSERT INTO page SELECT 1;", 0, {}},
        {"INSERT INTO db.page VALUES (1);", 0, {}},
        {"INSERT INTO `Page` VALUES (1);", 1, {}},
        {"INSERT INTO \"page\" (\"a\",\"b\") VALUES (1,'\"');", 1, {"a", "b"}},
        {"INSERT INTO other (a) VALUES ('x;y'); INSERT INTO page VALUES (1);", 1, {}},
    };
    for (const auto &[sql, rows, cols] : cases) {
        TempDir dir;
        const SqlRead parsed = read_sql(dir.path(), sql, 1);
        EXPECT_EQ(parsed.store->page_rows, rows) << sql;
        EXPECT_EQ(parsed.store->page_count, rows) << sql;
        EXPECT_EQ(columns_of(parsed.schemas, "page"), cols) << sql;
        EXPECT_EQ(columns_of(parsed.schemas, "other"), Cols{}) << sql;
    }
}

TEST(Tuples, CountingModeCountsWithoutStoring) {
    TempDir dir;
    auto store = parse_sql(dir.path(),
                           "INSERT INTO page VALUES (1,0,'A'),(2,0,'B');"
                           "INSERT INTO text VALUES (1,'x');INSERT INTO slots VALUES (1,1,1);"
                           "INSERT INTO categorylinks VALUES (1,'C'),(1,'C');",
                           0);
    // The row counters move while the stored arrays stay empty. The two equal categorylinks rows
    // both count, as duplicates are not looked for.
    EXPECT_EQ(store->page_rows, 2u);
    EXPECT_EQ(store->text_rows, 1u);
    EXPECT_EQ(store->slots_rows, 1u);
    EXPECT_EQ(store->categorylinks_rows, 2u);
    EXPECT_EQ(store->page_count + store->text_count + store->slot_count, 0u);
    EXPECT_EQ(store->texts_file, nullptr);  // no spill file in counting mode
}

}  // namespace

namespace {

// What a string's bytes decode to, one byte at a time: the reference for the
// block decoder. Stops at the closing quote or the end of the input.
std::string decode_reference(const std::string &in, size_t from) {
    std::string out;
    // The scan starts just after the opening quote. After a backslash the next byte is taken
    // whatever it is, so an escaped quote cannot end the string.
    for (size_t i = from; i < in.size(); i++) {
        const char c = in[i];
        if (c == '\\' && i + 1 < in.size()) {
            const char e = in[++i];
            const char *from_chars = "0bnrtZ";
            const char to[] = {'\0', '\b', '\n', '\r', '\t', '\x1a'};
            // strchr also finds the terminating zero of its string, so a zero byte after the
            // backslash would match at index 6, one past the last entry of to. The test on e keeps
            // that from being read.
            const char *hit = strchr(from_chars, e);
            out.push_back(hit != nullptr && e != '\0' ? to[hit - from_chars] : e);
        } else if (c == '\'') {
            if (i + 1 >= in.size() || in[i + 1] != '\'') {
                break;
            }
            out.push_back(in[++i]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Strings are decoded, and in counting mode passed over, 64 bytes at a time;
// both must end exactly where a byte-wise reading ends, and decoding must
// give its bytes, for any mix of escapes, doubled quotes and block boundaries.
TEST(Values, BlockDecodingAndSkippingMatchAByteWiseReading) {
    // A generator of its own with a fixed seed gives the same inputs on every run. The arithmetic
    // is unsigned and wraps; the shift drops the low bits, which are the least random in this kind
    // of generator.
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    // Backslash and single quote are listed twice to come up twice as often, since they decide
    // where a string ends. The last two bytes are the halves of é, so cut characters turn up as
    // well.
    const char alphabet[] = {'\\', '\\', '\'', '\'', '"', 'a',    'b',   'n',
                             '0',  'Z',  '\n', ',',  ')', '\xc3', '\xa9'};
    for (int round = 0; round < 5000; round++) {
        std::string body;
        const size_t n = next() % (round % 10 == 0 ? 3000 : 400);
        for (size_t i = 0; i < n; i++) {
            body.push_back(alphabet[next() % sizeof alphabet]);
        }
        // 0 to 69 blanks shift the opening quote across each position of a 64-byte block. The
        // quote is at index lead, so the reference starts at lead + 1. A random body may close the
        // string early or escape the final quote; the reference decides where it ends in either
        // case.
        const size_t lead = next() % 70;
        const std::string input = std::string(lead, ' ') + "'" + body + "' tail";
        MemStream decoded(input), skipped(input);
        char *data = nullptr;
        uint64_t capacity = 0, count = 0;
        SqlValue v{};
        bool lost = false;
        ASSERT_EQ(parse_value(decoded.get(), data, capacity, count, &v, true, &lost), 0);
        ASSERT_EQ(std::string(v.data, v.length), decode_reference(input, lead + 1)) << input;
        ASSERT_EQ(v.data[v.length], '\0');
        // The second stream is read without keeping the bytes. It must stop where the first did,
        // or counting mode would look for the next value in a different place than storing mode.
        ASSERT_EQ(parse_value(skipped.get(), data, capacity, count, &v, false, &lost), 0);
        free(data);
        ASSERT_EQ(decoded.rest(), skipped.rest()) << input;
    }
}

}  // namespace

namespace {

// How the reader judges the end of `sql`, and the pages it kept.
struct EndSeen {
    DumpEnd end;
    uint64_t pages = 0;
};

// Reads the dump from memory with storing on. A cut dump is no read error: the call is expected to
// return 0, and the verdict comes back through seen.end.
EndSeen end_of(const std::string &sql) {
    MemoryInput in(sql.data(), sql.size());
    qtest::StorePtr store(mw_store_create(nullptr));
    EndSeen seen;
    char err[256] = "";
    EXPECT_EQ(mw_sql_read(in, "d.sql", 0, store.get(), 1, err, sizeof err, &seen.end), 0) << err;
    seen.pages = store->page_count;
    return seen;
}

TEST(Lexer, TellsADumpThatShowsItsEndFromOneCutAndOneThatCannotTell) {
    // These are the two halves of a mysqldump frame: variables set aside at the head are put back
    // at the tail. A head that saves something therefore tells the reader what the tail must hold,
    // so a cut can be noticed even without a completion line.
    const std::string saved = "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='' */;\n"
                              "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n";
    const std::string restored = "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
                                 "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n";
    const std::string banner = "-- MySQL dump 10.19  Distrib 10.11.6-MariaDB\n";
    const std::string done = "-- Dump completed on 2026-12-01 10:00:00\n";
    const std::string rows = "INSERT INTO `page` VALUES (1,0,'A',1),(2,0,'B',2);\n";
    const std::string phpmyadmin_head = "-- phpMyAdmin SQL Dump\n-- version 5.2.1\n"
                                        "SET SQL_MODE = \"NO_AUTO_VALUE_ON_ZERO\";\n"
                                        "START TRANSACTION;\nSET time_zone = \"+00:00\";\n";
    struct Case {
        const char *name;
        std::string sql;
        bool marked;
        std::string cut;  // "" when not cut
        uint64_t pages;
    };
    const Case cases[] = {
        {"mysqldump, whole", banner + saved + rows + restored + done, true, "", 2},
        {"--skip-comments, whole", saved + rows + restored, true, "", 2},
        {"--compact", rows, false, "", 2},
        {"cut between statements", banner + saved + rows, false,
         "it does not restore the session variable SQL_MODE its head saved, as its writer does "
         "last",
         2},
        {"cut inside the restores", banner + saved + rows + restored.substr(0, 45), false,
         "it ends inside a comment", 2},
        {"no completion line", banner + saved + rows + restored, false,
         "it has no \"-- Dump completed\" line", 2},
        {"cut inside a row", banner + saved + rows.substr(0, 40), false,
         "it ends inside a row of table page", 1},
        {"cut between rows", rows.substr(0, 37), false, "it ends inside a statement (INSERT ...)",
         1},
        {"phpMyAdmin file export", phpmyadmin_head + saved + rows + "COMMIT;\n" + restored, true,
         "", 2},
        {"phpMyAdmin text export", phpmyadmin_head + rows + "COMMIT;\n", true, "", 2},
        {"phpMyAdmin cut before COMMIT", phpmyadmin_head + rows, false,
         "its START TRANSACTION has no COMMIT", 2},
        {"phpMyAdmin without a transaction", "-- phpMyAdmin SQL Dump\n" + rows, false, "", 2},
    };
    for (const Case &c : cases) {
        const EndSeen seen = end_of(c.sql);
        EXPECT_EQ(seen.end.marked, c.marked) << c.name;
        EXPECT_EQ(seen.end.cut, c.cut) << c.name;
        EXPECT_EQ(seen.pages, c.pages) << c.name;
    }
}

}  // namespace
