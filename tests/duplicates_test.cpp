// Repeated ids within one dump: a row given again is one row, a different
// row with the id of another is refused by name, and SQL's own statements
// decide where they can (DROP TABLE, INSERT IGNORE, REPLACE).
#include "mw_import.h"
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <string>

using qtest::TempDir;

namespace {

const char *const kRevisions =
    "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,rev_timestamp) "
    "VALUES (1,1,10,'first','Alice','20080101000000'),(2,1,11,'second','Bob','20090101000000');\n";
const char *const kPage = "INSERT INTO `page` VALUES (1,0,'P',2);\n";
const char *const kTexts = "INSERT INTO `text` VALUES (10,'one','utf-8'),(11,'two','utf-8');\n";
const std::string kDump = std::string(kPage) + kRevisions + kTexts;

std::string xml_page(const char *title, const char *revisions) {
    return std::string("<page><title>") + title + "</title><ns>0</ns><id>1</id>" + revisions +
           "</page>";
}

std::string xml_revision(int id, const char *text) {
    return "<revision><id>" + std::to_string(id) + "</id><timestamp>200" + std::to_string(id) +
           "-01-01T00:00:00Z</timestamp><contributor><username>A</username></contributor>"
           "<text>" +
           text + "</text></revision>";
}

std::string xml(const std::string &pages) {
    return "<mediawiki version=\"0.11\">" + pages + "</mediawiki>\n";
}

struct Case {
    const char *name;
    std::string dump;
    const char *refusal;  // part of the message, or null when it imports
    const char *file;     // P.wiki at the branch tip
    int commits;
};

TEST(Duplicates, RepeatedRowsAreOneAndDifferingOnesAreRefusedByName) {
    const Case cases[] = {
        {"twice.sql", kDump + kDump, nullptr, "two", 2},
        {"page-title.sql", kDump + "INSERT INTO `page` VALUES (1,0,'Q',2);\n",
         "The dump holds two different pages with the id 1", nullptr, 0},
        {"revision-time.sql",
         kDump + "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
                 "rev_timestamp) VALUES (2,1,11,'second','Bob','20100101000000');\n",
         "The dump holds two different revisions with the id 2", nullptr, 0},
        {"text.sql", kDump + "INSERT INTO `text` VALUES (11,'changed','utf-8');\n",
         "The dump holds two different texts with the id 11", nullptr, 0},
        {"ignore.sql", kDump + "INSERT IGNORE INTO `text` VALUES (11,'changed','utf-8');\n",
         nullptr, "two", 2},
        {"replace.sql", kDump + "REPLACE INTO `text` VALUES (11,'changed','utf-8');\n", nullptr,
         "changed", 2},
        // As loading the dump into a database would: the table starts afresh.
        {"dropped.sql",
         kDump + "DROP TABLE IF EXISTS `text`;\nINSERT INTO `text` VALUES (10,'one','utf-8'),"
                 "(11,'changed','utf-8');\n",
         nullptr, "changed", 2},
        {"two-pages.xml",
         xml(xml_page("P", xml_revision(1, "one").c_str()) +
             xml_page("Q", xml_revision(2, "two").c_str())),
         "The dump holds two different pages with the id 1", nullptr, 0},
        // One page's revisions in two elements (as exports that continue a
        // page write them), and one revision given twice.
        {"one-page.xml",
         xml(xml_page("P", xml_revision(1, "one").c_str()) +
             xml_page("P", (xml_revision(2, "two") + xml_revision(2, "two")).c_str())),
         nullptr, "two", 2},
        // An export's text has its revision's id.
        {"revision.xml",
         xml(xml_page("P", (xml_revision(1, "one") + xml_revision(1, "uno")).c_str())),
         "The dump holds two different texts with the id 1", nullptr, 0},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dump = dir / c.name;
        qtest::write_file(dump, c.dump);
        const std::string repo = dir / (std::string("repo-") + c.name);
        qtest::fixed_git_environment();
        StreamImportOptions options;
        char error[2048] = "";
        const int rc =
            mw_import_stream(dump.c_str(), repo.c_str(), options, nullptr, error, sizeof error);
        if (c.refusal != nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(std::string(error).find(c.refusal), std::string::npos) << error;
            EXPECT_NE(std::string(error).find("nothing was changed"), std::string::npos) << error;
            EXPECT_FALSE(qtest::exists(repo + "/.git"));
            continue;
        }
        ASSERT_EQ(rc, 0) << error;
        EXPECT_EQ(qtest::git(repo, {"show", "HEAD:P.wiki"}), c.file);
        EXPECT_EQ(qtest::git(repo, {"rev-list", "--count", "HEAD"}),
                  std::to_string(c.commits) + "\n");
    }
}

// A real dump given twice, with and without its DROP TABLE statements, is
// the dump given once.
TEST(Duplicates, ARealDumpGivenTwiceIsOneDump) {
    TempDir dir;
    qtest::fixed_git_environment();
    std::string head;
    int n = 0;
    for (const char *name : {"mw139r-default.sql", "mw139r-nocreate.sql"}) {
        SCOPED_TRACE(name);
        const std::string real = qtest::source_path(std::string("tests/fixtures/real/") + name);
        const std::string once = qtest::read_file(real);
        const std::string twice = dir / (std::string("twice-") + name);
        qtest::write_file(twice, once + once);
        for (const std::string &dump : {real, twice}) {
            const std::string repo = dir / ("repo" + std::to_string(n++));
            StreamImportOptions options;
            options.withhold_hidden = true;
            char error[2048] = "";
            ASSERT_EQ(
                mw_import_stream(dump.c_str(), repo.c_str(), options, nullptr, error, sizeof error),
                0)
                << error;
            const std::string tip = qtest::git(repo, {"rev-parse", "HEAD"});
            if (head.empty()) {
                head = tip;
            }
            EXPECT_EQ(tip, head) << dump;
        }
    }
}

}  // namespace
