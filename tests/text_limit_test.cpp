// The text size limit: a text larger than it is refused, naming its
// revision and the limit, before anything is changed, in both kinds of dump
// and however its bytes arrive (an XML text with or without its byte count,
// a database text plain or gzip-compressed); texts up to it are imported.
#include "mw_import.h"
#include "quarn_options.h"
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <string>

using qtest::TempDir;

namespace {

// `count` is the <text> element's byte count: "" for none.
std::string xml_export(const std::string &text, const std::string &count) {
    const std::string bytes = count.empty() ? "" : " bytes=\"" + count + "\"";
    return "<mediawiki version=\"0.11\"><page><title>Big</title><ns>0</ns><id>1</id>"
           "<revision><id>7</id><timestamp>2020-01-01T00:00:00Z</timestamp>"
           "<contributor><username>A</username></contributor><text" +
           bytes + ">" + text + "</text></revision></page></mediawiki>\n";
}

// Revision 3 uses text 30: the message must name the revision, not the text.
std::string sql_dump(const std::string &text, const char *flags) {
    return "INSERT INTO `page` VALUES (1,0,'Big',3);\n"
           "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
           "rev_timestamp) VALUES (3,1,30,'c','A','20200101000000');\n"
           "INSERT INTO `text` (old_id,old_text,old_flags) VALUES (30,'" +
           text + "','" + flags + "');\n";
}

struct Outcome {
    int rc;
    std::string error;
};

Outcome import(const std::string &dump, const std::string &repo, uint64_t limit) {
    qtest::fixed_git_environment();
    StreamImportOptions options;
    options.max_text_size = limit;
    char error[2048] = "";
    const int rc =
        mw_import_stream(dump.c_str(), repo.c_str(), options, nullptr, error, sizeof error);
    return {rc, error};
}

TEST(TextLimit, ALargerTextIsRefusedByRevisionAndNothingChanges) {
    TempDir dir;
    const std::string fits(1000, 'a'), over(1001, 'a');
    struct Case {
        const char *name;
        std::string fitting, larger;
        const char *revision;  // named in the refusal
    };
    const Case cases[] = {
        {"counted.xml", xml_export(fits, "1000"), xml_export(over, "1001"), "revision 7"},
        {"uncounted.xml", xml_export(fits, ""), xml_export(over, ""), "revision 7"},
        // A byte count far from the text is not believed: it neither refuses
        // a text that fits nor lets a larger one in.
        {"miscounted.xml", xml_export(fits, "4000000000"), xml_export(over, "10"), "revision 7"},
        {"plain.sql", sql_dump(fits, "utf-8"), sql_dump(over, "utf-8"), "revision 3"},
        {"gzip.sql.gz", sql_dump(fits, "utf-8"), sql_dump(std::string(2000, 'a'), "utf-8"),
         "revision 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const bool gz = name.ends_with(".gz");
        const std::string good = dir / ("good-" + name), bad = dir / ("bad-" + name);
        qtest::write_file(good, gz ? qtest::gzip_bytes(c.fitting) : c.fitting);
        qtest::write_file(bad, gz ? qtest::gzip_bytes(c.larger) : c.larger);
        const std::string repo = dir / ("repo-" + name);
        const Outcome refused = import(bad, repo, 1000);
        EXPECT_EQ(refused.rc, -1);
        EXPECT_EQ(refused.error, "The text of " + std::string(c.revision) +
                                     " is larger than the limit of 1000 bytes; --max-text-size "
                                     "raises it; nothing was changed in " +
                                     repo);
        EXPECT_FALSE(qtest::exists(repo + "/.git"));
        const Outcome imported = import(good, repo, 1000);
        ASSERT_EQ(imported.rc, 0) << imported.error;
        EXPECT_EQ(qtest::git(repo, {"show", "HEAD:Big.wiki"}), fits);
    }
}

// A text stored compressed is limited by its inflated size: a small input
// cannot make the store hold more.
TEST(TextLimit, ACompressedDatabaseTextIsLimitedOnceInflated) {
    TempDir dir;
    const std::string packed = qtest::raw_deflate(std::string(5000, 'a'));
    std::string escaped;
    for (const char c : packed) {
        if (c == '\0') {
            escaped += "\\0";
        } else {
            if (c == '\'' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
    }
    const std::string dump = dir / "bomb.sql";
    qtest::write_file(dump, sql_dump(escaped, "utf-8,gzip"));
    const Outcome refused = import(dump, dir / "repo", 1000);
    EXPECT_EQ(refused.rc, -1);
    EXPECT_NE(refused.error.find("The text of revision 3 is larger than the limit of 1000 bytes"),
              std::string::npos)
        << refused.error;
    ASSERT_EQ(import(dump, dir / "repo", 5000).rc, 0);
}

// The default limit: 64 MiB, four times what MediaWiki saves. The export
// is made here, compressed, rather than kept as a file of that size.
TEST(TextLimit, TheDefaultRefusesAnExportOfOneHugeText) {
    TempDir dir;
    const std::string dump = dir / "huge.xml.gz";
    qtest::write_file(dump,
                      qtest::gzip_bytes(xml_export(std::string((64u << 20) + 1, 'a'), "67108865")));
    const Outcome refused = import(dump, dir / "repo", MW_DEFAULT_MAX_TEXT_SIZE);
    EXPECT_EQ(refused.rc, -1);
    EXPECT_NE(refused.error.find("The text of revision 7 is larger than the limit of 64 MiB "
                                 "(67108864 bytes); --max-text-size raises it"),
              std::string::npos)
        << refused.error;
    EXPECT_FALSE(qtest::exists(dir / "repo/.git"));
}

TEST(TextLimit, SizesOnTheCommandLine) {
    const struct {
        const char *text;
        uint64_t value;  // 0: refused
    } cases[] = {
        {"1", 1},     {"64M", 64u << 20}, {"64m", 64u << 20},
        {"2K", 2048}, {"1G", 1u << 30},   {"4294967295", 4294967295u},
        {"4G", 0},    {"0", 0},           {"", 0},
        {"M", 0},     {"12T", 0},         {"1.5M", 0},
        {"-1", 0},    {"64MB", 0},        {"99999999999999999999999", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t got = 0;
        EXPECT_EQ(quarn_parse_size(c.text, MW_MAX_TEXT_SIZE_LIMIT, &got), c.value != 0);
        if (c.value != 0) {
            EXPECT_EQ(got, c.value);
        }
    }
}

}  // namespace
