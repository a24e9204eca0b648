#include "quarn_stop.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The library names its spill files texts_<milliseconds>.dat.
std::vector<std::string> spill_files(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.starts_with("texts_") && name.ends_with(".dat")) {
            names.push_back(name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

CommitBoundaryStop::~CommitBoundaryStop() {
    end();
}

void CommitBoundaryStop::begin(const std::string &wiki_dir) {
    work_dir_ = wiki_dir + "/.quarn_tmp";
    spills_before_ = spill_files(work_dir_);
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    active_ = true;
    signal_ = 0;
}

int CommitBoundaryStop::requested() {
    if (!active_ || signal_ != 0) {
        return signal_;
    }
    const sigset_t set = stop_signals();
    const timespec now{0, 0};
    const int taken = sigtimedwait(&set, nullptr, &now);
    if (taken > 0) {
        signal_ = taken;
    }
    return signal_;
}

int CommitBoundaryStop::end() {
    if (!active_) {
        return signal_;
    }
    requested();
    // A second request of the same kind is pending no more once taken; any
    // other is taken too, so that unblocking delivers nothing.
    const sigset_t set = stop_signals();
    const timespec now{0, 0};
    while (sigtimedwait(&set, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    active_ = false;
    return signal_;
}

void CommitBoundaryStop::remove_work_files() const {
    for (const std::string &name : spill_files(work_dir_)) {
        if (!std::binary_search(spills_before_.begin(), spills_before_.end(), name)) {
            remove((work_dir_ + "/" + name).c_str());
        }
    }
    remove((work_dir_ + "/commit_msg.txt").c_str());
    // The library's import lock, held by this very process until it ends:
    // a holder removes it before letting go, as the library would.
    remove((work_dir_ + "/import.lock").c_str());
}

int quarn_exit_status_for_signal(int signal) {
    return 128 + signal;
}

int quarn_capture_output(const std::vector<std::string> &args, char *const *env, std::string *out) {
    std::vector<char *> argv;
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    out->clear();
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out->append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
