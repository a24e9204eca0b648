// The stream writer: the same commit ids as the command writer on every
// fixture and on a dump of edge cases, and all-or-nothing on every kind of
// failure.
#include "mw_import.h"
#include "quarn.h"
#include "support/helpers.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <tuple>

using qtest::git;
using qtest::TempDir;

namespace {

struct Call {
    uint32_t pages, revisions;
    std::string title;
    bool operator==(const Call &o) const {
        return std::tie(pages, revisions, title) == std::tie(o.pages, o.revisions, o.title);
    }
};
std::vector<Call> g_calls;
void record_call(uint32_t pages, uint32_t revisions, const char *title) {
    g_calls.push_back({pages, revisions, title});
}

int stream_import(const std::string &dump, const std::string &root, std::string *error,
                  StreamImportOptions options = {}) {
    char errbuf[2048] = "";
    const int rc =
        mw_import_stream(dump.c_str(), root.c_str(), options, nullptr, errbuf, sizeof errbuf);
    *error = errbuf;
    return rc;
}

std::string head(const std::string &repo) {
    return git(repo, {"rev-parse", "HEAD"});
}

// Both writers on the same dump from the same starting repository (made by
// `prepare`, or none): same commits, same progress calls, and the stream
// writer's work tree and index match its HEAD.
void expect_same_history(const std::vector<std::string> &dumps,
                         void (*prepare)(const std::string &) = nullptr,
                         const char *committer_email = nullptr) {
    TempDir dir;
    const std::string commands = dir / "commands", stream = dir / "stream";
    // The existing histories too must not depend on the second they are made in.
    qtest::fixed_git_environment(committer_email);
    if (prepare != nullptr) {
        prepare(commands);
        prepare(stream);
    }
    for (const std::string &dump : dumps) {
        SCOPED_TRACE(dump);
        qtest::fixed_git_environment(committer_email);
        g_calls.clear();
        ASSERT_EQ(quarn_import_file(dump.c_str(), commands.c_str(), record_call), 0)
            << quarn_last_error();
        const std::vector<Call> command_calls = g_calls;
        qtest::fixed_git_environment(committer_email);
        g_calls.clear();
        std::string error;
        StreamImportOptions options;
        options.writer.progress = record_call;
        ASSERT_EQ(stream_import(dump, stream, &error, options), 0) << error;
        EXPECT_EQ(head(stream), head(commands));
        EXPECT_EQ(g_calls, command_calls);
    }
    EXPECT_EQ(git(stream, {"status", "--porcelain", "--untracked-files=all"}), "");
    EXPECT_EQ(qtest::run({"ls", "-A", stream}), qtest::run({"ls", "-A", commands}));
    int status = -1;
    git(stream, {"fsck", "--strict", "--no-progress"}, &status);
    EXPECT_EQ(status, 0);
    qtest::fixed_git_environment();
}

std::vector<std::string> real_dumps() {
    std::vector<std::string> out;
    const std::string dir = qtest::source_path("tests/fixtures/real");
    for (const std::string name : {"mw127", "mw139", "mw139gz"}) {
        for (const std::string kind : {"complete", "default", "hexblob", "nocreate"}) {
            out.push_back(dir + "/" + name + "-" + kind + ".sql");
        }
    }
    return out;
}

// Pages without revisions, an empty text, identical consecutive texts, a
// subpage, summaries with trailing white space, blank lines, '#' lines and
// CR LF, author fallbacks and crud in names, equal time stamps, a text the
// dump lacks and a short time stamp.
const char *const kEdgeDump =
    "-- MySQL dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
    "INSERT INTO `page` (page_id,page_namespace,page_title,page_latest) VALUES "
    "(1,0,'Main_Page',0),(2,1,'Main_Page',0),(3,0,'Help/Sub',0),(4,0,'Lonely',0),"
    "(5,0,'Empty',0),(6,2,'Crud',0),(7,0,'Never edited  ',0),(8,0,'a//b',0);\n"
    "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
    "rev_timestamp) VALUES "
    "(1,1,10,'first   \\t','Alice','20080115123456'),"
    "(2,1,10,'\\n\\n  \\nsame text\\n\\n\\n\\nagain  \\n\\n','Bob','20080115123456'),"
    "(3,2,11,'# not a comment\\r\\nline two\\r\\n','  .Crud, <name>; \\'','20090101000000'),"
    "(4,3,12,'','','20090102000000'),"
    "(5,5,13,'empty text','.x.','20090103000000'),"
    "(6,6,99,'missing text','Carol','2009'),"
    "(7,3,15,'identical consecutive\\x0b','D\\nave','20100101000000'),"
    "(8,8,14,'slashes','Eve','20100101000000');\n"
    "INSERT INTO `text` (old_id,old_text,old_flags) VALUES "
    "(10,'Hello','utf-8'),(11,'Talk\\r\\n','utf-8'),(12,'Sub','utf-8'),(13,'','utf-8'),"
    "(14,'Three','utf-8'),(15,'Sub','utf-8');\n"
    "-- Dump completed on 2024-01-01 00:00:00\n";

const char *const kPagesOnlyDump =
    "INSERT INTO `page` (page_id,page_namespace,page_title,page_latest) VALUES "
    "(1,0,'One',0),(2,0,'Two',0),(2,0,'Two',0);\n";

void existing_history(const std::string &repo) {
    git(".", {"init", "-q", repo});
    qtest::write_file(repo + "/README", "not a wiki page\n");
    git(repo, {"add", "README"});
    git(repo, {"-c", "user.name=Someone", "-c", "user.email=someone@example.org", "commit", "-q",
               "-m", "before the wiki"});
}

// --- The same commits as the command writer ---

TEST(StreamEquivalence, EveryRealFixtureAndExample) {
    for (const std::string &dump : real_dumps()) {
        expect_same_history({dump});
    }
    expect_same_history({qtest::source_path("examples/older.sql")});
    expect_same_history({qtest::source_path("examples/newer.sql")});
}

TEST(StreamEquivalence, EdgeCasesOfTextsMessagesAndNames) {
    TempDir dir;
    qtest::write_file(dir / "edge.sql", kEdgeDump);
    qtest::write_file(dir / "pages.sql", kPagesOnlyDump);
    expect_same_history({dir / "edge.sql"});
    expect_same_history({dir / "pages.sql"});
    // The "Initialize" commits after revisions carry the last revision's identity.
    expect_same_history({dir / "edge.sql", dir / "pages.sql"});
}

TEST(StreamEquivalence, AppendedOntoAnExistingHistory) {
    expect_same_history(
        {qtest::source_path("examples/older.sql"), qtest::source_path("examples/newer.sql")},
        existing_history);
}

TEST(StreamEquivalence, CommitterAddressFromTheEnvironment) {
    expect_same_history({qtest::source_path("examples/older.sql")}, nullptr, "ops@example.org");
}

TEST(StreamImport, OnlyARepositoryItCreatesGetsTheImporterConfiguration) {
    TempDir dir;
    const std::string repo = dir / "wiki";
    existing_history(repo);
    std::string error;
    ASSERT_EQ(stream_import(qtest::source_path("examples/older.sql"), repo, &error), 0) << error;
    int status = 0;
    git(repo, {"config", "--local", "user.name"}, &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(git(repo, {"show", "-s", "--format=%ce", "HEAD"}), "importer@quarn.invalid\n");
}

// --- All or nothing ---

// What an import must leave as it found it.
std::string snapshot(const std::string &repo) {
    std::string s = git(repo, {"symbolic-ref", "HEAD"}) + git(repo, {"rev-parse", "HEAD"}) +
                    git(repo, {"for-each-ref"}) + git(repo, {"ls-files", "-s"}) +
                    git(repo, {"status", "--porcelain", "--untracked-files=all"});
    s += qtest::run({"sh", "-c",
                     "cd \"$0\" && find . -path ./.git -prune -o -type f -print "
                     "| sort | xargs -r md5sum",
                     repo});
    return s;
}

std::string generated_dump(int revisions) {
    std::string revs, texts;
    uint32_t seed = 12345;
    for (int i = 1; i <= revisions; i++) {
        std::string text;
        for (int k = 0; k < 4000; k++) {
            seed = seed * 1103515245 + 12345;
            text.push_back(static_cast<char>('a' + (seed >> 16) % 26));
        }
        char ts[32];
        snprintf(ts, sizeof ts, "2010%02d%02d000000", 1 + i % 12, 1 + i % 28);
        revs += std::string(i > 1 ? "," : "") + "(" + std::to_string(i) + "," +
                std::to_string(1 + i % 5) + "," + std::to_string(i) + ",'edit " +
                std::to_string(i) + "','User" + std::to_string(i % 3) + "','" + ts + "')";
        texts += std::string(i > 1 ? "," : "") + "(" + std::to_string(i) + ",'" + text + "')";
    }
    return "INSERT INTO `page` (page_id,page_namespace,page_title) VALUES "
           "(1,0,'P1'),(2,0,'P2'),(3,0,'P3'),(4,0,'P4'),(5,0,'P5');\n"
           "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
           "rev_timestamp) VALUES " +
           revs + ";\nINSERT INTO `text` (old_id,old_text) VALUES " + texts + ";\n";
}

// A directory rewritten by every commit is stored as a chain of deltas, not
// whole again every few dozen versions (git's default chain length): with
// thousands of pages in one directory those whole copies were most of the
// pack.
TEST(StreamImport, TreesOfLongHistoriesStayDeltas) {
    TempDir dir;
    qtest::write_file(dir / "long.sql", generated_dump(150));
    std::string error;
    qtest::fixed_git_environment();
    ASSERT_EQ(stream_import(dir / "long.sql", dir / "wiki", &error), 0) << error;
    const std::string listing = qtest::run(
        {"sh", "-c", "cd \"$0\" && git verify-pack -v .git/objects/pack/*.idx", dir / "wiki"});
    // verify-pack prints a delta's chain length after its offset.
    int longest_chain = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        if (f.size() == 7 && f[1] == "tree") {
            longest_chain = std::max(longest_chain, std::stoi(f[5]));
        }
    }
    // 150 versions of the root, each a delta of the one before (the first
    // few, too small to gain from a delta, aside): git's default would
    // have cut the chain at 50.
    EXPECT_GT(longest_chain, 140) << listing;
}

// A git first on PATH that runs the real one, except that its fast-import
// fails the way FAKE_FAST_IMPORT says.
class FakeGit {
  public:
    explicit FakeGit(const TempDir &dir) {
        const std::string real = qtest::run({"sh", "-c", "command -v git"});
        const std::string bin = dir / "bin";
        qtest::run({"mkdir", "-p", bin});
        qtest::write_file(bin + "/git",
                          "#!/bin/sh\nREAL=" + real.substr(0, real.size() - 1) +
                              "\nfor a in \"$@\"; do [ \"$a\" = fast-import ] && case "
                              "\"$FAKE_FAST_IMPORT\" in\n"
                              "  exit1) echo 'fatal: simulated failure' >&2; exit 1;;\n"
                              "  cut) head -c 30000 | \"$REAL\" \"$@\"; exit $?;;\n"
                              "  fsize) ulimit -f 16; exec \"$REAL\" \"$@\";;\n"
                              "esac; done\nexec \"$REAL\" \"$@\"\n");
        qtest::run({"chmod", "+x", bin + "/git"});
        old_path_ = getenv("PATH");
        setenv("PATH", (bin + ":" + old_path_).c_str(), 1);
    }
    ~FakeGit() {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("FAKE_FAST_IMPORT");
    }

  private:
    std::string old_path_;
};

// Kills every child of this process: the fast-import child, during the
// commit phase, when called from the progress callback.
void kill_children(uint32_t, uint32_t, const char *) {
    DIR *d = opendir("/proc/self/task");
    for (dirent *e = d != nullptr ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
        const std::string children =
            qtest::read_file(std::string("/proc/self/task/") + e->d_name + "/children");
        for (size_t i = 0; i < children.size();) {
            const size_t end = children.find(' ', i);
            kill(std::stoi(children.substr(i, end - i)), SIGKILL);
            i = end == std::string::npos ? children.size() : end + 1;
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
}

volatile sig_atomic_t g_stop = 0;
void raise_stop(uint32_t, uint32_t, const char *) {
    g_stop = 1;
}

TEST(StreamAllOrNothing, EveryFailureLeavesTheRepositoryAsItWas) {
    TempDir dir;
    const std::string repo = dir / "wiki";
    std::string error;
    qtest::fixed_git_environment();
    ASSERT_EQ(stream_import(qtest::source_path("examples/older.sql"), repo, &error), 0) << error;
    qtest::write_file(dir / "big.sql", generated_dump(60));
    const std::string gz = qtest::gzip_bytes(generated_dump(60));
    qtest::write_file(dir / "cut.sql.gz", gz.substr(0, gz.size() / 2));
    const std::string before = snapshot(repo);

    struct Case {
        const char *name;
        const char *dump;
        const char *fake_mode;
        ProgressCallback progress;
        const char *cause;
    };
    const Case cases[] = {
        {"git fails at once", "big.sql", "exit1", nullptr, "simulated failure"},
        {"git dies half-way", "big.sql", "cut", nullptr,
         "git fast-import failed (exit status 128): fatal: EOF"},
        {"the disk fills", "big.sql", "fsize", nullptr, "File size limit exceeded"},
        {"git is killed", "big.sql", nullptr, kill_children, "signal 9"},
        {"interrupted", "big.sql", nullptr, raise_stop, "Interrupted"},
        {"a dump cut short", "cut.sql.gz", nullptr, nullptr, "the gzip data ends early"},
    };
    FakeGit fake(dir);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fake_mode != nullptr) {
            setenv("FAKE_FAST_IMPORT", c.fake_mode, 1);
        } else {
            unsetenv("FAKE_FAST_IMPORT");
        }
        g_stop = 0;
        StreamImportOptions options;
        options.writer.progress = c.progress;
        options.writer.interrupted = &g_stop;
        EXPECT_EQ(stream_import(dir / c.dump, repo, &error, options), -1);
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
        EXPECT_NE(error.find("nothing was changed"), std::string::npos) << error;
        unsetenv("FAKE_FAST_IMPORT");
        EXPECT_EQ(snapshot(repo), before);
        int status = -1;
        git(repo, {"fsck", "--strict", "--no-progress"}, &status);
        EXPECT_EQ(status, 0);
    }
    // A repository the failed import would have created is not left behind.
    setenv("FAKE_FAST_IMPORT", "cut", 1);
    EXPECT_EQ(stream_import(dir / "big.sql", dir / "fresh", &error), -1);
    EXPECT_FALSE(qtest::exists(dir / "fresh"));
}

}  // namespace
