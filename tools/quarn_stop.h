// Stopping a commands import between two commits. SIGINT and SIGTERM are
// blocked for the length of the import instead of caught: git children
// inherit the blocked mask, so a Ctrl-C sent to the terminal's whole
// process group kills no git halfway through a commit (which would leave
// index.lock behind and a failed import). The tool looks for a pending
// request after each commit and ends the import there.
#pragma once

#include <string>
#include <vector>

class CommitBoundaryStop {
  public:
    CommitBoundaryStop() = default;
    ~CommitBoundaryStop();
    CommitBoundaryStop(const CommitBoundaryStop &) = delete;
    CommitBoundaryStop &operator=(const CommitBoundaryStop &) = delete;

    // Blocks SIGINT and SIGTERM in the calling thread (threads and children
    // started afterwards inherit that) and notes which spill files already
    // lie in WIKI_DIR/.quarn_tmp, so that only this import's are removed.
    void begin(const std::string &wiki_dir);

    // The signal that asked for a stop (taken from the pending ones), or 0.
    int requested();

    // Takes a request still pending and unblocks; returns the signal that
    // asked for a stop during the import, or 0. Idempotent.
    int end();

    // Removes the spill file(s) and the commit message file of this import.
    void remove_work_files() const;

  private:
    bool active_ = false;
    int signal_ = 0;
    std::string work_dir_;
    std::vector<std::string> spills_before_;
};

// The exit status a shell gives a process its signal ended: 128 + signal.
int quarn_exit_status_for_signal(int signal);
