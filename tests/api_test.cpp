// The exported interface, called through the built shared library: version,
// last error, the inspection report byte for byte, import argument checks,
// and imports of dumps made by a real MediaWiki checked against its database.
#include "quarn.h"
#include "support/helpers.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <yyjson.h>
#include <zlib.h>

using qtest::TempDir;

namespace {

// Drives the library as a caller would and compares its messages, reports and repositories with
// fixed expectations. The small tests write a dump into a temporary directory and check the exact
// text returned. The fixture test imports a dump, sorts the expected rows into commit order and
// walks rows and commits side by side, with small helpers turning a row into the date, message and
// file name git should show. The last error and the report buffer are shared between calls, so
// each message is checked before a later call can replace it.
TEST(Api, VersionAndLastErrorStartClean) {
    EXPECT_STREQ(quarn_last_error(), "");
    EXPECT_STREQ(quarn_version(), "1.0.0");
    // Comparing two char pointers with EXPECT_EQ compares addresses: repeated calls must hand out
    // the same buffer.
    EXPECT_EQ(quarn_last_error(), quarn_last_error());
}

// The report is assembled by hand so that key order, indentation and the missing final newline are
// all pinned. Strings go in without escaping, so callers pass them already escaped for JSON. The
// counts in `rows` follow the order of `names`.
std::string expected_report(const std::string &path, uint64_t size, const std::string &generator,
                            const std::string &version, const std::string &timestamp,
                            const uint64_t rows[5]) {
    const char *names[] = {"page", "revision", "text", "slots", "categorylinks"};
    std::string out =
        "{\n    \"sql_path\": \"" + path + "\",\n    \"file_size\": " + std::to_string(size) +
        ",\n    \"generator\": \"" + generator + "\",\n    \"mediawiki_version\": \"" + version +
        "\",\n    \"dump_timestamp\": \"" + timestamp + "\",\n";
    const char *totals[] = {"total_pages", "total_revisions", "total_texts", "total_slots",
                            "total_categories"};
    // Each count appears twice in the report, here as a total and below under its table, and both
    // come from the same rows[i].
    for (int i = 0; i < 5; i++) {
        out += "    \"" + std::string(totals[i]) + "\": " + std::to_string(rows[i]) + ",\n";
    }
    out += "    \"tables\": {\n";
    for (int i = 0; i < 5; i++) {
        out += "        \"" + std::string(names[i]) +
               "\": {\n            \"rows\": " + std::to_string(rows[i]) + "\n        }" +
               (i < 4 ? ",\n" : "\n");
    }
    return out + "    }\n}";
}

TEST(Api, InspectsAnEmptyDump) {
    TempDir dir;
    const std::string path = dir / "empty.sql";
    qtest::write_file(path, "");
    const uint64_t rows[5] = {0, 0, 0, 0, 0};
    // An empty file is a valid dump: the fields take their defaults, all counts are zero and no
    // error is set.
    EXPECT_EQ(std::string(quarn_inspect_dump_json(path.c_str())),
              expected_report(path, 0, "mysqldump", "unknown", "", rows));
    EXPECT_STREQ(quarn_last_error(), "");
}

TEST(Api, InspectsADumpWithHeadersAndSeveralTables) {
    TempDir dir;
    const std::string path = dir / "dump.sql";
    const std::string sql =
        "-- MySQL dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
        "-- Server version\t10.11.6-MariaDB-0+deb12u1\n"
        "/*!40101 SET NAMES utf8mb4 */;\n"
        "CREATE TABLE `page` (`page_id` int, `page_title` varbinary(255), PRIMARY KEY "
        "(`page_id`));\n"
        "INSERT INTO `page` VALUES (1,'A'),(2,'B'),(2,'B');\n"
        "INSERT INTO `user` VALUES (1,'x'),(2,'y');\n"
        "INSERT INTO `revision` VALUES (1,1,1,'c','u','20080101000000'),(2,2,2,'c;(','u','2');\n"
        "INSERT INTO `text` (old_id, old_text) VALUES (1,'a'),(2,'b\\'),(c');\n"
        "INSERT INTO `text` (old_id, old_text) VALUES (3,'d');\n"
        "INSERT INTO `categorylinks` VALUES (1,'Cat'),(2,'Cat');\n"
        "-- Dump completed on 2026-12-01 10:00:00\n";
    qtest::write_file(path, sql);
    // Pages count 3 because the repeated tuple (2,'B') is not merged, and texts count 2 + 1 over
    // two statements. The `user` rows count nowhere. The "c;(" and the escaped quote before "),(c"
    // lie inside strings, so they must neither end a statement nor begin a tuple.
    const uint64_t rows[5] = {3, 2, 3, 0, 2};
    EXPECT_EQ(std::string(quarn_inspect_dump_json(path.c_str())),
              expected_report(path, sql.size(), "MySQL \\t10.11.6-MariaDB-0+deb12u1",
                              "MediaWiki 1.19-1.30", "2026-12-01 10:00:00", rows));
}

TEST(Api, InspectionFailuresReturnTheConstantReport) {
    TempDir dir;
    const std::string missing = dir / "missing.sql";
    const char *report = quarn_inspect_dump_json(missing.c_str());
    EXPECT_STREQ(report, "{}");
    EXPECT_EQ(std::string(quarn_last_error()), "Failed to open SQL file: " + missing);
    EXPECT_STREQ(quarn_inspect_dump_json(nullptr), "{}");
    EXPECT_STREQ(quarn_last_error(), "sql_path cannot be NULL or empty");
    EXPECT_STREQ(quarn_inspect_dump_json(""), "{}");
    EXPECT_STREQ(quarn_last_error(), "sql_path cannot be NULL or empty");
    EXPECT_STREQ(quarn_version(), "1.0.0");
    EXPECT_STREQ(quarn_last_error(), "sql_path cannot be NULL or empty");  // untouched by version

    // A path that is not UTF-8 cannot be written into the report.
    const std::string latin1 = dir / "caf\xe9.sql";
    qtest::write_file(latin1, "");
    const char *invalid = quarn_inspect_dump_json(latin1.c_str());
    EXPECT_STREQ(invalid, "{}");
    // The message of the earlier failure is gone too: this call cleared it and gave no reason of
    // its own.
    EXPECT_STREQ(quarn_last_error(), "");
    const std::string good = dir / "good.sql";
    qtest::write_file(good, "");
    // Both sides are pointers, so this checks that the failed report and the good one share one
    // buffer. The old pointer then shows the new report, which the next check relies on.
    EXPECT_EQ(quarn_inspect_dump_json(good.c_str()),
              invalid);  // the result buffer, not the constant
    EXPECT_NE(std::string(invalid), "{}");
}

TEST(Api, ImportChecksItsArgumentsInOrder) {
    // With every argument null, the message shows that the dump path is checked first.
    EXPECT_EQ(quarn_import_file(nullptr, nullptr, nullptr), -1);
    EXPECT_STREQ(quarn_last_error(), "sql_path cannot be NULL or empty");
    // No file "x.sql" is set up, yet the error concerns the root: arguments are checked before the
    // dump is opened.
    EXPECT_EQ(quarn_import_file("x.sql", "", nullptr), -1);
    EXPECT_STREQ(quarn_last_error(), "wiki_root_dir cannot be NULL or empty");
}

TEST(Api, TextsStoredOutsideTheDumpFailTheImportBeforeGit) {
    TempDir dir;
    const std::string path = dir / "external.sql";
    qtest::write_file(
        path,
        "INSERT INTO revision (rev_id, rev_page, rev_text_id) VALUES (1,1,10),(2,1,10),(3,1,11);"
        "INSERT INTO text VALUES (10,'DB://cluster1/5','utf-8,external'),(11,'ok','utf-8');");
    const std::string root = dir / "wiki";
    EXPECT_EQ(quarn_import_file(path.c_str(), root.c_str(), nullptr), -1);
    // Revisions are counted, not texts: 1 and 2 both use external text 10, which gives 2, while
    // revision 3 uses the plain text 11.
    EXPECT_STREQ(
        quarn_last_error(),
        "2 revisions have texts stored outside the dump (external storage), first text id 10");
    EXPECT_FALSE(qtest::exists(root + "/.git"));
}

TEST(Api, ImportOfAMissingDumpCreatesOnlyTheWorkingDirectory) {
    TempDir dir;
    const std::string missing = dir / "missing.sql";
    const std::string root = dir / "wiki";
    EXPECT_EQ(quarn_import_file(missing.c_str(), root.c_str(), nullptr), -1);
    EXPECT_EQ(std::string(quarn_last_error()), "Failed to open SQL file: " + missing);
    // The working directory is made before the dump is opened, so it exists even here; the find
    // below shows that no file was left in it.
    EXPECT_TRUE(qtest::exists(root + "/.quarn_tmp"));
    EXPECT_FALSE(qtest::exists(root + "/.git"));
    EXPECT_EQ(qtest::run({"find", root + "/.quarn_tmp", "-type", "f"}), "");
}

// --- Dumps written by a real MediaWiki 1.39 and a 1.27 schema on MariaDB ---

struct TruthRevision {
    uint32_t rev_id;
    std::string title, timestamp, author, summary, text_sha1;
};

// Returns an empty list when the JSON cannot be parsed, as yyjson passes null through these calls;
// the caller must therefore check for emptiness. Each row needs all of its string fields, since an
// absent one yields a null pointer that std::string cannot take.
std::vector<TruthRevision> load_truth(const std::string &path) {
    const std::string json = qtest::read_file(path);
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    std::vector<TruthRevision> out;
    yyjson_val *revs = yyjson_obj_get(yyjson_doc_get_root(doc), "revisions");
    size_t i, n;
    yyjson_val *r;
    yyjson_arr_foreach(revs, i, n, r) {
        out.push_back({static_cast<uint32_t>(yyjson_get_uint(yyjson_obj_get(r, "rev_id"))),
                       yyjson_get_str(yyjson_obj_get(r, "title")),
                       yyjson_get_str(yyjson_obj_get(r, "timestamp")),
                       yyjson_get_str(yyjson_obj_get(r, "author")),
                       yyjson_get_str(yyjson_obj_get(r, "summary")),
                       yyjson_get_str(yyjson_obj_get(r, "text_sha1"))});
    }
    // The strings yyjson returned belong to the document; the rows already hold copies, so it can
    // be freed.
    yyjson_doc_free(doc);
    return out;
}

// "Talk:Main Page" becomes "Talk_Main_Page.wiki". A '/' is kept, so a subpage is looked up inside
// a directory.
std::string file_name_of(std::string title) {
    for (char &c : title) {
        if (std::string(" \"*:<>?\\|").find(c) != std::string::npos) {
            c = '_';
        }
    }
    return title + ".wiki";
}

// Turns "20090101120000" into "2009-01-01T12:00:00+00:00", the form git prints for %aI and %cI. It
// needs all 14 digits.
std::string git_date(const std::string &ts) {
    return ts.substr(0, 4) + "-" + ts.substr(4, 2) + "-" + ts.substr(6, 2) + "T" + ts.substr(8, 2) +
           ":" + ts.substr(10, 2) + ":" + ts.substr(12, 2) + "+00:00";
}

// Empty pieces between separators are kept but a final one is dropped: "a\n\nb\n" gives "a", ""
// and "b". So the newline ending git's output adds no empty commit id.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t pos; (pos = s.find(sep, start)) != std::string::npos; start = pos + 1) {
        out.push_back(s.substr(start, pos - start));
    }
    if (start < s.size()) {
        out.push_back(s.substr(start));
    }
    return out;
}

// A message as git stores it after its default clean-up: trailing white
// space of every line gone, runs of empty lines made one, none at either end.
std::string git_cleaned(const std::string &message) {
    std::string out;
    bool pending_blank = false;
    for (std::string line : split(message, '\n')) {
        // For a line of white space only, the search returns npos and adding 1 wraps to 0, which
        // erases the whole line.
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (line.empty()) {
            // Blank lines before any text are forgotten, and a pending one is written only when
            // more text follows. "\na  \n\n\nb\n\n" becomes "a\n\nb\n".
            pending_blank = !out.empty();
            continue;
        }
        out += (pending_blank ? "\n" : "") + line + "\n";
        pending_blank = false;
    }
    return out;
}

// Ways a wiki owner's dump may differ from mysqldump's plain output.
std::string with_table_prefix(const std::string &sql) {
    static const std::regex table_ref(
        "(CREATE TABLE|INSERT INTO|DROP TABLE IF EXISTS|LOCK TABLES|ALTER TABLE) `");
    // "INSERT INTO `page`" becomes "INSERT INTO `mw_page`", while column names stay as they are.
    // The match knows nothing of SQL strings, so a fixture must not hold such a phrase inside a
    // page text.
    return std::regex_replace(sql, table_ref, "$1 `mw_");
}

// The parameter is a fixture name, optionally followed by '+' and a change to apply to the dump
// first.
class RealDump : public ::testing::TestWithParam<std::string> {};

TEST_P(RealDump, EveryRevisionMatchesTheDatabase) {
    std::string name = GetParam();
    // "mw139gz-hexblob+gzip" splits into the transform "gzip", the dump "mw139gz-hexblob" and the
    // wiki "mw139gz". All dumps of one wiki share its truth file.
    const size_t plus = name.find('+');
    const std::string transform = plus == std::string::npos ? "" : name.substr(plus + 1);
    name = name.substr(0, plus);
    const std::string wiki = name.substr(0, name.find('-'));
    TempDir work;
    std::string dump = qtest::source_path("tests/fixtures/real/" + name + ".sql");
    if (!transform.empty()) {
        const std::string sql = qtest::read_file(dump);
        dump = work / "dump.sql";
        // Every transform other than "prefix" is taken as gzip, so a new suffix needs a branch of
        // its own. The changed dump goes into a temporary directory and the fixture stays
        // untouched.
        qtest::write_file(dump,
                          transform == "prefix" ? with_table_prefix(sql) : qtest::gzip_bytes(sql));
    }
    std::vector<TruthRevision> truth =
        load_truth(qtest::source_path("tests/fixtures/real/" + wiki + ".truth.json"));
    // Without this check, a truth file that failed to load would let the loop below pass with
    // nothing compared.
    ASSERT_FALSE(truth.empty());
    // Commits are expected in order of time, with equal times ordered by revision id. Time stamps
    // of equal width sort correctly as plain strings.
    std::sort(truth.begin(), truth.end(), [](const TruthRevision &a, const TruthRevision &b) {
        return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.rev_id < b.rev_id;
    });
    TempDir dir;
    const std::string root = dir / "wiki";
    ASSERT_EQ(quarn_import_file(dump.c_str(), root.c_str(), nullptr), 0) << quarn_last_error();

    // Oldest first, so that commits[i] belongs to truth[i] after the sort.
    const std::vector<std::string> commits =
        split(qtest::git(root, {"rev-list", "--reverse", "HEAD"}), '\n');
    // Extra commits after the revisions are allowed, but fewer would make the index below run past
    // the end.
    ASSERT_GE(commits.size(), truth.size());
    for (size_t i = 0; i < truth.size(); i++) {
        const TruthRevision &t = truth[i];
        const std::string &c = commits[i];
        const std::string meta = qtest::git(root, {"show", "-s", "--format=%an%n%aI%n%cI", c});
        const std::string body = qtest::git(root, {"show", "-s", "--format=%B", c});
        // A summary of white space alone would leave git an empty message, so the expected one
        // names the page and revision, as in "Main Page (revision 7)".
        const std::string message = t.summary.find_first_not_of(" \t\n") == std::string::npos
                                        ? t.title + " (revision " + std::to_string(t.rev_id) + ")"
                                        : t.summary;
        // Author and committer dates must both equal the revision's time, not the time of the
        // import.
        EXPECT_EQ(meta,
                  t.author + "\n" + git_date(t.timestamp) + "\n" + git_date(t.timestamp) + "\n")
            << name << " revision " << t.rev_id;
        // The cleaned message already ends in a newline; git show adds one more after the %B
        // output.
        EXPECT_EQ(body, git_cleaned(message) + "\n") << name << " revision " << t.rev_id;
        // The file is read from this very commit, so every older text is verified and not just the
        // newest state of the page.
        const std::string text =
            qtest::git(root, {"cat-file", "blob", c + ":" + file_name_of(t.title)});
        EXPECT_EQ(qtest::sha1_hex(text), t.text_sha1) << name << " revision " << t.rev_id;
    }
    // Starts as a failure, so the check cannot pass if the helper leaves it unset.
    int status = 1;
    qtest::git(root, {"fsck", "--strict"}, &status);
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealDump,
                         ::testing::Values("mw139-default", "mw139-complete", "mw139-hexblob",
                                           "mw139-nocreate", "mw139gz-default", "mw139gz-complete",
                                           "mw139gz-hexblob", "mw139gz-nocreate", "mw127-default",
                                           "mw127-complete", "mw127-hexblob", "mw127-nocreate",
                                           "mw139-default+prefix", "mw139-nocreate+prefix",
                                           "mw127-default+prefix", "mw139gz-hexblob+gzip",
                                           "mw139r-default", "mw139r-ansi", "mw139r-noquote",
                                           "mw139r-skipopt", "mw139r-nocomments", "mw139r-netbuf",
                                           "mw139r-nocreate", "mw139r-complete"),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names: "mw139-default+prefix" becomes "mw139_default_prefix". The
                             // results must stay distinct, so two parameters may not differ only
                             // in '-' and '+'.
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             std::replace(n.begin(), n.end(), '+', '_');
                             return n;
                         });

}  // namespace
