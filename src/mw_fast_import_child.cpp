// The stream writer's child: starts git fast-import, feeds its input pipe
// and reads the progress it reports, without threads.
#include "mw_fast_import_state.h"

#include "mw_git_run.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fast_import {

// Waits for the child and describes how it ended, with git's last words.
std::string reap_child(State &s) {
    // Once the child has been reaped, a further call returns an empty reason, the same answer as
    // for a clean exit, so no pid is waited for twice.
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
    // Both pipes must close before the wait: the child ends when its input does, and cannot hang
    // writing output nobody reads. If it then exits with status 0, `what` becomes the reason
    // instead.
    close_fd(s.in_fd);
    close_fd(s.out_fd);
    const std::string reason = reap_child(s);
    if (!reason.empty()) {
        return reason;
    }
    return std::string("Failed to write to git fast-import: ") + what;
}

// Works on a local copy because partial writes change the entries; `count` may be at most 4, the
// size of that copy.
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
            // A signal ended the call before any byte went out, so the same entries are tried
            // again after another look at the interrupt flag.
            if (errno == EINTR) {
                continue;
            }
            s.error = child_failure(s, strerror(errno));
            return -1;
        }
        size_t left = static_cast<size_t>(n);
        // Skips entries written whole, then trims the one cut short. With lengths 10, 100 and 1
        // and 60 bytes written, the first is passed, left is 50, and the second goes on from its
        // byte 50. Entries of length zero are passed here too.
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

namespace {

bool is_object_id(const std::string &line) {
    if (line.size() != 40 && line.size() != 64) {
        return false;
    }
    return line.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void dispatch_line(State &s, const std::string &line) {
    // The first id fixes the length for the rest, as mark_id() finds ids by multiplying: with 40
    // digits, id 2 starts at offset 80 of mark_ids.
    if (is_object_id(line) && (s.mark_id_size == 0 || line.size() == s.mark_id_size)) {
        s.mark_id_size = line.size();
        s.mark_ids.append(line);
        return;
    }
    // "progress r|p PAGES_DONE REVISIONS_DONE"
    char kind = 0;
    unsigned long long pages = 0, revisions = 0;
    // "progress r 3 17" gives 3 pages and 17 revisions; a line without all three fields is
    // dropped.
    if (sscanf(line.c_str(), "progress %c %llu %llu", &kind, &pages, &revisions) != 3) {
        return;
    }
    s.counts.pages_done = static_cast<uint32_t>(pages);
    std::string title;
    // Titles are queued in the order their progress commands enter the stream, and git echoes them
    // in that order, so the front one belongs to this line.
    if (!s.progress_titles.empty()) {
        title = std::move(s.progress_titles.front());
        s.progress_titles.pop_front();
    }
    if (s.options.progress != nullptr) {
        s.options.progress(static_cast<uint32_t>(pages), static_cast<uint32_t>(revisions),
                           title.c_str());
    }
}

// Moves the pending stream into git while reading its progress lines and
// get-mark answers; with until_eof, goes on until git closes its output,
// with ids_wanted, until git has given that many ids. -1 on failure.
int pump_until(State &s, bool until_eof, size_t ids_wanted) {
    char buf[65536];
    // With both extra conditions off, this returns as soon as the pending bytes are sent, perhaps
    // before git has reported on them; later calls pick those lines up.
    while (s.pending_off < s.pending.size() || (until_eof && s.out_fd >= 0) ||
           s.mark_id_count() < ids_wanted) {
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
        // Neither pipe is left to wait on, yet something is still to be sent or received; without
        // this exit the loop would never end.
        if (n == 0) {
            s.error =
                child_failure(s, s.in_fd < 0 ? "git closed its input" : "git closed its output");
            return -1;
        }
        // The 200 ms limit brings the loop back to the interrupt check even while git is silent.
        if (poll(fds, n, 200) < 0) {
            if (errno == EINTR) {
                continue;
            }
            s.error = std::string("poll: ") + strerror(errno);
            return -1;
        }
        // The read entry is at index 1 when a write was polled and at 0 otherwise. The saved
        // want_write decides this, since the write below may empty the pending stream.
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
                // End of output is a failure here only while commands remain unsent. If ids are
                // still wanted, the next round fails for want of a pipe to poll or a write that
                // goes through.
                if (s.pending_off < s.pending.size()) {
                    s.error = child_failure(s, "git closed its output");
                    return -1;
                }
            }
            // A read may end in the middle of a line; the rest waits in s.progress_line, also
            // across calls. A failed read leaves r negative and the loop does nothing.
            for (ssize_t i = 0; i < r; i++) {
                if (buf[i] == '\n') {
                    dispatch_line(s, s.progress_line);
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

}  // namespace

int pump(State &s, bool until_eof) {
    return pump_until(s, until_eof, 0);
}

int await_mark_ids(State &s, size_t count) {
    return pump_until(s, false, count);
}

int flush_if_full(State &s) {
    // Below kFlushSize (1048576 bytes) the commands stay pending and 0 is returned, so the last
    // stretch of a stream needs a pump() of its own.
    return s.pending.size() - s.pending_off >= kFlushSize ? pump(s, false) : 0;
}

// Terminal signals reach the whole process group: fast-import must not die
// of them on its own (leaving a half-written pack), but end when this
// process closes its input.
class IgnoreTerminalSignals {
  public:
    // An ignored signal stays ignored across exec, whereas a handler would be reset to the
    // default, so the child must be started while this object lives.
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
    // With a file for its standard error, git can never block on a full pipe there, and
    // reap_child() can read the last line after the exit.
    s.err_file = tmpfile();
    if (s.err_file == nullptr || pipe2(in_pipe, O_CLOEXEC) != 0 ||
        pipe2(out_pipe, O_CLOEXEC) != 0) {
        pz_errorf(errbuf, errsize, "Failed to start git fast-import: %s", strerror(errno));
        return -1;
    }
    // A larger pipe lets git work on a text while the next one is read.
    fcntl(in_pipe[1], F_SETPIPE_SZ, 1 << 20);
    const std::string depth = "--depth=" + std::to_string(kDeltaDepth);
    // With --done, a stream that ends without a "done" command is an error, so closing the input
    // early makes git fail instead of taking the partial history as complete.
    const char *argv[] = {"git",    "-C",      s.root.c_str(), "fast-import",
                          "--done", "--quiet", depth.c_str(),  nullptr};
    PzSpawnOptions options;
    options.stdin_fd = in_pipe[0];
    options.stdout_fd = out_pipe[1];
    options.stderr_fd = fileno(s.err_file);
    int rc = 0;
    {
        IgnoreTerminalSignals guard;
        rc = pz_spawn(argv, options, &s.pid);
    }
    // The child's ends must not stay open here: while this process held the output's write end,
    // reading would never reach end of file.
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
    // Set after the spawn so that the child does not inherit it. Writing to a child that has died
    // then fails with EPIPE and yields a message instead of killing this process; the earlier
    // action is kept in s.old_pipe.
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &s.old_pipe);
    s.pipe_ignored = true;
    return 0;
}

}  // namespace fast_import
