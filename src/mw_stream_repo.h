// What the two stream writers (git fast-import's stream and the pack
// written directly) share about the repository they write to: its set-up
// before the first object, what a failed import takes away again, and the
// layout of the notes tree under refs/notes/quarn.
//
// Errors: 0, or -1 with a message in the caller's error buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct StreamRepo {
    std::string root;
    std::string branch;     // the ref HEAD names ("refs/heads/main")
    std::string old_tip;    // its commit at the start, "" for an unborn branch
    std::string old_notes;  // refs/notes/quarn at the start, "" when none
    // What set-up made, and a failed import takes away again.
    bool created_root = false;
    bool created_work_dir = false;
    bool repository_created = false;
};

// Creates the wiki root and its repository when missing (configured as the
// command writer configures it) and the tool's working directory, and reads
// the branch, its tip and the notes commit.
int mw_stream_repo_open(const std::string &root, StreamRepo *out, char *errbuf, uint64_t errsize);

// Removes what mw_stream_repo_open created, so that the next run starts
// from the same place as this one did. Idempotent.
void mw_stream_repo_undo(StreamRepo *repo);

// The depth git and fast-import give a notes tree of `count` notes: one
// level of two-digit directories more for every factor of 256.
int mw_notes_fanout_for(uint64_t count);

// How many levels of two-digit directories the notes tree of the commit
// `notes` in `root` has (git keeps one depth for a whole tree).
int mw_notes_fanout_of(const std::string &root, const std::string &notes);

struct MirrorHistory;

// The depth at which an import's `count` notes go onto the notes commit
// `old_notes` ("" for none) of a repository holding `held` (null when
// unknown), or -1 when the tree outgrows its depth and every note is laid
// out anew at the depth of the final count. Laying notes out costs
// fast-import a walk of the whole tree (its `N` command counts every note
// first, seconds for a big mirror, and lays each note out anew as the count
// grows), so a new tree gets the depth it has in the end, and notes onto a
// tree of notes are written at that tree's depth; only a tree that
// outgrows its depth is laid out anew, once. Both engines follow this
// rule, which is what makes their notes trees equal.
int mw_notes_depth(const std::string &root, const std::string &old_notes, const MirrorHistory *held,
                   uint64_t count);
// The same for notes onto a tree of that fan-out (mw_notes_fanout_of), for
// a writer that has read the tree itself.
int mw_notes_depth_at(int fanout, const MirrorHistory &held, uint64_t count);

// A note's path for the commit with the hex id `commit` at that depth.
std::string mw_note_path(std::string_view commit, int fanout);
