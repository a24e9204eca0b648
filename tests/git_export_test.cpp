// The git history export: file names, dates and addresses, then whole imports
// into real repositories checked with git, and a fake git for the argument
// lists and for failures.
#include "mw_git.h"
#include "mw_git_rules.h"
#include "quarn.h"
#include "support/helpers.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <tuple>

using qtest::TempDir;

namespace {

// --- Names, dates, addresses ---

TEST(FileNames, TitlesBecomeNamesInsideTheWorkTree) {
    // 300 bytes is more than a name may hold: the last table row expects 248 of them plus the 5 of
    // ".wiki", 253 in all, or 254 with the ending NUL in the 256-byte buffer.
    const std::string t300(300, 'a');
    // Pairs of title and expected file name. The slash survives as a directory separator, while
    // spaces and characters like ':' or '*' turn into '_'. Directory parts get extra care: "." and
    // ".." become underscores, and ".git" in any case, also with dots after it, becomes "_git".
    // The last part needs none of that, since the added ".wiki" already makes ".." into "...wiki".
    // An existing ".wiki" is kept as the suffix in lower case alone, so "NOTES.WIKI" gains a
    // second one.
    const std::pair<std::string, std::string> cases[] = {
        {"Main_Page", "Main_Page.wiki"},
        {"Foo Bar: Baz?", "Foo_Bar__Baz_.wiki"},
        {"a\"b*c<d>e\\f|g", "a_b_c_d_e_f_g.wiki"},
        {"Help/Intro", "Help/Intro.wiki"},
        {"Notes.wiki", "Notes.wiki"},
        {"NOTES.WIKI", "NOTES.WIKI.wiki"},
        {"Notes.Wiki", "Notes.Wiki.wiki"},
        {"", ".wiki"},
        {".", "..wiki"},
        {"..", "...wiki"},
        {"...", "....wiki"},
        {"../x", "__/x.wiki"},
        {"a/./b", "a/_/b.wiki"},
        {"a/../../b", "a/__/__/b.wiki"},
        {".../x", ".../x.wiki"},
        {"/abs", "/abs.wiki"},
        {"a//b", "a//b.wiki"},
        {".git/config", "_git/config.wiki"},
        {".GIT/hooks/x", "_git/hooks/x.wiki"},
        {"a/.Git/b", "a/_git/b.wiki"},
        {".git", ".git.wiki"},
        {".gitx/y", ".gitx/y.wiki"},
        {".git./x", "_git./x.wiki"},
        {".Git../y", "_git../y.wiki"},
        {"Foo/Git~1/Bar", "Foo/Git_1/Bar.wiki"},
        {"GIT~1./z", "GIT_1./z.wiki"},
        {"git~12/z", "git~12/z.wiki"},
        {"-rf", "-rf.wiki"},
        {"caf\xc3\xa9\t[x]", "caf\xc3\xa9\t[x].wiki"},
        {t300, t300.substr(0, 248) + ".wiki"},
    };
    for (const auto &[title, name] : cases) {
        char out[256];
        sanitize_title_to_filename(title.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), name) << title;
    }
}

// A size of 7 must leave the buffer as it was, and 8 leaves room for the bare suffix, with the
// title dropped. Both this and the 300-byte title above agree with a stem of at most size minus 8
// bytes: 256 gives 248, and 8 gives 0. A null title yields the suffix too.
TEST(FileNames, SmallBuffers) {
    char out[8] = "keep";
    sanitize_title_to_filename("Title", out, 7);
    EXPECT_STREQ(out, "keep");
    sanitize_title_to_filename("Title", out, 8);
    EXPECT_STREQ(out, ".wiki");
    sanitize_title_to_filename(nullptr, out, 8);
    EXPECT_STREQ(out, ".wiki");
}

// The first 14 digits are cut into year, month, day, hour, minute and second, so a fifteenth digit
// is ignored. A null, a short string, separators among the digits or month 13 give the fixed date
// 2020-01-01T00:00:00 instead of an error. The leap day 2024-02-29 must pass unchanged.
TEST(Dates, TimeStampsAreSplitByPosition) {
    const std::pair<const char *, std::string> cases[] = {
        {"20080115123456", "2008-01-15T12:34:56"}, {"200801151234567", "2008-01-15T12:34:56"},
        {"2008011512345", "2020-01-01T00:00:00"},  {"", "2020-01-01T00:00:00"},
        {nullptr, "2020-01-01T00:00:00"},          {"2008-01-15 12:34:56", "2020-01-01T00:00:00"},
        {"20201301000000", "2020-01-01T00:00:00"}, {"20240229235959", "2024-02-29T23:59:59"},
    };
    for (const auto &[ts, date] : cases) {
        char out[32];
        format_git_date(ts, out, sizeof out);
        EXPECT_EQ(std::string(out), date) << (ts ? ts : "(null)");
    }
}

// Letters, digits, '.', '-' and '_' stay in these cases, while spaces, punctuation and non-ASCII
// bytes are dropped. When nothing is left the local part is "user", so the address never starts
// with '@'. A name of 200 letters is cut to 127.
TEST(Addresses, UserNamesBecomeLocalParts) {
    const std::string long_name(200, 'n');
    const std::pair<std::string, std::string> cases[] = {
        {"MediaWiki User", "MediaWikiUser"},
        {"192.168.0.7", "192.168.0.7"},
        {"Jean-Luc O'Neil", "Jean-LucONeil"},
        {"\xc3\x9c\xc3\xa9", "user"},
        {"!!!", "user"},
        {"a_b", "a_b"},
        {long_name + "!", long_name.substr(0, 127)},
    };
    for (const auto &[user, local] : cases) {
        char out[256];
        format_author_email(user.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), local + "@" + MW_GIT_MAIL_DOMAIN) << user;
    }
}

// --- Whole imports with real git ---

std::vector<std::tuple<uint32_t, uint32_t, std::string>> g_progress;

// The callback takes no context argument, so it stores its calls in a global. The title is copied
// into a std::string, so the record does not depend on how long the importer keeps its pointer.
void record_progress(uint32_t pages, uint32_t revisions, const char *title) {
    g_progress.emplace_back(pages, revisions, title);
}

// Revisions with their columns named, so each value lands where it says.
std::string revisions(const std::string &tuples) {
    // Takes one or more parenthesised rows joined by commas, with values in the order of the
    // column list. It ends the statement itself, so callers can append the result straight after
    // another statement.
    return "INSERT INTO revision (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
           "rev_timestamp) VALUES " +
           tuples + ";\n";
}

// Clears the recorded progress first, so after the call g_progress describes this import alone.
// The dump goes to dir/dump.sql, and a second call with the same directory overwrites it. Returns
// the importer's own result, which these tests expect to be 0 on success and -1 on failure.
int import_sql(const TempDir &dir, const std::string &sql, const std::string &root,
               ProgressCallback cb = record_progress) {
    g_progress.clear();
    const std::string path = dir / "dump.sql";
    qtest::write_file(path, sql);
    return quarn_import_file(path.c_str(), root.c_str(), cb);
}

// Splits at newlines and keeps empty lines, but drops whatever follows the last newline. "a\nb\n"
// gives two items and "a\nb" gives one, so the input must end with a newline for its last line to
// count.
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t pos; (pos = s.find('\n', start)) != std::string::npos; start = pos + 1) {
        out.push_back(s.substr(start, pos - start));
    }
    return out;
}

// Status starts at 1, so the check also fails if the helper never sets it.
void expect_fsck_clean(const std::string &root) {
    int status = 1;
    qtest::git(root, {"fsck", "--strict"}, &status);
    EXPECT_EQ(status, 0) << root;
}

// The raw string leaves \0 and \n as SQL escapes for the importer to decode. The rows are
// deliberately awkward: revisions out of time order, 3 and 7 at the same second, 8 without a time
// stamp, 6 on a page 99 that has no row, text 30 used twice, pages 1 and 2 with the same title in
// different namespaces, and page 3 with no revision at all.
const char kHistory[] = R"(
INSERT INTO page VALUES (1,0,'Main Page'),(2,1,'Main Page'),(3,0,'Lonely'),(4,0,'Help/Intro');
INSERT INTO revision (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,rev_timestamp) VALUES
  (7,1,70,'third','Carol','20100101000000'),
  (3,1,30,'second','Bob','20100101000000'),
  (9,1,90,'first','Alice','20090101000000'),
  (5,2,50,'','Dave','20110101000000'),
  (6,99,60,'','Eve','20110101000001'),
  (8,4,80,'sub','Alice',''),
  (10,1,30,'same text','Bob','20120101000000');
INSERT INTO text VALUES (70,'v3'),(30,'v2\0with NUL\n'),(90,'v1'),(50,'talk'),(60,'lost'),(80,'intro');
)";

// The expected order is 8, 9, 3, 7, 5, 6, 10, then the page without revisions. Revision 8 comes
// first because its empty time stamp sorts before the others, although its commit shows the 2020
// fallback date. Revisions 3 and 7 share a time stamp, so the lower id goes first.
TEST(Export, CommitsRevisionsInTimeOrderWithTheirIdentities) {
    TempDir dir;
    const std::string root = dir / "wiki";
    ASSERT_EQ(import_sql(dir, kHistory, root), 0) << quarn_last_error();
    EXPECT_STREQ(quarn_last_error(), "");
    // The fields are author name, address and date, then the same for the committer. The committer
    // takes the name and date of the revision's user but keeps the importer's fixed address.
    const auto log =
        lines(qtest::git(root, {"log", "--reverse", "--format=%an|%ae|%aI|%cn|%ce|%cI|%s"}));
    const std::string d = std::string("@") + MW_GIT_MAIL_DOMAIN;
    const std::vector<std::string> expected = {
        "Alice|Alice" + d +
            "|2020-01-01T00:00:00+00:00|Alice|importer@quarn.invalid|2020-01-01T00:00:00+00:00|sub",
        "Alice|Alice" + d +
            "|2009-01-01T00:00:00+00:00|Alice|importer@quarn.invalid|2009-01-01T00:00:00+00:00|"
            "first",
        "Bob|Bob" + d +
            "|2010-01-01T00:00:00+00:00|Bob|importer@quarn.invalid|2010-01-01T00:00:00+00:00|"
            "second",
        "Carol|Carol" + d +
            "|2010-01-01T00:00:00+00:00|Carol|importer@quarn.invalid|2010-01-01T00:00:00+00:00|"
            "third",
        "Dave|Dave" + d +
            "|2011-01-01T00:00:00+00:00|Dave|importer@quarn.invalid|2011-01-01T00:00:00+00:00|Main "
            "Page (revision 5)",
        "Eve|Eve" + d +
            "|2011-01-01T00:00:01+00:00|Eve|importer@quarn.invalid|2011-01-01T00:00:01+00:00|"
            "Unknown_Page (revision 6)",
        "Bob|Bob" + d +
            "|2012-01-01T00:00:00+00:00|Bob|importer@quarn.invalid|2012-01-01T00:00:00+00:00|same "
            "text",
        // The page without revisions carries the identity the last revision left.
        "Bob|Bob" + d +
            "|2012-01-01T00:00:00+00:00|Bob|importer@quarn.invalid|2012-01-01T00:00:00+00:00|"
            "Initialize Lonely",
    };
    EXPECT_EQ(log, expected);
    // Eight commits were made, so HEAD~5 is the third, revision 3. The explicit length of 12 is
    // needed because a plain literal would stop at the NUL: 2 bytes, the NUL, 8 bytes and the
    // newline.
    EXPECT_EQ(qtest::git(root, {"show", "HEAD~5:Main_Page.wiki"}),
              std::string("v2\0with NUL\n", 12));
    EXPECT_EQ(qtest::git(root, {"show", "HEAD~3:Main_Page.wiki"}),
              "talk");  // talk page shares the file
    EXPECT_EQ(qtest::git(root, {"show", "HEAD~2:Unknown_Page.wiki"}), "lost");
    EXPECT_EQ(qtest::git(root, {"show", "HEAD:Help/Intro.wiki"}), "intro");
    EXPECT_EQ(qtest::git(root, {"show", "HEAD:Lonely.wiki"}), "");
    EXPECT_EQ(qtest::git(root, {"show", "--format=%B", "-s", "HEAD~3"}),
              "Main Page (revision 5)\n\n");
    EXPECT_EQ(qtest::git(root, {"show", "--format=%B", "-s", "HEAD"}), "Initialize Lonely\n\n");
    expect_fsck_clean(root);

    // Each entry holds pages seen so far, revisions committed so far and the title. Revision 10
    // returns to page 1, so the page count stays at 4 while revisions reach 7. Page 2 counts apart
    // from page 1 despite the equal title, and the missing page 99 counts as well. Lonely adds a
    // page but no revision.
    const std::vector<std::tuple<uint32_t, uint32_t, std::string>> progress = {
        {1, 1, "Help/Intro"}, {2, 2, "Main Page"},    {2, 3, "Main Page"}, {2, 4, "Main Page"},
        {3, 5, "Main Page"},  {4, 6, "Unknown_Page"}, {4, 7, "Main Page"}, {5, 7, "Lonely"},
    };
    EXPECT_EQ(g_progress, progress);
    // The identity is handed to git through variables of this process, and they are still set
    // after the import returns. That is why the commit for Lonely above carries Bob's name and
    // date.
    EXPECT_STREQ(getenv("GIT_AUTHOR_NAME"), "Bob");
    EXPECT_STREQ(getenv("GIT_AUTHOR_EMAIL"), ("Bob" + d).c_str());
    EXPECT_STREQ(getenv("GIT_AUTHOR_DATE"), "2012-01-01T00:00:00");
    EXPECT_STREQ(getenv("GIT_COMMITTER_NAME"), "Bob");
    EXPECT_STREQ(getenv("GIT_COMMITTER_DATE"), "2012-01-01T00:00:00");
    // With -mindepth 1 find leaves out the directory itself, so empty output means no message file
    // was left behind.
    EXPECT_EQ(qtest::run({"find", root + "/.quarn_tmp", "-mindepth", "1"}), "");
}

TEST(Export, DatesAreUtcWhateverTheHostTimeZone) {
    TempDir dir;
    const std::string root = dir / "wiki";
    const char *old = getenv("TZ");
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    const std::string saved = old ? old : "";
    setenv("TZ", "America/New_York", 1);
    const int rc = import_sql(dir, revisions("(1,1,1,'c','u','20080115123456')"), root);
    // Restored before the first ASSERT, which would leave the test early and carry the zone into
    // later tests. An unset TZ is unset again, because an empty value means UTC and not the host's
    // default.
    old ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
    ASSERT_EQ(rc, 0) << quarn_last_error();
    // 1200400496 is 2008-01-15 12:34:56 in UTC. Read as New York winter time, five hours behind,
    // it would be 18000 seconds later.
    EXPECT_EQ(qtest::git(root, {"log", "--format=%at %ct"}), "1200400496 1200400496\n");
}

TEST(Export, PagesWithoutRevisionsGetOneCommitEach) {
    TempDir dir;
    const std::string root = dir / "wiki";
    // A row given twice is one page.
    ASSERT_EQ(
        import_sql(dir, "INSERT INTO page VALUES (1,0,'A'),(2,0,'B'),(2,0,'B'),(3,0,'C');", root),
        0);
    const std::vector<std::tuple<uint32_t, uint32_t, std::string>> progress = {
        {1, 0, "A"}, {2, 0, "B"}, {3, 0, "C"}};
    // The repeated row for B neither raises the page count nor adds a commit, and the revision
    // count stays 0 throughout.
    EXPECT_EQ(g_progress, progress);
    EXPECT_EQ(qtest::git(root, {"log", "--reverse", "--format=%s"}),
              "Initialize A\nInitialize B\nInitialize C\n");
    expect_fsck_clean(root);
}

TEST(Export, EmptyDumpGivesAConfiguredRepositoryWithoutCommits) {
    TempDir dir;
    const std::string root = dir / "wiki";
    ASSERT_EQ(import_sql(dir, "", root), 0);
    EXPECT_TRUE(g_progress.empty());
    EXPECT_EQ(qtest::git(root, {"config", "user.name"}), "MediaWiki Importer\n");
    EXPECT_EQ(qtest::git(root, {"config", "user.email"}), "importer@quarn.invalid\n");
    // Starts at 0 so that the check below passes only if git really reports a failure. HEAD cannot
    // be resolved in a repository without commits.
    int status = 0;
    qtest::git(root, {"rev-parse", "-q", "--verify", "HEAD"}, &status);
    EXPECT_NE(status, 0);
}

TEST(Export, TitlesThatLookLikePathsOrPatternsStayInsideTheWorkTree) {
    TempDir dir;
    const std::string root = dir / "wiki";
    std::string sql = "INSERT INTO page VALUES (1,0,'../x'),(2,0,'a/../../b'),(3,0,'/abs'),"
                      "(4,0,'.git/config'),(5,0,'.GIT/hooks/x'),(6,0,'*'),(7,0,'[ab]'),"
                      "(8,0,'Help/Intro'),(9,0,'$(touch pwned)'),(10,0,'-n');\n"
                      "INSERT INTO revision (rev_id,rev_page,rev_text_id,rev_timestamp) VALUES ";
    // Page, revision and text share the number i, so each file's content tells which title it came
    // from. The last digit of the time stamp is i % 10, which keeps it at 14 digits; revision 10
    // therefore gets second 00 and sorts first.
    for (int i = 1; i <= 10; i++) {
        sql += std::string(i > 1 ? "," : "") + "(" + std::to_string(i) + "," + std::to_string(i) +
               "," + std::to_string(i) + ",'2010010100000" + std::to_string(i % 10) + "')";
    }
    sql += ";\nINSERT INTO text VALUES (1,'1'),(2,'2'),(3,'3'),(4,'4'),(5,'5'),(6,'6'),(7,'7'),"
           "(8,'8'),(9,'9'),(10,'10');";
    // An untracked file that "[ab].wiki" would match as a pattern.
    qtest::run({"mkdir", "-p", root});
    qtest::write_file(root + "/a.wiki", "not ours");
    ASSERT_EQ(import_sql(dir, sql, root), 0) << quarn_last_error();
    // git lists the paths in byte order. The absence of a.wiki shows that "[ab].wiki" was added as
    // a literal name, and "abs.wiki" shows that the leading slash of "/abs" was taken relative to
    // the root.
    EXPECT_EQ(qtest::git(root, {"ls-files"}),
              "$(touch_pwned).wiki\n-n.wiki\nHelp/Intro.wiki\n[ab].wiki\n_.wiki\n__/x.wiki\n"
              "_git/config.wiki\n_git/hooks/x.wiki\na/__/__/b.wiki\nabs.wiki\n");
    EXPECT_EQ(qtest::git(root, {"show", "HEAD:abs.wiki"}), "3");
    // These are the places the titles would reach if used as given: "../x" and "a/../../b" both
    // lead to the parent of the root, and the two git titles into the repository's own directory.
    // The "pwned" checks would catch a title that a shell had expanded.
    EXPECT_FALSE(qtest::exists(dir / "x.wiki"));
    EXPECT_FALSE(qtest::exists(dir / "b.wiki"));
    EXPECT_FALSE(qtest::exists(root + "/.git/hooks/x.wiki"));
    EXPECT_FALSE(qtest::exists(root + "/.git/config.wiki"));
    EXPECT_FALSE(qtest::exists(dir / "pwned"));
    EXPECT_FALSE(qtest::exists(root + "/pwned"));
    expect_fsck_clean(root);
}

TEST(Export, RelativeRootAndAnExistingHistory) {
    TempDir dir;
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Both imports use the same relative root, so the second one meets an existing repository and
    // has to add its commit on top of the first.
    const int first = import_sql(dir, revisions("(1,1,1,'one','u','20080115123456')"), "rel/wiki");
    const int second = import_sql(dir, revisions("(2,1,1,'two','u','20090115123456')"), "rel/wiki");
    // The working directory goes back before the results are checked, since a failed ASSERT would
    // otherwise leave later tests inside a temporary directory.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 0);
    EXPECT_EQ(qtest::git(dir / "rel/wiki", {"log", "--format=%s"}), "two\none\n");
    expect_fsck_clean(dir / "rel/wiki");
}

TEST(Export, SummariesAndNamesGitWouldRefuseStillCommit) {
    TempDir dir;
    const std::string root = dir / "wiki";
    // The first summary is white space once its SQL escapes are decoded, so the commit gets the
    // title and revision number instead. Git strips dots and angle brackets from the ends of a
    // name and refuses one with nothing left, so "..." and "<>" both become the default name.
    ASSERT_EQ(import_sql(dir,
                         "INSERT INTO page VALUES (1,0,'P');" +
                             revisions("(1,1,1,' \\t\\n ','...','20080115123456'),"
                                       "(2,1,1,'x','<>','20080115123457')"),
                         root),
              0)
        << quarn_last_error();
    EXPECT_EQ(qtest::git(root, {"log", "--reverse", "--format=%an|%s"}),
              "MediaWiki User|P (revision 1)\nMediaWiki User|x\n");
}

TEST(Export, RepositoryVariablesOfTheHostDoNotRedirectTheCommits) {
    TempDir dir;
    const std::string other = dir / "other";
    qtest::run({"git", "init", "-q", other});
    const std::string before = qtest::run({"find", other, "-newer", other + "/.git/HEAD"});
    // Git obeys these two variables ahead of the directory given with -C, so an importer that
    // passed them on would commit into the other repository.
    setenv("GIT_DIR", (other + "/.git").c_str(), 1);
    setenv("GIT_WORK_TREE", other.c_str(), 1);
    const std::string root = dir / "wiki";
    const int rc = import_sql(dir, revisions("(1,1,1,'c','u','20080115123456')"), root);
    // Cleared before the checks, because the git calls below would inherit them and look at the
    // wrong repository.
    unsetenv("GIT_DIR");
    unsetenv("GIT_WORK_TREE");
    ASSERT_EQ(rc, 0) << quarn_last_error();
    EXPECT_EQ(qtest::git(root, {"log", "--format=%s"}), "c\n");
    int status = 0;
    qtest::git(other, {"rev-parse", "-q", "--verify", "HEAD"}, &status);
    EXPECT_NE(status, 0);  // still no commit in the other repository
    EXPECT_FALSE(qtest::exists(other + "/Unknown_Page.wiki"));
}

TEST(Export, FileSystemFailuresStopTheImportWithAMessage) {
    TempDir dir;
    const std::string root = dir / "wiki";
    const std::string sql =
        "INSERT INTO page VALUES (1,0,'P');" + revisions("(1,1,1,'c','u','20080115123456')");
    // A directory where the file must go makes opening it for writing fail even for root, which a
    // permission bit would not do.
    qtest::run({"mkdir", "-p", root + "/P.wiki"});
    EXPECT_EQ(import_sql(dir, sql, root), -1);
    EXPECT_NE(std::string(quarn_last_error())
                  .find("Failed to open " + root +
                        "/P.wiki for writing (revision 1 of \"P\"): Is a directory"),
              std::string::npos)
        << quarn_last_error();

    TempDir dir2;
    const std::string root2 = dir2 / "wiki";
    // The same trick on the message file: the page itself can be written, and the failure comes
    // when the commit message is prepared.
    qtest::run({"mkdir", "-p", root2 + "/.quarn_tmp/commit_msg.txt"});
    EXPECT_EQ(import_sql(dir2, sql, root2), -1);
    EXPECT_NE(std::string(quarn_last_error()).find("commit_msg.txt for writing (revision 1"),
              std::string::npos)
        << quarn_last_error();

    TempDir dir3;
    const std::string root3 = dir3 / "wiki";
    qtest::run({"mkdir", "-p", root3});
    // A plain file named Help blocks the directory that "Help/Intro" needs. The page has no
    // revisions, so this covers the path that creates empty pages.
    qtest::write_file(root3 + "/Help", "a file where a directory must go");
    EXPECT_EQ(import_sql(dir3, "INSERT INTO page VALUES (1,0,'Help/Intro');", root3), -1);
    EXPECT_NE(std::string(quarn_last_error()).find("Failed to create directory " + root3 + "/Help"),
              std::string::npos)
        << quarn_last_error();

    TempDir dir4;
    const std::string deep = dir4 / std::string(1000, 'd');
    EXPECT_EQ(
        import_sql(dir4, "INSERT INTO page VALUES (1,0,'" + std::string(200, 't') + "');", deep),
        -1);
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix.
    EXPECT_EQ(std::string(quarn_last_error()).rfind("Path too long: ", 0), 0u)
        << quarn_last_error();
}

// --- A fake git first on PATH, for argument lists and failures ---

class FakeGit : public ::testing::Test {
  protected:
    // Puts a shell script named git ahead of the real one. It appends a "--" line and then one
    // line per argument to the log, and exits with 3 if the arguments, joined by spaces, contain
    // FAKE_GIT_FAIL. An empty FAKE_GIT_FAIL would match any call, so the script also tests that it
    // is not empty.
    void SetUp() override {
        log_ = dir_ / "git.log";
        qtest::run({"mkdir", "-p", dir_ / "bin"});
        qtest::write_file(
            dir_ / "bin/git",
            "#!/bin/sh\nprintf '%s\\n' '--' \"$@\" >> \"$FAKE_GIT_LOG\"\n"
            "case \"$*\" in *\"$FAKE_GIT_FAIL\"*) [ -n \"$FAKE_GIT_FAIL\" ] && exit 3;; esac\n"
            "exit 0\n");
        qtest::run({"chmod", "+x", dir_ / "bin/git"});
        old_path_ = getenv("PATH");
        setenv("PATH", (dir_ / "bin:" + old_path_).c_str(), 1);
        setenv("FAKE_GIT_LOG", log_.c_str(), 1);
    }
    // Runs even after a failed ASSERT in the test body, so the fake git, or a PATH without git,
    // does not reach later tests.
    void TearDown() override {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("FAKE_GIT_LOG");
        unsetenv("FAKE_GIT_FAIL");
    }
    TempDir dir_;
    std::string log_;
    std::string old_path_;
};

TEST_F(FakeGit, InvocationsHaveExactlyTheseArgumentLists) {
    const std::string root = dir_ / "wiki";
    // The title holds a semicolon, a command substitution and backquotes, which must arrive in one
    // argument with just the space replaced.
    ASSERT_EQ(import_sql(dir_,
                         "INSERT INTO page VALUES (1,0,'A b;$(x)`y`'),(2,0,'Empty');" +
                             revisions("(1,1,1,'c','u','20080115123456')"),
                         root),
              0)
        << quarn_last_error();
    const std::string msg = root + "/.quarn_tmp/commit_msg.txt";
    // A "--" line opens each call, except that the one right after "add" is a real argument that
    // ends the options. Commits for revisions read their message from a file with -F, while an
    // empty page passes it with -m. The whole log is compared, so one extra git call fails the
    // test.
    const std::vector<std::string> expected = {
        "--",
        "-C",
        root,
        "init",
        "--",
        "-C",
        root,
        "config",
        "user.name",
        "MediaWiki Importer",
        "--",
        "-C",
        root,
        "config",
        "user.email",
        "importer@quarn.invalid",
        "--",
        "-C",
        root,
        "add",
        "--",
        "A_b;$(x)`y`.wiki",
        "--",
        "-C",
        root,
        "commit",
        "--allow-empty",
        "-F",
        msg,
        "--",
        "-C",
        root,
        "add",
        "--",
        "Empty.wiki",
        "--",
        "-C",
        root,
        "commit",
        "--allow-empty",
        "-m",
        "Initialize Empty",
    };
    EXPECT_EQ(lines(qtest::read_file(log_)), expected);
}

TEST_F(FakeGit, OnlyASummaryGitTakesAsEmptyAddsAllowEmptyMessage) {
    const std::string root = dir_ / "wiki";
    // Git treats a message made up of nothing but sign-off lines as empty and refuses it without
    // the extra option. The second summary has a line of its own before the sign-off, so it needs
    // no option.
    ASSERT_EQ(
        import_sql(dir_,
                   "INSERT INTO page VALUES (1,0,'P');" +
                       revisions("(1,1,1,'Signed-off-by: A <a@b>','u','20080115123456'),"
                                 "(2,1,1,'Fix\\nSigned-off-by: A <a@b>','u','20080115123457'),"
                                 "(3,1,1,'  ','u','20080115123458')"),
                   root),
        0)
        << quarn_last_error();
    const std::string msg = root + "/.quarn_tmp/commit_msg.txt";
    std::vector<std::vector<std::string>> commits;
    const auto log = lines(qtest::read_file(log_));
    // A call is logged as "--", "-C", root and then the subcommand, so the subcommand stands three
    // lines after the marker. The bound i + 3 keeps that look-ahead inside the log.
    for (size_t i = 0; i + 3 < log.size(); i++) {
        if (log[i] == "--" && log[i + 3] == "commit") {
            std::vector<std::string> args;
            // Copies up to the next marker, which works because these commit calls have no "--"
            // among their arguments.
            for (size_t k = i + 3; k < log.size() && log[k] != "--"; k++) {
                args.push_back(log[k]);
            }
            commits.push_back(args);
        }
    }
    const std::vector<std::vector<std::string>> expected = {
        {"commit", "--allow-empty", "--allow-empty-message", "-F", msg},
        {"commit", "--allow-empty", "-F", msg},
        {"commit", "--allow-empty", "-F", msg},  // white space alone gets the fallback
    };
    EXPECT_EQ(commits, expected);
}

TEST_F(FakeGit, AFailingStepStopsTheExport) {
    const std::string root = dir_ / "wiki";
    // The text matches the commit of a revision but not init, config or add, so the export gets as
    // far as its first commit.
    setenv("FAKE_GIT_FAIL", "commit --allow-empty -F", 1);
    EXPECT_EQ(import_sql(dir_,
                         "INSERT INTO page VALUES (1,0,'P');" +
                             revisions("(4,1,1,'c','u','20080115123456'),"
                                       "(5,1,1,'c','u','20090115123456')"),
                         root),
              -1);
    EXPECT_STREQ(quarn_last_error(), "git commit failed with exit status 3 (revision 4 of \"P\")");
    // init, two configs, add, then the failed commit: nothing after it.
    EXPECT_EQ(lines(qtest::read_file(log_)).size(), 4u + 6 + 6 + 6 + 7);
    // Progress is reported after a commit has succeeded, so a failed first commit leaves no entry.
    // The message file is removed on this path too.
    EXPECT_TRUE(g_progress.empty());
    EXPECT_FALSE(qtest::exists(root + "/.quarn_tmp/commit_msg.txt"));
}

TEST_F(FakeGit, MissingGitIsReported) {
    setenv("PATH", (dir_ / "nowhere").c_str(), 1);
    const std::string root = dir_ / "wiki";
    // The dump is empty, yet the import fails, because git is already needed to set up the
    // repository.
    EXPECT_EQ(import_sql(dir_, "", root), -1);
    EXPECT_STREQ(quarn_last_error(), "Failed to run git: No such file or directory");
}

}  // namespace
