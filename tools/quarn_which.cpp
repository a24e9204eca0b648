/*
 * Turns a revision number into a commit id by having git search a mirror's notes. The checks run
 * from cheap to costly, the id's form, then the repository, then the notes ref, so each failure
 * gets its own message before the log search starts.
 */
#include "quarn_which.h"

#include "mw_git_run.h"
#include "mw_mirror.h"
#include "quarn_options.h"
#include "quarn_progress.h"

#include <cstdio>

namespace {

// The ten-character cap and digit check must come before std::stoull, which could otherwise throw.
// 4294967296 passes both but fails the final range test; 0 and 007 fail on the leading zero.
bool is_revision_id(const std::string &s) {
    if (s.empty() || s.size() > 10 || s[0] == '0') {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return std::stoull(s) <= UINT32_MAX;
}

}  // namespace

int quarn_run_which(const std::string &rev_id, const std::string &wiki_dir) {
    if (!is_revision_id(rev_id)) {
        quarn_print_error("'" + rev_id + "' is not a revision id (a number such as 1234)");
        return kExitUsage;
    }
    const char *root = wiki_dir.c_str();
    char error[1024] = "";
    if (mw_git_run_status(root, {"rev-parse", "--git-dir"}, nullptr, error, sizeof error) != 0) {
        quarn_print_error(wiki_dir + " is not a git repository");
        return kExitFailure;
    }
    if (mw_git_run_status(root, {"rev-parse", "--verify", "-q", kMirrorNotesRef}, nullptr, error,
                          sizeof error) != 0) {
        quarn_print_error(wiki_dir + " has no " + kMirrorNotesRef +
                          ": its history was not written by quarn's default engine");
        return kExitFailure;
    }
    // git searches the notes it shows, so it does the looking; only the
    // branch's commits count, as they do for an update.
    std::string out;
    // The id is plain digits, so it is literal in the pattern, and the anchors stop 12 from
    // matching "rev_id 123".
    if (mw_git_run(root,
                   {"log", std::string("--notes=") + kMirrorNotesRef, "--format=%H",
                    "--grep=^rev_id " + rev_id + "$", "HEAD", "--"},
                   &out, error, sizeof error) != 0) {
        quarn_print_error(error);
        return kExitFailure;
    }
    if (out.empty()) {
        quarn_print_error("no commit on the branch of " + wiki_dir + " holds revision " + rev_id);
        return kExitFailure;
    }
    fputs(out.c_str(), stdout);
    return 0;
}
