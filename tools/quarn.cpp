// quarn: the command-line host of libquarn. Its default import writes the
// history through one git fast-import stream (mw_import, the library's
// internal code); --engine=commands goes through include/quarn.h like any
// other host, and shows what a host must do: serialise calls, copy returned
// texts it keeps, and own its streams while the library's git children
// write to them.

#include "quarn.h"
#include "mw_dump.h"
#include "mw_import.h"
#include "mw_input.h"
#include "mw_mirror.h"
#include "mw_wiki_lock.h"
#include "quarn_checks.h"
#include "quarn_eta.h"
#include "quarn_git_chatter.h"
#include "quarn_stop.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yyjson.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char **environ;

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// run_stream_import's success after a mirror's own summary line.
constexpr int kMirrorUpdated = -2;

using Clock = std::chrono::steady_clock;

// Through quarn_stderr_write: while git's standard error is routed through
// the tool, descriptor 2 is git's pipe, not the terminal.
void print_line_to_stderr(const std::string &text) {
    quarn_stderr_write(text + "\n");
}

void print_error(const std::string &message) {
    print_line_to_stderr("quarn: " + message);
}

// ---------------------------------------------------------------------------
// The inspection report

struct DumpReport {
    uint64_t pages = 0;
    uint64_t revisions = 0;
    uint64_t texts = 0;
    uint64_t slots = 0;
    uint64_t categories = 0;
    std::string dump_timestamp;
    bool known = true;  // false when the library could not write the report
};

uint64_t uint_field(yyjson_val *root, const char *key) {
    yyjson_val *value = yyjson_obj_get(root, key);
    return yyjson_is_uint(value) ? yyjson_get_uint(value) : 0;
}

std::string string_field(yyjson_val *root, const char *key) {
    const char *value = yyjson_get_str(yyjson_obj_get(root, key));
    return value != nullptr ? value : "";
}

std::optional<DumpReport> parse_report(const char *json) {
    yyjson_doc *doc = yyjson_read(json, strlen(json), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root)) {
        yyjson_doc_free(doc);
        return std::nullopt;
    }
    DumpReport report;
    report.pages = uint_field(root, "total_pages");
    report.revisions = uint_field(root, "total_revisions");
    report.texts = uint_field(root, "total_texts");
    report.slots = uint_field(root, "total_slots");
    report.categories = uint_field(root, "total_categories");
    report.dump_timestamp = string_field(root, "dump_timestamp");
    yyjson_doc_free(doc);
    return report;
}

bool has_mediawiki_rows(const DumpReport &report) {
    return report.pages + report.revisions + report.texts + report.slots + report.categories > 0;
}

// The library reports failure as "{}"; an empty object is never a real report.
bool is_failed_report(const char *json) {
    return strcmp(json, "{}") == 0;
}

// The library gives "{}" without a reason when the report itself cannot be
// written, and JSON refuses only one thing it could hold: text that is not
// UTF-8, from the file name or the dump's comment lines.
bool report_was_not_writable(const char *json) {
    return is_failed_report(json) && quarn_last_error()[0] == '\0';
}

std::string unwritable_report_message(const std::string &dump) {
    return "the report of " + dump +
           " cannot be written as JSON: its file name or a comment line of the dump is not UTF-8";
}

// ---------------------------------------------------------------------------
// The dump's first lines

// gzread passes plain files through unchanged, so one reader serves both the
// plain and the gzip-compressed dumps the library accepts.
std::string read_dump_head(const std::string &path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "";
    }
    std::string head(4096, '\0');
    const int got = gzread(file, head.data(), static_cast<unsigned>(head.size()));
    gzclose(file);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
}

// mariadb-dump may put a sandbox-mode comment before its banner, so every
// line of the head counts, not only the first.
bool written_by_mysqldump(std::string_view head) {
    size_t start = 0;
    while (start < head.size()) {
        const std::string_view line = head.substr(start);
        if (line.starts_with("-- MySQL dump") || line.starts_with("-- MariaDB dump")) {
            return true;
        }
        const size_t end = head.find('\n', start);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Running git for the history check

// These would point git at another repository than WIKI_DIR's; the library
// drops them for its own git children, so the check must see what they see.
bool is_repository_location_variable(const char *entry) {
    static const char *const kNames[] = {"GIT_DIR",        "GIT_WORK_TREE",
                                         "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY",
                                         "GIT_INDEX_FILE", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                         "GIT_NAMESPACE"};
    for (const char *name : kNames) {
        const size_t n = strlen(name);
        if (strncmp(entry, name, n) == 0 && entry[n] == '=') {
            return true;
        }
    }
    return false;
}

std::vector<char *> git_environment() {
    std::vector<char *> env;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        if (!is_repository_location_variable(*entry)) {
            env.push_back(*entry);
        }
    }
    env.push_back(nullptr);
    return env;
}

// Runs argv with all three standard streams on /dev/null and returns its exit
// status, or -1 when it could not be started or did not exit normally.
int run_silently(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> env = git_environment();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool path_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A .git of its own matters: without it git would find an enclosing
// repository and judge that one's history.
bool holds_git_history(const std::string &wiki_dir) {
    return path_exists(wiki_dir + "/.git") &&
           run_silently({"git", "-C", wiki_dir, "rev-parse", "--verify", "-q", "HEAD"}) == 0;
}

// ---------------------------------------------------------------------------
// Standard output during the import

// git prints a few lines per commit on the standard output it inherits from
// this process; they are noise on a terminal and worse in a pipe.
class StdoutRedirect {
  public:
    StdoutRedirect() = default;
    StdoutRedirect(const StdoutRedirect &) = delete;
    StdoutRedirect &operator=(const StdoutRedirect &) = delete;
    ~StdoutRedirect() { restore(); }

    // Returns an error message, or "" once fd 1 points at target.
    std::string redirect_to(const std::string &target, bool truncate) {
        // Appending: git's routed standard error is written to the same file.
        const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
        const int fd = open(target.c_str(), flags, 0644);
        if (fd < 0) {
            return "cannot open " + target + ": " + strerror(errno);
        }
        fflush(stdout);
        saved_fd_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (saved_fd_ < 0 || dup2(fd, 1) < 0) {
            const std::string error =
                std::string("cannot redirect standard output: ") + strerror(errno);
            close(fd);
            return error;
        }
        close(fd);
        return "";
    }

    void restore() {
        if (saved_fd_ < 0) {
            return;
        }
        fflush(stdout);
        dup2(saved_fd_, 1);
        close(saved_fd_);
        saved_fd_ = -1;
    }

  private:
    int saved_fd_ = -1;
};

// ---------------------------------------------------------------------------
// Fitting text to the terminal

// Returns the code point starting at s[i] and sets len to its byte count, or
// returns -1 (len 1) for a byte that begins no well-formed UTF-8 sequence.
int32_t decode_utf8(std::string_view s, size_t i, size_t &len) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    len = 1;
    if (lead < 0x80) {
        return lead;
    }
    size_t n = 0;
    int32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        n = 2, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, cp = lead & 0x07;
    } else {
        return -1;
    }
    if (i + n > s.size()) {
        return -1;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return -1;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static const int32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return -1;
    }
    len = n;
    return cp;
}

// wcwidth knows East Asian wide characters only under a UTF-8 locale; one is
// made for this thread's calls alone, so the library never sees a locale change.
int column_width(int32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) {
        return 1;
    }
    const locale_t previous = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(cp));
    uselocale(previous);
    return width < 0 ? 1 : width;
}

bool is_control(int32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// Cuts text to at most `columns` terminal columns. Titles come from the dump,
// so control characters and broken UTF-8 become '?' rather than reaching the
// terminal as escape sequences or half characters.
std::string fit_to_columns(std::string_view text, int columns) {
    std::string out;
    int used = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 0;
        const int32_t cp = decode_utf8(text, i, len);
        const bool printable = cp >= 0 && !is_control(cp);
        const int width = printable ? column_width(cp) : 1;
        if (used + width > columns) {
            break;
        }
        if (printable) {
            out.append(text.substr(i, len));
        } else {
            out.push_back('?');
        }
        used += width;
        i += len;
    }
    return out;
}

int terminal_width() {
    struct winsize ws;
    if (ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) {
        return ws.ws_col;
    }
    return 80;
}

// ---------------------------------------------------------------------------
// The progress line

// The library's callback carries no user pointer, so its state is global;
// the library calls it on this thread only.
struct Progress {
    bool on_terminal = false;
    bool line_shown = false;
    uint64_t total_revisions = 0;
    uint32_t pages_done = 0;
    uint32_t revisions_done = 0;
    std::string title;
    Clock::time_point started;
    Clock::time_point last_draw;
    EtaPredictor eta{0};
};

Progress g_progress;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 10;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string format_duration(double seconds) {
    const auto total = static_cast<unsigned long long>(seconds < 0 ? 0 : seconds);
    char buf[32];
    if (total >= 3600) {
        snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", total / 3600, total / 60 % 60, total % 60);
    } else {
        snprintf(buf, sizeof buf, "%llu:%02llu", total / 60, total % 60);
    }
    return buf;
}

std::string progress_bar(double fraction) {
    const int filled = static_cast<int>(fraction * kBarWidth);
    return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]";
}

// The predictor's figure once it has seen enough commits; until then the
// mean rate so far. Negative: unknown.
double predicted_seconds_left(const Progress &p) {
    const double predicted = p.eta.remaining();
    if (predicted >= 0) {
        return predicted;
    }
    const double elapsed = seconds_since(p.started);
    const double rate = elapsed > 0 ? p.revisions_done / elapsed : 0;
    if (rate <= 0 || p.total_revisions == 0 || p.revisions_done > p.total_revisions) {
        return -1;
    }
    return (p.total_revisions - p.revisions_done) / rate;
}

// Without a usable total (none known, or the import went past it) a bar and
// an estimate would lie, so only the counts are shown.
std::string progress_text(const Progress &p) {
    const double elapsed = seconds_since(p.started);
    const double rate = elapsed > 0 ? p.revisions_done / elapsed : 0;
    const bool has_total = p.total_revisions > 0 && p.revisions_done <= p.total_revisions;
    char buf[256];
    if (has_total) {
        const double fraction = static_cast<double>(p.revisions_done) / p.total_revisions;
        const double left = predicted_seconds_left(p);
        const std::string eta = left >= 0 ? format_duration(left) : "-:--";
        snprintf(buf, sizeof buf, "%s %3d%%  %u/%llu rev  %u pages  %.0f rev/s  %s (%s left)  ",
                 progress_bar(fraction).c_str(), static_cast<int>(fraction * 100), p.revisions_done,
                 static_cast<unsigned long long>(p.total_revisions), p.pages_done, rate,
                 format_duration(elapsed).c_str(), eta.c_str());
    } else {
        snprintf(buf, sizeof buf, "%u revisions  %u pages  %.0f rev/s  %s  ", p.revisions_done,
                 p.pages_done, rate, format_duration(elapsed).c_str());
    }
    return buf + p.title;
}

// The last column stays empty: writing it makes some terminals wrap, and a
// wrapped line can no longer be redrawn in place.
void draw_status(Progress &p, std::string_view text) {
    quarn_stderr_write("\r\033[K" + fit_to_columns(text, terminal_width() - 1));
    p.line_shown = true;
}

void clear_status(Progress &p) {
    if (p.line_shown) {
        quarn_stderr_write("\r\033[K");
        p.line_shown = false;
    }
}

// QUARN_ETA_LOG names a file that gets, at every redraw (on a terminal or
// not), the elapsed seconds, revisions done, the total and the predicted
// seconds left, and "end SECONDS" when the import is done: the benchmark
// compares the predictions with the real end.
FILE *g_eta_log = nullptr;

void open_eta_log() {
    const char *path = getenv("QUARN_ETA_LOG");
    if (path != nullptr && path[0] != '\0') {
        g_eta_log = fopen(path, "we");
    }
}

void close_eta_log(bool completed) {
    if (g_eta_log != nullptr) {
        if (completed) {
            fprintf(g_eta_log, "end %.3f\n", seconds_since(g_progress.started));
        }
        fclose(g_eta_log);
        g_eta_log = nullptr;
    }
}

void after_commit(uint32_t revisions_done);

void on_progress(uint32_t pages_done, uint32_t revisions_done, const char *title) {
    Progress &p = g_progress;
    p.pages_done = pages_done;
    p.revisions_done = revisions_done;
    p.eta.add(revisions_done, seconds_since(p.started));
    after_commit(revisions_done);
    if (!p.on_terminal && g_eta_log == nullptr) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (p.last_draw != Clock::time_point{} && now - p.last_draw < kRedrawInterval) {
        return;
    }
    p.last_draw = now;
    if (g_eta_log != nullptr) {
        fprintf(g_eta_log, "%.3f %u %llu %.3f\n", seconds_since(p.started), revisions_done,
                static_cast<unsigned long long>(p.total_revisions), predicted_seconds_left(p));
    }
    if (p.on_terminal) {
        p.title = title != nullptr ? title : "";
        draw_status(p, progress_text(p));
    }
}

// ---------------------------------------------------------------------------
// Commands

struct InspectOptions {
    std::string dump;
};

struct ImportOptions {
    std::string dump;
    std::string wiki_dir;
    std::string git_log;
    std::string engine = "stream";
    std::string layout;  // "" until given: namespaces, or flat with --engine=commands
    bool include_hidden = false;
    bool append = false;
    bool quiet = false;
    bool allow_missing_texts = false;
};

// XML exports, other compressions and standard input get the internal
// reader's report; a plain or gzip database dump the library's own, so the
// tool prints exactly what quarn_inspect_dump_json returns for it.
bool library_reads(const std::string &dump) {
    if (dump == "-") {
        return false;
    }
    InputInfo info{};
    char error[1024] = "";
    const std::unique_ptr<InputSource> in =
        mw_input_open(dump.c_str(), MW_INPUT_ALL_FORMATS, &info, error, sizeof error);
    if (in == nullptr) {
        // The library names an input it cannot open; the input layer also
        // names archives it refuses.
        return access(dump.c_str(), R_OK) != 0;
    }
    return (info.format == INPUT_PLAIN || info.format == INPUT_GZIP) &&
           info.content != CONTENT_XML_EXPORT;
}

int run_inspect_any(const InspectOptions &options) {
    std::string json;
    char error[2048] = "";
    if (mw_dump_inspect(options.dump.c_str(), &json, error, sizeof error) != 0) {
        print_error(error);
        return kExitFailure;
    }
    printf("%s\n", json.c_str());
    return fflush(stdout) == 0 ? 0 : kExitFailure;
}

int run_inspect(const InspectOptions &options) {
    if (const std::string failure = quarn_dump_open_failure(options.dump); !failure.empty()) {
        print_error(failure);
        return kExitFailure;
    }
    if (!library_reads(options.dump)) {
        return run_inspect_any(options);
    }
    const char *json = quarn_inspect_dump_json(options.dump.c_str());
    if (report_was_not_writable(json)) {
        print_error(unwritable_report_message(options.dump));
        return kExitFailure;
    }
    if (is_failed_report(json)) {
        print_error(quarn_last_error());
        return kExitFailure;
    }
    printf("%s\n", json);
    return fflush(stdout) == 0 ? 0 : kExitFailure;
}

// Inspects the dump first: its totals size the progress bar, and a file that
// is no MediaWiki dump is refused before anything is written.
std::optional<DumpReport> inspect_before_import(const ImportOptions &options) {
    if (g_progress.on_terminal) {
        draw_status(g_progress, "inspecting " + options.dump);
    }
    const char *json = quarn_inspect_dump_json(options.dump.c_str());
    clear_status(g_progress);
    if (report_was_not_writable(json)) {
        // The dump was read; only its totals are unknown, so the import
        // goes on with counts and no bar.
        DumpReport unknown;
        unknown.known = false;
        return unknown;
    }
    if (is_failed_report(json)) {
        print_error(quarn_last_error());
        return std::nullopt;
    }
    std::optional<DumpReport> report = parse_report(json);
    if (!report) {
        print_error("the inspection of " + options.dump + " returned an unreadable report");
    } else if (!has_mediawiki_rows(*report)) {
        print_error("no MediaWiki tables found in " + options.dump);
        report.reset();
    }
    return report;
}

void warn_if_truncated(const ImportOptions &options, const DumpReport &report) {
    if (options.quiet || !report.known || !report.dump_timestamp.empty()) {
        return;
    }
    if (written_by_mysqldump(read_dump_head(options.dump))) {
        print_error("warning: " + options.dump +
                    " has no 'Dump completed' line; it may be truncated");
    }
}

// What the progress callback needs of a running commands import; null
// during a stream import.
struct CommandsRun {
    const ImportOptions *options;
    GitChatterRouter *router;
    CommitBoundaryStop *stop;
    std::string head_before;  // the branch tip before the import, "" when none
};

CommandsRun *g_commands = nullptr;

// Ends the process after a complete commit: the history holds every
// commit made so far and nothing half-made, so it is left as it is.
[[noreturn]] void stop_after_commit(CommandsRun &run, int signal, uint32_t revisions_done) {
    run.router->stop();
    run.stop->remove_work_files();
    clear_status(g_progress);
    close_eta_log(false);
    const std::string &wiki = run.options->wiki_dir;
    std::string message = "interrupted: " + std::to_string(revisions_done) + " of " +
                          std::to_string(g_progress.total_revisions) +
                          " revisions were committed; " + wiki + " holds a partial history. ";
    if (run.head_before.empty()) {
        message += "To start over, remove " + wiki + " and run the import again";
    } else {
        message += "To start over, run 'git -C " + wiki + " reset --hard " + run.head_before +
                   "' and the import again with --append";
    }
    print_error(message + " (--append now would commit these revisions a second time)");
    _exit(quarn_exit_status_for_signal(signal));
}

void after_commit(uint32_t revisions_done) {
    if (g_commands == nullptr) {
        return;
    }
    g_commands->router->commit_done();
    if (const int signal = g_commands->stop->requested(); signal != 0) {
        stop_after_commit(*g_commands, signal, revisions_done);
    }
}

std::string branch_tip(const std::string &wiki_dir) {
    if (!path_exists(wiki_dir + "/.git")) {
        return "";
    }
    std::vector<char *> env = git_environment();
    std::string out;
    if (quarn_capture_output({"git", "-C", wiki_dir, "rev-parse", "--verify", "-q", "HEAD"},
                             env.data(), &out) != 0) {
        return "";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

int32_t import_with_git_output_redirected(const ImportOptions &options) {
    StdoutRedirect redirect;
    const bool to_log = !options.git_log.empty();
    const std::string error = redirect.redirect_to(to_log ? options.git_log : "/dev/null", to_log);
    if (!error.empty()) {
        print_error(error);
        return -1;
    }
    CommandsRun run{&options, nullptr, nullptr, branch_tip(options.wiki_dir)};
    // Blocked before the router's thread starts, so that it inherits the
    // mask and a stop request stays pending for the main thread to take.
    CommitBoundaryStop stop;
    stop.begin(options.wiki_dir);
    GitChatterRouter router;
    if (const std::string failure = router.start(to_log ? 1 : -1, g_progress.on_terminal);
        !failure.empty()) {
        print_error(failure);
        return -1;
    }
    run.router = &router;
    run.stop = &stop;
    g_commands = &run;
    const int32_t rc =
        quarn_import_file(options.dump.c_str(), options.wiki_dir.c_str(), on_progress);
    g_commands = nullptr;
    router.stop();
    redirect.restore();
    // A request that came after the last commit finds the import complete.
    stop.end();
    clear_status(g_progress);
    if (rc != 0) {
        // A hook or git may have said why without a "fatal:" line.
        for (const std::string &line : router.recent_lines()) {
            print_error("git: " + line);
        }
        print_error(quarn_last_error());
    }
    return rc;
}

void print_summary(const ImportOptions &options) {
    char buf[128];
    snprintf(buf, sizeof buf, " in %.1f s", seconds_since(g_progress.started));
    print_line_to_stderr("imported " + std::to_string(g_progress.revisions_done) +
                         " revisions of " + std::to_string(g_progress.pages_done) + " pages into " +
                         options.wiki_dir + buf);
}

volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) {
    g_interrupted = 1;
}

// SIGINT and SIGTERM end a stream import cleanly (git is told to give up,
// nothing is changed); without SA_RESTART a blocked read or write returns.
class InterruptHandlers {
  public:
    InterruptHandlers() {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGTERM, &sa, &old_term_);
    }
    ~InterruptHandlers() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    InterruptHandlers(const InterruptHandlers &) = delete;
    InterruptHandlers &operator=(const InterruptHandlers &) = delete;

  private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// The commands engine is the library's own import: its names are the flat
// layout's, and it writes every part of every revision.
int settle_layout(ImportOptions &options) {
    if (options.engine == "commands" && options.layout == "namespaces") {
        print_error("--layout=namespaces needs the stream engine; --engine=commands writes the "
                    "flat layout only (--layout=flat)");
        return kExitUsage;
    }
    if (options.layout.empty()) {
        options.layout = options.engine == "commands" ? "flat" : "namespaces";
    }
    return 0;
}

std::string hidden_parts(const HiddenCounts &h) {
    const auto count = [](uint64_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return count(h.revisions, "revision has", "revisions have") + " hidden parts (" +
           count(h.texts, "text", "texts") + ", " + count(h.summaries, "summary", "summaries") +
           ", " + count(h.authors, "author", "authors") + ")";
}

// What the wiki hid is said either way: kept hidden, or written on request.
void report_hidden(const ImportOptions &options, const ImportSummary &summary) {
    if (options.quiet || summary.hidden.revisions == 0) {
        return;
    }
    if (options.include_hidden) {
        print_error("warning: " + hidden_parts(summary.hidden) +
                    ": written as the dump holds them (--include-hidden); the history now holds "
                    "what the wiki's administrators hid");
    } else {
        print_line_to_stderr(hidden_parts(summary.hidden) + ": kept hidden");
    }
}

// An XML export's texts that differ from their recorded sha1 are imported as
// the export holds them; MediaWiki's exporter writes NFC, and XML reading
// turns CR LF into LF, so some real exports differ for exactly those.
void report_sha1(const ImportOptions &options, const ImportSummary &summary) {
    if (options.quiet || !summary.xml || summary.sha1_mismatches == 0) {
        return;
    }
    print_line_to_stderr(
        std::to_string(summary.sha1_mismatches) + " of " + std::to_string(summary.sha1_checked) +
        " texts differ from the sha1 the export records (first: revision " +
        std::to_string(summary.first_mismatch_rev) + "); imported as the export holds them");
}

// The list is rewritten on every import, so it never describes another one.
int report_renamed(const ImportOptions &options, const ImportSummary &summary) {
    char error[1024] = "";
    if (mw_import_write_renamed(options.wiki_dir.c_str(), summary.renamed, error, sizeof error) !=
        0) {
        print_error(error);
        return kExitFailure;
    }
    const size_t n = summary.renamed.size();
    if (!options.quiet && n > 0) {
        print_line_to_stderr(std::to_string(n) + (n == 1 ? " page shares" : " pages share") +
                             " a file name with another page and got ~ID added; the list is in " +
                             options.wiki_dir + "/.quarn_tmp/renamed.tsv");
    }
    return 0;
}

bool is_stdin(const std::string &dump) {
    return dump == "-";
}

// "98,113": the counts of a mirror's summary run into the hundred thousands.
std::string with_commas(uint64_t n) {
    std::string digits = std::to_string(n);
    for (size_t i = digits.size(); i > 3; i -= 3) {
        digits.insert(i - 3, ",");
    }
    return digits;
}

std::string plural(uint64_t n, const char *one, const char *many) {
    return with_commas(n) + " " + (n == 1 ? one : many);
}

void print_mirror_summary(const ImportOptions &options, const ImportSummary &summary) {
    const MirrorPlan &plan = summary.plan;
    if (summary.up_to_date) {
        print_line_to_stderr("nothing new: " + options.wiki_dir + " already holds all " +
                             plural(plan.held_revisions, "revision", "revisions") + " of " +
                             options.dump);
        return;
    }
    std::string line = plural(plan.new_revisions, "new revision", "new revisions") + " of " +
                       plural(plan.pages_with_new, "page", "pages") + " (" +
                       with_commas(plan.held_revisions) + " already in the repository)";
    if (plan.older_than_tip > 0) {
        line += "; " + with_commas(plan.older_than_tip) +
                " of them older than the repository's last commit, committed after it";
    }
    if (plan.moved > 0) {
        line += "; " + plural(plan.moved, "page", "pages") + " moved";
    }
    if (plan.deleted > 0) {
        line += "; " + plural(plan.deleted, "page", "pages") + " deleted";
    }
    if (plan.new_empty_pages > 0) {
        line += "; " + plural(plan.new_empty_pages, "new page", "new pages") + " without revisions";
    }
    print_line_to_stderr(line);
}

// What an import must not run into: a directory of someone else's files, or
// a repository with changes of its own that the import would commit under a
// wiki author's name or overwrite. Returns the refusal, or "".
std::string refusal_of(const ImportOptions &options) {
    if (mw_mirror_is_foreign_directory(options.wiki_dir.c_str())) {
        return options.wiki_dir +
               " is not empty and not a git repository; import into a new or empty directory "
               "or into a git repository";
    }
    char error[1024] = "";
    const int dirty = mw_mirror_has_local_changes(options.wiki_dir.c_str(), error, sizeof error);
    if (dirty < 0) {
        return error;
    }
    if (dirty > 0) {
        return options.wiki_dir + " has uncommitted changes; commit or stash them first";
    }
    return "";
}

// The stream engine reads the dump once: its totals are known when the
// reading ends, before the first commit, so no inspection pass is needed.
int run_stream_import(const ImportOptions &options) {
    if (g_progress.on_terminal) {
        draw_status(g_progress,
                    "reading " + (is_stdin(options.dump) ? "standard input" : options.dump));
    }
    // From here on an interrupt ends the import cleanly, whatever step it is in.
    InterruptHandlers handlers;
    MwWikiLock lock;
    char error[2048] = "";
    const int locked = lock.acquire(options.wiki_dir.c_str(), error, sizeof error);
    if (locked != 0) {
        print_error(locked > 0 ? "another import is running in " + options.wiki_dir : error);
        return kExitFailure;
    }
    const std::string refusal = refusal_of(options);
    if (!refusal.empty()) {
        lock.release(true);
        print_error(refusal);
        return kExitFailure;
    }
    MirrorHistory history;
    if (mw_mirror_read_history(options.wiki_dir.c_str(), &history, error, sizeof error) != 0) {
        lock.release(true);
        print_error(error);
        return kExitFailure;
    }
    if (!options.append && history.has_history && !history.has_notes) {
        lock.release(true);
        print_error(options.wiki_dir + " already holds a git history; pass --append to add the "
                                       "dump's commits on top of it");
        return kExitFailure;
    }
    StreamImportOptions stream;
    stream.layout = options.layout == "flat" ? LAYOUT_FLAT : LAYOUT_NAMESPACES;
    stream.withhold_hidden = !options.include_hidden;
    stream.mirror = &history;
    stream.writer.progress = on_progress;
    stream.writer.interrupted = &g_interrupted;
    bool no_rows = false;
    bool no_dump_time = false;
    MissingTexts missing;
    stream.on_dump_read = [&](const ImportStore &store) {
        no_rows = store.page_rows + store.revision_rows + store.text_rows + store.slots_rows +
                      store.categorylinks_rows ==
                  0;
        no_dump_time = store.dump_timestamp[0] == '\0';
        g_progress.total_revisions = is_stdin(options.dump) ? 0 : store.revision_count;
        g_progress.eta = EtaPredictor(g_progress.total_revisions);
        if (!no_rows && !options.allow_missing_texts) {
            // The store is indexed by now, so the lookups only read it.
            missing = quarn_count_missing_texts(const_cast<ImportStore *>(&store));
        }
        return !no_rows && missing.count == 0;
    };
    ImportSummary summary;
    const int rc = mw_import_stream(options.dump.c_str(), options.wiki_dir.c_str(), stream,
                                    &summary, error, sizeof error);
    clear_status(g_progress);
    lock.release(rc != 0);
    if (no_rows) {
        print_error("no MediaWiki tables found in " + options.dump);
        return kExitFailure;
    }
    if (missing.count > 0) {
        print_error(quarn_missing_texts_message(missing) + "; nothing was changed in " +
                    options.wiki_dir);
        return kExitFailure;
    }
    if (rc != 0) {
        // All or nothing: whatever stopped it, the next run starts afresh
        // from the repository as it was and imports what it lacks.
        print_error(
            std::string(error) +
            (summary.dump_unreadable ? "" : "; running the same command again resumes the import"));
        return kExitFailure;
    }
    if (!options.quiet && no_dump_time && !is_stdin(options.dump) &&
        written_by_mysqldump(read_dump_head(options.dump))) {
        print_error("warning: " + options.dump +
                    " has no 'Dump completed' line; it may be truncated");
    }
    g_progress.revisions_done = static_cast<uint32_t>(summary.revisions);
    g_progress.pages_done = summary.pages_done;
    report_hidden(options, summary);
    report_sha1(options, summary);
    if (const int rc = report_renamed(options, summary); rc != 0) {
        return rc;
    }
    if (summary.mirror && !options.quiet) {
        print_mirror_summary(options, summary);
    }
    if (summary.mirror) {
        return kMirrorUpdated;
    }
    return 0;
}

// The commands engine's own check: one more reading of the dump, keeping
// no text, before the library reads it again for the import.
bool dump_holds_every_text(const ImportOptions &options) {
    if (options.allow_missing_texts) {
        return true;
    }
    MissingTexts missing;
    std::string error;
    if (quarn_read_missing_texts(options.dump, &missing, &error) != 0) {
        print_error(error);
        return false;
    }
    if (missing.count > 0) {
        print_error(quarn_missing_texts_message(missing));
        return false;
    }
    return true;
}

int run_import(ImportOptions options) {
    if (const int usage = settle_layout(options); usage != 0) {
        return usage;
    }
    if (const std::string failure = quarn_dump_open_failure(options.dump); !failure.empty()) {
        print_error(failure);
        return kExitFailure;
    }
    if (options.engine == "stream") {
        g_progress = Progress{};
        g_progress.on_terminal = !options.quiet && isatty(2) == 1;
        g_progress.started = Clock::now();
        if (!options.git_log.empty()) {
            print_error("--git-log needs --engine=commands (the stream engine runs no git "
                        "command whose output could be logged)");
            return kExitUsage;
        }
        open_eta_log();
        const int rc = run_stream_import(options);
        close_eta_log(rc == 0 || rc == kMirrorUpdated);
        if (rc == kMirrorUpdated) {
            return 0;
        }
        if (rc == 0 && !options.quiet) {
            print_summary(options);
        }
        return rc;
    }
    const std::string refusal = refusal_of(options);
    if (!refusal.empty()) {
        print_error(refusal);
        return kExitFailure;
    }
    if (!options.append && holds_git_history(options.wiki_dir)) {
        print_error(
            options.wiki_dir +
            " already holds a git history; pass --append to add the dump's commits on top of it");
        return kExitFailure;
    }
    g_progress = Progress{};
    g_progress.on_terminal = !options.quiet && isatty(2) == 1;
    g_progress.started = Clock::now();
    if (!options.git_log.empty()) {
        if (const std::string conflict =
                quarn_git_log_conflict(options.git_log, options.dump, options.wiki_dir);
            !conflict.empty()) {
            print_error(conflict);
            return kExitFailure;
        }
    }
    open_eta_log();
    // The commands engine reads the dump more than once (inspection, the
    // check for missing texts, the import): a pipe would be empty the
    // second time.
    struct stat st {};
    if (is_stdin(options.dump) || (stat(options.dump.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        print_error("--engine=commands reads only regular files; " + options.dump +
                    " is not one (the default engine reads pipes)");
        return kExitFailure;
    }
    g_progress.on_terminal = !options.quiet && isatty(2) == 1;
    g_progress.started = Clock::now();
    const std::optional<DumpReport> report = inspect_before_import(options);
    if (!report) {
        return kExitFailure;
    }
    if (!dump_holds_every_text(options)) {
        return kExitFailure;
    }
    warn_if_truncated(options, *report);
    g_progress.total_revisions = report->revisions;
    g_progress.eta = EtaPredictor(report->revisions);
    const int32_t rc = import_with_git_output_redirected(options);
    close_eta_log(rc == 0);
    if (rc != 0) {
        return kExitFailure;
    }
    if (!options.quiet) {
        print_summary(options);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Command line

int run(int argc, char **argv) {
    CLI::App app{"Replays a MediaWiki database dump written by mysqldump into a git "
                 "repository, one file per page and one commit per revision.",
                 "quarn"};
    app.set_version_flag("--version", std::string("quarn ") + quarn_version());
    app.require_subcommand(1);

    InspectOptions inspect_options;
    CLI::App *inspect = app.add_subcommand("inspect", "Print a JSON summary of a dump");
    inspect
        ->add_option("DUMP", inspect_options.dump,
                     "A database dump or XML export (any compression; - for standard input)")
        ->required();

    ImportOptions import_options;
    CLI::App *import = app.add_subcommand("import", "Replay a dump's edit history into git");
    import
        ->add_option("DUMP", import_options.dump,
                     "A database dump or XML export (any compression; - for standard input)")
        ->required();
    import
        ->add_option("WIKI_DIR", import_options.wiki_dir,
                     "The git repository to write (created when missing)")
        ->required();
    import->add_flag("--append", import_options.append,
                     "Add the commits on top of an existing history in WIKI_DIR");
    import->add_flag("-q,--quiet", import_options.quiet, "Print nothing but errors");
    import
        ->add_option("--engine", import_options.engine,
                     "stream: one git fast-import for the whole history (default); commands: "
                     "git add and git commit per revision, running the repository's hooks")
        ->check(CLI::IsMember({"stream", "commands"}));
    import
        ->add_option("--layout", import_options.layout,
                     "namespaces: a directory per namespace and a file of its own for every "
                     "page (default); flat: files named after the title alone, as the library "
                     "names them (the only layout of --engine=commands)")
        ->check(CLI::IsMember({"namespaces", "flat"}));
    import->add_flag("--include-hidden", import_options.include_hidden,
                     "Write the texts, summaries and authors the wiki hides (revision deletion, "
                     "suppression) instead of keeping them out of the history");
    import
        ->add_option("--git-log", import_options.git_log,
                     "With --engine=commands: write git's output to FILE instead of discarding "
                     "it (its fatal:, error: and warning: lines still reach the terminal)")
        ->type_name("FILE");
    import->add_flag("--allow-missing-texts", import_options.allow_missing_texts,
                     "Import revisions whose texts the dump does not hold as empty files "
                     "(refused by default: such a dump is usually incomplete)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version requests arrive as parse "errors" with code 0.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    if (inspect->parsed()) {
        return run_inspect(inspect_options);
    }
    return run_import(import_options);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        print_error(e.what());
    } catch (...) {
        print_error("unexpected failure");
    }
    return kExitFailure;
}
