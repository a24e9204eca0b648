// One wiki, every form its history is kept in: the database dump and the
// wiki's own XML export, plain and in each compression, all give the same
// history through the tool's import. The fixture wiki holds one text with
// CR LF line ends and one title that is not in NFC; an XML export cannot
// carry those bytes unchanged, so exactly those two revisions may differ,
// and only by those bytes.
#include "mw_import.h"
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string fixture(const std::string &name) {
    return qtest::source_path("tests/fixtures/real/" + name);
}

std::string import_flat(const qtest::TempDir &dir, const std::string &dump, const char *name) {
    StreamImportOptions options;
    options.layout = LAYOUT_FLAT;
    options.withhold_hidden = true;  // the export leaves out what the wiki hid
    const std::string repo = dir / name;
    char error[2048] = "";
    EXPECT_EQ(mw_import_stream(dump.c_str(), repo.c_str(), options, nullptr, error, sizeof error),
              0)
        << dump << ": " << error;
    return repo;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// One commit as the comparison sees it: identity, dates and message, and
// the files it changed with their contents.
struct CommitView {
    std::string header;              // author, committer, message
    std::vector<std::string> paths;  // changed paths
    std::vector<std::string> blobs;  // their contents, in the same order
};

CommitView view(const std::string &repo, const std::string &commit) {
    CommitView v;
    v.header = qtest::git(
        repo, {"show", "-s", "--format=%an <%ae> %ad%n%cn <%ce> %cd%n%B", "--date=raw", commit});
    for (const std::string &line : lines(qtest::git(
             repo, {"diff-tree", "-r", "-z", "--no-commit-id", "--root", "--name-only", commit}))) {
        std::string rest = line;
        for (size_t start = 0; start < rest.size();) {
            const size_t end = rest.find('\0', start);
            const std::string path = rest.substr(start, end - start);
            if (!path.empty()) {
                v.paths.push_back(path);
                v.blobs.push_back(qtest::git(repo, {"show", commit + ":" + path}));
            }
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    return v;
}

std::string without_cr(std::string s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
            out.push_back(s[i]);
        }
    }
    return out;
}

TEST(DumpFormats, EveryCompressionOfOneDumpGivesTheSameHistory) {
    qtest::fixed_git_environment();
    qtest::TempDir dir;
    const std::vector<std::pair<std::string, std::vector<std::string>>> families = {
        {"mw139r-default.sql", {".gz", ".bz2", ".xz", ".zst", "-multistream.sql.bz2", ".7z"}},
        {"mw139r-full.xml", {".gz", ".bz2", ".xz", ".zst", "-multistream.xml.bz2", ".7z"}},
    };
    int n = 0;
    for (const auto &[plain, forms] : families) {
        const std::string expected =
            qtest::git(import_flat(dir, fixture(plain), ("p" + std::to_string(n++)).c_str()),
                       {"rev-parse", "HEAD"});
        const std::string stem = plain.substr(0, plain.find('.'));
        for (const std::string &form : forms) {
            // ".gz" follows the whole name; "-multistream…" and ".7z" the stem.
            const std::string name = form[0] == '-'  ? stem + form
                                     : form == ".7z" ? stem + form
                                                     : plain + form;
            const std::string repo =
                import_flat(dir, fixture(name), ("c" + std::to_string(n++)).c_str());
            EXPECT_EQ(qtest::git(repo, {"rev-parse", "HEAD"}), expected) << name;
        }
    }
}

TEST(DumpFormats, XmlExportAndDatabaseDumpDifferOnlyWhereXmlCannotCarryTheBytes) {
    qtest::fixed_git_environment();
    qtest::TempDir dir;
    const std::string sql = import_flat(dir, fixture("mw139r-default.sql"), "sql");
    const std::string xml = import_flat(dir, fixture("mw139r-full.xml"), "xml");
    const std::vector<std::string> a = lines(qtest::git(sql, {"rev-list", "--reverse", "HEAD"}));
    const std::vector<std::string> b = lines(qtest::git(xml, {"rev-list", "--reverse", "HEAD"}));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), 90u);
    std::vector<std::string> differing;
    for (size_t i = 0; i < a.size(); i++) {
        const CommitView x = view(sql, a[i]);
        const CommitView y = view(xml, b[i]);
        EXPECT_EQ(x.header, y.header) << "commit " << i;
        ASSERT_EQ(x.paths.size(), y.paths.size()) << "commit " << i;
        for (size_t k = 0; k < x.paths.size(); k++) {
            if (x.paths[k] == y.paths[k] && x.blobs[k] == y.blobs[k]) {
                continue;
            }
            differing.push_back(x.paths[k]);
            if (x.paths[k] != y.paths[k]) {
                // The stored title is "Cafe" + U+0301; the export writes NFC.
                EXPECT_EQ(x.paths[k], "Cafe\xcc\x81.wiki");
                EXPECT_EQ(y.paths[k], "Caf\xc3\xa9.wiki");
                EXPECT_EQ(x.blobs[k], y.blobs[k]);
            } else {
                // XML reading turns CR LF into LF.
                EXPECT_EQ(x.paths[k], "Line_ends.wiki");
                EXPECT_NE(x.blobs[k].find("\r\n"), std::string::npos);
                EXPECT_EQ(without_cr(x.blobs[k]), y.blobs[k]);
            }
        }
    }
    // Exactly the two revisions the fixture's SQL changes made.
    EXPECT_EQ(differing, (std::vector<std::string>{"Line_ends.wiki", "Cafe\xcc\x81.wiki"}));
    // Before the first of them, the histories are the same commits.
    EXPECT_EQ(view(sql, a[0]).header, view(xml, b[0]).header);
    EXPECT_EQ(a[0], b[0]);
}

}  // namespace

namespace {

std::string cut(const std::string &bytes) {
    return bytes.substr(0, bytes.size() / 2);
}

std::string corrupt(std::string bytes) {
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64 && i < bytes.size(); i++) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    return bytes;
}

std::string state_of(const std::string &repo) {
    return qtest::git(repo, {"for-each-ref"}) + qtest::git(repo, {"status", "--porcelain"}) +
           qtest::git(repo, {"ls-files", "-s"});
}

TEST(DumpFormats, BadInputsFailWithAReasonAndChangeNothing) {
    qtest::fixed_git_environment();
    qtest::TempDir dir;
    const std::string repo = import_flat(dir, qtest::source_path("examples/older.sql"), "wiki");
    const std::string before = state_of(repo);
    const std::string sql = "mw139r-default.sql";
    struct Case {
        const char *name;
        std::string bytes;
        const char *reason;  // a part of the message
    };
    const std::vector<Case> cases = {
        {"cut.sql.gz", cut(qtest::read_file(fixture(sql + ".gz"))), "the gzip data ends early"},
        {"cut.sql.bz2", cut(qtest::read_file(fixture(sql + ".bz2"))), "corrupt or truncated"},
        {"cut.sql.xz", cut(qtest::read_file(fixture(sql + ".xz"))), "Unexpected end of input"},
        {"cut.sql.zst", cut(qtest::read_file(fixture(sql + ".zst"))), "Truncated zstd"},
        {"bad.sql.gz", corrupt(qtest::read_file(fixture(sql + ".gz"))), "corrupt gzip data"},
        {"bad.sql.bz2", corrupt(qtest::read_file(fixture(sql + ".bz2"))), "corrupt or truncated"},
        {"bad.sql.xz", corrupt(qtest::read_file(fixture(sql + ".xz"))),
         "Compressed data is corrupt"},
        {"bad.sql.zst", corrupt(qtest::read_file(fixture(sql + ".zst"))), "corrupt or truncated"},
        {"two.7z", qtest::read_file(fixture("mw139r-two-files.7z")), "holds 2 files"},
        {"cut.xml", cut(qtest::read_file(fixture("mw139r-full.xml"))), "XML"},
        {"tags.xml",
         "<mediawiki xmlns=\"http://www.mediawiki.org/xml/export-0.11/\" version=\"0.11\">"
         "<page><title>A</titl></page></mediawiki>\n",
         "mismatched tag"},
        {"page.xml", "<?xml version=\"1.0\"?>\n<html><body>no wiki</body></html>\n",
         "not a MediaWiki export"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qtest::write_file(dir / c.name, c.bytes);
        char error[2048] = "";
        StreamImportOptions options;
        EXPECT_EQ(mw_import_stream((dir / c.name).c_str(), repo.c_str(), options, nullptr, error,
                                   sizeof error),
                  -1);
        EXPECT_NE(std::string(error).find(c.reason), std::string::npos) << error;
        EXPECT_NE(std::string(error).find("nothing was changed"), std::string::npos) << error;
        EXPECT_EQ(state_of(repo), before);
    }
}

}  // namespace
