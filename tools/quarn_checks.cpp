/*
 * Examines the dump, the wiki directory and the git log path around an import and words what it
 * finds for the user. A check that finds nothing to report returns an empty string, so callers
 * test for emptiness and print the rest. Questions about the dump's content are answered by
 * reading it into a temporary ImportStore whose texts are discarded, building the indexes, and
 * then counting missing texts or matching the revisions against existing commits. Some functions
 * also act on the repository: they finish or undo an interrupted update, remove the importer's
 * identity, or fetch notes from origin.
 */
#include "quarn_checks.h"

#include "mw_commit_feed.h"
#include "mw_dump.h"
#include "mw_git_run.h"
#include "mw_mirror.h"
#include "mw_mirror_identity.h"
#include "mw_naming.h"
#include "mw_publish.h"
#include "mw_resolve.h"
#include "mw_store.h"
#include "quarn_progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

// realpath, or "" when the path does not resolve.
std::string real_path(const std::string &path) {
    // realpath needs the whole path to exist, which is why real_target has to treat a log that is
    // yet to be created separately.
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// Where the log would really be written: its own real path when it exists
// (a link is followed, as open() follows it), else its directory's real
// path and its name.
std::string real_target(const std::string &log) {
    if (std::string real = real_path(log); !real.empty()) {
        return real;
    }
    // For "logs/git.txt" the directory is "logs/" and the name "git.txt". Without a slash the
    // directory is ".", and slash + 1 wraps round from npos to 0, so the whole string is the name.
    const size_t slash = log.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : log.substr(0, slash + 1);
    const std::string dir_real = real_path(dir);
    return dir_real.empty() ? "" : dir_real + "/" + log.substr(slash + 1);
}

// The wiki root's git directory: .git itself, or where a ".git" file's
// "gitdir:" line points (a linked work tree or a separate git directory).
std::string git_directory(const std::string &wiki_dir) {
    const std::string dot_git = wiki_dir + "/.git";
    struct stat st {};
    // A wiki directory without .git, such as one still to be made, has no git directory, and
    // is_within then answers false for it.
    if (stat(dot_git.c_str(), &st) != 0) {
        return "";
    }
    if (S_ISDIR(st.st_mode)) {
        return real_path(dot_git);
    }
    std::ifstream in(dot_git);
    std::string line;
    if (!std::getline(in, line) || line.rfind("gitdir:", 0) != 0) {
        return "";
    }
    // Seven is the length of "gitdir:"; the blanks after it are dropped as well.
    std::string target = line.substr(7);
    target.erase(0, target.find_first_not_of(" \t"));
    // A relative target counts from the wiki root, where the .git file lies, not from the
    // process's current directory.
    return real_path(target[0] == '/' ? target : wiki_dir + "/" + target);
}

// The character after the prefix must be a slash, so "/w/.github/log" is not inside "/w/.git"
// although it starts with the same seven characters. An empty string on either side stands for a
// path that did not resolve and gives false.
bool is_within(const std::string &path, const std::string &dir) {
    return !dir.empty() && !path.empty() &&
           (path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                            path[dir.size()] == '/'));
}

bool comes_first(const RevisionRecord &a, const MissingTexts &b) {
    // Timestamps are compared as text; on a tie the lower revision id comes first, so the result
    // does not depend on the order of the dump.
    const int by_time = strcmp(a.timestamp, b.timestamp.c_str());
    return by_time != 0 ? by_time < 0 : a.rev_id < b.rev_id;
}

// Takes every text and keeps none: only which texts exist matters here.
class DiscardingSink final : public TextSink {
  public:
    int64_t put_text(uint32_t, const char *, uint64_t) override { return 0; }
    const char *error() const override { return ""; }
};

// Lets a unique_ptr own the store, so that each early return on an error also destroys it.
struct StoreDeleter {
    void operator()(ImportStore *store) const { mw_store_destroy(store); }
};

}  // namespace

// Returns the message, or an empty string when the dump can be opened or is not tried: standard
// input, and FIFOs or devices that stat finds.
std::string quarn_dump_open_failure(const std::string &dump) {
    if (dump == "-") {
        return "";
    }
    struct stat st {};
    int error = stat(dump.c_str(), &st) != 0 ? errno : 0;
    if (error == 0 && S_ISDIR(st.st_mode)) {
        // Opening a directory read-only succeeds on POSIX systems, so the error has to be set by
        // hand.
        error = EISDIR;
    } else if (error == 0 && S_ISREG(st.st_mode)) {
        // Only a regular file is opened here: opening a FIFO, even without
        // blocking, would let its writer start while nobody reads it yet.
        const int fd = open(dump.c_str(), O_RDONLY | O_CLOEXEC);
        // errno is saved at once, because the calls that follow may change it.
        error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            close(fd);
        }
    }
    return error == 0 ? "" : "cannot open " + dump + ": " + strerror(error);
}

// Catches mix-ups that can be explained better than by a system error. An empty wiki_dir means the
// caller is inspect, which has no such argument, and changes the wording. A path that does not
// exist is not reported here; quarn_dump_open_failure does that.
std::string quarn_argument_mistake(const std::string &dump, const std::string &wiki_dir) {
    if (dump == "-") {
        const std::string example =
            wiki_dir.empty() ? "quarn inspect -" : "quarn import - WIKI_DIR";
        return isatty(0) == 1 ? "standard input is a terminal; pipe a dump in, as in 'bzcat "
                                "DUMP.xml.bz2 | " +
                                    example + "'"
                              : "";
    }
    struct stat st {};
    if (stat(dump.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return wiki_dir.empty() ? dump + " is a directory, not a dump"
                                : dump + " is a directory, not a dump: the first argument is the "
                                         "dump and the second the wiki directory";
    }
    return "";
}

std::string quarn_enclosing_repository(const std::string &wiki_dir) {
    struct stat st {};
    // lstat does not follow links, so any entry named .git, even a dangling link, means the
    // directory counts as a repository of its own and nothing encloses it.
    if (lstat((wiki_dir + "/.git").c_str(), &st) == 0) {
        return "";
    }
    // The nearest directory that exists: the import makes the rest.
    std::string existing = wiki_dir;
    // Cuts one component at a time: with only "a" present, "a/b/c" becomes "a/b" and then "a". A
    // relative path with no slash left falls back to ".", and an absolute one ends at "/", so the
    // loop terminates.
    while (stat(existing.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos) {
            existing = ".";
            break;
        }
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    std::string top;
    // git's failure is read as "not inside a repository". The answer only feeds a warning, so no
    // error is passed on.
    if (mw_git_run_status(existing.c_str(), {"rev-parse", "--show-toplevel"}, &top, nullptr, 0) !=
        0) {
        return "";
    }
    while (!top.empty() && (top.back() == '\n' || top.back() == '\r')) {
        top.pop_back();
    }
    return top;
}

// Returns why the log must not be written at that path, or an empty string when no conflict is
// found.
std::string quarn_git_log_conflict(const std::string &log, const std::string &dump,
                                   const std::string &wiki_dir) {
    struct stat log_st {
    }, dump_st{};
    // Comparing device and inode finds the same file behind a hard or symbolic link, which
    // comparing names would miss. A log that does not exist yet cannot be the dump.
    if (dump != "-" && stat(log.c_str(), &log_st) == 0 && stat(dump.c_str(), &dump_st) == 0 &&
        log_st.st_dev == dump_st.st_dev && log_st.st_ino == dump_st.st_ino) {
        return "--git-log " + log + " is the dump " + dump +
               " under another name; git's output would overwrite it";
    }
    // Both tests below use resolved paths, so a log reached through a link or ".." is placed where
    // it would really land.
    const std::string target = real_target(log);
    if (is_within(target, git_directory(wiki_dir))) {
        return "--git-log " + log + " lies inside the git directory of " + wiki_dir +
               "; git's output would be written into the repository it is changing";
    }
    if (is_within(target, real_path(wiki_dir + "/.quarn_tmp"))) {
        return "--git-log " + log + " lies inside " + wiki_dir +
               "/.quarn_tmp, the import's working directory";
    }
    return "";
}

MissingTexts quarn_count_missing_texts(ImportStore *store) {
    // One pass gives both the number of revisions whose text is absent and the earliest of them,
    // which the message uses as its example.
    MissingTexts missing;
    for (uint64_t i = 0; i < store->revision_count; i++) {
        const RevisionRecord &rev = store->revisions[i];
        const TextLocation loc = mw_resolve_locate_text(store, rev);
        if (loc.result != TEXT_NOT_IN_DUMP) {
            continue;
        }
        // The count is raised for each such revision; its old value 0 marks the first, when there
        // is nothing to compare with yet. Timestamps 2005, 2003 and 2007 leave a count of 3 and
        // the one from 2003.
        if (missing.count++ == 0 || comes_first(rev, missing)) {
            const PageRecord *page = mw_store_get_page(store, rev.page_id);
            missing.text_id = loc.shown_id;
            missing.rev_id = rev.rev_id;
            missing.title = page != nullptr ? page->title : MW_UNKNOWN_PAGE_TITLE;
            missing.timestamp = rev.timestamp;
        }
    }
    return missing;
}

// Returns 0, or -1 with the reason in error. Only hidden_revisions may be null; on failure the
// outputs are not all set, so callers must check the status first.
int quarn_read_missing_texts(const std::string &dump, MissingTexts *out, uint64_t *hidden_revisions,
                             DumpEnd *end, std::string *error) {
    std::unique_ptr<ImportStore, StoreDeleter> store(mw_store_create(nullptr));
    if (store == nullptr) {
        *error = "out of memory";
        return -1;
    }
    DiscardingSink sink;
    mw_store_set_text_sink(store.get(), &sink);
    char errbuf[2048] = "";
    DumpReadInfo info;
    if (mw_dump_read(dump.c_str(), store.get(), 1, &info, errbuf, sizeof errbuf) != 0) {
        *error = errbuf;
        return -1;
    }
    *end = info.end;
    // The indexes are built once reading has ended, and before the revisions' texts and pages are
    // looked up.
    if (mw_store_build_indexes(store.get()) != 0) {
        *error = "out of memory while indexing the dump";
        return -1;
    }
    *out = quarn_count_missing_texts(store.get());
    if (hidden_revisions != nullptr) {
        *hidden_revisions = 0;
        // A revision adds one however many bits its deleted field has set.
        for (uint64_t i = 0; i < store->revision_count; i++) {
            *hidden_revisions += store->revisions[i].deleted != 0;
        }
    }
    return 0;
}

std::string quarn_missing_texts_message(const MissingTexts &missing) {
    const std::string which = "text " + std::to_string(missing.text_id) + " of revision " +
                              std::to_string(missing.rev_id) + ", \"" + missing.title + "\"";
    const std::string head =
        missing.count == 1
            ? "1 revision names a text the dump does not hold (" + which + ")"
            : std::to_string(missing.count) +
                  " revisions name texts the dump does not hold (first: " + which + ")";
    return head + "; the dump may be incomplete (--allow-missing-texts imports them as empty "
                  "files)";
}

std::string quarn_cut_dump_message(const std::string &dump, const DumpEnd &end) {
    return mw_dump_cut_message(dump, end) +
           "; nothing was changed (--allow-incomplete imports what it holds, adding only)";
}

// Returns the failure's message, or an empty string on success, whether or not there was an update
// to recover. What was done is printed here rather than returned.
std::string quarn_finish_interrupted(const std::string &wiki_dir) {
    char error[2048] = "";
    MwRecovery what = MW_RECOVERY_NONE;
    std::string tip;
    if (mw_publish_recover(wiki_dir.c_str(), &what, &tip, error, sizeof error) != 0) {
        return error;
    }
    // Twelve characters of the commit id are enough to recognise it; without a tip the phrase is
    // left out.
    const std::string at = tip.empty() ? "" : " (now at " + tip.substr(0, 12) + ")";
    if (what == MW_RECOVERY_FINISHED) {
        quarn_print_line("finished publishing the update that was interrupted in " + wiki_dir + at);
    } else if (what == MW_RECOVERY_UNDONE) {
        quarn_print_line("took back the update that was interrupted in " + wiki_dir +
                         ": its new commits are gone" + at);
    } else if (what == MW_RECOVERY_DROPPED) {
        quarn_print_warning("the update that was interrupted in " + wiki_dir +
                            " is left as it is: its branch or notes have moved since");
    }
    return "";
}

std::string quarn_forget_importer_identity(const std::string &wiki_dir) {
    struct stat st {};
    // Without a .git entry there is no local configuration to clean, and git is not started.
    if (lstat((wiki_dir + "/.git").c_str(), &st) != 0) {
        return "";
    }
    const char *root = wiki_dir.c_str();
    std::string name, email;
    char error[1024] = "";
    // --get-all: a key set twice is not what quarn wrote.
    if (mw_git_run_status(root, {"config", "--local", "--get-all", "user.name"}, &name, error,
                          sizeof error) < 0 ||
        mw_git_run_status(root, {"config", "--local", "--get-all", "user.email"}, &email, error,
                          sizeof error) < 0) {
        // Only a negative status ends here. git config exits with 1 when a key is not set, which
        // leaves the string empty and makes the comparison below fail as intended.
        return error;
    }
    // git prints a newline after each value, so the expected strings carry one too.
    const std::string importer_name = std::string(kMwImporterName) + "\n";
    const std::string importer_email = std::string(MW_GIT_COMMITTER_EMAIL) + "\n";
    // Both values must be the importer's; if either differs, the identity is taken as the user's
    // and neither key is touched.
    if (name != importer_name || email != importer_email) {
        return "";
    }
    if (mw_git_run(root, {"config", "--local", "--unset", "user.name"}, nullptr, error,
                   sizeof error) != 0 ||
        mw_git_run(root, {"config", "--local", "--unset", "user.email"}, nullptr, error,
                   sizeof error) != 0) {
        return error;
    }
    quarn_print_line("removed the importer's identity (" + std::string(kMwImporterName) + " <" +
                     MW_GIT_COMMITTER_EMAIL + ">) from " + wiki_dir +
                     "/.git/config: your own commits there are signed with your identity again");
    return "";
}

namespace {

// How many of the commits in `wiki_dir` are revisions of `dump`, read once
// for it. Returns a failure's message, or "".
std::string count_dump_commits(const std::string &wiki_dir, const std::string &dump,
                               uint64_t *commits, uint64_t *matching) {
    std::unique_ptr<ImportStore, StoreDeleter> store(mw_store_create(nullptr));
    if (store == nullptr) {
        return "out of memory";
    }
    DiscardingSink sink;
    mw_store_set_text_sink(store.get(), &sink);
    char error[2048] = "";
    if (mw_dump_read(dump.c_str(), store.get(), 1, nullptr, error, sizeof error) != 0) {
        return error;
    }
    if (mw_store_build_indexes(store.get()) != 0) {
        return "out of memory while indexing the dump";
    }
    if (mw_mirror_count_dump_commits(wiki_dir.c_str(), store.get(), commits, matching, error,
                                     sizeof error) != 0) {
        return error;
    }
    return "";
}

}  // namespace

// Returns a message in either case, as the caller has already met a history it cannot simply
// extend; the dump is read to choose the advice. Suggesting --append for a history made from this
// same dump would duplicate its commits.
std::string quarn_history_refusal(const std::string &wiki_dir, const std::string &dump) {
    uint64_t commits = 0, matching = 0;
    if (const std::string failure = count_dump_commits(wiki_dir, dump, &commits, &matching);
        !failure.empty()) {
        return failure;
    }
    if (!mw_mirror_history_is_dumps(commits, matching)) {
        return wiki_dir +
               " already holds a git history; pass --append to add the dump's commits on top of it";
    }
    return wiki_dir + " already holds this dump's revisions (" + std::to_string(matching) +
           " of its " + std::to_string(commits) +
           " commits); --append would commit them a second time: import into a new directory "
           "instead";
}

// Tries the cheap remedy first, fetching the notes from origin, and reads the whole dump only when
// there are none to be had. An empty result with fetched set to true means that the notes are now
// there; otherwise the result says why the import stops.
std::string quarn_history_without_notes(const std::string &wiki_dir, const std::string &dump,
                                        bool *fetched) {
    *fetched = false;
    const char *root = wiki_dir.c_str();
    std::string command;
    char error[2048] = "";
    const MwNotesFetch fetch = mw_mirror_fetch_origin_notes(root, &command, error, sizeof error);
    if (fetch == MW_NOTES_FETCHED) {
        quarn_print_line("fetched the mirror's notes (" + std::string(kMirrorNotesRef) +
                         ") from origin");
        *fetched = true;
        return "";
    }
    // A failed fetch says nothing about whether origin has notes, so the user gets the command to
    // try by hand and no advice about --append.
    if (fetch == MW_NOTES_FETCH_FAILED) {
        return wiki_dir + " has no notes of quarn's; fetching them from origin failed (" + error +
               "); fetch them by hand (" + command + ") and run the same command again";
    }
    // A history of this dump's revisions is a mirror without its notes:
    // --append would commit every revision a second time.
    uint64_t commits = 0, matching = 0;
    if (const std::string failure = count_dump_commits(wiki_dir, dump, &commits, &matching);
        !failure.empty()) {
        return failure;
    }
    if (!mw_mirror_history_is_dumps(commits, matching)) {
        return wiki_dir +
               " already holds a git history; pass --append to add the dump's commits on top of it";
    }
    // The fetched and failed outcomes have returned above, so what remains is an origin without
    // notes or no origin at all.
    const std::string where =
        fetch == MW_NOTES_NOT_THERE ? "its origin has none either" : "it has no remote origin";
    // With 98 matches among 100 commits the message says that the others differ; with 100 of 100
    // the phrase is empty.
    const std::string others = matching < commits ? ": the others differ or are not in it" : "";
    return wiki_dir + " holds this dump's revisions (" + std::to_string(matching) + " of its " +
           std::to_string(commits) + " commits" + others + ") but not quarn's notes of them (" +
           kMirrorNotesRef + "), which git clone does not copy, and " + where +
           ": fetch them from the mirror it was cloned from (git -C " + wiki_dir +
           " fetch MIRROR " + kMirrorNotesRef + ":" + kMirrorNotesRef +
           ") and run the same command again (a history --engine=commands made has no notes: "
           "import into a new directory instead); --append would commit every revision a second "
           "time";
}

// A non-empty directory that is not a repository is refused first, so the question about local
// changes is not put to git there.
std::string quarn_directory_refusal(const std::string &wiki_dir) {
    if (mw_mirror_is_foreign_directory(wiki_dir.c_str())) {
        return wiki_dir +
               " is not empty and not a git repository; import into a new or empty directory "
               "or into a git repository";
    }
    char error[1024] = "";
    const int dirty = mw_mirror_has_local_changes(wiki_dir.c_str(), error, sizeof error);
    // A negative result means the check itself failed and a positive one that changes were found;
    // only 0 lets the import go on.
    if (dirty < 0) {
        return error;
    }
    if (dirty > 0) {
        return wiki_dir + " has uncommitted changes; commit or stash them first";
    }
    return "";
}
