/*
 * Runs git as a child process and turns its end into a return value and a readable message. The
 * public run functions all lead to run_git, which puts the child's output on a pipe and its errors
 * in a temporary file, drains the pipe, waits, and only then picks the error line to show. They
 * differ in the input passed and in whether a non-zero exit status reaches the caller or becomes
 * -1. MwScopedEnv stands apart: it changes this process's own environment until it is destroyed.
 */
#include "mw_git_run.h"

#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Messages name a step by its first two arguments: {"rev-parse", "--git-path", "info/exclude"}
// becomes "rev-parse --git-path".
std::string step_name(const std::vector<std::string> &args) {
    std::string step;
    for (size_t i = 0; i < args.size() && i < 2; i++) {
        if (i > 0) {
            step += ' ';
        }
        step += args[i];
    }
    return step;
}

}  // namespace

std::string mw_git_describe_status(int status) {
    char buf[128];
    if (WIFEXITED(status)) {
        snprintf(buf, sizeof buf, "exit status %d", WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        snprintf(buf, sizeof buf, "killed by signal %d (%s)", WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    } else {
        snprintf(buf, sizeof buf, "wait status %d", status);
    }
    return buf;
}

std::string mw_git_last_error_line(FILE *f) {
    if (f == nullptr) {
        return "";
    }
    rewind(f);
    std::string all;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        all.append(buf, n);
        // Bounds memory on a long log, since late lines matter most: past 1 MiB only the last 64
        // KiB stay. With full 4096-byte reads, the 257th makes 1052672 bytes, which are cut to
        // 65536.
        if (all.size() > (1u << 20)) {
            all.erase(0, all.size() - 65536);
        }
    }
    // git's own words of failure; what follows them (hints, the crash report
    // notice of fast-import) says less.
    std::string last, last_fatal;
    size_t i = 0;
    while (i < all.size()) {
        size_t end = all.find('\n', i);
        if (end == std::string::npos) {
            end = all.size();
        }
        std::string line = all.substr(i, end - i);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            last = line;
            if (line.rfind("fatal:", 0) == 0 || line.rfind("error:", 0) == 0) {
                last_fatal = line;
            }
        }
        i = end + 1;
    }
    return last_fatal.empty() ? last : last_fatal;
}

namespace {

// Standard input is `input` when given, through a temporary file so that a
// long input and a long output never wait on each other; else /dev/null.
int run_git(const char *root, const std::vector<std::string> &args, const std::string *input,
            std::string *out, char *errbuf, uint64_t errsize) {
    std::vector<const char *> argv{"git", "-C", root};
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    FILE *err = tmpfile();
    int null_fd = -1;
    if (input == nullptr) {
        null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (FILE *in = tmpfile(); in != nullptr) {
        // The duplicate made below shares this file's offset, so without the seek back git would
        // start reading at the end. It also keeps the temporary file alive after fclose.
        const bool written = fwrite(input->data(), 1, input->size(), in) == input->size() &&
                             fflush(in) == 0 && fseek(in, 0, SEEK_SET) == 0;
        null_fd = written ? fcntl(fileno(in), F_DUPFD_CLOEXEC, 0) : -1;
        fclose(in);
    }
    if (err == nullptr || null_fd < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
        pz_errorf(errbuf, errsize, "Failed to run git %s: %s", step_name(args).c_str(),
                  strerror(errno));
        if (err != nullptr) {
            fclose(err);
        }
        if (null_fd >= 0) {
            close(null_fd);
        }
        return -1;
    }
    PzSpawnOptions options;
    options.stdin_fd = null_fd;
    options.stdout_fd = pipe_fds[1];
    options.stderr_fd = fileno(err);
    pid_t pid = 0;
    const int rc = pz_spawn(argv.data(), options, &pid);
    // The parent's copy of the write end must be closed before the read loop, which would
    // otherwise never see the end of the output.
    close(pipe_fds[1]);
    close(null_fd);
    if (rc != 0) {
        close(pipe_fds[0]);
        fclose(err);
        pz_errorf(errbuf, errsize, "Failed to run git: %s", strerror(rc));
        return -1;
    }
    std::string captured;
    char buf[8192];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
        if (n > 0) {
            captured.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    // Waiting before the pipe is drained could hang: a child blocked on a full pipe never exits.
    const int waited = pz_wait(pid, &status);
    // The child writes through the same file offset that this call rewinds, so it must have ended
    // first.
    std::string last = mw_git_last_error_line(err);
    fclose(err);
    if (waited != 0) {
        pz_errorf(errbuf, errsize, "Failed to wait for git %s: %s", step_name(args).c_str(),
                  strerror(waited));
        return -1;
    }
    // Output is handed over even when git exits with a failure; after a failed spawn or wait *out
    // stays as it was.
    if (out != nullptr) {
        *out = std::move(captured);
    }
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) != 0) {
            pz_errorf(errbuf, errsize, "git %s failed with %s%s%s", step_name(args).c_str(),
                      mw_git_describe_status(status).c_str(), last.empty() ? "" : ": ",
                      last.c_str());
        }
        return WEXITSTATUS(status);
    }
    // A signal leaves no exit status to return, so mw_git_run_status gives -1 here too.
    pz_errorf(errbuf, errsize, "git %s was %s", step_name(args).c_str(),
              mw_git_describe_status(status).c_str());
    return -1;
}

}  // namespace

int mw_git_run_status(const char *root, const std::vector<std::string> &args, std::string *out,
                      char *errbuf, uint64_t errsize) {
    return run_git(root, args, nullptr, out, errbuf, errsize);
}

int mw_git_run_input(const char *root, const std::vector<std::string> &args,
                     const std::string &input, std::string *out, char *errbuf, uint64_t errsize) {
    return run_git(root, args, &input, out, errbuf, errsize) == 0 ? 0 : -1;
}

int mw_git_run(const char *root, const std::vector<std::string> &args, std::string *out,
               char *errbuf, uint64_t errsize) {
    return mw_git_run_status(root, args, out, errbuf, errsize) == 0 ? 0 : -1;
}

MwScopedEnv::~MwScopedEnv() {
    // Newest first, so that a name set twice ends at its oldest value: from "1", setting "2" and
    // then "3" saves "1" and "2", and undoing puts back "2", then "1".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->was_set) {
            setenv(it->name.c_str(), it->value.c_str(), 1);
        } else {
            unsetenv(it->name.c_str());
        }
    }
}

void MwScopedEnv::set(const char *name, const std::string &value) {
    const char *old = getenv(name);
    // The old value is copied before setenv, which may invalidate getenv's pointer; was_set tells
    // an empty variable from an absent one.
    saved_.push_back(Saved{name, old != nullptr, old != nullptr ? old : ""});
    setenv(name, value.c_str(), 1);
}
