// git's standard error during a commands import. The library's git
// children inherit this process's descriptor 2, so for the length of the
// import it becomes a pipe that a thread of this module reads: git's
// "fatal:", "error:" and "warning:" lines go on to the terminal, the rest
// (hints, "Auto packing the repository ...", hook chatter) to a log file or
// nowhere. The tool's own output meanwhile goes through quarn_stderr_write,
// which reaches the original standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes `text` to the tool's standard error whole, never interleaved with
// a line passed on from git. Safe from any thread.
void quarn_stderr_write(std::string_view text);

class GitChatterRouter {
  public:
    GitChatterRouter() = default;
    ~GitChatterRouter();
    GitChatterRouter(const GitChatterRouter &) = delete;
    GitChatterRouter &operator=(const GitChatterRouter &) = delete;

    // Routes descriptor 2 through the pipe. Routine lines are appended to
    // `log_fd` (dup'ed; -1 drops them); `clear_line` puts "\r\033[K" before
    // each line passed on, to wipe a progress line. Returns "" or a message.
    std::string start(int log_fd, bool clear_line);

    // Puts descriptor 2 back, takes what the pipe already holds and ends
    // the thread. A git process still running (git gc detaching into the
    // background) loses what it writes later. Idempotent.
    void stop();

    // Forgets the routine lines kept so far: a commit has succeeded.
    void commit_done();

    // The last routine lines since commit_done() (at most a few dozen),
    // also after stop(): what a failing hook or git said without a
    // "fatal:" prefix.
    std::vector<std::string> recent_lines() const;

    struct State;

  private:
    State *state_ = nullptr;
    std::vector<std::string> kept_;  // recent_lines() once stopped
};

// True for the lines of git's standard error that reach the terminal.
bool quarn_is_git_alert(std::string_view line);
