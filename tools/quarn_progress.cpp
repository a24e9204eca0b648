#include "quarn_progress.h"

#include "mw_git_rules.h"
#include "quarn_eta.h"
#include "quarn_git_chatter.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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

// The library's callback carries no user pointer, so its state is global.
// The callbacks come from the import's thread; the ticker (below) redraws
// from a thread of its own while they are silent, so every use holds
// g_mutex (recursive: the commit hook may wipe the line from a callback).
// The reading's share of the bar while nothing is known of what follows.
// Kept low on purpose: reading takes from a twentieth to a fifth of an
// import, and the bar may jump forward when the estimate comes, but it
// never goes back.
constexpr double kReadShare = 0.1;

enum class Phase { kReading, kCommitting, kFinishing };

struct Progress {
    bool on_terminal = false;
    bool lines = false;  // a plain line now and then instead of redraws
    bool line_shown = false;
    Phase phase = Phase::kReading;
    std::string reading;  // what is read ("examples/older.sql", "standard input")
    uint64_t read_done = 0;
    uint64_t read_total = 0;  // stored bytes; 0 when not known (a pipe)
    // Bytes read at moments apart, as for the commits below.
    std::deque<std::pair<Clock::time_point, uint64_t>> read_recent;
    uint64_t total_revisions = 0;
    uint64_t total_pages = 0;
    uint64_t held_revisions = 0;  // a mirror's revisions that are not written again
    uint32_t pages_done = 0;
    uint32_t revisions_done = 0;
    std::string title;
    std::string step;           // the finishing step under way
    bool fields_shown = false;  // the line shows counts (not a status text such as "inspecting")
    double finish_cost = 0;     // the model's seconds after the last commit
    EtaEngine engine = EtaEngine::kCommands;
    PackFinish pack_finish;  // the pack engine's steps after its last commit
    Clock::time_point started;
    // The first commit's time: before it the dump is read (and, with the
    // stream engine, every text handed to git), work whose length says
    // nothing of how fast commits go, so rates and estimates start here.
    Clock::time_point first_commit;
    Clock::time_point last_commit;
    Clock::time_point last_draw;
    Clock::time_point last_line;
    std::string last_status;
    // The share of the run shown as done; it never goes back.
    double shown_fraction = 0;
    // The bar's parts (see run_fraction): reading, then commits, then the
    // finishing steps.
    bool shares_set = false;
    double read_share = kReadShare;
    double finish_share = 0;
    // Revisions done at moments at least kRateStep apart, the oldest
    // within kRateWindow of the newest: the rate shown is the recent one.
    std::deque<std::pair<Clock::time_point, uint32_t>> recent;
    EtaPredictor eta{0};
    // Before the first commit: the reading as the time left sees it, and
    // what the run is expected to be (set before the reading).
    EtaReading reading_eta;
    bool expect_pack = false;
    uint64_t expect_held = 0;
    uint64_t read_revisions = 0, read_pages = 0, read_texts = 0;
    bool read_xml = false;
    Clock::time_point last_sched;
};

std::recursive_mutex g_mutex;
Progress g_progress;

// QUARN_ETA_LOG names a file that gets, at every commit report, the
// elapsed seconds, revisions done, the total, the predicted seconds left,
// pages done, the total pages and the rate shown; at every commit "c", the
// seconds since the first commit, revisions and pages done (what the
// predictor saw, so that a changed predictor can be replayed on it); at
// every redraw of the line "r", the elapsed seconds, the phase (0 reading,
// 1 committing, 2 finishing) and the seconds left the line shows (-1 for
// none), so that the whole run is judged and not only its commits; "s",
// the elapsed seconds, the step and its count when a finishing step starts;
// "n", the elapsed seconds and the notes done while the notes are written;
// and "end SECONDS" when the import is done: the benchmark compares the
// predictions with the real end.
FILE *g_eta_log = nullptr;

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// A log gets a line this often: enough to see it move, few enough to read.
constexpr auto kLineInterval = std::chrono::seconds(5);
// The line is redrawn by the ticker when no callback has drawn it for this
// long, so that the clock runs while git works without reporting.
constexpr auto kTickInterval = std::chrono::seconds(1);
// A title narrower than this says nothing; it is left out instead.
constexpr int kMinTitleColumns = 12;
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

template <typename T>
void add_recent(std::deque<std::pair<Clock::time_point, T>> &recent, Clock::time_point now,
                T value) {
    if (recent.empty() || now - recent.back().first >= kRateStep) {
        recent.emplace_back(now, value);
        while (recent.size() > 2 && now - recent[1].first >= kRateWindow) {
            recent.pop_front();
        }
    }
}

// Units a second over the last three seconds, or since the first sample
// when it is more recent (0 until there is a second one). The mean since
// the start would show a stream import that has slowed fivefold as still
// running at twice its pace.
template <typename T>
double recent_rate(const std::deque<std::pair<Clock::time_point, T>> &recent, T now_value) {
    if (recent.empty()) {
        return 0;
    }
    const auto &[since, done] = recent.front();
    const double elapsed = seconds_since(since);
    return elapsed > 0 ? static_cast<double>(now_value - done) / elapsed : 0;
}

// The calling thread's seconds on a CPU and waiting for one, as the
// scheduler counts them (both 0 where /proc does not say).
void thread_sched(double *cpu, double *wait) {
    FILE *f = fopen("/proc/thread-self/schedstat", "re");
    if (f == nullptr) {
        return;
    }
    unsigned long long run = 0, queued = 0;
    if (fscanf(f, "%llu %llu", &run, &queued) == 2) {
        *cpu = static_cast<double>(run) * 1e-9;
        *wait = static_cast<double>(queued) * 1e-9;
    }
    fclose(f);
}

double commit_rate(const Progress &p) {
    return recent_rate(p.recent, p.revisions_done);
}

bool has_total(const Progress &p) {
    return p.total_revisions > 0 && p.revisions_done <= p.total_revisions;
}

// Seconds left of the whole run, negative while unknown: the predictor's
// figure (its commits and the work after them) once it has seen enough
// commits, until then the mean rate since the first commit; after the last
// commit what the model gives the finishing steps, less what they took.
double predicted_seconds_left(Progress &p) {
    if (p.phase == Phase::kReading) {
        return p.expect_pack ? p.reading_eta.whole(seconds_since(p.started), p.expect_held) : -1;
    }
    if (!has_total(p)) {
        return -1;
    }
    if (p.phase == Phase::kFinishing) {
        const double left = p.engine == EtaEngine::kPack
                                ? p.pack_finish.remaining(seconds_since(p.started))
                                : p.finish_cost - seconds_since(p.last_commit);
        return left > 0 ? left : -1;
    }
    if (p.engine == EtaEngine::kPack) {
        return p.eta.settled(seconds_since(p.first_commit));
    }
    const double predicted = p.eta.remaining();
    if (predicted >= 0) {
        return predicted;
    }
    const double rate = commit_rate(p);
    if (rate <= 0) {
        return -1;
    }
    return (p.total_revisions - p.revisions_done) / rate + p.finish_cost;
}

// "12.3 MiB", as git writes sizes.
std::string format_bytes(double bytes) {
    static const char *const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    char buf[32];
    snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
    return buf;
}

// "12.3/163.1 MiB": both in the total's unit.
std::string read_of_total(uint64_t done, uint64_t total) {
    const std::string whole = format_bytes(static_cast<double>(total));
    const std::string unit = whole.substr(whole.find(' '));
    double scale = 1;
    if (unit != " bytes") {
        for (const char *u : {" KiB", " MiB", " GiB", " TiB"}) {
            scale *= 1024;
            if (unit == u) {
                break;
            }
        }
    }
    char buf[64];
    snprintf(buf, sizeof buf, scale == 1 ? "%.0f/%s" : "%.1f/%s", static_cast<double>(done) / scale,
             whole.c_str());
    return buf;
}

// The share of the whole run done. Each phase has its part of the bar by
// its time: the reading's as it took, the commits' and the finishing's as
// the predictor first foresees them (a fixed prior until then); within a
// part the bytes read, the revisions committed or the finishing's time
// move it. The parts are set once, since an estimate that changes at every
// redraw would move the bar back and forth; it never goes back, and stays
// below 100 % until the end.
double run_fraction(Progress &p) {
    double fraction = p.shown_fraction;
    if (p.phase == Phase::kReading) {
        if (p.read_total > 0) {
            // Once the whole run is foreseen the reading takes its foreseen
            // share of the bar, and the commits start where it ends.
            const double whole = predicted_seconds_left(p);
            const double read_left = p.reading_eta.remaining(seconds_since(p.started));
            if (whole > 0 && read_left >= 0) {
                const double elapsed = seconds_since(p.started);
                p.read_share = std::clamp((elapsed + read_left) / (elapsed + whole), 0.0, 0.9);
            }
            fraction = p.read_share * static_cast<double>(p.read_done) / p.read_total;
        }
    } else if (has_total(p)) {
        // The first estimates swing widely: the parts wait for a tenth of
        // the commits.
        if (!p.shares_set && p.revisions_done * 10 >= p.total_revisions && p.eta.remaining() >= 0) {
            const double read = std::chrono::duration<double>(p.first_commit - p.started).count();
            const double commits = seconds_since(p.first_commit) + p.eta.remaining();
            p.read_share = read / (read + commits);
            p.finish_share = p.finish_cost / (read + commits);
            p.shares_set = true;
        }
        const double commit_share = 1 - p.read_share - p.finish_share;
        fraction =
            p.read_share + commit_share * static_cast<double>(p.revisions_done) / p.total_revisions;
        if (p.phase == Phase::kFinishing && p.finish_cost > 0) {
            fraction +=
                p.finish_share * std::min(1.0, seconds_since(p.last_commit) / p.finish_cost);
        }
    }
    p.shown_fraction = std::min(0.99, std::max(p.shown_fraction, fraction));
    return p.shown_fraction;
}

// One part of the line; the parts with the highest `drop` go first when
// the line is too wide: the title, then the pages, then the rate, then
// the bar and the counts. The percentage and the time left stay.
struct Field {
    std::string text;
    int drop;            // 0: never dropped
    bool title = false;  // cut to the room left, or dropped below kMinTitleColumns
};

int text_columns(std::string_view text) {
    int columns = 0;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t len = mw_utf8_decode(text, i, &cp);
        columns += len != 0 && !is_control(cp) ? column_width(cp) : 1;
        i += len != 0 ? len : 1;
    }
    return columns;
}

// Joins the fields that fit in `columns`; no number is ever cut.
std::string fit_fields(std::vector<Field> fields, int columns) {
    const auto width = [&] {
        int w = 0;
        for (const Field &f : fields) {
            if (!f.title) {
                w += (w > 0 ? 2 : 0) + text_columns(f.text);
            }
        }
        return w;
    };
    bool dropped = false;
    for (;;) {
        if (width() <= columns) {
            break;
        }
        dropped = true;
        auto worst =
            std::max_element(fields.begin(), fields.end(), [](const Field &a, const Field &b) {
                return (a.title ? 0 : a.drop) < (b.title ? 0 : b.drop);
            });
        if (worst == fields.end() || worst->title || worst->drop == 0) {
            break;
        }
        fields.erase(worst);
    }
    std::string line;
    const int used = width();
    for (const Field &f : fields) {
        std::string text = f.text;
        if (f.title) {
            const int room = columns - used - 2;
            if (dropped || room < kMinTitleColumns || text.empty()) {
                continue;
            }
            text = fit_to_columns(text, room);
        }
        line += (line.empty() ? "" : "  ") + text;
    }
    return line;
}

std::string clock_field(const Progress &p, double left, const char *what_left) {
    const std::string elapsed = format_duration(seconds_since(p.started));
    return elapsed + " (" + (left >= 0 ? format_duration(left) : "-:--") + " " + what_left + ")";
}

std::vector<Field> reading_fields(Progress &p) {
    const double rate = recent_rate(p.read_recent, p.read_done);
    std::vector<Field> f;
    if (p.read_total == 0) {
        f.push_back({"reading " + format_bytes(static_cast<double>(p.read_done)), 1});
        f.push_back({format_bytes(rate) + "/s", 3});
        f.push_back({format_duration(seconds_since(p.started)), 0});
        f.push_back({p.reading, 5, true});
        return f;
    }
    const double fraction = run_fraction(p);
    const double whole = predicted_seconds_left(p);
    const double read_left =
        rate > 0 ? static_cast<double>(p.read_total - std::min(p.read_done, p.read_total)) / rate
                 : -1;
    char pct[8];
    snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
    f.push_back({progress_bar(fraction), 2});
    f.push_back({pct, 0});
    f.push_back({"reading " + read_of_total(p.read_done, p.read_total), 1});
    f.push_back({format_bytes(rate) + "/s", 3});
    f.push_back(whole >= 0 ? Field{clock_field(p, whole, "left"), 0}
                           : Field{clock_field(p, read_left, "left to read"), 0});
    f.push_back({p.reading, 5, true});
    return f;
}

// Without a usable total (none known, or the import went past it) a bar and
// an estimate would lie, so only the counts are shown.
std::vector<Field> line_fields(Progress &p) {
    if (p.phase == Phase::kReading) {
        return reading_fields(p);
    }
    const double rate = commit_rate(p);
    std::vector<Field> f;
    if (!has_total(p)) {
        f.push_back({quarn_count(p.revisions_done, "revision", "revisions"), 1});
        f.push_back({quarn_count(p.pages_done, "page", "pages"), 4});
        f.push_back({quarn_count(static_cast<uint64_t>(rate + 0.5)) + " rev/s", 3});
        f.push_back({format_duration(seconds_since(p.started)), 0});
        f.push_back({p.step.empty() ? p.title : p.step, p.step.empty() ? 5 : 1, p.step.empty()});
        return f;
    }
    const double left = predicted_seconds_left(p);
    const double fraction = run_fraction(p);
    char pct[8];
    snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(fraction * 100));
    f.push_back({progress_bar(fraction), 2});
    f.push_back({pct, 0});
    if (p.phase == Phase::kFinishing) {
        f.push_back({p.step, 1});
        f.push_back({clock_field(p, left, "left"), 0});
        return f;
    }
    f.push_back({quarn_count(p.revisions_done) + "/" + quarn_count(p.total_revisions) + " rev", 1});
    f.push_back({quarn_count(p.pages_done, "page", "pages"), 4});
    if (p.held_revisions > 0) {
        f.push_back({"(" + quarn_count(p.held_revisions) + " held)", 4});
    }
    f.push_back({quarn_count(static_cast<uint64_t>(rate + 0.5)) + " rev/s", 3});
    f.push_back({clock_field(p, left, "left"), 0});
    f.push_back({p.title, 5, true});
    return f;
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

// Draws the progress line of the present phase; `news` says it was asked
// for by a step that starts (printed at once without a terminal).
void redraw(Progress &p, bool news) {
    p.last_draw = Clock::now();
    p.fields_shown = true;
    if (g_eta_log != nullptr) {
        const double left =
            p.phase != Phase::kReading && !has_total(p) ? -1 : predicted_seconds_left(p);
        if (p.phase == Phase::kReading) {
            fprintf(g_eta_log, "b %.3f %llu %llu %llu %llu %llu %d %.6f %.6f\n",
                    seconds_since(p.started), static_cast<unsigned long long>(p.read_done),
                    static_cast<unsigned long long>(p.read_total),
                    static_cast<unsigned long long>(p.read_revisions),
                    static_cast<unsigned long long>(p.read_pages),
                    static_cast<unsigned long long>(p.read_texts), p.read_xml ? 1 : 0,
                    p.reading_eta.cpu_seconds(), p.reading_eta.wait_seconds());
        }
        fprintf(g_eta_log, "r %.3f %d %.3f\n", seconds_since(p.started), static_cast<int>(p.phase),
                left);
    }
    if (p.on_terminal) {
        draw_status(p, fit_fields(line_fields(p), terminal_width() - 1));
    } else if (p.lines) {
        const std::string line = fit_fields(line_fields(p), 1 << 20);
        print_status_line(p, line, !news);
    }
}

// Redraws the line once a second while no callback does (git writing its
// pack, the work tree checked out, a slow pipe), so the clock runs.
class Ticker {
  public:
    ~Ticker() { stop(); }

    void start() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable()) {
            return;
        }
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (
            !wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stopping_; })) {
            std::lock_guard<std::recursive_mutex> progress(g_mutex);
            Progress &p = g_progress;
            const bool shown = p.on_terminal ? p.line_shown : p.lines;
            if (shown && p.fields_shown && Clock::now() - p.last_draw >= kTickInterval) {
                redraw(p, false);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stopping_ = false;
};

Ticker g_ticker;

void clear_status(Progress &p) {
    if (p.line_shown) {
        quarn_stderr_write("\r\033[K");
        p.line_shown = false;
    }
}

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
    {
        std::lock_guard<std::recursive_mutex> lock(g_mutex);
        g_progress = Progress{};
        g_progress.on_terminal = show == ProgressShow::kRedraw;
        g_progress.lines = show == ProgressShow::kLines;
        g_progress.started = Clock::now();
    }
    if (show != ProgressShow::kNone) {
        g_ticker.start();
    }
}

bool quarn_progress_on_terminal() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_progress.on_terminal;
}

void quarn_progress_set_total(uint64_t total_revisions, uint64_t total_pages, EtaEngine engine) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Progress &p = g_progress;
    p.phase = Phase::kCommitting;
    p.total_revisions = total_revisions;
    p.total_pages = total_pages;
    p.engine = engine;
    const bool mirror = p.held_revisions > 0;
    p.pack_finish = PackFinish(total_revisions, std::min(total_revisions, total_pages), mirror);
    const EtaModel model =
        engine == EtaEngine::kPack         ? eta_pack_model(total_revisions, total_pages, mirror)
        : engine == EtaEngine::kFastImport ? eta_stream_model(total_revisions, total_pages)
                                           : eta_commands_model();
    p.finish_cost = model.finish;
    p.eta = EtaPredictor(total_revisions, total_pages, model);
    if (engine == EtaEngine::kPack) {
        p.eta.set_prior(eta_pack_prior(p.reading_eta.contention()));
    }
}

void quarn_progress_expect(EtaEngine engine, uint64_t held_revisions) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_progress.expect_pack = engine == EtaEngine::kPack;
    g_progress.expect_held = held_revisions;
    if (g_eta_log != nullptr) {
        fprintf(g_eta_log, "h %llu\n", static_cast<unsigned long long>(held_revisions));
    }
}

void quarn_progress_read_counts(uint64_t revisions, uint64_t pages, uint64_t texts, bool xml) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Progress &p = g_progress;
    p.read_revisions = revisions;
    p.read_pages = pages;
    p.read_texts = texts;
    p.read_xml = xml;
}

void quarn_progress_set_held(uint64_t new_revisions, uint64_t held_revisions) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Progress &p = g_progress;
    p.held_revisions = held_revisions;
    quarn_progress_set_total(new_revisions, p.total_pages, p.engine);
}

void quarn_progress_reading(const std::string &what) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_progress.reading = what;
}

void quarn_progress_read(uint64_t done, uint64_t total) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Progress &p = g_progress;
    const Clock::time_point now = Clock::now();
    p.read_done = done;
    p.read_total = total;
    add_recent(p.read_recent, now, done);
    double cpu = 0, wait = 0;
    if (now - p.last_sched >= kRateStep) {
        // The reads come from the reading thread: its own run-queue wait.
        thread_sched(&cpu, &wait);
        p.last_sched = now;
    }
    p.reading_eta.read(seconds_since(p.started), done, total, p.read_revisions, p.read_pages,
                       p.read_texts, p.read_xml, cpu, wait);
    if ((p.on_terminal || p.lines) &&
        (p.last_draw == Clock::time_point{} || now - p.last_draw >= kRedrawInterval)) {
        redraw(p, false);
    }
}

void quarn_progress_step(MwFinishStep step, uint64_t count) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Progress &p = g_progress;
    switch (step) {
    case MW_STEP_NOTES:
        p.step = "writing " + quarn_count(count, "note", "notes");
        break;
    case MW_STEP_PACK:
        p.step = "writing the pack's index";
        break;
    case MW_STEP_CHECKOUT:
        p.step = "checking out " + quarn_count(count, "file", "files");
        break;
    case MW_STEP_REFS:
        p.step = "updating the branch";
        break;
    }
    if (!has_total(p) || p.revisions_done >= p.total_revisions) {
        p.phase = Phase::kFinishing;
        if (p.last_commit == Clock::time_point{}) {
            p.last_commit = Clock::now();
        }
    }
    p.pack_finish.step(step, count, seconds_since(p.started));
    if (g_eta_log != nullptr) {
        fprintf(g_eta_log, "s %.3f %d %llu\n", seconds_since(p.started), static_cast<int>(step),
                static_cast<unsigned long long>(count));
    }
    if (p.on_terminal || p.lines) {
        redraw(p, true);
    }
}

void quarn_progress_notes(uint64_t notes_done) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Progress &p = g_progress;
    const Clock::time_point now = Clock::now();
    p.pack_finish.notes_done(notes_done, seconds_since(p.started));
    if (g_eta_log != nullptr) {
        fprintf(g_eta_log, "n %.3f %llu\n", seconds_since(p.started),
                static_cast<unsigned long long>(notes_done));
    }
    if ((p.on_terminal || p.lines) && now - p.last_draw >= kRedrawInterval) {
        redraw(p, false);
    }
}

uint64_t quarn_progress_total() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_progress.total_revisions;
}

void quarn_progress_set_done(uint32_t revisions_done, uint32_t pages_done) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_progress.revisions_done = revisions_done;
    g_progress.pages_done = pages_done;
}

void quarn_progress_status(std::string_view text) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    g_progress.fields_shown = false;
    if (g_progress.on_terminal) {
        draw_status(g_progress, text);
    } else if (g_progress.lines) {
        print_status_line(g_progress, text, false);
    }
}

void quarn_progress_clear() {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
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
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    Progress &p = g_progress;
    p.pages_done = pages_done;
    p.revisions_done = revisions_done;
    const Clock::time_point now = Clock::now();
    if (p.first_commit == Clock::time_point{}) {
        p.first_commit = now;
    }
    // The first commit is always drawn: the line changes from reading to
    // committing.
    const bool first = p.last_commit == Clock::time_point{};
    p.last_commit = now;
    if (p.phase == Phase::kReading) {
        p.phase = Phase::kCommitting;
    }
    if (!p.step.empty() && has_total(p) && revisions_done >= p.total_revisions) {
        p.phase = Phase::kFinishing;
    }
    add_recent(p.recent, now, revisions_done);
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
    if (!first && p.last_draw != Clock::time_point{} && now - p.last_draw < kRedrawInterval) {
        return;
    }
    if (!p.on_terminal && !p.lines) {
        p.last_draw = now;
    }
    if (g_eta_log != nullptr) {
        fprintf(g_eta_log, "%.3f %u %llu %.3f %u %llu %.1f\n", seconds_since(p.started),
                revisions_done, static_cast<unsigned long long>(p.total_revisions),
                predicted_seconds_left(p), pages_done,
                static_cast<unsigned long long>(p.total_pages), commit_rate(p));
    }
    p.title = title != nullptr ? title : "";
    redraw(p, false);
}

void quarn_print_summary(const std::string &wiki_dir) {
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    char buf[128];
    snprintf(buf, sizeof buf, " in %.1f s", seconds_since(g_progress.started));
    quarn_print_line("imported " + quarn_count(g_progress.revisions_done, "revision", "revisions") +
                     " of " + quarn_count(g_progress.pages_done, "page", "pages") + " into " +
                     wiki_dir + buf);
}
