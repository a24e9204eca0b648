// Publishing: the work tree and index by git read-tree, then the refs by
// one git update-ref --stdin transaction.
#include "mw_publish.h"

#include "mw_git_run.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Moves the branch and the notes in one transaction, each only from the
// value it had at the start: a mirror's notes never name commits its
// branch lacks, nor the other way round.
int update_refs(const MwPublishRequest &r, char *errbuf, uint64_t errsize) {
    const std::string zero(40, '0');
    std::string input = "update " + r.branch + " " + r.new_tip + " " +
                        (r.old_tip.empty() ? zero : r.old_tip) + "\n";
    if (!r.new_notes.empty()) {
        input += "update " + r.notes_ref + " " + r.new_notes + " " +
                 (r.old_notes.empty() ? zero : r.old_notes) + "\n";
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        pz_errorf(errbuf, errsize, "Failed to create a pipe: %s", strerror(errno));
        return -1;
    }
    FILE *err = tmpfile();
    PzSpawnOptions options;
    options.stdin_fd = fds[0];
    options.stderr_fd = err != nullptr ? fileno(err) : -1;
    const char *argv[] = {"git", "-C",           r.root.c_str(), "update-ref",
                          "-m",  "quarn import", "--stdin",      nullptr};
    pid_t pid = -1;
    const int spawn_rc = pz_spawn(argv, options, &pid);
    close(fds[0]);
    bool written = spawn_rc == 0;
    // A few lines: the pipe's buffer holds them before git reads.
    for (size_t off = 0; written && off < input.size();) {
        const ssize_t n = write(fds[1], input.data() + off, input.size() - off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        off += n > 0 ? static_cast<size_t>(n) : 0;
    }
    close(fds[1]);
    int status = 0;
    const bool ok = spawn_rc == 0 && pz_wait(pid, &status) == 0 && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0 && written;
    if (!ok) {
        const std::string last = err != nullptr ? mw_git_last_error_line(err) : "";
        pz_errorf(errbuf, errsize, "git update-ref failed%s%s", last.empty() ? "" : ": ",
                  last.c_str());
    }
    if (err != nullptr) {
        fclose(err);
    }
    return ok ? 0 : -1;
}

}  // namespace

int mw_publish(const MwPublishRequest &r, char *errbuf, uint64_t errsize) {
    const char *root = r.root.c_str();
    char ignored[256];
    std::vector<std::string> read_tree{"read-tree", "-m", "-u"};
    if (!r.old_tip.empty()) {
        read_tree.push_back(r.old_tip);
    }
    read_tree.push_back(r.new_tip);
    if (mw_git_run(root, read_tree, nullptr, errbuf, errsize) != 0) {
        // The index is written only when read-tree succeeds; put back
        // what it may have written of the work tree.
        mw_git_run(root, {"checkout-index", "-a", "-f"}, nullptr, ignored, sizeof ignored);
        return -1;
    }
    if (update_refs(r, errbuf, errsize) != 0) {
        std::vector<std::string> back{"read-tree", "-m", "-u", r.new_tip};
        if (!r.old_tip.empty()) {
            back.push_back(r.old_tip);
        } else {
            back = {"read-tree", "--empty", "-u", "-m"};
        }
        mw_git_run(root, back, nullptr, ignored, sizeof ignored);
        return -1;
    }
    for (const std::string &ref : r.delete_refs) {
        mw_git_run(root, {"update-ref", "-d", ref}, nullptr, ignored, sizeof ignored);
    }
    return 0;
}
