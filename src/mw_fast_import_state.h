// Internal to the stream writer (mw_fast_import*.cpp): the writer's state
// and the steps its three files share. The child file runs git
// fast-import and moves bytes through its pipes, the history file turns
// resolved revisions into the stream's commands, and mw_fast_import.cpp
// sets the repository up, publishes the result and undoes a failure.
#pragma once

#include "mw_commit_feed.h"
#include "mw_fast_import.h"
#include "mw_mirror.h"
#include "mw_stream_repo.h"

#include <csignal>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/uio.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

struct FastImportWriter::State {
    std::string root;
    TextSink *writer = nullptr;  // the writer itself, for held texts
    FastImportOptions options;
    std::string error;
    std::string branch;
    std::string old_tip;
    std::string old_notes;  // refs/notes/quarn at the start, "" when none
    // Each commit's note, sent in one notes commit after the last commit.
    // A big import has hundreds of thousands, most of them naming one of a
    // few pages: each keeps its numbers and the index of its title and path
    // in `names`, which holds each distinct pair once.
    struct PendingNote {
        int64_t mark;
        MirrorNoteKind kind;
        uint32_t rev_id;
        uint32_t page_id;
        int32_t page_namespace;
        uint32_t name;
        char sha1[32];  // the revision's recorded text sha1, "" when none
    };
    std::vector<PendingNote> notes;
    NoteNames names;
    // What git answered to get-mark, in order: ids of one length, end to end.
    std::string mark_ids;
    size_t mark_id_size = 0;
    // Whether the notes commit holds every note the branch has (there were
    // none before), so that the notes can be kept as the mirror's cache.
    bool notes_whole = false;
    uint64_t commits = 0;  // commits sent
    pid_t pid = -1;
    int in_fd = -1;
    int out_fd = -1;
    FILE *err_file = nullptr;
    bool child_running = false;
    bool ref_may_exist = false;
    int64_t next_mark = 1;
    int64_t empty_mark = -1;
    bool committing = false;  // texts go into `pending` from here on  // the empty blob's, once a
                              // commit needed it
    // The title of each commit whose progress line git has not echoed yet.
    std::deque<std::string> progress_titles;
    FastImportCounts counts;
    std::string committer_email;
    std::string pending;
    size_t pending_off = 0;
    std::string progress_line;
    struct sigaction old_pipe {};
    bool pipe_ignored = false;
    // What set-up made and a failed import takes away again.
    StreamRepo repo;
    bool committed = false;

    bool interrupted() const { return options.interrupted != nullptr && *options.interrupted != 0; }
    size_t mark_id_count() const { return mark_id_size == 0 ? 0 : mark_ids.size() / mark_id_size; }
    std::string_view mark_id(size_t i) const {
        return std::string_view(mark_ids).substr(i * mark_id_size, mark_id_size);
    }
};

namespace fast_import {

using State = FastImportWriter::State;

// fast-import writes here until git has accepted the whole stream; the
// branch is moved from it afterwards, so a failure never touches the branch.
inline constexpr const char *kImportRef = "refs/quarn/import";
// The notes follow the same rule on a private ref of their own.
inline constexpr const char *kImportNotesRef = "refs/quarn/import-notes";
inline constexpr size_t kFlushSize = 1u << 20;
// fast-import deltas each tree only against its previous version and stores
// it whole again once a chain is this long. A wiki directory of thousands of
// pages is rewritten by nearly every commit, so git's default of 50 made
// whole copies of it most of the pack (and blobs, which a mysqldump lists in
// text order rather than page by page, get few deltas to make up for it).
// Longer chains cost a reader that jumps to one old object more delta
// steps; one walking the history resolves each tree from the one before,
// which git's delta cache still holds.
inline constexpr int kDeltaDepth = 1000;

inline void close_fd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// --- The child (mw_fast_import_child.cpp) ---

// Starts `git -C ROOT fast-import` with its input and output on pipes.
// Returns 0, or -1 with a message.
int spawn_fast_import(State &s, char *errbuf, uint64_t errsize);
// Waits for the child and describes how it ended, with git's last words.
std::string reap_child(State &s);
// A message for `what` failing, with how the child ended.
std::string child_failure(State &s, const char *what);
// Writes the iovecs whole to the child, reading its progress meanwhile.
int write_all_blocking(State &s, const struct iovec *iov, int count);
// Reads what the child reports; until_eof waits for its output to end.
int pump(State &s, bool until_eof);
// Sends the pending commands once they fill a buffer.
int flush_if_full(State &s);
// Sends the pending commands and reads until git has answered `count`
// get-mark commands in all (s.mark_ids). -1 on failure.
int await_mark_ids(State &s, size_t count);

// --- The commands (mw_fast_import_history.cpp) ---

// Sends every commit of the complete store. Returns 0, or -1 with a message.
int write_history(State &s, ImportStore *store, char *errbuf, uint64_t errsize);

}  // namespace fast_import
