// The git history export: the git commands that turn resolved revisions
// into commits.
#include "mw_git.h"

#include "mw_git_rules.h"

#include "mw_resolve.h"
#include "mw_wiki_root.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kMaxEnvironmentString = 131072;  // Linux's MAX_ARG_STRLEN

struct Export {
    ImportStore *store;
    const char *root;
    ProgressCallback progress_cb;
    char *errbuf;
    uint64_t errsize;
    MwWikiRoot dirs;                    // the root and .quarn_tmp, opened
    char msg_path[kPathSize] = "";      // as written by the library
    char msg_abs_path[kPathSize] = "";  // as handed to git, which runs in the root
    std::unordered_set<uint32_t> seen_pages;
    std::string text;  // the text being written, its buffer reused
    uint32_t pages_done = 0;
    uint32_t revisions_done = 0;
};

// Describes where in the export a failure happened, for messages.
std::string where(const char *title, uint32_t rev_id, bool is_revision) {
    char buf[400];
    if (is_revision) {
        snprintf(buf, sizeof buf, " (revision %u of \"%s\")", rev_id, title);
    } else if (title != nullptr) {
        snprintf(buf, sizeof buf, " (page \"%s\" without revisions)", title);
    } else {
        buf[0] = '\0';
    }
    return buf;
}

// Runs git with "-C root" and `args`, waits for it, and reports a failure to
// start or a non-zero exit status.
int run_git(Export &ex, const char *step, std::initializer_list<const char *> args,
            const std::string &context) {
    std::vector<const char *> argv;
    argv.push_back("git");
    argv.push_back("-C");
    argv.push_back(ex.root);
    for (const char *a : args) {
        argv.push_back(a);
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = pz_spawn(argv.data(), PzSpawnOptions{}, &pid);
    if (rc != 0) {
        pz_errorf(ex.errbuf, ex.errsize, "Failed to run git: %s%s", strerror(rc), context.c_str());
        return -1;
    }
    int status = 0;
    const int waited = pz_wait(pid, &status);
    if (waited != 0) {
        pz_errorf(ex.errbuf, ex.errsize, "Failed to wait for git %s: %s", step, strerror(waited));
        return -1;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return 0;
    }
    if (WIFEXITED(status)) {
        pz_errorf(ex.errbuf, ex.errsize, "git %s failed with exit status %d%s", step,
                  WEXITSTATUS(status), context.c_str());
    } else {
        pz_errorf(ex.errbuf, ex.errsize, "git %s was killed by signal %d%s", step, WTERMSIG(status),
                  context.c_str());
    }
    return -1;
}

int join_path(Export &ex, char *out, const char *dir, const char *name) {
    const int n = snprintf(out, kPathSize, "%s/%s", dir, name);
    if (n < 0 || static_cast<size_t>(n) >= kPathSize) {
        pz_errorf(ex.errbuf, ex.errsize, "Path too long: %s/%s", dir, name);
        return -1;
    }
    return 0;
}

// Writes `n` bytes to the file `name` in `dir_fd`, replacing what it held,
// never through a symbolic link; `path` names it in messages. Open, write
// and close failures are reported, since each would leave the next commit
// with stale content.
int write_whole_file(Export &ex, int dir_fd, const char *name, const std::string &path,
                     const char *bytes, uint64_t n, const std::string &context) {
    const int fd = pz_create_file_at(dir_fd, name);
    if (fd < 0) {
        if (errno == ELOOP) {
            pz_errorf(ex.errbuf, ex.errsize,
                      "%s is a symbolic link; the import writes through none%s", path.c_str(),
                      context.c_str());
        } else {
            pz_errorf(ex.errbuf, ex.errsize, "Failed to open %s for writing%s: %s", path.c_str(),
                      context.c_str(), strerror(errno));
        }
        return -1;
    }
    const bool wrote = pz_write_all(fd, bytes, n) == 0;
    const int saved = errno;
    if (close(fd) != 0 || !wrote) {
        pz_errorf(ex.errbuf, ex.errsize, "Failed to write %s%s: %s", path.c_str(), context.c_str(),
                  strerror(wrote ? errno : saved));
        return -1;
    }
    return 0;
}

// A page's file: the directory it lies in (open, made below the root
// without following links), its name there, and its name for git.
struct PageFile {
    int dir_fd = -1;
    std::string name;      // the last segment
    std::string git_name;  // relative to the root, without leading '/'
    std::string path;      // root and git_name, for messages
    PageFile() = default;
    PageFile(const PageFile &) = delete;
    PageFile &operator=(const PageFile &) = delete;
    ~PageFile() {
        if (dir_fd >= 0) {
            close(dir_fd);
        }
    }
};

// Names the page file and creates its parent directories so that subpages
// ("Help/Intro") are written; a symbolic link or a file where a directory
// must go stops the export.
int prepare_page_file(Export &ex, const char *title, PageFile &file, const std::string &context) {
    const std::string relative = mw_naming_flat_path(title);
    file.git_name = relative;
    file.path = std::string(ex.root) + "/" + relative;
    const size_t slash = relative.rfind('/');
    file.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "" : relative.substr(0, slash);
    size_t failed = 0;
    file.dir_fd = pz_open_dir_beneath(ex.dirs.root_fd(), dir.c_str(), true, &failed);
    if (file.dir_fd < 0) {
        const std::string where = std::string(ex.root) + "/" + dir.substr(0, failed);
        if (errno == ELOOP) {
            pz_errorf(ex.errbuf, ex.errsize,
                      "%s is a symbolic link; the import writes through none%s", where.c_str(),
                      context.c_str());
        } else {
            pz_errorf(ex.errbuf, ex.errsize, "Failed to create directory %s%s: %s", where.c_str(),
                      context.c_str(), strerror(errno));
        }
        return -1;
    }
    return 0;
}

int set_up(Export &ex) {
    // The root may be reached through a link (the caller named it); below
    // it nothing is.
    if (ex.dirs.prepare(ex.root, false, ex.errbuf, ex.errsize) != 0 ||
        join_path(ex, ex.msg_path, ex.dirs.work_dir().c_str(), "commit_msg.txt") != 0) {
        return -1;
    }
    if (ex.msg_path[0] == '/') {
        pz_strlcpy(ex.msg_abs_path, ex.msg_path, sizeof ex.msg_abs_path);
    } else {
        char cwd[kPathSize];
        if (getcwd(cwd, sizeof cwd) == nullptr ||
            join_path(ex, ex.msg_abs_path, cwd, ex.msg_path) != 0) {
            pz_errorf(ex.errbuf, ex.errsize, "Path too long: %s", ex.msg_path);
            return -1;
        }
    }
    if (run_git(ex, "init", {"init"}, "") != 0 ||
        run_git(ex, "config user.name", {"config", "user.name", "MediaWiki Importer"}, "") != 0 ||
        run_git(ex, "config user.email", {"config", "user.email", MW_GIT_COMMITTER_EMAIL}, "") !=
            0) {
        return -1;
    }
    mw_resolve_order(ex.store);
    return 0;
}

int write_revision_text(Export &ex, const ResolvedRevision &rev, const PageFile &file,
                        const std::string &context) {
    const TextLocation &loc = rev.text;
    char reason[1024] = "";
    const int result = mw_resolve_read_text(ex.store, loc, ex.text, reason, sizeof reason);
    if (result == TEXT_READ_FAILED) {
        pz_errorf(ex.errbuf, ex.errsize, "%s%s", reason, context.c_str());
        return -1;
    }
    if (result == TEXT_UNAVAILABLE) {
        pz_errorf(ex.errbuf, ex.errsize, "Text %u is %s%s", loc.shown_id, loc.reason,
                  context.c_str());
        return -1;
    }
    return write_whole_file(ex, file.dir_fd, file.name.c_str(), file.path, ex.text.data(),
                            ex.text.size(), context);
}

int write_message(Export &ex, const std::string &message, const std::string &context) {
    return write_whole_file(ex, ex.dirs.work_fd(), "commit_msg.txt", ex.msg_path, message.data(),
                            message.size(), context);
}

void set_identity(const char *author, const char *date) {
    char email[256];
    format_author_email(author, email, sizeof email);
    setenv("GIT_AUTHOR_NAME", author, 1);
    setenv("GIT_AUTHOR_EMAIL", email, 1);
    setenv("GIT_AUTHOR_DATE", date, 1);
    setenv("GIT_COMMITTER_NAME", author, 1);
    setenv("GIT_COMMITTER_DATE", date, 1);
}

int record_page(Export &ex, uint32_t page_id) {
    try {
        ex.seen_pages.insert(page_id);
    } catch (const std::bad_alloc &) {
        pz_errorf(ex.errbuf, ex.errsize, "Out of memory while exporting");
        return -1;
    }
    return 0;
}

int commit_revision(Export &ex, const ResolvedRevision &rev) {
    const char *title = rev.title;
    const std::string context = where(title, rev.rev_id, true);
    PageFile file;
    if (prepare_page_file(ex, title, file, context) != 0 ||
        write_revision_text(ex, rev, file, context) != 0 ||
        run_git(ex, "add", {"add", "--", file.git_name.c_str()}, context) != 0) {
        return -1;
    }
    const std::string message = mw_naming_commit_message(rev.summary, title, rev.rev_id);
    if (write_message(ex, message, context) != 0) {
        return -1;
    }
    // A string of the environment longer than this makes exec fail with
    // "Argument list too long"; say which revision's author it is.
    const size_t author_size = strlen(rev.author);
    if (author_size + sizeof "GIT_COMMITTER_NAME=" > kMaxEnvironmentString) {
        pz_errorf(ex.errbuf, ex.errsize,
                  "The author name is too long for git's environment (%zu bytes, at most %zu)%s",
                  author_size,
                  kMaxEnvironmentString - sizeof "GIT_COMMITTER_NAME=", context.c_str());
        return -1;
    }
    char date[32];
    format_git_date(rev.timestamp, date, sizeof date);
    set_identity(rev.author, date);
    // A summary of nothing but sign-offs is kept as it is; git needs to be
    // told that such a message is meant.
    const int committed =
        mw_git_message_is_empty(message)
            ? run_git(ex, "commit",
                      {"commit", "--allow-empty", "--allow-empty-message", "-F", ex.msg_abs_path},
                      context)
            : run_git(ex, "commit", {"commit", "--allow-empty", "-F", ex.msg_abs_path}, context);
    if (committed != 0 || record_page(ex, rev.page_id) != 0) {
        return -1;
    }
    ex.revisions_done++;
    ex.pages_done = static_cast<uint32_t>(ex.seen_pages.size());
    if (ex.progress_cb != nullptr) {
        ex.progress_cb(ex.pages_done, ex.revisions_done, title);
    }
    return 0;
}

int commit_empty_page(Export &ex, const ResolvedPage &page) {
    const std::string context = where(page.title, 0, false);
    PageFile file;
    if (prepare_page_file(ex, page.title, file, context) != 0 ||
        write_whole_file(ex, file.dir_fd, file.name.c_str(), file.path, nullptr, 0, context) != 0 ||
        run_git(ex, "add", {"add", "--", file.git_name.c_str()}, context) != 0) {
        return -1;
    }
    const std::string message = std::string("Initialize ") + page.title;
    if (run_git(ex, "commit", {"commit", "--allow-empty", "-m", message.c_str()}, context) != 0) {
        return -1;
    }
    ex.pages_done++;
    if (ex.progress_cb != nullptr) {
        ex.progress_cb(ex.pages_done, ex.revisions_done, page.title);
    }
    return 0;
}

int run_passes(Export &ex) {
    ImportStore *store = ex.store;
    const uint64_t revisions = mw_resolve_revision_count(store);
    for (uint64_t i = 0; i < revisions; i++) {
        if (commit_revision(ex, mw_resolve_revision(store, i)) != 0) {
            return -1;
        }
    }
    const uint64_t pages = mw_resolve_page_count(store);
    for (uint64_t i = 0; i < pages; i++) {
        const ResolvedPage page = mw_resolve_page(store, i);
        if (ex.seen_pages.count(page.page_id) == 0 && commit_empty_page(ex, page) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int mw_git_export(ImportStore *store, const char *wiki_root_dir, ProgressCallback progress_cb,
                  char *errbuf, uint64_t errsize) {
    if (store == nullptr || wiki_root_dir == nullptr) {
        pz_errorf(errbuf, errsize, "Invalid parameters to mw_git_export");
        return -1;
    }
    Export ex;
    ex.store = store;
    ex.root = wiki_root_dir;
    ex.progress_cb = progress_cb;
    ex.errbuf = errbuf;
    ex.errsize = errsize;
    int rc = set_up(ex);
    if (rc == 0) {
        rc = run_passes(ex);
    }
    if (ex.dirs.work_fd() >= 0) {
        unlinkat(ex.dirs.work_fd(), "commit_msg.txt", 0);
    }
    return rc;
}
