/*
 * Routes standard error, and with it that of child processes, through a pipe that a reader thread
 * splits into lines. Alerts go on to the real standard error at once; other lines go to the log,
 * if there is one, and into a short list of recent lines. The tool's own messages take
 * quarn_stderr_write, which bypasses the pipe while routing is on. stop() puts descriptor 2 back,
 * lets the reader drain the pipe and keeps the recent lines for later callers.
 */
#include "quarn_git_chatter.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Guards g_stderr_fd and is held through the whole write, so messages from the reader and from
// other threads do not mix.
std::mutex g_stderr_mutex;
int g_stderr_fd = 2;  // the original standard error while git's is routed

constexpr size_t kRecentLines = 40;
constexpr size_t kLongestKept = 1000;

// Carries on after short writes and interrupts; any other failure drops the rest silently.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

void quarn_stderr_write(std::string_view text) {
    const std::lock_guard<std::mutex> lock(g_stderr_mutex);
    write_all(g_stderr_fd, text);
}

bool quarn_is_git_alert(std::string_view line) {
    return line.starts_with("fatal:") || line.starts_with("error:") || line.starts_with("warning:");
}

// Lives from start() to stop(), which joins the reader before deleting it. The reader alone
// touches `partial`, so that needs no lock; `recent` is shared with callers and has its own.
struct GitChatterRouter::State {
    int saved_fd = -1;  // descriptor 2 as it was
    int read_fd = -1;
    int wake_read = -1, wake_write = -1;
    int log_fd = -1;
    bool clear_line = false;
    std::thread reader;
    std::string partial;
    mutable std::mutex recent_mutex;
    std::deque<std::string> recent;

    void take_line(std::string_view line) {
        if (quarn_is_git_alert(line)) {
            std::string out = clear_line ? "\r\033[K" : "";
            out.append(line).push_back('\n');
            quarn_stderr_write(out);
            return;
        }
        if (log_fd >= 0) {
            std::string out(line);
            out.push_back('\n');
            write_all(log_fd, out);
        }
        const std::lock_guard<std::mutex> lock(recent_mutex);
        // Only the copy in memory is cut to kLongestKept bytes; the log has the full line.
        recent.emplace_back(line.substr(0, kLongestKept));
        if (recent.size() > kRecentLines) {
            recent.pop_front();
        }
    }

    void take(const char *data, size_t n) {
        // A read may end inside a line: "ab\ncd" hands on "ab" and keeps "cd", which a following
        // "e\n" completes to "cde".
        partial.append(data, n);
        size_t start = 0;
        for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
            take_line(std::string_view(partial).substr(start, end - start));
        }
        partial.erase(0, start);
    }

    // Reads until the pipe is empty (once stop() has been asked for) or
    // every writer has gone.
    void run() {
        char buf[8192];
        bool stopping = false;
        for (;;) {
            pollfd fds[2] = {{read_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
            // Before the stop request this waits without limit on both pipes. Afterwards it polls
            // the message pipe alone with no wait, so a result of 0 means it is drained.
            const int ready = poll(fds, stopping ? 1 : 2, stopping ? 0 : -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                break;
            }
            if (!stopping && (fds[1].revents & POLLIN) != 0) {
                stopping = true;
            }
            // A hang-up can come with data still buffered, so it is read too until read() gives 0.
            if ((fds[0].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(read_fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                take(buf, static_cast<size_t>(n));
            }
        }
        if (!partial.empty()) {
            const std::string rest = partial;
            partial.clear();
            take_line(rest);
        }
    }
};

GitChatterRouter::~GitChatterRouter() {
    stop();
}

std::string GitChatterRouter::start(int log_fd, bool clear_line) {
    stop();
    // Has to follow stop(), which fills kept_ from the previous run.
    kept_.clear();
    auto *s = new State;
    s->clear_line = clear_line;
    int pipe_fds[2], wake_fds[2];
    // Children do not inherit these descriptors on exec, but the copy dup2 makes as descriptor 2
    // lacks the flag and does reach them.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        delete s;
        return std::string("cannot make a pipe for git's messages: ") + strerror(errno);
    }
    if (pipe2(wake_fds, O_CLOEXEC) != 0) {
        const std::string error = std::string("cannot make a pipe: ") + strerror(errno);
        close(pipe_fds[0]), close(pipe_fds[1]);
        delete s;
        return error;
    }
    s->read_fd = pipe_fds[0];
    s->wake_read = wake_fds[0], s->wake_write = wake_fds[1];
    // Numbers from 3 up keep the copy off the standard descriptors. Being a duplicate, it is
    // closed by stop() without touching the caller's own.
    s->log_fd = log_fd >= 0 ? fcntl(log_fd, F_DUPFD_CLOEXEC, 3) : -1;
    s->saved_fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (s->saved_fd < 0 || dup2(pipe_fds[1], 2) < 0) {
        const std::string error =
            std::string("cannot route git's standard error: ") + strerror(errno);
        for (int fd :
             {pipe_fds[0], pipe_fds[1], wake_fds[0], wake_fds[1], s->log_fd, s->saved_fd}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        delete s;
        return error;
    }
    // With this copy left open, the reader would not see the end of the pipe when the other
    // writers have gone.
    close(pipe_fds[1]);
    {
        const std::lock_guard<std::mutex> lock(g_stderr_mutex);
        g_stderr_fd = s->saved_fd;
    }
    s->reader = std::thread([s] { s->run(); });
    state_ = s;
    return "";
}

void GitChatterRouter::stop() {
    State *s = state_;
    if (s == nullptr) {
        return;
    }
    state_ = nullptr;
    {
        const std::lock_guard<std::mutex> lock(g_stderr_mutex);
        // Restored together with g_stderr_fd under the lock, so no message is written between the
        // two changes.
        dup2(s->saved_fd, 2);
        g_stderr_fd = 2;
    }
    // A child still running may hold the pipe's write end, so end of file cannot be relied on to
    // wake the reader.
    write_all(s->wake_write, "x");
    s->reader.join();
    for (int fd : {s->read_fd, s->wake_read, s->wake_write, s->log_fd, s->saved_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // The reader has been joined, so `recent` needs no lock here.
    kept_.assign(s->recent.begin(), s->recent.end());
    delete s;
}

void GitChatterRouter::commit_done() {
    kept_.clear();
    if (state_ != nullptr) {
        const std::lock_guard<std::mutex> lock(state_->recent_mutex);
        state_->recent.clear();
    }
}

std::vector<std::string> GitChatterRouter::recent_lines() const {
    if (state_ == nullptr) {
        return kept_;
    }
    const std::lock_guard<std::mutex> lock(state_->recent_mutex);
    return {state_->recent.begin(), state_->recent.end()};
}
