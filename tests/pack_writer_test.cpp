// The pack engine: the same commits and notes tree as the fast-import engine
// on every real fixture and example, fresh, as a mirror update and appended
// to a history; packs git accepts as they are (index-pack --strict,
// verify-pack, a clone); nothing stored that no commit uses.
#include "mw_import.h"
#include "mw_mirror.h"
#include "support/helpers.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

using qtest::git;
using qtest::TempDir;

namespace {

int import(const std::string &dump, const std::string &repo, bool pack, std::string *error,
           unsigned jobs = 3) {
    MirrorHistory history;
    char errbuf[2048] = "";
    if (mw_mirror_read_history(repo.c_str(), &history, errbuf, sizeof errbuf) != 0) {
        *error = errbuf;
        return -1;
    }
    StreamImportOptions options;
    options.pack = pack;
    options.layout = LAYOUT_NAMESPACES;
    options.withhold_hidden = true;
    options.mirror = &history;
    options.writer.jobs = jobs;
    const int rc =
        mw_import_stream(dump.c_str(), repo.c_str(), options, nullptr, errbuf, sizeof errbuf);
    *error = errbuf;
    return rc;
}

std::string rev(const std::string &repo, const std::string &what) {
    int status = 0;
    std::string out = git(repo, {"rev-parse", "-q", "--verify", what}, &status);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return status == 0 ? out : "";
}

std::vector<std::string> packs_of(const std::string &repo) {
    std::vector<std::string> out;
    const std::string dir = repo + "/.git/objects/pack";
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".pack") == 0) {
                out.push_back(dir + "/" + name);
            }
        }
        closedir(d);
    }
    return out;
}

// What git says of a repository the engine wrote: nothing unreachable or
// dangling, every pack valid and no .keep or temporary file left.
void expect_clean(const std::string &repo) {
    int status = -1;
    const std::string fsck = qtest::run(
        {"sh", "-c",
         "git -C '" + repo + "' fsck --strict --full --unreachable --dangling --no-progress 2>&1"},
        &status);
    EXPECT_EQ(status, 0) << fsck;
    EXPECT_EQ(fsck, "");
    const std::string left =
        qtest::run({"sh", "-c",
                    "ls -A '" + repo +
                        "/.git/objects/pack' | grep -v '^pack-.*\\.\\(pack\\|idx\\)$' || true"});
    EXPECT_EQ(left, "");
}

void expect_valid_packs(const std::string &repo, const TempDir &dir) {
    for (const std::string &pack : packs_of(repo)) {
        SCOPED_TRACE(pack);
        int status = -1;
        // In the repository: --strict follows links into its other objects.
        git(repo, {"index-pack", "--strict", "-o", dir / "check.idx", pack}, &status);
        EXPECT_EQ(status, 0);
        qtest::run({"git", "verify-pack", pack}, &status);
        EXPECT_EQ(status, 0);
        std::remove((dir / "check.idx").c_str());
    }
}

// Imports `dumps` one after another into two repositories, one per engine
// (each made by `prepare` first when given), and compares them after
// every step.
void expect_same_objects(const std::vector<std::string> &dumps,
                         void (*prepare)(const std::string &) = nullptr) {
    TempDir dir;
    const std::string fast = dir / "fast", pack = dir / "pack";
    qtest::fixed_git_environment();
    if (prepare != nullptr) {
        prepare(fast);
        prepare(pack);
    }
    for (const std::string &dump : dumps) {
        SCOPED_TRACE(dump);
        std::string error;
        ASSERT_EQ(import(dump, fast, false, &error), 0) << error;
        ASSERT_EQ(import(dump, pack, true, &error), 0) << error;
        EXPECT_EQ(rev(pack, "HEAD"), rev(fast, "HEAD"));
        EXPECT_EQ(rev(pack, "refs/notes/quarn^{tree}"), rev(fast, "refs/notes/quarn^{tree}"));
        EXPECT_FALSE(rev(pack, "HEAD").empty());
        EXPECT_EQ(git(pack, {"status", "--porcelain"}), "");
        expect_clean(pack);
        expect_clean(fast);
        expect_valid_packs(pack, dir);
    }
    // git reads the packs as any other: a clone that copies objects has them all.
    const std::string clone = dir / "clone";
    int status = -1;
    qtest::run({"git", "clone", "-q", "--no-local", pack, clone}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(rev(clone, "HEAD"), rev(pack, "HEAD"));
    git(clone, {"fsck", "--strict", "--full", "--no-progress"}, &status);
    EXPECT_EQ(status, 0);
    qtest::fixed_git_environment();
}

std::vector<std::string> every_fixture() {
    std::vector<std::string> out;
    const std::string dir = qtest::source_path("tests/fixtures/real");
    if (DIR *d = opendir(dir.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // Not the archive of two dumps, which every engine refuses.
            if (name[0] != '.' && name.find(".json") == std::string::npos &&
                name.find(".md") == std::string::npos &&
                name.find("two-files") == std::string::npos) {
                out.push_back(dir + "/" + name);
            }
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class PackEquivalence : public ::testing::TestWithParam<std::string> {};

TEST_P(PackEquivalence, SameCommitsAndNotesAsFastImport) {
    expect_same_objects({GetParam()});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PackEquivalence, ::testing::ValuesIn(every_fixture()),
                         [](const auto &info) {
                             std::string name = info.param.substr(info.param.rfind('/') + 1);
                             for (char &c : name) {
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

void existing_history(const std::string &repo) {
    git(".", {"init", "-q", repo});
    qtest::write_file(repo + "/README", "not a wiki page\n");
    git(repo, {"add", "README"});
    git(repo, {"-c", "user.name=Someone", "-c", "user.email=someone@example.org", "commit", "-q",
               "-m", "before the wiki"});
}

TEST(PackEquivalenceMore, ExamplesFreshAsAMirrorUpdateAndAppended) {
    const std::string older = qtest::source_path("examples/older.sql");
    const std::string newer = qtest::source_path("examples/newer.sql");
    expect_same_objects({older, newer});
    expect_same_objects({newer});
    expect_same_objects({older, newer}, existing_history);
    // A mirror of one dump updated from the next real export of its wiki.
    const std::string real = qtest::source_path("tests/fixtures/real/");
    expect_same_objects({real + "mw139r-default.sql", real + "mw139r2-default.sql"});
}

// The texts no commit uses: a deleted page's (no revision names it), a
// hidden one, and one only a revision the mirror already holds uses, with
// the text table before the revision table so that none of their uses is
// known when the text comes. Neither engine stores any of them, nor an
// empty blob no file has.
TEST(PackEquivalenceMore, TextsNoCommitUsesAreNeverStored) {
    TempDir dir;
    const std::string first = dir / "first.sql", second = dir / "second.sql";
    const std::string head =
        "INSERT INTO `text` (old_id,old_text,old_flags) VALUES "
        "(1,'kept one','utf-8'),(2,'hidden secret','utf-8'),(3,'archived page','utf-8')";
    const std::string pages = "INSERT INTO `page` (page_id,page_namespace,page_title,page_latest) "
                              "VALUES (1,0,'Kept',0),(2,0,'Secret',0);\n";
    const std::string revs =
        "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
        "rev_timestamp,rev_deleted) VALUES (1,1,1,'a','Alice','20200101000000',0),"
        "(2,2,2,'b','Bob','20200102000000',1)";
    qtest::write_file(first, head + ";\n" + pages + revs + ";\n");
    qtest::write_file(second, head + ",(4,'later','utf-8');\n" + pages + revs +
                                  ",(3,1,4,'c','Carol','20200103000000',0);\n");
    expect_same_objects({first, second});
    TempDir one;
    std::string error;
    ASSERT_EQ(import(first, one / "wiki", true, &error), 0) << error;
    const std::string blobs =
        qtest::run({"sh", "-c",
                    "git -C '" + one / "wiki" +
                        "' cat-file --batch-all-objects --batch-check | grep -c ' blob ' || true"});
    // "kept one", the empty file of the hidden revision's new page, and one note a commit.
    EXPECT_EQ(blobs, "4\n");
    EXPECT_EQ(git(one / "wiki", {"grep", "-c", "secret", "HEAD"}), "");
}

// A pack's bytes before its last object, the notes commit, which carries
// the time of the run.
std::string before_notes_commit(const std::string &pack) {
    int status = -1;
    std::istringstream listed(qtest::run({"git", "verify-pack", "-v", pack}, &status));
    EXPECT_EQ(status, 0);
    uint64_t last = 0;
    for (std::string line; std::getline(listed, line);) {
        // id type size size-in-pack offset [depth base]
        std::istringstream fields(line);
        std::string id, type;
        uint64_t size = 0, packed = 0, offset = 0;
        if (fields >> id >> type >> size >> packed >> offset && id.size() == 40) {
            last = std::max(last, offset);
        }
    }
    return qtest::read_file(pack).substr(0, last);
}

// Roots are hashed on the workers and commits wait for them, yet the packs
// are the same with one worker and eight: a fresh import, then a mirror
// update whose first commit starts from a tree read from git.
TEST(PackWriter, SamePacksWhateverTheNumberOfThreads) {
    const std::string real = qtest::source_path("tests/fixtures/real/");
    std::map<unsigned, std::vector<std::string>> packs;
    TempDir dir;
    qtest::fixed_git_environment();
    for (unsigned jobs : {1u, 8u}) {
        const std::string repo = dir / ("wiki" + std::to_string(jobs));
        std::vector<std::string> seen;
        for (const char *dump : {"mw139r-default.sql", "mw139r2-default.sql"}) {
            std::string error;
            ASSERT_EQ(import(real + dump, repo, true, &error, jobs), 0) << error;
            for (const std::string &pack : packs_of(repo)) {
                if (std::find(seen.begin(), seen.end(), pack) == seen.end()) {
                    seen.push_back(pack);
                    packs[jobs].push_back(before_notes_commit(pack));
                    EXPECT_GT(packs[jobs].back().size(), 1000u);
                }
            }
        }
        ASSERT_EQ(packs[jobs].size(), 2u);
        expect_clean(repo);
    }
    EXPECT_EQ(rev(dir / "wiki1", "HEAD"), rev(dir / "wiki8", "HEAD"));
    for (size_t i = 0; i < 2; i++) {
        EXPECT_TRUE(packs[1][i] == packs[8][i]) << "pack " << i << " differs";
    }
    qtest::fixed_git_environment();
}

TEST(PackWriter, WritesIntoALinkedWorkTreesCommonObjects) {
    TempDir dir;
    qtest::fixed_git_environment();
    existing_history(dir / "main");
    git(dir / "main", {"worktree", "add", "-q", "-b", "wiki", dir / "linked"});
    std::string error;
    ASSERT_EQ(import(qtest::source_path("examples/older.sql"), dir / "linked", true, &error), 0)
        << error;
    EXPECT_EQ(rev(dir / "main", "refs/heads/wiki"), rev(dir / "linked", "HEAD"));
    EXPECT_EQ(packs_of(dir / "main").size(), 1u);
    expect_clean(dir / "main");
    qtest::fixed_git_environment();
}

TEST(PackWriter, RefusesSha256Repositories) {
    TempDir dir;
    int status = -1;
    qtest::run({"git", "init", "-q", "--object-format=sha256", dir / "wiki"}, &status);
    if (status != 0) {
        GTEST_SKIP() << "this git makes no SHA-256 repositories";
    }
    std::string error;
    EXPECT_EQ(import(qtest::source_path("examples/older.sql"), dir / "wiki", true, &error), -1);
    EXPECT_NE(error.find("sha256 object ids"), std::string::npos) << error;
    EXPECT_NE(error.find("--engine=fast-import"), std::string::npos) << error;
    EXPECT_EQ(rev(dir / "wiki", "HEAD"), "");
    EXPECT_EQ(packs_of(dir / "wiki").size(), 0u);
}

}  // namespace
