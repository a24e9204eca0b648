#include "quarn_stop.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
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
