// Publishing a finished import: the one step that makes a new history
// visible. A writer (fast-import's stream, or a pack written directly)
// first stores every object the new tips need; this module then moves the
// work tree and index from the old tip's tree to the new one, and the
// branch and the notes ref in one transaction, each only from the value it
// had when the import started. The writer does not matter here: all it
// hands over is the ids.
//
// No file is ever overwritten or removed unless it holds what the old tip
// or the new tip has at its path (what quarn wrote there): a file the user
// changed while the import ran stops the publishing before anything moves,
// and the error names it.
//
// Before the first change, what is being published (both tips of both refs,
// every path with its old and new blob, the lock files git may leave) is
// written to a journal in the wiki root's .quarn_tmp and made durable.
// A run killed at any point leaves that journal; mw_publish_recover, called
// under the import lock before anything else reads the repository, then
// completes the publishing (or, when the new objects are gone, takes it
// back), so that the result equals an uninterrupted run.
//
// Failure: -1 with a message in the caller's error buffer. The branch and
// notes are then at their old values and the work tree and index as they
// were; only when even putting them back failed does the journal stay, for
// the next run's recovery (the message says so).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The work after an import's last commit, named for a progress display:
// the writer's notes commit, the writer closing its pack (and its index),
// the files checked out, the refs moved. `count` is the number of notes
// for MW_STEP_NOTES and of files for MW_STEP_CHECKOUT, else 0.
enum MwFinishStep { MW_STEP_NOTES, MW_STEP_PACK, MW_STEP_CHECKOUT, MW_STEP_REFS };
using MwFinishStepFn = void (*)(MwFinishStep step, uint64_t count);

struct MwPublishRequest {
    std::string root;       // the wiki root (work tree of the repository)
    std::string branch;     // full ref name, "refs/heads/main"
    std::string old_tip;    // the branch's commit at the start; "" for an unborn branch
    std::string new_tip;    // the commit to publish
    std::string notes_ref;  // "refs/notes/quarn"
    std::string old_notes;  // the notes ref at the start; "" when there was none
    std::string new_notes;  // the notes commit to publish; "": the notes stay as they are
    // The writer's own refs (a fast-import target, say), deleted in the same
    // transaction; none for a writer that keeps no ref of its own. Whatever
    // else guards the new objects (a pack's .keep) the caller removes after
    // success.
    std::vector<std::string> delete_refs;
    // Files that guard the new objects until the refs name them (a pack's
    // .keep), removed once the refs have moved, by this call or by the
    // recovery of a run killed on the way. On failure they stay, for the
    // caller to remove.
    std::vector<std::string> guards;
    MwFinishStepFn step = nullptr;  // told of each step as it starts; null: nobody
    // When set, what each step took, in microseconds (for benchmarks).
    struct Times {
        uint64_t check_us = 0;    // listing the paths, checking the work tree
        uint64_t journal_us = 0;  // writing and syncing the journal
        uint64_t apply_us = 0;    // index and work tree
        uint64_t refs_us = 0;     // the ref transaction
    } *times = nullptr;
};

// Publishes `request`. Returns 0, or -1 with a message (see above).
int mw_publish(const MwPublishRequest &request, char *errbuf, uint64_t errsize);

// What mw_publish_recover found and did.
enum MwRecovery {
    MW_RECOVERY_NONE,      // no journal: nothing was interrupted
    MW_RECOVERY_FINISHED,  // the interrupted publishing is complete now
    MW_RECOVERY_UNDONE,    // its new objects were gone: everything is at the old tips
    MW_RECOVERY_DROPPED,   // the branch or notes had moved since: the journal was
                           // removed and nothing else touched
};

// Whether a killed run's publishing waits in `root` for
// mw_publish_recover (its journal is there).
bool mw_publish_pending(const char *root);

// Finishes or undoes the publishing a killed run left in `root` (see
// above). The caller holds the wiki root's import lock, so that the run
// that wrote the journal is known to be dead; lock files the journal names
// are removed only when no live process holds them. Returns 0 with *what
// set (and *tip the branch's commit afterwards), or -1 with a message: a
// file in the way (named), or a git process still at work; the journal is
// kept then and the next run tries again.
int mw_publish_recover(const char *root, MwRecovery *what, std::string *tip, char *errbuf,
                       uint64_t errsize);
