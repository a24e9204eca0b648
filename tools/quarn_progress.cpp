#include "quarn_progress.h"

#include "mw_git_rules.h"
#include "quarn_eta.h"
#include "quarn_git_chatter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Fitting text to the terminal

// wcwidth knows East Asian wide characters only under a UTF-8 locale; one is
// made for this thread's calls alone, so the library never sees a locale change.
int column_width(uint32_t cp) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) {
        return 1;
    }
    const locale_t previous = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(cp));
    uselocale(previous);
    return width < 0 ? 1 : width;
}

bool is_control(uint32_t cp) {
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
        uint32_t cp = 0;
        size_t len = mw_utf8_decode(text, i, &cp);
        const bool printable = len != 0 && !is_control(cp);
        len = len != 0 ? len : 1;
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
    bool lines = false;  // a plain line now and then instead of redraws
    Clock::time_point last_line;
    std::string last_status;
    bool line_shown = false;
    uint64_t total_revisions = 0;
    uint64_t total_pages = 0;
    uint32_t pages_done = 0;
    uint32_t revisions_done = 0;
    std::string title;
    Clock::time_point started;
    // The first commit's time: before it the dump is read (and, with the
    // stream engine, every text handed to git), work whose length says
    // nothing of how fast commits go, so rates and estimates start here.
    Clock::time_point first_commit;
    Clock::time_point last_draw;
    // Revisions done at moments at least kRateStep apart, the oldest
    // within kRateWindow of the newest: the rate shown is the recent one.
    std::deque<std::pair<Clock::time_point, uint32_t>> recent;
    EtaPredictor eta{0};
};

Progress g_progress;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// A log gets a line this often: enough to see it move, few enough to read.
constexpr auto kLineInterval = std::chrono::seconds(5);
// Long enough to average git's uneven commits (the stream engine's come in
// bursts tens of milliseconds apart), short enough to show a pace that has
// halved within seconds (the stream engine's does on a small dump).
constexpr auto kRateWindow = std::chrono::seconds(3);
constexpr auto kRateStep = std::chrono::milliseconds(100);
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
    // Appended piece by piece: GCC 12 at -O3 warns of an overlap (-Wrestrict)
    // that is not there in "[" + std::string(...).
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '-');
    bar.push_back(']');
    return bar;
}

// Revisions a second over the last three seconds of commits, or since the
// first commit when it is more recent (0 until there is a second one). The
// mean since the first commit would show a stream import that has slowed
// fivefold as still running at twice its pace.
double commit_rate(const Progress &p) {
    if (p.recent.empty()) {
        return 0;
    }
    const auto &[since, done] = p.recent.front();
    const double elapsed = seconds_since(since);
    return elapsed > 0 ? (p.revisions_done - done) / elapsed : 0;
}

// The predictor's figure once it has seen enough commits; until then the
// mean rate since the first commit. Negative: unknown.
double predicted_seconds_left(const Progress &p) {
    const double predicted = p.eta.remaining();
    if (predicted >= 0) {
        return predicted;
    }
    const double rate = commit_rate(p);
    if (rate <= 0 || p.total_revisions == 0 || p.revisions_done > p.total_revisions) {
        return -1;
    }
    return (p.total_revisions - p.revisions_done) / rate;
}

// Without a usable total (none known, or the import went past it) a bar and
// an estimate would lie, so only the counts are shown.
std::string progress_text(const Progress &p) {
    const double elapsed = seconds_since(p.started);
    const double rate = commit_rate(p);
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

// Without a terminal a line is printed only when it says something new: a
// step that was not named before, or counts after kLineInterval.
void print_status_line(Progress &p, std::string_view text, bool counts) {
    const Clock::time_point now = Clock::now();
    if (counts ? now - p.last_line < kLineInterval : text == p.last_status) {
        return;
    }
    p.last_line = now;
    p.last_status = std::string(text);
    quarn_stderr_write(fit_to_columns(text, 1 << 20) + "\n");
}

void clear_status(Progress &p) {
    if (p.line_shown) {
        quarn_stderr_write("\r\033[K");
        p.line_shown = false;
    }
}

// QUARN_ETA_LOG names a file that gets, at every redraw (on a terminal or
// not), the elapsed seconds, revisions done, the total, the predicted
// seconds left, pages done, the total pages and the rate shown; at every
// commit "c", the seconds since the first commit, revisions and pages done
// (what the predictor saw, so that a changed predictor can be replayed on
// it); and "end SECONDS" when the import is done: the benchmark compares
// the predictions with the real end.
FILE *g_eta_log = nullptr;

void (*g_commit_hook)(uint32_t revisions_done) = nullptr;

}  // namespace

void quarn_print_line(const std::string &text) {
    // Through quarn_stderr_write: while git's standard error is routed
    // through the tool, descriptor 2 is git's pipe, not the terminal.
    quarn_stderr_write(text + "\n");
}

void quarn_print_error(const std::string &message) {
    std::string text = message;
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    quarn_print_line("quarn: " + text);
}

void quarn_print_warning(const std::string &message) {
    quarn_print_line("quarn: warning: " + message);
}

// Built front to back: g++ 12 warns falsely (-Wrestrict) about inserting
// into the string in place.
std::string quarn_count(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out.push_back(',');
        }
        out.push_back(digits[i]);
    }
    return out;
}

std::string quarn_count(uint64_t n, const char *one, const char *many) {
    return quarn_count(n) + " " + (n == 1 ? one : many);
}

ProgressShow quarn_progress_show(bool quiet, bool forced) {
    if (quiet) {
        return ProgressShow::kNone;
    }
    if (isatty(2) == 1) {
        return ProgressShow::kRedraw;
    }
    return forced ? ProgressShow::kLines : ProgressShow::kNone;
}

void quarn_progress_begin(ProgressShow show) {
    g_progress = Progress{};
    g_progress.on_terminal = show == ProgressShow::kRedraw;
    g_progress.lines = show == ProgressShow::kLines;
    g_progress.started = Clock::now();
}

bool quarn_progress_on_terminal() {
    return g_progress.on_terminal;
}

void quarn_progress_set_total(uint64_t total_revisions, uint64_t total_pages, bool stream) {
    g_progress.total_revisions = total_revisions;
    g_progress.total_pages = total_pages;
    g_progress.eta = EtaPredictor(total_revisions, total_pages,
                                  stream ? eta_stream_model(total_revisions, total_pages)
                                         : eta_commands_model());
}

uint64_t quarn_progress_total() {
    return g_progress.total_revisions;
}

void quarn_progress_set_done(uint32_t revisions_done, uint32_t pages_done) {
    g_progress.revisions_done = revisions_done;
    g_progress.pages_done = pages_done;
}

void quarn_progress_status(std::string_view text) {
    if (g_progress.on_terminal) {
        draw_status(g_progress, text);
    } else if (g_progress.lines) {
        print_status_line(g_progress, text, false);
    }
}

void quarn_progress_clear() {
    clear_status(g_progress);
}

void quarn_progress_set_commit_hook(void (*hook)(uint32_t revisions_done)) {
    g_commit_hook = hook;
}

void quarn_eta_log_open() {
    const char *path = getenv("QUARN_ETA_LOG");
    if (path != nullptr && path[0] != '\0') {
        g_eta_log = fopen(path, "we");
    }
}

void quarn_eta_log_close(bool completed) {
    if (g_eta_log != nullptr) {
        if (completed) {
            fprintf(g_eta_log, "end %.3f\n", seconds_since(g_progress.started));
        }
        fclose(g_eta_log);
        g_eta_log = nullptr;
    }
}

void quarn_progress_callback(uint32_t pages_done, uint32_t revisions_done, const char *title) {
    Progress &p = g_progress;
    p.pages_done = pages_done;
    p.revisions_done = revisions_done;
    const Clock::time_point now = Clock::now();
    if (p.first_commit == Clock::time_point{}) {
        p.first_commit = now;
    }
    if (p.recent.empty() || now - p.recent.back().first >= kRateStep) {
        p.recent.emplace_back(now, revisions_done);
        while (p.recent.size() > 2 && now - p.recent[1].first >= kRateWindow) {
            p.recent.pop_front();
        }
    }
    p.eta.add(revisions_done, pages_done, seconds_since(p.first_commit));
    if (g_eta_log != nullptr) {
        fprintf(g_eta_log, "c %.6f %u %u\n", seconds_since(p.first_commit), revisions_done,
                pages_done);
    }
    if (g_commit_hook != nullptr) {
        g_commit_hook(revisions_done);
    }
    if (!p.on_terminal && !p.lines && g_eta_log == nullptr) {
        return;
    }
    if (p.last_draw != Clock::time_point{} && now - p.last_draw < kRedrawInterval) {
        return;
    }
    p.last_draw = now;
    if (g_eta_log != nullptr) {
        fprintf(g_eta_log, "%.3f %u %llu %.3f %u %llu %.1f\n", seconds_since(p.started),
                revisions_done, static_cast<unsigned long long>(p.total_revisions),
                predicted_seconds_left(p), pages_done,
                static_cast<unsigned long long>(p.total_pages), commit_rate(p));
    }
    p.title = title != nullptr ? title : "";
    if (p.on_terminal) {
        draw_status(p, progress_text(p));
    } else if (p.lines) {
        print_status_line(p, progress_text(p), true);
    }
}

void quarn_print_summary(const std::string &wiki_dir) {
    char buf[128];
    snprintf(buf, sizeof buf, " in %.1f s", seconds_since(g_progress.started));
    quarn_print_line("imported " + quarn_count(g_progress.revisions_done, "revision", "revisions") +
                     " of " + quarn_count(g_progress.pages_done, "page", "pages") + " into " +
                     wiki_dir + buf);
}
