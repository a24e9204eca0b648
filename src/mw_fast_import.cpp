#include "mw_fast_import.h"

#include "mw_naming.h"
#include "mw_git_ident.h"
#include "mw_git_run.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

// fast-import writes here until git has accepted the whole stream; the
// branch is moved from it afterwards, so a failure never touches the branch.
constexpr const char *kImportRef = "refs/quarn/import";
constexpr const char *kImporterName = "MediaWiki Importer";
constexpr size_t kFlushSize = 1u << 20;

void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// fast-import's quoted path form takes any byte; quoting every path spares
// the rules for when it is needed.
void append_quoted_path(std::string &out, const std::string &path) {
    out.push_back('"');
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            out.append(buf);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

std::string rev_context(const ResolvedRevision &r) {
    char buf[400];
    snprintf(buf, sizeof buf, " (revision %u of \"%s\")", r.rev_id, r.title);
    return buf;
}

}  // namespace

std::string mw_fast_import_flat_path(uint32_t, int32_t, const char *title) {
    char name[256] = "";
    sanitize_title_to_filename(title, name, sizeof name);
    std::string path;
    for (const char *p = name; *p != '\0'; p++) {
        if (*p == '/' && (path.empty() || path.back() == '/')) {
            continue;
        }
        path.push_back(*p);
    }
    return path;
}

struct FastImportWriter::State {
    std::string root;
    FastImportOptions options;
    std::string error;
    std::string branch;
    std::string old_tip;
    pid_t pid = -1;
    int in_fd = -1;
    int out_fd = -1;
    FILE *err_file = nullptr;
    bool child_running = false;
    bool ref_may_exist = false;
    int64_t next_mark = 1;
    FastImportCounts counts;
    ImportStore *store = nullptr;
    std::string committer_email;
    std::unordered_map<std::string, std::string> date_cache;
    std::string pending;
    size_t pending_off = 0;
    std::string progress_line;
    struct sigaction old_pipe {};
    bool pipe_ignored = false;
    std::unordered_set<std::string> files, dirs;
    // What set-up made and a failed import takes away again.
    bool created_root = false;
    bool created_work_dir = false;
    bool committed = false;

    bool interrupted() const { return options.interrupted != nullptr && *options.interrupted != 0; }
};

namespace {

using State = FastImportWriter::State;

// Waits for the child and describes how it ended, with git's last words.
std::string reap_child(State &s) {
    if (!s.child_running) {
        return "";
    }
    int status = 0;
    pz_wait(s.pid, &status);
    s.child_running = false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return "";
    }
    const std::string last = mw_git_last_error_line(s.err_file);
    // A dying fast-import leaves a crash report in the repository.
    const std::string report = s.root + "/.git/fast_import_crash_" + std::to_string(s.pid);
    remove(report.c_str());
    return "git fast-import failed (" + mw_git_describe_status(status) + ")" +
           (last.empty() ? "" : ": " + last);
}

// The reason a write to git failed: git's own, once it has ended.
std::string child_failure(State &s, const char *what) {
    close_fd(s.in_fd);
    close_fd(s.out_fd);
    const std::string reason = reap_child(s);
    if (!reason.empty()) {
        return reason;
    }
    return std::string("Failed to write to git fast-import: ") + what;
}

int write_all_blocking(State &s, const struct iovec *iov_in, int count) {
    struct iovec iov[4];
    memcpy(iov, iov_in, sizeof(struct iovec) * static_cast<size_t>(count));
    int first = 0;
    while (first < count) {
        if (s.interrupted()) {
            s.error = "Interrupted";
            return -1;
        }
        const ssize_t n = writev(s.in_fd, iov + first, count - first);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            s.error = child_failure(s, strerror(errno));
            return -1;
        }
        size_t left = static_cast<size_t>(n);
        while (first < count && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            first++;
        }
        if (first < count) {
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return 0;
}

void dispatch_progress(State &s, const std::string &line) {
    // "progress r|p INDEX PAGES_DONE REVISIONS_DONE"
    char kind = 0;
    unsigned long long index = 0, pages = 0, revisions = 0;
    if (sscanf(line.c_str(), "progress %c %llu %llu %llu", &kind, &index, &pages, &revisions) !=
        4) {
        return;
    }
    s.counts.pages_done = static_cast<uint32_t>(pages);
    if (s.options.progress == nullptr || s.store == nullptr) {
        return;
    }
    const char *title = "";
    if (kind == 'r' && index < s.store->revision_count) {
        title = mw_resolve_revision(s.store, index).title;
    } else if (kind == 'p' && index < s.store->page_count) {
        title = s.store->pages[index].title;
    }
    s.options.progress(static_cast<uint32_t>(pages), static_cast<uint32_t>(revisions), title);
}

// Moves the pending stream into git while reading its progress lines;
// with until_eof, goes on until git closes its output. -1 on failure.
int pump(State &s, bool until_eof) {
    char buf[65536];
    while (s.pending_off < s.pending.size() || (until_eof && s.out_fd >= 0)) {
        if (s.interrupted()) {
            s.error = "Interrupted";
            return -1;
        }
        struct pollfd fds[2];
        nfds_t n = 0;
        const bool want_write = s.pending_off < s.pending.size() && s.in_fd >= 0;
        if (want_write) {
            fds[n++] = {s.in_fd, POLLOUT, 0};
        }
        if (s.out_fd >= 0) {
            fds[n++] = {s.out_fd, POLLIN, 0};
        }
        if (n == 0) {
            s.error = child_failure(s, "git closed its input");
            return -1;
        }
        if (poll(fds, n, 200) < 0) {
            if (errno == EINTR) {
                continue;
            }
            s.error = std::string("poll: ") + strerror(errno);
            return -1;
        }
        nfds_t k = 0;
        if (want_write) {
            if (fds[k].revents != 0) {
                const ssize_t w = write(s.in_fd, s.pending.data() + s.pending_off,
                                        s.pending.size() - s.pending_off);
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    s.error = child_failure(s, strerror(errno));
                    return -1;
                }
                if (w > 0) {
                    s.pending_off += static_cast<size_t>(w);
                }
            }
            k++;
        }
        if (s.out_fd >= 0 && fds[k].revents != 0) {
            const ssize_t r = read(s.out_fd, buf, sizeof buf);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
                close_fd(s.out_fd);
                if (s.pending_off < s.pending.size()) {
                    s.error = child_failure(s, "git closed its output");
                    return -1;
                }
            }
            for (ssize_t i = 0; i < r; i++) {
                if (buf[i] == '\n') {
                    dispatch_progress(s, s.progress_line);
                    s.progress_line.clear();
                } else {
                    s.progress_line.push_back(buf[i]);
                }
            }
        }
    }
    s.pending.clear();
    s.pending_off = 0;
    return 0;
}

int flush_if_full(State &s) {
    return s.pending.size() - s.pending_off >= kFlushSize ? pump(s, false) : 0;
}

// "EPOCH +ZONE" for a date as git reads GIT_AUTHOR_DATE. Plain dates are
// computed; git itself is asked about the rest (it accepts some odd ones,
// such as 24:00:00, and refuses others).
int git_date(State &s, const char *date, std::string *out) {
    int64_t epoch = 0;
    if (mw_git_parse_plain_date(date, &epoch)) {
        *out = std::to_string(epoch) + " +0000";
        return 0;
    }
    auto it = s.date_cache.find(date);
    if (it != s.date_cache.end()) {
        *out = it->second;
        return 0;
    }
    std::string ident;
    {
        MwScopedEnv env;
        env.set("GIT_AUTHOR_NAME", "x");
        env.set("GIT_AUTHOR_EMAIL", "x");
        env.set("GIT_AUTHOR_DATE", date);
        char ignored[512];
        if (mw_git_run(s.root.c_str(), {"var", "GIT_AUTHOR_IDENT"}, &ident, ignored,
                       sizeof ignored) != 0) {
            s.error = std::string("git refuses the date ") + date;
            return -1;
        }
    }
    const size_t gt = ident.rfind('>');
    std::string value = gt == std::string::npos ? "" : ident.substr(gt + 1);
    while (!value.empty() && (value.front() == ' ')) {
        value.erase(0, 1);
    }
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
        value.pop_back();
    }
    s.date_cache.emplace(date, value);
    *out = value;
    return 0;
}

// An identity line as `git var` prints it, without its line feed.
int git_var(State &s, const char *var, std::string *out, char *errbuf, uint64_t errsize) {
    if (mw_git_run(s.root.c_str(),
                   {"-c", std::string("user.name=") + kImporterName, "-c",
                    std::string("user.email=") + MW_GIT_COMMITTER_EMAIL, "var", var},
                   out, errbuf, errsize) != 0) {
        return -1;
    }
    while (!out->empty() && out->back() == '\n') {
        out->pop_back();
    }
    return 0;
}

// The committer address `git commit` uses in the configured repository:
// GIT_COMMITTER_EMAIL, committer.email, or the user.email the set-up writes.
int find_committer_email(State &s, char *errbuf, uint64_t errsize) {
    MwScopedEnv env;
    env.set("GIT_COMMITTER_NAME", "x");
    env.set("GIT_COMMITTER_DATE", "1970-01-01T00:00:01");
    std::string ident;
    if (git_var(s, "GIT_COMMITTER_IDENT", &ident, errbuf, errsize) != 0) {
        return -1;
    }
    const size_t lt = ident.find('<');
    const size_t gt = ident.rfind('>');
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) {
        pz_errorf(errbuf, errsize, "git var printed no committer address: %s", ident.c_str());
        return -1;
    }
    s.committer_email = ident.substr(lt + 1, gt - lt - 1);
    return 0;
}

// Refuses a path where another page's file is a directory or the other way
// round: the command writer cannot write such a file either.
int check_path(State &s, const std::string &path, const std::string &context) {
    if (s.files.count(path) != 0) {
        return 0;
    }
    if (path.empty() || s.dirs.count(path) != 0) {
        s.error = "Page file " + path + " is a directory of other pages" + context;
        return -1;
    }
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (s.files.count(dir) != 0) {
            s.error = "Failed to create directory " + dir + context + ": it is a page file";
            return -1;
        }
        s.dirs.insert(dir);
    }
    s.files.insert(path);
    return 0;
}

void append_commit(State &s, const std::string &author, const std::string &committer,
                   const std::string &message, int64_t mark, const std::string &path) {
    std::string &o = s.pending;
    o.append("commit ").append(kImportRef).append("\nauthor ").append(author);
    o.append("\ncommitter ").append(committer).append("\ndata ");
    o.append(std::to_string(message.size())).append("\n").append(message).append("\n");
    if (s.counts.revisions + s.counts.initialized == 0 && !s.old_tip.empty()) {
        o.append("from ").append(s.old_tip).append("\n");
    }
    o.append("M 100644 :").append(std::to_string(mark)).append(" ");
    append_quoted_path(o, path);
    o.append("\n");
}

std::string page_path(State &s, uint32_t page_id, int32_t ns, const char *title) {
    return s.options.page_path ? s.options.page_path(page_id, ns, title)
                               : mw_fast_import_flat_path(page_id, ns, title);
}

int write_history(State &s, ImportStore *store, char *errbuf, uint64_t errsize) {
    const int64_t empty_mark = s.next_mark++;
    s.pending.append("blob\nmark :" + std::to_string(empty_mark) + "\ndata 0\n\n");
    std::unordered_set<uint32_t> seen;
    std::string author_line, committer_line;
    for (uint64_t i = 0; i < store->revision_count; i++) {
        ResolvedRevision r = mw_resolve_revision(store, i);
        if (s.options.adjust_revision) {
            s.options.adjust_revision(r);
        }
        const std::string context = rev_context(r);
        int64_t mark = empty_mark;
        if (r.text.result == TEXT_FOUND && r.text.text != nullptr) {
            mark = r.text.text->offset;
        } else if (r.text.result != TEXT_NOT_IN_DUMP) {
            s.error = "Text " + std::to_string(r.text.shown_id) + " is " +
                      (r.text.reason != nullptr ? r.text.reason : "unavailable") + context;
            return -1;
        }
        if (!mw_git_has_non_crud(r.author)) {
            s.error = std::string("git refuses the author name \"") + r.author + "\"" + context;
            return -1;
        }
        char email[256], date[32];
        format_author_email(r.author, email, sizeof email);
        format_git_date(r.timestamp, date, sizeof date);
        std::string when;
        if (git_date(s, date, &when) != 0) {
            s.error += context;
            return -1;
        }
        const std::string name = mw_git_clean_ident(r.author);
        author_line = name + " <" + mw_git_clean_ident(email) + "> " + when;
        committer_line = name + " <" + s.committer_email + "> " + when;
        std::string message;
        if (r.summary[0] != '\0') {
            message = std::string(r.summary) + "\n";
        } else {
            char buf[400];
            snprintf(buf, sizeof buf, "%s (revision %u)\n", r.title, r.rev_id);
            message = buf;
        }
        const std::string path = page_path(s, r.page_id, r.page_namespace, r.title);
        if (check_path(s, path, context) != 0) {
            return -1;
        }
        append_commit(s, author_line, committer_line, mw_git_clean_message(message), mark, path);
        seen.insert(r.page_id);
        s.counts.revisions++;
        s.pending.append("progress r " + std::to_string(i) + " " + std::to_string(seen.size()) +
                         " " + std::to_string(s.counts.revisions) + "\n");
        if (flush_if_full(s) != 0) {
            return -1;
        }
    }
    uint64_t pages_done = seen.size();
    for (uint64_t j = 0; j < store->page_count; j++) {
        const PageRecord &page = store->pages[j];
        if (seen.count(page.page_id) != 0) {
            continue;
        }
        if (author_line.empty()) {
            // No revision set the identity: git's own, as the set-up configures it.
            if (git_var(s, "GIT_AUTHOR_IDENT", &author_line, errbuf, errsize) != 0 ||
                git_var(s, "GIT_COMMITTER_IDENT", &committer_line, errbuf, errsize) != 0) {
                s.error = errbuf;
                return -1;
            }
        }
        const std::string path = page_path(s, page.page_id, page.page_namespace, page.title);
        if (check_path(s, path, " (page \"" + std::string(page.title) + "\" without revisions)") !=
            0) {
            return -1;
        }
        append_commit(s, author_line, committer_line,
                      mw_git_clean_message(std::string("Initialize ") + page.title), empty_mark,
                      path);
        s.counts.initialized++;
        pages_done++;
        s.pending.append("progress p " + std::to_string(j) + " " + std::to_string(pages_done) +
                         " " + std::to_string(s.counts.revisions) + "\n");
        if (flush_if_full(s) != 0) {
            return -1;
        }
    }
    return 0;
}

// After git accepted the stream: the final tree into the index and work
// tree, then the branch, compared against the tip it had at the start.
int publish(State &s, char *errbuf, uint64_t errsize) {
    const char *root = s.root.c_str();
    std::string tip;
    if (mw_git_run(root, {"rev-parse", "--verify", "-q", kImportRef}, &tip, errbuf, errsize) != 0) {
        return -1;
    }
    while (!tip.empty() && tip.back() == '\n') {
        tip.pop_back();
    }
    std::vector<std::string> read_tree{"read-tree", "-m", "-u"};
    if (!s.old_tip.empty()) {
        read_tree.push_back(s.old_tip);
    }
    read_tree.push_back(tip);
    if (mw_git_run(root, read_tree, nullptr, errbuf, errsize) != 0) {
        // The index is written only when read-tree succeeds; put back
        // what it may have written of the work tree.
        char ignored[256];
        mw_git_run(root, {"checkout-index", "-a", "-f"}, nullptr, ignored, sizeof ignored);
        return -1;
    }
    const std::string expected = s.old_tip.empty() ? std::string(40, '0') : s.old_tip;
    if (mw_git_run(root, {"update-ref", "-m", "quarn import", s.branch, tip, expected}, nullptr,
                   errbuf, errsize) != 0) {
        char ignored[256];
        std::vector<std::string> back{"read-tree", "-m", "-u", tip};
        if (!s.old_tip.empty()) {
            back.push_back(s.old_tip);
        } else {
            back = {"read-tree", "--empty", "-u", "-m"};
        }
        mw_git_run(root, back, nullptr, ignored, sizeof ignored);
        return -1;
    }
    return 0;
}

void delete_import_ref(State &s) {
    if (s.ref_may_exist) {
        char ignored[256];
        mw_git_run(s.root.c_str(), {"update-ref", "-d", kImportRef}, nullptr, ignored,
                   sizeof ignored);
        s.ref_may_exist = false;
    }
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path) == 0 ? 0 : -1;
}

void remove_tree(const std::string &path) {
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A failed import leaves no repository it created: the next run starts
// from the same place as this one did.
void remove_created(State &s) {
    if (s.created_root) {
        remove_tree(s.root);
    } else {
        if (s.counts.repository_created) {
            remove_tree(s.root + "/.git");
        }
        if (s.created_work_dir) {
            remove_tree(s.root + "/.quarn_tmp");
        }
    }
    s.created_root = s.created_work_dir = s.counts.repository_created = false;
}

int set_up_repository(State &s, char *errbuf, uint64_t errsize) {
    const char *root = s.root.c_str();
    struct stat st {};
    s.created_root = stat(root, &st) != 0;
    pz_mkdir_p(root);
    if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
        pz_errorf(errbuf, errsize, "Failed to create directory %s", root);
        return -1;
    }
    const std::string dot_git = s.root + "/.git";
    if (lstat(dot_git.c_str(), &st) != 0) {
        if (mw_git_run(root, {"init", "-q"}, nullptr, errbuf, errsize) != 0 ||
            mw_git_run(root, {"config", "user.name", kImporterName}, nullptr, errbuf, errsize) !=
                0 ||
            mw_git_run(root, {"config", "user.email", MW_GIT_COMMITTER_EMAIL}, nullptr, errbuf,
                       errsize) != 0) {
            return -1;
        }
        s.counts.repository_created = true;
    }
    // The command writer leaves its working directory behind; so does this one.
    const std::string work_dir = s.root + "/.quarn_tmp";
    s.created_work_dir = stat(work_dir.c_str(), &st) != 0;
    pz_mkdir_p(work_dir.c_str());
    if (mw_git_run(root, {"symbolic-ref", "-q", "HEAD"}, &s.branch, errbuf, errsize) != 0) {
        pz_errorf(errbuf, errsize, "HEAD of %s names no branch (detached HEAD)", root);
        return -1;
    }
    while (!s.branch.empty() && s.branch.back() == '\n') {
        s.branch.pop_back();
    }
    char ignored[256];
    if (mw_git_run_status(root, {"rev-parse", "--verify", "-q", "HEAD^{commit}"}, &s.old_tip,
                          ignored, sizeof ignored) != 0) {
        s.old_tip.clear();
    }
    while (!s.old_tip.empty() && s.old_tip.back() == '\n') {
        s.old_tip.pop_back();
    }
    // A ref left by an import that was killed would refuse this one's commits.
    s.ref_may_exist = true;
    delete_import_ref(s);
    return 0;
}

// Terminal signals reach the whole process group: fast-import must not die
// of them on its own (leaving a half-written pack), but end when this
// process closes its input.
class IgnoreTerminalSignals {
  public:
    IgnoreTerminalSignals() {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ign, &old_int_);
        sigaction(SIGQUIT, &ign, &old_quit_);
    }
    ~IgnoreTerminalSignals() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }
    IgnoreTerminalSignals(const IgnoreTerminalSignals &) = delete;
    IgnoreTerminalSignals &operator=(const IgnoreTerminalSignals &) = delete;

  private:
    struct sigaction old_int_ {};
    struct sigaction old_quit_ {};
};

int spawn_fast_import(State &s, char *errbuf, uint64_t errsize) {
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    s.err_file = tmpfile();
    if (s.err_file == nullptr || pipe2(in_pipe, O_CLOEXEC) != 0 ||
        pipe2(out_pipe, O_CLOEXEC) != 0) {
        pz_errorf(errbuf, errsize, "Failed to start git fast-import: %s", strerror(errno));
        return -1;
    }
    // A larger pipe lets git work on a text while the next one is read.
    fcntl(in_pipe[1], F_SETPIPE_SZ, 1 << 20);
    const char *argv[] = {"git", "-C", s.root.c_str(), "fast-import", "--done", "--quiet", nullptr};
    PzSpawnOptions options;
    options.stdin_fd = in_pipe[0];
    options.stdout_fd = out_pipe[1];
    options.stderr_fd = fileno(s.err_file);
    int rc = 0;
    {
        IgnoreTerminalSignals guard;
        rc = pz_spawn(argv, options, &s.pid);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    s.in_fd = in_pipe[1];
    s.out_fd = out_pipe[0];
    if (rc != 0) {
        close_fd(s.in_fd);
        close_fd(s.out_fd);
        pz_errorf(errbuf, errsize, "Failed to run git fast-import: %s", strerror(rc));
        return -1;
    }
    s.child_running = true;
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &s.old_pipe);
    s.pipe_ignored = true;
    return 0;
}

}  // namespace

FastImportWriter::FastImportWriter(const char *wiki_root, FastImportOptions options)
    : state_(std::make_unique<State>()) {
    state_->root = wiki_root != nullptr ? wiki_root : "";
    state_->options = std::move(options);
}

FastImportWriter::~FastImportWriter() {
    abort();
    if (state_->err_file != nullptr) {
        fclose(state_->err_file);
    }
    if (state_->pipe_ignored) {
        sigaction(SIGPIPE, &state_->old_pipe, nullptr);
    }
}

int FastImportWriter::start(char *errbuf, uint64_t errsize) {
    State &s = *state_;
    if (s.root.empty()) {
        pz_errorf(errbuf, errsize, "No wiki root given");
        return -1;
    }
    if (set_up_repository(s, errbuf, errsize) != 0 || spawn_fast_import(s, errbuf, errsize) != 0) {
        abort();
        return -1;
    }
    return 0;
}

int64_t FastImportWriter::put_text(uint32_t, const char *data, uint64_t length) {
    State &s = *state_;
    if (s.in_fd < 0) {
        if (s.error.empty()) {
            s.error = "git fast-import is not running";
        }
        return -1;
    }
    const int64_t mark = s.next_mark++;
    const std::string header =
        "blob\nmark :" + std::to_string(mark) + "\ndata " + std::to_string(length) + "\n";
    struct iovec iov[3] = {{const_cast<char *>(header.data()), header.size()},
                           {const_cast<char *>(data), static_cast<size_t>(length)},
                           {const_cast<char *>("\n"), 1}};
    if (write_all_blocking(s, iov, 3) != 0) {
        return -1;
    }
    s.counts.blobs++;
    return mark;
}

const char *FastImportWriter::error() const {
    return state_->error.c_str();
}

const FastImportCounts &FastImportWriter::counts() const {
    return state_->counts;
}

int FastImportWriter::commit(ImportStore *store, char *errbuf, uint64_t errsize) {
    State &s = *state_;
    auto fail = [&](const std::string &why) {
        abort();
        pz_errorf(errbuf, errsize, "%s", why.c_str());
        return -1;
    };
    if (s.in_fd < 0) {
        return fail(s.error.empty() ? "git fast-import is not running" : s.error);
    }
    s.store = store;
    mw_resolve_order(store);
    if (store->revision_count > 0 && find_committer_email(s, errbuf, errsize) != 0) {
        return fail(errbuf);
    }
    fcntl(s.in_fd, F_SETFL, fcntl(s.in_fd, F_GETFL) | O_NONBLOCK);
    fcntl(s.out_fd, F_SETFL, fcntl(s.out_fd, F_GETFL) | O_NONBLOCK);
    if (write_history(s, store, errbuf, errsize) != 0) {
        return fail(s.error);
    }
    s.pending.append("done\n");
    if (pump(s, false) != 0) {
        return fail(s.error);
    }
    close_fd(s.in_fd);
    s.ref_may_exist = true;
    if (pump(s, true) != 0) {
        return fail(s.error);
    }
    const std::string reason = reap_child(s);
    if (!reason.empty()) {
        return fail(reason);
    }
    if (s.interrupted()) {
        return fail("Interrupted");
    }
    if (s.counts.revisions + s.counts.initialized > 0 && publish(s, errbuf, errsize) != 0) {
        const std::string why = errbuf;
        return fail(why);
    }
    delete_import_ref(s);
    s.committed = true;
    return 0;
}

void FastImportWriter::abort() {
    State &s = *state_;
    close_fd(s.in_fd);
    close_fd(s.out_fd);
    reap_child(s);
    delete_import_ref(s);
    if (!s.committed) {
        remove_created(s);
    }
}
