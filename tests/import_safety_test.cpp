// Imports into roots that hold traps, run twice at once, or fail for reasons
// a user must be told: symbolic links inside the root, a held lock, refused
// inputs, paths and names the system refuses, and backslashes in names.
#include "mw_import.h"
#include "mw_store.h"
#include "platform.h"
#include "quarn.h"
#include "support/helpers.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using qtest::TempDir;

namespace {

// Two pages with one revision each: revision 1 belongs to page 1 and takes text 1, so Help/Intro
// holds 'intro' and P holds 'p'. The slash makes the import write Help/Intro.wiki in a
// subdirectory while P.wiki sits directly in the root, and the link cases below depend on both.
const char kDump[] =
    "INSERT INTO page VALUES (1,0,'Help/Intro'),(2,0,'P');\n"
    "INSERT INTO revision (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,rev_timestamp) "
    "VALUES (1,1,1,'c','u','20090101000000'),(2,2,2,'d','u','20090101000001');\n"
    "INSERT INTO text VALUES (1,'intro'),(2,'p');\n";

std::string write_dump(const TempDir &dir, const std::string &sql = kDump) {
    const std::string path = dir / "dump.sql";
    qtest::write_file(path, sql);
    return path;
}

// Gives 0 on success and -1 on failure, as the tests below expect. The reason travels separately
// through last_error(), so read it right after the call it belongs to.
int import(const std::string &dump, const std::string &root) {
    return quarn_import_file(dump.c_str(), root.c_str(), nullptr);
}

std::string last_error() {
    return quarn_last_error();
}

// Each case puts one link where the import is about to write. The import must fail, name that
// path, and leave the place the link points at as it was.
TEST(Links, NoFileIsWrittenThroughALinkInsideTheRoot) {
    struct Case {
        const char *what;
        const char *link;   // inside the root
        bool to_directory;  // the link points at a directory outside
        const char *named;  // the path the message names, below the root
    };
    // The first two links sit on paths that the pages of kDump need, the last two on paths the
    // import uses for its own work. Changing the titles in kDump would make the first two cases
    // meaningless.
    const Case cases[] = {
        {"page file", "P.wiki", false, "P.wiki"},
        {"subpage directory", "Help", true, "Help"},
        {"working directory", ".quarn_tmp", true, ".quarn_tmp"},
        {"message file", ".quarn_tmp/commit_msg.txt", false, ".quarn_tmp/commit_msg.txt"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string dump = write_dump(dir);
        const std::string root = dir / "wiki";
        const std::string outside = dir / "outside";
        qtest::run({"mkdir", "-p", root, outside});
        // Only the message file needs a real .quarn_tmp around it. For the ".quarn_tmp" case the
        // directory must not exist yet, or symlink() would fail with EEXIST.
        if (std::string(c.link).starts_with(".quarn_tmp/")) {
            qtest::run({"mkdir", "-p", root + "/.quarn_tmp"});
        }
        qtest::write_file(outside + "/target", "keep");
        const std::string target = c.to_directory ? outside : outside + "/target";
        ASSERT_EQ(symlink(target.c_str(), (root + "/" + c.link).c_str()), 0) << c.what;
        EXPECT_EQ(import(dump, root), -1) << c.what;
        EXPECT_NE(last_error().find(root + "/" + c.named), std::string::npos)
            << c.what << ": " << last_error();
        EXPECT_NE(last_error().find("symbolic link"), std::string::npos) << last_error();
        EXPECT_EQ(qtest::read_file(outside + "/target"), "keep") << c.what;
        // Lists whatever lies beside "target". The content check above would miss a new file
        // created through a directory link; this one catches it.
        EXPECT_EQ(qtest::run({"find", outside, "-mindepth", "1", "!", "-name", "target"}), "")
            << c.what;
    }
}

// The refusal covers links below the root, not the root path itself. Reading the commit through
// "real" shows that the repository was made in the directory the link points to.
TEST(Links, TheRootItselfMayBeALink) {
    TempDir dir;
    const std::string dump = write_dump(dir);
    qtest::run({"mkdir", "-p", dir / "real"});
    ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "wiki").c_str()), 0);
    ASSERT_EQ(import(dump, dir / "wiki"), 0) << last_error();
    EXPECT_EQ(qtest::git(dir / "real", {"show", "HEAD:Help/Intro.wiki"}), "intro");
}

TEST(Lock, ASecondImportIntoTheSameRootFailsAtOnce) {
    TempDir dir;
    const std::string dump = write_dump(dir);
    const std::string root = dir / "wiki";
    qtest::run({"mkdir", "-p", root + "/.quarn_tmp"});
    // Another import's lock: a separate open file, as another process has.
    const int held = open((root + "/.quarn_tmp/import.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file, not to the process, so the import's own open() of the same
    // file conflicts with this one even though both happen in one process.
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(import(dump, root), -1);
    EXPECT_EQ(last_error(), "Another import is running in " + root);
    // The refused import must stop before it sets up a repository.
    EXPECT_FALSE(qtest::exists(root + "/.git"));
    // Closing the only descriptor drops the flock. The test does not delete import.lock, so a lock
    // file that merely exists must not count as held.
    close(held);

    // Released on failure and on success: each next import gets it.
    EXPECT_EQ(import(dir / "missing.sql", root), -1);
    EXPECT_EQ(last_error(), "Failed to open SQL file: " + dir / "missing.sql");
    ASSERT_EQ(import(dump, root), 0) << last_error();
    // With -mindepth 1 the directory itself is not listed: .quarn_tmp may stay, but everything in
    // it, the lock file included, must be gone.
    EXPECT_EQ(qtest::run({"find", root + "/.quarn_tmp", "-mindepth", "1"}), "");
    // Importing the same dump again into a root that already has its history must also succeed.
    EXPECT_EQ(import(dump, root), 0) << last_error();
}

TEST(Lock, TakenReleasedAndNeverInheritedByChildren) {
    TempDir dir;
    const int dir_fd = pz_open_dir(dir.path().c_str());
    ASSERT_GE(dir_fd, 0);
    PzLock first;
    PzLock second;
    ASSERT_EQ(pz_lock_take(dir_fd, "x.lock", &first), 0);
    // The error number is the return value itself, so callers compare the result and need not look
    // at errno.
    EXPECT_EQ(pz_lock_take(dir_fd, "x.lock", &second), EWOULDBLOCK);
    // Without close-on-exec, a program started during an import would inherit the open file and
    // keep the flock alive after the importer had closed its own descriptor.
    EXPECT_TRUE(fcntl(first.fd, F_GETFD) & FD_CLOEXEC);
    pz_lock_release(&first);
    // Releasing a lock twice must be harmless, so cleanup paths may call it without tracking
    // whether it was done already.
    pz_lock_release(&first);
    EXPECT_FALSE(qtest::exists(dir / "x.lock"));
    ASSERT_EQ(pz_lock_take(dir_fd, "x.lock", &second), 0);
    pz_lock_release(&second);
    // The link's target does not exist. Following the link with O_CREAT would create "elsewhere";
    // ELOOP shows that the link itself was refused.
    ASSERT_EQ(symlink("elsewhere", (dir / "l.lock").c_str()), 0);
    EXPECT_EQ(pz_lock_take(dir_fd, "l.lock", &first), ELOOP);
    close(dir_fd);
}

TEST(RefusedInputs, NothingIsCreatedAndTheKindIsNamed) {
    const std::string library = "the library reads plain and gzip-compressed dumps";
    const std::string xml =
        ": a MediaWiki XML export, not a database dump (the quarn tool reads XML exports)";
    const std::pair<std::string, std::string> cases[] = {
        {"mw139r-full.xml", xml},
        {"mw139r-full.xml.gz", xml},
        {"mw139r-current.xml", xml},
        {"mw139r-full.7z",
         ": a 7-Zip archive; " + library + " (the quarn tool reads 7-Zip archives)"},
        {"mw139r-default.sql.bz2",
         ": bzip2-compressed; " + library + " (the quarn tool reads bzip2)"},
        {"mw139r-default.sql.xz", ": xz-compressed; " + library + " (the quarn tool reads xz)"},
        {"mw139r-default.sql.zst",
         ": zstd-compressed; " + library + " (the quarn tool reads zstd)"},
    };
    // Import and inspection must give the same reason for the same file. Inspection has no return
    // code, so its failure shows as the empty object "{}" together with the error text.
    for (const auto &[fixture, reason] : cases) {
        TempDir dir;
        const std::string dump = qtest::source_path("tests/fixtures/real/" + fixture);
        const std::string root = dir / "wiki";
        EXPECT_EQ(import(dump, root), -1) << fixture;
        EXPECT_EQ(last_error(), dump + reason);
        EXPECT_FALSE(qtest::exists(root)) << fixture;
        EXPECT_STREQ(quarn_inspect_dump_json(dump.c_str()), "{}") << fixture;
        EXPECT_EQ(last_error(), dump + reason);
    }
    // An existing root is left as it was.
    TempDir dir;
    const std::string zip = dir / "dump.zip";
    // The explicit length of 6 keeps the final zero byte, at which a string built from the bare
    // literal would end.
    qtest::write_file(zip, std::string("PK\x03\x04\x14\x00", 6) + "rest");
    qtest::run({"mkdir", "-p", dir / "wiki"});
    EXPECT_EQ(import(zip, dir / "wiki"), -1);
    EXPECT_EQ(last_error(),
              zip + ": a zip archive; " + library + " (the quarn tool reads zip archives)");
    EXPECT_EQ(qtest::run({"find", dir / "wiki", "-mindepth", "1"}), "");
}

// Runs `body` in a child process as user "nobody", where permissions hold;
// returns what it wrote to the pipe.
template <typename Body> std::string as_nobody(Body body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // This text reaches the parent when the switch of user fails, so the comparison there
        // fails with a readable cause.
        std::string out = "setuid failed";
        // The group goes first: once the process has given up user 0 it may no longer change its
        // group. When the tests do not run as root, permissions already apply and the body runs as
        // the current user.
        if (getuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0)) {
            out = body();
        }
        if (write(fds[1], out.data(), out.size()) < 0) {
            _exit(2);
        }
        // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
        // otherwise run or be printed a second time.
        _exit(0);
    }
    // The parent has to close its own write end, or read_all would never see the end of the pipe.
    close(fds[1]);
    const std::string out = qtest::read_all(fds[0]);
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading: a child with more output than the pipe holds would block in
    // write() while the parent waited for it.
    waitpid(pid, &status, 0);
    return out;
}

// Both engines prepare the root the same way, so a root that cannot be
// made or used gives both the same message, naming the directory and why.
TEST(Messages, NameTheDirectoryAndTheCause) {
    TempDir dir;
    // The other user must be able to pass through this directory and read the dump; otherwise the
    // cases would report those obstacles instead of the root's.
    qtest::run({"chmod", "755", dir.path()});
    const std::string dump = write_dump(dir);
    qtest::run({"chmod", "644", dump});
    const std::string locked = dir / "locked";
    qtest::run({"mkdir", "-p", locked + "/wiki", dir / "tmpfile"});
    // Mode 555 lets the other user enter and list both directories but create nothing in them.
    qtest::run({"chmod", "555", locked, locked + "/wiki"});
    qtest::write_file(dir / "afile", "not a directory");
    qtest::write_file(dir / "tmpfile/.quarn_tmp", "not a directory");
    // A single name of 300 characters is longer than the 255 bytes common file systems allow.
    const std::string long_root = dir / std::string(300, 'r');
    struct Case {
        std::string root;
        bool as_nobody;
        std::string message;
    };
    const Case cases[] = {
        // A parent that refuses the new directory, a root that refuses the
        // working directory: the cause is the permission, not a missing file.
        {locked + "/new/wiki", true, "cannot create " + locked + "/new/wiki: Permission denied"},
        {locked + "/wiki", true, "cannot create " + locked + "/wiki/.quarn_tmp: Permission denied"},
        {"/", true, "cannot create /.quarn_tmp: Permission denied"},
        {dir / "afile", false, dir / "afile is a file, not a directory"},
        {dir / "afile/wiki", false, dir / "afile is a file, not a directory"},
        {dir / "tmpfile", false, dir / "tmpfile/.quarn_tmp is a file, not a directory"},
        {long_root, false, "cannot create " + long_root + ": File name too long"},
    };
    for (const Case &c : cases) {
        // Both lambdas return the message as text because as_nobody runs them in a child, whose
        // memory, and any error stored in it, is lost to the parent.
        const auto library = [&] {
            import(dump, c.root);
            return last_error();
        };
        const auto stream = [&] {
            // Starts empty, so an import that unexpectedly succeeds without writing a message
            // compares as "" and fails the check.
            char error[2048] = "";
            mw_import_stream(dump.c_str(), c.root.c_str(), StreamImportOptions{}, nullptr, error,
                             sizeof error);
            return std::string(error);
        };
        EXPECT_EQ(c.as_nobody ? as_nobody(library) : library(), c.message);
        EXPECT_EQ(c.as_nobody ? as_nobody(stream) : stream(),
                  c.message + "; nothing was changed in " + c.root);
    }
    EXPECT_FALSE(qtest::exists(locked + "/new"));
    EXPECT_EQ(qtest::read_file(dir / "afile"), "not a directory");

    // The spill file's directory, when the store has to make it itself.
    EXPECT_EQ(as_nobody([&] {
                  // The parent directory is not writable, so making "spill" fails. The message is
                  // copied out of the store before the store is destroyed.
                  ImportStore *store = mw_store_create((locked + "/spill").c_str());
                  mw_store_add_text(store, 1, "t", 1);
                  std::string failure = store->failure;
                  mw_store_destroy(store);
                  return failure;
              }),
              "Failed to create directory " + locked +
                  "/spill for the text spill file: Permission denied");
    // Removing entries needs write permission on their directory, so without this an ordinary user
    // could not delete the tree afterwards.
    qtest::run({"chmod", "-R", "755", locked});
}

TEST(Messages, AnAuthorNameTooLongForGitsEnvironmentNamesTheRevision) {
    TempDir dir;
    // Well above the 131052 bytes the message gives as the limit. The revision is 7 while the page
    // and text are 1, so a message built from the wrong id would show.
    const std::string name(200000, 'n');
    const std::string dump = write_dump(
        dir, "INSERT INTO page VALUES (1,0,'P');\n"
             "INSERT INTO revision (rev_id,rev_page,rev_text_id,rev_user_text,rev_timestamp) "
             "VALUES (7,1,1,'" +
                 name + "','20090101000000');\nINSERT INTO text VALUES (1,'t');\n");
    const std::string root = dir / "wiki";
    EXPECT_EQ(import(dump, root), -1);
    EXPECT_EQ(last_error(), "The author name is too long for git's environment (200000 bytes, at "
                            "most 131052) (revision 7 of \"P\")");
}

TEST(Backslashes, AreOrdinaryCharactersOfTheRootsName) {
    TempDir dir;
    const std::string dump = write_dump(dir);
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const int rc = import(dump, "my\\wiki");
    const int made = pz_mkdir_p("a\\b/c\\d");
    // The results are kept and checked only after the old directory is back, so a failed assertion
    // on them cannot leave later tests running inside the temporary directory.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_EQ(rc, 0) << last_error();
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(qtest::exists(dir / "my\\wiki/.git"));
    // Treating the backslash as a separator would have made "my" holding "wiki", and "a" holding
    // "b".
    EXPECT_FALSE(qtest::exists(dir / "my"));
    EXPECT_TRUE(qtest::exists(dir / "a\\b/c\\d"));
    EXPECT_FALSE(qtest::exists(dir / "a"));
}

}  // namespace
