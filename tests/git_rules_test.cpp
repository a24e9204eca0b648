// The rules the writers share, held against the real git program: what it
// does to names, addresses and messages, which directory names it refuses,
// how it reads UTF-8 and paths, which time stamps it takes as they are;
// then whole imports that meet each rule in both engines.
#include "mw_git_rules.h"
#include "mw_import.h"
#include "mw_naming.h"
#include "quarn.h"
#include "support/helpers.h"

#include <cstdlib>
#include <gtest/gtest.h>

using qtest::TempDir;

namespace {

// The identity goes into the repository's own configuration, which is where commits made in it
// find a name and an address. The path is fixed, so there is one such repository for each TempDir.
std::string init_repo(const TempDir &dir) {
    const std::string repo = dir / "repo";
    qtest::run({"git", "init", "-q", repo});
    qtest::git(repo, {"config", "user.name", "T"});
    qtest::git(repo, {"config", "user.email", "t@example.org"});
    return repo;
}

// Whether git lets a file lie below a directory of this name: `git add`
// as a macOS or Windows checkout checks names, and `git fsck --strict` (as
// servers with receive.fsckObjects run it) on a tree holding it. Each try
// gets a repository of its own, gone before the test ends.
bool git_refuses_directory(const TempDir &dir, const std::string &segment) {
    // One fixed path serves each try in turn. It only works because the directory is removed again
    // below: an index left over from the last name would mix that name into this verdict.
    const std::string repo = dir / "try";
    qtest::run({"git", "init", "-q", repo});
    qtest::write_file(repo + "/empty", "");
    // The blob has to be in the object store (-w), because write-tree checks that the objects it
    // names exist. hash-object prints 40 hex digits and a newline; substr drops the newline.
    const std::string blob = qtest::git(repo, {"hash-object", "-w", "empty"}).substr(0, 40);
    int added = 0;
    // --cacheinfo puts the path straight into the index with no file behind it, so names that the
    // local file system could not hold can be tried too. The two -c settings switch on both
    // platforms' name checks wherever the test runs.
    qtest::git(repo,
               {"-c", "core.protectHFS=true", "-c", "core.protectNTFS=true", "update-index",
                "--add", "--cacheinfo", "100644," + blob + "," + segment + "/x.wiki"},
               &added);
    int checked = 0;
    // A name the index took still has to pass as a tree. write-tree turns the index into an object
    // and fsck reads it there; no commit points to it, and --no-dangling merely silences the
    // report about that. When the index refused the path there is nothing to write, and `checked`
    // stays 0.
    if (added == 0) {
        qtest::git(repo, {"write-tree"});
        qtest::git(repo, {"fsck", "--strict", "--no-dangling"}, &checked);
    }
    qtest::run({"rm", "-rf", repo});
    return added != 0 || checked != 0;
}

TEST(GitRules, DirectoryNamesAreRefusedExactlyAsGitRefusesThem) {
    TempDir dir;
    // In code points these are U+200C, U+FEFF and U+200E, three characters that HFS+ leaves out
    // when it compares names, so ".g" + zwnj + "it" opens the same directory as ".git" there.
    const std::string zwnj = "\xe2\x80\x8c", bom = "\xef\xbb\xbf", lrm = "\xe2\x80\x8e";
    // These are the ends of the ranges that are skipped, U+200C to U+200F, U+202A to U+202E and
    // U+206A to U+206F, and then U+FEFF alone. A bound that is off by one in the rule shows up
    // here.
    const std::string ignorables[] = {"\xe2\x80\x8c",
                                      "\xe2\x80\x8f",
                                      "\xe2\x80\xaa",
                                      "\xe2\x80\xae",
                                      "\xe2\x81\xaa",
                                      "\xe2\x81\xaf",
                                      bom};
    // Several families are mixed here: spellings in another case, trailing dots and spaces that
    // Windows drops, a ":" that starts a stream name, a backslash read as a separator, 8.3 short
    // names such as git~1, ignorable characters, and bytes after ".git" that do not decode.
    std::vector<std::string> refused = {
        ".",
        "..",
        ".git",
        ".GiT",
        ".git.",
        ".git ",
        ".git. .",
        "git~1",
        "GIT~1..",
        ".git:x",
        "a\\.git",
        "a\\git~1",
        ".gitmodules",
        ".GITMODULES. ",
        "gitmod~1",
        "GITMOD~4",
        "gi7eba~9",
        "gi7eb~12",
        ".gitattributes",
        "gitatt~2",
        "gi7d29~1",
        ".g" + zwnj + "it",
        zwnj + ".git",
        ".git" + bom,
        ".g" + lrm + "IT",
        ".gitmod" + zwnj + "ules",
        ".git\xff",
        ".GIT" + zwnj + "\xc3",
        ".git\xef\xbf\xbe",
    };
    for (const std::string &c : ignorables) {
        refused.push_back(".gi" + c + "t");
    }
    // Near misses of the list above. "gitmod~5" is one past the last plain short name, and
    // "gi7eba~12" has nine characters where a short name has eight. ".g" + zwnj + "it." needs both
    // platforms' rules at once: one drops the joiner but keeps the dot, the other drops the dot
    // but keeps the joiner, so neither sees ".git".
    const std::vector<std::string> accepted = {
        "git",
        ".gitx",
        "x.git",
        "git~2",
        "git~10",
        ".git.x",
        "gitmod~5",
        "gi7eba~0",
        ".gitignore",
        "gitign~1",
        ".mailmap",
        "...",
        ".g" + zwnj + "it.",
        ".g\xe2\x80\x8bit" /* U+200B is not ignored */,
        "\xff.git",
        "a\\b",
        ".gitmodulesx",
        "gitatt~5",
        "gi7eba~12",
    };
    // The rule and the real git are each held against the list instead of against each other, so a
    // failure tells which of the two departs from it.
    for (const std::string &seg : refused) {
        EXPECT_TRUE(mw_naming_segment_refused(seg)) << seg;
        EXPECT_TRUE(git_refuses_directory(dir, seg)) << seg;
    }
    for (const std::string &seg : accepted) {
        EXPECT_FALSE(mw_naming_segment_refused(seg)) << seg;
        EXPECT_FALSE(git_refuses_directory(dir, seg)) << seg;
    }
    // Stricter than git: names some file systems would take for "." or "..".
    for (const std::string &seg : {"." + zwnj, "." + bom + "."}) {
        EXPECT_TRUE(mw_naming_segment_refused(seg)) << seg;
        EXPECT_FALSE(git_refuses_directory(dir, seg)) << seg;
    }
    // Only the rule is asked about an empty segment; through the helper it would become the path
    // "/x.wiki", which is a different question.
    EXPECT_TRUE(mw_naming_segment_refused(""));
}

// git reads the bytes right after ".git" as UTF-8 and takes anything that
// is no character there for the name's end, so it refuses ".git" + X as a
// directory exactly when X does not decode.
TEST(GitRules, Utf8IsDecodedAsGitDecodesIt) {
    TempDir dir;
    // The second value is the number of bytes the character takes, with 0 for no character. Among
    // the zeros are a lone continuation byte, cut-off sequences, overlong forms of ".", the
    // surrogate U+D800, U+FFFE and U+FFFF, and values above U+10FFFF. U+10FFFF itself,
    // \xf4\x8f\xbf\xbf, still decodes.
    const std::pair<std::string, size_t> cases[] = {
        {"\xc3\xa9", 2},
        {"\xe2\x82\xac", 3},
        {"\xf0\x9f\x98\x80", 4},
        {"\xf4\x8f\xbf\xbf", 4},
        {"\xef\xbf\xbd", 3},
        {"\xee\x80\x80", 3},
        {"\x80", 0},
        {"\xc3", 0},
        {"\xc3(", 0},
        {"\xc0\xae", 0},
        {"\xe0\x80\xae", 0},
        {"\xf0\x80\x80\xae", 0},
        {"\xed\xa0\x80", 0},
        {"\xef\xbf\xbe", 0},
        {"\xef\xbf\xbf", 0},
        {"\xf4\x90\x80\x80", 0},
        {"\xf5\x80\x80\x80", 0},
        {"\xf8\x88\x80\x80\x80", 0},
    };
    for (const auto &[bytes, length] : cases) {
        uint32_t cp = 0;
        EXPECT_EQ(mw_utf8_decode(bytes, 0, &cp), length) << bytes;
        EXPECT_EQ(git_refuses_directory(dir, ".git" + bytes), length == 0) << bytes;
    }
    // Decoding can start inside a string: from offset 1 the bytes e2 82 ac give (2 << 12) + (2 <<
    // 6) + 0x2c = 0x20AC, and the length counts only those three bytes, not the offset.
    uint32_t cp = 0;
    ASSERT_EQ(mw_utf8_decode("a\xe2\x82\xac", 1, &cp), 3u);
    EXPECT_EQ(cp, 0x20ACu);
}

// The flat layout's paths are what `git add` records for the files the
// names make in the work tree.
TEST(GitRules, FlatPathsAreThePathsGitRecords) {
    TempDir dir;
    const std::string repo = init_repo(dir);
    // Leading slashes vanish and runs of slashes count as one, so "//c///d//e" must come out as
    // c/d/e.wiki.
    const std::pair<std::string, std::string> cases[] = {
        {"/Abs", "Abs.wiki"},
        {"a//b", "a/b.wiki"},
        {"//c///d//e", "c/d/e.wiki"},
        {"Help/Sub", "Help/Sub.wiki"},
    };
    std::vector<std::string> paths;
    for (const auto &[title, path] : cases) {
        char name[256];
        sanitize_title_to_filename(title.c_str(), name, sizeof name);
        const std::string file = repo + "/" + name;
        // The part before the last slash is the chain of directories the file needs. Extra slashes
        // are left in `file` as they are: the file system resolves them, and git then reports the
        // path that really came about.
        qtest::run({"mkdir", "-p", file.substr(0, file.rfind('/'))});
        qtest::write_file(file, "x");
        EXPECT_EQ(mw_naming_flat_path(title.c_str()), path) << title;
        // Two ways must lead to the same path, from the title directly and from the file name
        // already made out of it.
        EXPECT_EQ(mw_git_tree_path(name), path) << title;
        paths.push_back(path);
    }
    qtest::git(repo, {"add", "-A"});
    // git lists its index in byte order, where capitals come before small letters: Abs, Help/Sub,
    // a/b, c/d/e. Compared in the order of the cases, the listing would not match.
    std::sort(paths.begin(), paths.end());
    std::string listed;
    for (const std::string &p : paths) {
        listed += p + "\n";
    }
    EXPECT_EQ(qtest::git(repo, {"ls-files"}), listed);
}

TEST(GitRules, RefusedDirectoriesOfTitlesAreRewrittenAndCommitted) {
    const std::string zwnj = "\xe2\x80\x8c";
    // Mostly the dots that make a name refused turn into "_", while in the short names it is the
    // "~". Ignorable characters and stray bytes stay where they were. Letters can change case as
    // well: ".GitAttributes" comes out as "_gitAttributes".
    const std::pair<std::string, std::string> cases[] = {
        {".g" + zwnj + "it/x", "_g" + zwnj + "it/x.wiki"},
        {zwnj + ".GIT/x", zwnj + "_GIT/x.wiki"},
        {".git" + zwnj + "/x", "_git" + zwnj + "/x.wiki"},
        {"." + zwnj + "./x", "_" + zwnj + "_/x.wiki"},
        {".gitmodules/x", "_gitmodules/x.wiki"},
        {"a/.GitAttributes/x", "a/_gitAttributes/x.wiki"},
        {"GitMod~1/x", "GitMod_1/x.wiki"},
        {"gi7d29~1/x", "gi7d29_1/x.wiki"},
        {".g" + zwnj + "it./x", ".g" + zwnj + "it./x.wiki"},  // git takes this one
        {"a/.GIT\xff", "a/_git\xff.wiki"},      // no UTF-8 after ".git" ends the name for git
        {".quarn_tmp/x", "_quarn_tmp/x.wiki"},  // the import's working directory
    };
    TempDir dir;
    std::string pages = "INSERT INTO page VALUES ";
    std::string expected;
    std::vector<std::string> names;
    int id = 1;
    for (const auto &[title, name] : cases) {
        char out[256];
        sanitize_title_to_filename(title.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), name) << title;
        // The titles go between the quotes unescaped, so a new case must not contain a quote or a
        // backslash. The comma is left out only before the first row.
        pages += std::string(id > 1 ? "," : "") + "(" + std::to_string(id) + ",0,'" + title + "')";
        id++;
        names.push_back(name);
    }
    const std::string dump = dir / "dump.sql";
    qtest::write_file(dump, pages + ";\n");
    const std::string root = dir / "wiki";
    // The dump has page rows and no revisions, and the listing below still expects a file for each
    // page.
    ASSERT_EQ(quarn_import_file(dump.c_str(), root.c_str(), nullptr), 0) << quarn_last_error();
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string &n : names) {
        listed += n + "\n";
    }
    // Without core.quotePath=false git would print names with bytes above 0x7f quoted and in
    // octal, and the comparison with the raw names would fail.
    EXPECT_EQ(qtest::git(root, {"-c", "core.quotePath=false", "ls-files"}), listed);
    // fsck --strict runs on this repository when `dir` goes.
}

TEST(GitRules, LongTitlesAreCutAtACharacterBoundary) {
    const std::string e_acute = "\xc3\xa9", euro = "\xe2\x82\xac", smile = "\xf0\x9f\x98\x80";
    // The stem may have 248 bytes, and ".wiki" comes on top. 247 letters and a two-byte character
    // make 249, so the cut falls inside the character and all of it goes, leaving 247. With 246
    // letters it ends exactly at 248 and stays.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(247, 'a') + e_acute, std::string(247, 'a')},
        {std::string(246, 'a') + e_acute, std::string(246, 'a') + e_acute},
        {std::string(246, 'a') + euro, std::string(246, 'a')},
        {std::string(245, 'a') + euro + "b", std::string(245, 'a') + euro},
        {std::string(245, 'a') + smile, std::string(245, 'a')},
        {std::string(247, 'a') + smile, std::string(247, 'a')},
        {std::string(244, 'a') + smile + smile, std::string(244, 'a') + smile},
        {std::string(248, 'a') + e_acute, std::string(248, 'a')},
        // Not UTF-8 at the cut: at most three bytes are given back.
        {std::string(240, 'a') + std::string(20, '\x80'),
         std::string(240, 'a') + std::string(5, '\x80')},
    };
    for (const auto &[title, stem] : cases) {
        char out[256];
        sanitize_title_to_filename(title.c_str(), out, sizeof out);
        EXPECT_EQ(std::string(out), stem + ".wiki") << title.size();
    }
}

TEST(GitRules, ValidTimeStampsAreExactlyTheOnesGitTakesAsTheySay) {
    TempDir dir;
    const std::string repo = init_repo(dir);
    // The index is still empty, so this is the empty tree, the least commit-tree needs. The
    // commits made from it have no parent and no branch, and the cases do not affect each other.
    const std::string tree = qtest::git(repo, {"write-tree"}).substr(0, 40);
    // The valid range runs from the epoch itself to the last second of 2099, with a case just
    // outside each end. 2000 and 2024 have a February 29, 1900 and 2023 do not; the other false
    // cases push one field past its limit.
    const std::pair<const char *, bool> cases[] = {
        {"19700101000000", true},  {"20991231235959", true},  {"20240229120000", true},
        {"20000229235959", true},  {"20090315123456", true},  {"19691231235959", false},
        {"21000101000000", false}, {"20230229000000", false}, {"19000229000000", false},
        {"20201301000000", false}, {"20200001000000", false}, {"20200100000000", false},
        {"20200230000000", false}, {"20200431000000", false}, {"20200101240000", false},
        {"20200101006000", false}, {"20200101000060", false}, {"99999999999999", false},
        {"00000000000000", false},
    };
    for (const auto &[ts, valid] : cases) {
        const std::string t(ts);
        const std::string date = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) +
                                 "T" + t.substr(8, 2) + ":" + t.substr(10, 2) + ":" +
                                 t.substr(12, 2);
        // commit-tree takes its dates from the environment. With TZ set to UTC, the date without a
        // zone is read as UTC and format-local prints it back in UTC, so an accepted date returns
        // digit for digit.
        setenv("GIT_AUTHOR_DATE", date.c_str(), 1);
        setenv("GIT_COMMITTER_DATE", date.c_str(), 1);
        setenv("TZ", "UTC", 1);
        int status = 0;
        const std::string commit = qtest::git(repo, {"commit-tree", tree, "-m", "x"}, &status);
        // Both stay empty when git refuses the date. A refusal and a date that was moved therefore
        // fail the comparison below in the same way.
        std::string seen, epoch;
        if (status == 0) {
            seen =
                qtest::git(repo, {"show", "-s", "--format=%ad",
                                  "--date=format-local:%Y-%m-%dT%H:%M:%S", commit.substr(0, 40)});
            epoch = qtest::git(repo, {"show", "-s", "--format=%at", commit.substr(0, 40)});
        }
        // git either refuses an invalid one or moves it to another date.
        EXPECT_EQ(seen == date + "\n", valid) << ts << " -> " << seen;
        int64_t mine = -1;
        EXPECT_EQ(mw_git_timestamp_epoch(ts, &mine), valid) << ts;
        if (valid) {
            EXPECT_EQ(std::to_string(mine) + "\n", epoch) << ts;
        }
        EXPECT_EQ(mw_git_commit_epoch(ts), valid ? mine : MW_FALLBACK_GIT_EPOCH) << ts;
        char out[32];
        format_git_date(ts, out, sizeof out);
        EXPECT_EQ(std::string(out), valid ? date : MW_FALLBACK_GIT_DATE) << ts;
    }
    // The variables belong to the whole process, and later git runs would otherwise take the last
    // case's dates.
    unsetenv("GIT_AUTHOR_DATE");
    unsetenv("GIT_COMMITTER_DATE");
    unsetenv("TZ");
    // Too short, not a digit, and no string at all are refused. The 15-digit stamp is read as
    // 20200101000000, which is the same moment as the fallback, hence the comparison after it.
    int64_t epoch = 0;
    EXPECT_FALSE(mw_git_timestamp_epoch(nullptr, &epoch));
    EXPECT_FALSE(mw_git_timestamp_epoch("2020010100000", &epoch));
    EXPECT_FALSE(mw_git_timestamp_epoch("2020010100000x", &epoch));
    EXPECT_TRUE(mw_git_timestamp_epoch("202001010000001", &epoch));  // only 14 are read
    EXPECT_EQ(epoch, MW_FALLBACK_GIT_EPOCH);
    // An ISO date is no dump time stamp: its fifth character is no digit, so the commit gets the
    // fallback.
    EXPECT_EQ(mw_git_commit_epoch("2008-01-15T12:34:56"), MW_FALLBACK_GIT_EPOCH);
}

// Every byte as a name of its own and a few longer names: git refuses
// exactly the names mw_git_ident_is_empty holds, and writes every other one
// as mw_git_ident_line does.
TEST(GitRules, IdentitiesAreCleanedAndRefusedAsGitDoes) {
    TempDir dir;
    const std::string repo = init_repo(dir);
    setenv("GIT_AUTHOR_DATE", "2008-01-15T12:34:56", 1);
    const int64_t epoch = mw_git_commit_epoch("20080115123456");
    // The names test trimming at the ends against bytes kept inside: "trailing;:" loses its last
    // two characters, "\x01a\x1f" is left with "a", and the tab in "a\tb" stays. "\x01\x02" and
    // "<>" have nothing left.
    std::vector<std::string> names = {"Alice",
                                      " .<a>\n\"b\" ,",
                                      "..x..",
                                      "J\xc3\xb6rg <j>",
                                      "a\tb",
                                      "'quoted'",
                                      "trailing;:",
                                      "\x01\x7f\x80z",
                                      "\x01\x02",
                                      "\x01"
                                      "a\x1f",
                                      "<>",
                                      ". ,:;\"\\'"};
    // Zero is left out because a C string, and so an environment variable, cannot hold it.
    for (int c = 1; c < 256; c++) {
        names.push_back(std::string(1, static_cast<char>(c)));
    }
    for (const std::string &name : names) {
        // The "@x" in the middle always survives the trimming, so the address is never empty and a
        // failure of `git var` comes from the name. The characters around it check that addresses
        // are trimmed too.
        const std::string address = ".;" + name + "@x.";
        setenv("GIT_AUTHOR_NAME", name.c_str(), 1);
        setenv("GIT_AUTHOR_EMAIL", address.c_str(), 1);
        int status = 0;
        const std::string ident = qtest::git(repo, {"var", "GIT_AUTHOR_IDENT"}, &status);
        EXPECT_EQ(status != 0, mw_git_ident_is_empty(name)) << name;
        if (status == 0) {
            EXPECT_EQ(ident, mw_git_ident_line(name, address, epoch) + "\n") << name;
        }
    }
    EXPECT_TRUE(mw_git_ident_is_empty(""));
    // The environment still holds the last name, address and date of the loop, which must not
    // reach the git runs of later tests.
    qtest::fixed_git_environment();
}

TEST(GitRules, MessageCleanUpMatchesGitCommit) {
    TempDir dir;
    const std::string repo = init_repo(dir);
    // Trailing blanks go from each line, blank lines at both ends go, and a run of them inside
    // becomes one: the third message ends up as "lead\n\nruns\n\ntrail\n". A final newline is
    // added where there is none, and lines that start with "#" stay.
    for (const std::string message :
         {"plain", "trailing \t \n", "\n\n\nlead\n\n\n\nruns\n\n\ntrail\n\n", "# kept\n#also",
          "cr lf\r\n\r\nnext\r\n", "vt\x0b\nff\x0c\n", " \n  indented\n", "no final lf"}) {
        qtest::write_file(dir / "msg", message);
        qtest::git(repo, {"commit", "-q", "--allow-empty", "-F", dir / "msg"});
        // The raw object is read because `git log` and `git show` lay out the message themselves.
        // The first blank line ends the headers, so what follows it is the message byte for byte.
        const std::string raw = qtest::git(repo, {"cat-file", "commit", "HEAD"});
        EXPECT_EQ(raw.substr(raw.find("\n\n") + 2), mw_git_clean_message(message)) << message;
    }
    EXPECT_EQ(mw_git_clean_message(" \n\t\n"), "");
}

TEST(GitRules, MessagesGitTakesAsEmpty) {
    TempDir dir;
    const std::string repo = init_repo(dir);
    // A message counts as empty when it holds nothing but blank lines and lines that start with
    // exactly "Signed-off-by: ", capitals and space included. One other line anywhere is enough to
    // keep it, even a lone vertical tab, which git does not count as a blank.
    const std::pair<std::string, bool> cases[] = {
        {"Signed-off-by: Someone <someone@example.org>\n", true},
        {"\n\nSigned-off-by: A\n \t\nSigned-off-by: B  \r\n", true},
        {"  \t\n", true},
        {"\n", true},
        {"Signed-off-by: \n", false},  // the line's trailing space goes first
        {"Signed-off-by:x\n", false},
        {"signed-off-by: A\n", false},
        {" Signed-off-by: A\n", false},
        {"Signed-off-by: A\nthanks\n", false},
        {"Fix\nSigned-off-by: A\n", false},
        {"# comment\n", false},
        {"Acked-by: A\n", false},
        {"\v\n", false},
        {"x\n", false},
    };
    const std::string file = dir / "msg";
    for (const auto &[message, empty] : cases) {
        EXPECT_EQ(mw_git_message_is_empty(message), empty) << message;
        // Cleaning the message first must not change the verdict, so the question can be put
        // before or after the clean-up.
        EXPECT_EQ(mw_git_message_is_empty(mw_git_clean_message(message)), empty) << message;
        qtest::write_file(file, message);
        int status = 0;
        // --allow-empty takes away the complaint about an unchanged tree, which leaves the message
        // as the reason for a failure.
        qtest::git(repo, {"commit", "-q", "--allow-empty", "-F", file}, &status);
        EXPECT_EQ(status != 0, empty) << message;
    }
    EXPECT_EQ(mw_naming_commit_message("Fix", "P", 3), "Fix\n");
    EXPECT_EQ(mw_naming_commit_message("", "P", 3), "P (revision 3)\n");
}

TEST(GitRules, ImportsMeetEveryRule) {
    TempDir dir;
    const std::string dump = dir / "dump.sql";
    // Each revision meets one rule: a message of sign-offs only, a message of blanks (the SQL
    // escape \n becomes a newline), and three impossible dates. They share one text, so this also
    // shows that a revision which changes nothing still gets its commit.
    qtest::write_file(
        dump, "INSERT INTO page VALUES (1,0,'P');\n"
              "INSERT INTO revision (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
              "rev_timestamp) VALUES (1,1,1,'Signed-off-by: Someone <someone@example.org>','A',"
              "'20090101000000'),(2,1,1,' \\n ','B','20090101000001'),(3,1,1,'month 13','C',"
              "'20201301000000'),(4,1,1,'Feb 30','D','20200230000000'),(5,1,1,'nines','E',"
              "'99999999999999');\nINSERT INTO text VALUES (1,'t');\n");
    const std::string root = dir / "wiki";
    ASSERT_EQ(quarn_import_file(dump.c_str(), root.c_str(), nullptr), 0) << quarn_last_error();
    // The bar after %B marks where each message ends, so a missing or extra newline is seen.
    EXPECT_EQ(qtest::git(root, {"log", "--reverse", "--format=%an %aI %B|"}),
              "A 2009-01-01T00:00:00+00:00 Signed-off-by: Someone <someone@example.org>\n|\n"
              "B 2009-01-01T00:00:01+00:00 P (revision 2)\n|\n"
              // Ordered by the stamps as written, as short stamps are.
              "D 2020-01-01T00:00:00+00:00 Feb 30\n|\n"
              "C 2020-01-01T00:00:00+00:00 month 13\n|\n"
              "E 2020-01-01T00:00:00+00:00 nines\n|\n");
}

// A name git reduces to nothing, from the revision row or from the actor
// table, is committed as the default author in both engines, with the same
// commits; a name git only trims keeps what is left.
TEST(GitRules, AuthorsGitReducesToNothingGetTheDefaultInBothEngines) {
    TempDir dir;
    const std::string dump = dir / "dump.sql";
    qtest::write_file(dump,
                      "INSERT INTO page VALUES (1,0,'P');\n"
                      "INSERT INTO revision (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
                      "rev_timestamp) VALUES (1,1,1,'a','\x01\x02','20090101000000'),"
                      "(2,1,1,'b','\x1f.\x01','20090101000001'),(3,1,1,'c','\x01"
                      "Bob\x1f','20090101000002');\n"
                      "INSERT INTO text VALUES (1,'t');\n");
    const std::string actors = dir / "actors.sql";
    // Here the name comes through rev_actor from the actor table. 0x7f is no byte that git trims,
    // so the second actor keeps it as a name, while the first is left with nothing.
    qtest::write_file(
        actors,
        "CREATE TABLE `actor` (`actor_id` int, `actor_user` int, `actor_name` varbinary(255));\n"
        "INSERT INTO `actor` VALUES (1,0,'\x01\x02'),(2,0,'\x7f');\n"
        "CREATE TABLE `revision` (`rev_id` int, `rev_page` int, `rev_comment_id` int, `rev_actor` "
        "int, `rev_timestamp` binary(14), `rev_text_id` int);\n"
        "INSERT INTO `revision` VALUES (1,1,0,1,'20090101000000',1),(2,1,0,2,'20090101000001',1);\n"
        "INSERT INTO page VALUES (1,0,'P');\nINSERT INTO text VALUES (1,'t');\n");
    const std::pair<std::string, std::string> cases[] = {
        {dump, "MediaWiki User\nMediaWiki User\nBob\n"},
        {actors, "MediaWiki User\n\x7f\n"},
    };
    for (const auto &[file, authors] : cases) {
        SCOPED_TRACE(file);
        const std::string commands = dir / "commands", stream = dir / "stream";
        // Both cases use the same two paths, and each import has to start without the repository
        // of the case before.
        qtest::run({"rm", "-rf", commands, stream});
        qtest::fixed_git_environment();
        ASSERT_EQ(quarn_import_file(file.c_str(), commands.c_str(), nullptr), 0)
            << quarn_last_error();
        char errbuf[1024] = "";
        qtest::fixed_git_environment();
        ASSERT_EQ(mw_import_stream(file.c_str(), stream.c_str(), StreamImportOptions{}, nullptr,
                                   errbuf, sizeof errbuf),
                  0)
            << errbuf;
        EXPECT_EQ(qtest::git(commands, {"log", "--reverse", "--format=%an"}), authors);
        // A commit's hash covers its tree, author, committer, message and parents, so equal heads
        // mean equal histories. That is also why the environment is set up afresh before each
        // engine runs.
        EXPECT_EQ(qtest::git(stream, {"rev-parse", "HEAD"}),
                  qtest::git(commands, {"rev-parse", "HEAD"}));
    }
}

}  // namespace
