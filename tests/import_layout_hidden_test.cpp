// The tool's import on the real dumps: every page in a file of its own in
// the namespaces layout, the flat layout equal to the library's commits, and
// what the wiki hid kept out of every object of the repository.
#include "mw_import.h"
#include "quarn.h"
#include "support/helpers.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <yyjson.h>

using qtest::git;
using qtest::TempDir;

namespace {

// One revision as the truth file records it. `deleted` is a set of bits, of which the tests here
// use 1 for the text, 2 for the summary and 4 for the author; `text_sha1` is compared with the
// SHA-1 of the bare text, not with a git blob id.
struct TruthRevision {
    uint32_t rev_id, page_id;
    std::string timestamp, author, summary, text_sha1;
    int deleted;
};

struct Truth {
    std::vector<TruthRevision> revisions;                       // in commit order
    std::map<uint32_t, uint32_t> latest;                        // page id -> page_latest
    std::map<uint32_t, std::pair<int32_t, std::string>> pages;  // page id -> (ns, title)
    // Stays true only while each page read has the key. A single page without it makes read_truth
    // work out the latest revision of all pages that have revisions.
    bool has_page_latest = true;
};

// A missing key and a value that is no string both give "".
std::string str(yyjson_val *obj, const char *key) {
    const char *v = yyjson_get_str(yyjson_obj_get(obj, key));
    return v != nullptr ? v : "";
}

// A missing key gives 0, so a revision without rev_deleted counts as fully visible.
uint32_t num(yyjson_val *obj, const char *key) {
    return static_cast<uint32_t>(yyjson_get_uint(yyjson_obj_get(obj, key)));
}

Truth read_truth(const std::string &wiki) {
    const std::string json =
        qtest::read_file(qtest::source_path("tests/fixtures/real/" + wiki + ".truth.json"));
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    Truth t;
    size_t i, n;
    yyjson_val *v;
    yyjson_arr_foreach(yyjson_obj_get(root, "revisions"), i, n, v) {
        t.revisions.push_back(TruthRevision{
            num(v, "rev_id"), num(v, "page_id"), str(v, "timestamp"), str(v, "author"),
            str(v, "summary"), str(v, "text_sha1"), static_cast<int>(num(v, "rev_deleted"))});
    }
    yyjson_arr_foreach(yyjson_obj_get(root, "pages"), i, n, v) {
        t.latest[num(v, "page_id")] = num(v, "page_latest");
        t.has_page_latest = t.has_page_latest && yyjson_obj_get(v, "page_latest") != nullptr;
        // The namespace is read as a signed number because MediaWiki has negative ones.
        t.pages[num(v, "page_id")] = {
            static_cast<int32_t>(yyjson_get_sint(yyjson_obj_get(v, "namespace"))), str(v, "title")};
    }
    // The document can go here because str() copied each string out of it.
    yyjson_doc_free(doc);
    // Revisions with the same time stamp are put in order by their id. The tests below pair
    // revision i with commit i, so this must be the order in which the importer commits.
    std::sort(t.revisions.begin(), t.revisions.end(), [](const auto &a, const auto &b) {
        return std::tie(a.timestamp, a.rev_id) < std::tie(b.timestamp, b.rev_id);
    });
    // The older truth files have no page_latest: MediaWiki's is the page's
    // newest revision, the last one in commit order.
    for (const TruthRevision &r : t.revisions) {
        // Later revisions overwrite earlier ones, so after the loop each page is left with its
        // newest. This needs the sort above.
        if (!t.has_page_latest) {
            t.latest[r.page_id] = r.rev_id;
        }
    }
    return t;
}

// Every .sql fixture with the name of its wiki (the part before '-').
std::vector<std::pair<std::string, std::string>> sql_fixtures() {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string dir = qtest::source_path("tests/fixtures/real");
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened yields an empty list and no error; the caller's check on
    // the number of fixtures catches that.
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        const std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sql") == 0) {
            // Several dumps share one truth file: mw139r-default.sql and mw139r-nocreate.sql both
            // belong to the wiki "mw139r".
            out.emplace_back(dir + "/" + name, name.substr(0, name.find('-')));
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    // readdir promises no order; sorting makes the runs and their printed figures comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// The message of a failed import is reported here, where the buffer lives. The code is returned as
// well, so that callers can stop their test with ASSERT_EQ. `summary` may stay null when the
// counts are not wanted.
int import(const std::string &dump, const std::string &root, Layout layout, bool withhold,
           ImportSummary *summary = nullptr) {
    qtest::fixed_git_environment();
    StreamImportOptions options;
    options.layout = layout;
    options.withhold_hidden = withhold;
    char errbuf[2048] = "";
    const int rc =
        mw_import_stream(dump.c_str(), root.c_str(), options, summary, errbuf, sizeof errbuf);
    EXPECT_EQ(rc, 0) << errbuf;
    return rc;
}

// An empty status means that HEAD, the index and the work tree agree and that the import left no
// file of its own behind. fsck then checks the objects themselves, which status does not.
void expect_clean_and_sound(const std::string &repo) {
    EXPECT_EQ(git(repo, {"status", "--porcelain", "--untracked-files=all"}), "");
    int status = -1;
    git(repo, {"fsck", "--strict", "--no-progress"}, &status);
    EXPECT_EQ(status, 0) << repo;
}

// Pages whose file in HEAD holds the text of their latest revision, each
// page's path as the layout gives it; `shared` counts pages whose path
// another page has too.
struct LatestFigure {
    // `right` counts the pages whose file matches. Where pages share a path, each of them is
    // counted in `shared`: two pages on one path add 2.
    size_t pages = 0, right = 0, shared = 0;
};

LatestFigure latest_texts(const std::string &repo, const Truth &truth, Layout layout) {
    std::map<uint32_t, std::string> sha_of_rev;
    for (const TruthRevision &r : truth.revisions) {
        sha_of_rev[r.rev_id] = r.text_sha1;
    }
    std::vector<LayoutPage> pages;
    for (const auto &[id, page] : truth.pages) {
        // The entry holds a pointer into the title stored in `truth`. The loop variable must stay
        // a reference, since the title of a copy would be gone before the layout is assigned.
        pages.push_back(LayoutPage{id, page.first, page.second.c_str()});
    }
    PageLayout paths;
    char errbuf[256];
    EXPECT_EQ(mw_layout_assign(layout, pages.data(), pages.size(), nullptr, nullptr, &paths, errbuf,
                               sizeof errbuf),
              0);
    // Number of pages on each path, needed in full before the first page is judged.
    std::map<std::string, int> users;
    for (const auto &[id, path] : paths.paths) {
        users[path]++;
    }
    LatestFigure f;
    for (const auto &[id, latest] : truth.latest) {
        f.pages++;
        const std::string &path = paths.paths.at(id);
        f.shared += users[path] > 1;
        int status = -1;
        const std::string text = git(repo, {"cat-file", "blob", "HEAD:" + path}, &status);
        // A path that is not in HEAD counts as a wrong text, not as an error. The hash of the
        // latest revision is looked up only once the file was found.
        f.right += status == 0 && qtest::sha1_hex(text) == sha_of_rev.at(latest);
    }
    return f;
}

TEST(LayoutOnRealDumps, EveryPageHasItsOwnFileWithItsLatestText) {
    const auto fixtures = sql_fixtures();
    // Without this a missing fixture directory would leave the loop with nothing to do and the
    // test would pass.
    ASSERT_GE(fixtures.size(), 20u);
    for (const auto &[dump, wiki] : fixtures) {
        SCOPED_TRACE(dump);
        const Truth truth = read_truth(wiki);
        TempDir dir;
        ASSERT_EQ(import(dump, dir / "ns", LAYOUT_NAMESPACES, true), 0);
        ASSERT_EQ(import(dump, dir / "flat", LAYOUT_FLAT, true), 0);
        const LatestFigure ns = latest_texts(dir / "ns", truth, LAYOUT_NAMESPACES);
        // The flat figures are only printed. Pages may share a file there, and such a file can
        // hold the text of just one of them.
        const LatestFigure flat = latest_texts(dir / "flat", truth, LAYOUT_FLAT);
        // Hidden texts are withheld in this import, so a new fixture that hides the text of a
        // page's latest revision would not fit this check.
        EXPECT_EQ(ns.right, ns.pages);
        EXPECT_EQ(ns.shared, 0u);
        // One file per page and nothing else in the tree.
        const std::string files = git(dir / "ns", {"ls-tree", "-r", "--name-only", "HEAD"});
        // ls-tree prints one line per file. Together with the checks above, an equal count means
        // that no stray file was committed.
        EXPECT_EQ(static_cast<size_t>(std::count(files.begin(), files.end(), '\n')), ns.pages);
        std::cout << wiki << " " << dump.substr(dump.rfind('/') + 1) << ": namespaces " << ns.right
                  << "/" << ns.pages << ", flat " << flat.right << "/" << flat.pages << " ("
                  << flat.shared << " pages share a file)\n";
        expect_clean_and_sound(dir / "ns");
        expect_clean_and_sound(dir / "flat");
    }
}

std::string head(const std::string &repo) {
    return git(repo, {"rev-parse", "HEAD"});
}

// The library refuses mw139r's "Signed-off-by: ..." summary today (git
// commit finds the message empty); a copy with that one summary changed
// lets both writers run on everything else.
std::string without_signoff(const TempDir &dir, const std::string &dump) {
    std::string sql = qtest::read_file(dump);
    const std::string signoff = "Signed-off-by: Someone <someone@example.org>";
    // The search goes on from the replacement itself, which no longer matches, so the loop ends.
    // Old and new wording have the same length, and the dump's other bytes keep their places.
    for (size_t at = sql.find(signoff); at != std::string::npos; at = sql.find(signoff, at)) {
        sql.replace(at, signoff.size(), "Signed off by: Someone <someone@example.org>");
    }
    // The copy goes into the test's own directory; the fixture is not touched.
    const std::string path = dir / ("copy-" + dump.substr(dump.rfind('/') + 1));
    qtest::write_file(path, sql);
    return path;
}

TEST(LayoutOnRealDumps, FlatGivesTheLibrarysCommits) {
    for (const auto &[dump, wiki] : sql_fixtures()) {
        SCOPED_TRACE(dump);
        TempDir dir;
        const std::string input = wiki.starts_with("mw139r") ? without_signoff(dir, dump) : dump;
        qtest::fixed_git_environment();
        ASSERT_EQ(quarn_import_file(input.c_str(), (dir / "library").c_str(), nullptr), 0)
            << quarn_last_error();
        // Hidden parts are written here because the library writes them too. With withholding on,
        // the heads would differ for mw139r.
        ASSERT_EQ(import(input, dir / "flat", LAYOUT_FLAT, false), 0);
        // One comparison covers the whole history, as each commit's hash includes its tree and its
        // parent.
        EXPECT_EQ(head(dir / "flat"), head(dir / "library"));
        expect_clean_and_sound(dir / "flat");
    }
    qtest::fixed_git_environment();
}

// Commit i of the history (oldest first) is the i-th revision in commit order.
std::vector<std::string> commits(const std::string &repo) {
    std::vector<std::string> out;
    const std::string list = git(repo, {"rev-list", "--reverse", "HEAD"});
    // Each line is a 40-digit id and a newline. The loop depends on the newline after the last id:
    // find() plus one then equals the size of the list and ends it.
    for (size_t at = 0; at < list.size(); at = list.find('\n', at) + 1) {
        out.push_back(list.substr(at, 40));
    }
    return out;
}

std::string field(const std::string &repo, const std::string &commit, const char *format) {
    // git ends the output with a newline that is kept, so expected values need one too.
    return git(repo, {"show", "-s", std::string("--format=") + format, commit});
}

std::string page_blob(const std::string &repo, const std::string &commit, const std::string &path) {
    int status = -1;
    // The id keeps git's final newline and can be compared only with other ids as git prints them.
    // A path the commit does not have gives "".
    const std::string id = git(repo, {"rev-parse", commit + ":" + path}, &status);
    return status == 0 ? id : "";
}

// sha1 of the contents of every blob in the object store, and every commit message.
void all_objects(const std::string &repo, std::set<std::string> *blob_text_sha1,
                 std::string *messages) {
    // This lists what is in the object store whether or not a commit reaches it, so a hidden text
    // that was written and then dropped would still be found.
    const std::string batch = git(repo, {"cat-file", "--batch-all-objects", "--batch"});
    size_t at = 0;
    while (at < batch.size()) {
        // Each object comes as a line with id, type and size, then its contents and a newline. The
        // contents may hold newlines themselves, so only the size tells where they end.
        const size_t eol = batch.find('\n', at);
        const std::string header = batch.substr(at, eol - at);
        const size_t sp1 = header.find(' '), sp2 = header.rfind(' ');
        const std::string type = header.substr(sp1 + 1, sp2 - sp1 - 1);
        const size_t size = std::stoul(header.substr(sp2 + 1));
        const std::string content = batch.substr(eol + 1, size);
        if (type == "blob") {
            blob_text_sha1->insert(qtest::sha1_hex(content));
        } else if (type == "commit") {
            *messages += content.substr(content.find("\n\n") + 2);
        }
        // Skips the header's newline, the contents and the newline that follows them.
        at = eol + 1 + size + 1;
    }
}

TEST(HiddenOnRealDump, NothingTheWikiHidReachesGitAndTheRestIsUnchanged) {
    const Truth truth = read_truth("mw139r");
    const std::string dump = qtest::source_path("tests/fixtures/real/mw139r-default.sql");
    TempDir dir;
    const std::string kept = dir / "kept", shown = dir / "shown";
    ImportSummary summary;
    ASSERT_EQ(import(dump, kept, LAYOUT_NAMESPACES, true, &summary), 0);
    ASSERT_EQ(import(dump, shown, LAYOUT_NAMESPACES, false), 0);
    expect_clean_and_sound(kept);
    EXPECT_EQ(summary.hidden.revisions, 6u);
    EXPECT_EQ(summary.hidden.texts, 3u);
    EXPECT_EQ(summary.hidden.summaries, 4u);
    EXPECT_EQ(summary.hidden.authors, 3u);
    // hidden.texts counts what the wiki marked, texts_withheld what the import really kept back.
    // Here they agree; the import that writes hidden parts has 3 and 0.
    EXPECT_EQ(summary.texts_withheld, 3u);

    // Bytes a visible revision shows too are no secret.
    std::set<std::string> visible_texts, visible_summaries, visible_authors;
    for (const TruthRevision &r : truth.revisions) {
        if (!(r.deleted & 1))
            visible_texts.insert(r.text_sha1);
        if (!(r.deleted & 2))
            visible_summaries.insert(r.summary);
        if (!(r.deleted & 4))
            visible_authors.insert(r.author);
    }
    std::set<std::string> blobs;
    std::string messages;
    all_objects(kept, &blobs, &messages);
    // Counts the comparisons really made. If the fixture changed so that the conditions below held
    // for no revision, the loop would otherwise pass without checking anything.
    int checked = 0;
    for (const TruthRevision &r : truth.revisions) {
        if ((r.deleted & 1) && visible_texts.count(r.text_sha1) == 0) {
            EXPECT_EQ(blobs.count(r.text_sha1), 0u) << "text of revision " << r.rev_id;
            checked++;
        }
        if ((r.deleted & 2) && visible_summaries.count(r.summary) == 0) {
            EXPECT_EQ(messages.find(r.summary), std::string::npos) << r.rev_id;
            checked++;
        }
    }
    EXPECT_EQ(checked, 7);  // 3 texts, 4 summaries, none of them shown elsewhere

    const std::vector<std::string> k = commits(kept), s = commits(shown);
    ASSERT_EQ(k.size(), s.size());
    // There may be more commits than revisions in the truth file; the loop below looks only at the
    // first ones, which pair up with the revisions.
    ASSERT_GE(k.size(), truth.revisions.size());
    std::map<uint32_t, std::string> last_blob;  // page -> its file after its last revision
    // Without -w this only computes the id. It keeps its newline, as the ids from page_blob do.
    const std::string empty_blob = git(kept, {"hash-object", "-t", "blob", "/dev/null"});
    for (size_t i = 0; i < truth.revisions.size(); i++) {
        const TruthRevision &r = truth.revisions[i];
        SCOPED_TRACE("revision " + std::to_string(r.rev_id));
        // The file's name is taken from the repository with everything written: where a text is
        // withheld, the commit in `kept` leaves the file as it was and has no difference to show.
        // --root lets the first commit be compared with an empty tree, and -z gives the name
        // unquoted, ended by a zero byte.
        const std::string path =
            git(shown, {"diff-tree", "-z", "--no-commit-id", "--name-only", "-r", "--root", s[i]});
        const std::string file = path.substr(0, path.find('\0'));
        const std::string blob = page_blob(kept, k[i], file);
        ASSERT_FALSE(blob.empty()) << file;
        // A withheld text leaves the page's file as the revision before had it. If there was none,
        // the file is empty.
        if (r.deleted & 1) {
            const auto prev = last_blob.find(r.page_id);
            EXPECT_EQ(blob, prev != last_blob.end() ? prev->second : empty_blob);
        } else {
            EXPECT_EQ(blob, page_blob(shown, s[i], file));
        }
        // The blob found in `kept` is stored even for a withheld text, so several hidden revisions
        // in a row are all held against the last text that was shown.
        last_blob[r.page_id] = blob;
        EXPECT_EQ(field(kept, k[i], "%an <%ae>"),
                  (r.deleted & 4)
                      ? std::string("MediaWiki User <MediaWikiUser@users.quarn.invalid>\n")
                      : field(shown, s[i], "%an <%ae>"));
        // "Gossip" can be written out because the fixture's hidden summaries all belong to that
        // page. One newline ends the message, the other comes from `git show`.
        EXPECT_EQ(field(kept, k[i], "%B"),
                  (r.deleted & 2) ? "Gossip (revision " + std::to_string(r.rev_id) + ")\n\n"
                                  : field(shown, s[i], "%B"));
        // The committer is named after the author, so it is withheld with it.
        EXPECT_EQ(field(kept, k[i], "%cn"), field(kept, k[i], "%an"));
        // Withholding an author changes names and the author's address only: both dates and the
        // committer's address are the same in the two repositories.
        EXPECT_EQ(field(kept, k[i], "%ad %ce %cd"), field(shown, s[i], "%ad %ce %cd"));
    }
}

TEST(HiddenOnRealDump, IncludedHiddenPartsGiveTheLibrarysCommits) {
    TempDir dir;
    const std::string dump =
        without_signoff(dir, qtest::source_path("tests/fixtures/real/mw139r-default.sql"));
    qtest::fixed_git_environment();
    ASSERT_EQ(quarn_import_file(dump.c_str(), (dir / "library").c_str(), nullptr), 0)
        << quarn_last_error();
    ImportSummary summary;
    ASSERT_EQ(import(dump, dir / "shown", LAYOUT_FLAT, false, &summary), 0);
    EXPECT_EQ(head(dir / "shown"), head(dir / "library"));
    EXPECT_EQ(summary.hidden.revisions, 6u);  // counted, not withheld
    EXPECT_EQ(summary.texts_withheld, 0u);
    expect_clean_and_sound(dir / "shown");
    qtest::fixed_git_environment();
}

}  // namespace

namespace {

// One revision of the small export below: its marks, and what its commit
// holds with hidden parts withheld and with them written.
struct MarkCase {
    const char *revision_xml;  // <contributor>, <comment> and <text> of the revision
    // What the commit holds with withholding on; the next line has the same three for an import
    // that writes hidden parts. They differ only where the export still carries the content.
    const char *kept_file, *kept_author, *kept_subject;
    const char *shown_file, *shown_author, *shown_subject;
};

// An XML export marks each hidden part with deleted="deleted" and leaves its
// content out, which no option can bring back; a text marked so that still
// holds bytes is hidden like a database dump's.
TEST(HiddenInXml, EachMarkedPartFollowsTheDatabaseDumpsRule) {
    const char *const alice = "<contributor><username>Alice</username></contributor>";
    // The cases are successive revisions of one page, so their order counts. Case 2 has no text
    // and keeps "one" from case 1. Case 5 is marked but has bytes: withheld, the file stays
    // "four"; written, it becomes "secret five".
    const MarkCase cases[] = {
        {"<contributor><username>Alice</username></contributor><comment>c1</comment>"
         "<text bytes=\"3\">one</text>",
         "one", "Alice", "c1", "one", "Alice", "c1"},
        {"<contributor><username>Bob</username></contributor><comment>c2</comment>"
         "<text bytes=\"6\" sha1=\"x\" deleted=\"deleted\" />",
         "one", "Bob", "c2", "one", "Bob", "c2"},
        {"<contributor deleted=\"deleted\" /><comment>c3</comment><text bytes=\"5\">three</text>",
         "three", MW_DEFAULT_AUTHOR, "c3", "three", MW_DEFAULT_AUTHOR, "c3"},
        {"<contributor><username>Carol</username></contributor><comment deleted=\"deleted\" />"
         "<text bytes=\"4\">four</text>",
         "four", "Carol", "P (revision 4)", "four", "Carol", "P (revision 4)"},
        {"<contributor><username>Dan</username></contributor><comment>c5</comment>"
         "<text bytes=\"11\" deleted=\"deleted\">secret five</text>",
         "four", "Dan", "c5", "secret five", "Dan", "c5"},
    };
    std::string xml = "<mediawiki version=\"0.11\"><page><title>P</title><ns>0</ns><id>1</id>";
    int rev = 0;
    for (const MarkCase &c : cases) {
        // The number serves as the revision id and as the day in January, which keeps the commits
        // in the order of the cases. The day is written with a fixed leading zero, so this works
        // up to nine revisions.
        rev++;
        xml += "<revision><id>" + std::to_string(rev) + "</id><timestamp>2020-01-0" +
               std::to_string(rev) + "T00:00:00Z</timestamp>" + c.revision_xml + "</revision>";
    }
    // A page whose first revision's text is left out starts as an empty file.
    xml += std::string("</page><page><title>Q</title><ns>0</ns><id>2</id><revision><id>6</id>"
                       "<timestamp>2020-01-06T00:00:00Z</timestamp>") +
           alice + "<comment>q</comment><text bytes=\"2\" deleted=\"deleted\" /></revision>" +
           "</page></mediawiki>\n";
    TempDir dir;
    const std::string dump = dir / "marks.xml";
    qtest::write_file(dump, xml);
    for (const bool withhold : {true, false}) {
        SCOPED_TRACE(withhold ? "withheld" : "written");
        const std::string repo = dir / (withhold ? "kept" : "shown");
        ImportSummary summary;
        ASSERT_EQ(import(dump, repo, LAYOUT_FLAT, withhold, &summary), 0);
        // Revisions 2 to 6 each carry a mark, and the count is the same in both modes. Only 2 and
        // 6 count as texts left out, because revision 5 still has its bytes.
        EXPECT_EQ(summary.hidden.revisions, 5u);
        EXPECT_EQ(summary.left_out.texts, 2u);
        EXPECT_EQ(summary.left_out.summaries, 1u);
        EXPECT_EQ(summary.left_out.authors, 1u);
        const std::vector<std::string> list = commits(repo);
        ASSERT_EQ(list.size(), 6u);
        // Five commits belong to page P. The sixth is page Q's, whose later time stamp puts it
        // last.
        for (size_t i = 0; i < 5; i++) {
            SCOPED_TRACE("revision " + std::to_string(i + 1));
            const MarkCase &c = cases[i];
            EXPECT_EQ(git(repo, {"show", list[i] + ":P.wiki"}),
                      withhold ? c.kept_file : c.shown_file);
            EXPECT_EQ(field(repo, list[i], "%an"),
                      std::string(withhold ? c.kept_author : c.shown_author) + "\n");
            EXPECT_EQ(field(repo, list[i], "%s"),
                      std::string(withhold ? c.kept_subject : c.shown_subject) + "\n");
        }
        EXPECT_EQ(git(repo, {"show", list[5] + ":Q.wiki"}), "");
        expect_clean_and_sound(repo);
    }
}

}  // namespace
