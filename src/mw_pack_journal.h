// The pack engine's journal of an import in progress, so that an import
// stopped by a signal, kill -9, a full disk or a power cut goes on where
// it stopped the next time the same command runs.
//
// One import writes one temporary pack (mw_pack_file) and makes its prefix
// durable now and then (PackFile::checkpoint). This journal,
// ROOT/.quarn_tmp/pack.journal, records after each checkpoint where that
// prefix ends and what run wrote it: the dump (its path, size, mtime and
// the hash of its first and last blocks), the options that change the
// objects, and the branch and notes it started from. A later run with the
// same record re-reads the dump and re-derives the texts of the prefix
// without writing them again (the pack tells each one's id, so a run that
// would write other objects is caught at the first one). The kept commits'
// trees it does not derive again: each checkpoint also saves the tree's
// state (ROOT/.quarn_tmp/pack.trees, appended to), and the kept commits are
// taken from the pack, each checked against the commit this run makes of
// the pack's tree. Any other run removes the journal and the files it
// names, and only those: git's own tmp_pack_* files may belong to a
// concurrent fetch.
//
// The journal is replaced whole (written under another name, fsynced,
// renamed, directory fsynced), so the one in place is always a complete
// record of a checkpoint whose bytes are durable.
#pragma once

#include "mw_pack_file.h"

#include <cstdint>
#include <string>
#include <vector>

struct PackJournal {
    std::string run;       // what identifies the run (mw_pack_journal_run)
    std::string pack_dir;  // where the temporary pack is
    PackCheckpoint checkpoint;
    uint64_t commits = 0;  // commits in the kept prefix
    uint64_t planned = 0;  // commits the import makes in all
    // Bytes of the tree state (mw_pack_journal_append_trees) saved after
    // those commits; 0 when none was.
    uint64_t trees = 0;
    // Once the pack is complete and about to go into place: its name
    // ("pack-<sha>"), the refs' values the run started from and the ones
    // it publishes. A run killed from there until the refs name the new
    // objects leaves a pack in place that only this record names.
    std::string finished;
    std::string old_tip, old_notes, new_tip, new_notes;
};

// ROOT/.quarn_tmp/pack.journal.
std::string mw_pack_journal_path(const std::string &root);

// Replaces the journal durably. 0, or -1 with a message (the journal in
// place, if any, is then the previous one, still whole).
int mw_pack_journal_write(const std::string &root, const PackJournal &journal, char *errbuf,
                          uint64_t errsize);

// 1 with *journal filled, 0 when there is none, -1 when the file there is
// not a journal this version reads (journal->pack_dir and the checkpoint's
// name are filled as far as they could be read, so its files can go).
int mw_pack_journal_read(const std::string &root, PackJournal *journal);

// The files a journal keeps that exist (the journal itself included), and
// the bytes they hold.
uint64_t mw_pack_journal_files(const std::string &root, const PackJournal &journal,
                               std::vector<std::string> *paths);

// Removes the temporary files the journal names (the pack, its list of
// objects, an index being written, the tree state) and then the journal. Names that are not
// quarn's own temporary names are never removed.
void mw_pack_journal_discard(const std::string &root, const PackJournal &journal);

// What a checkpoint saves of the branch's tree, so that a resumed run
// need not derive the kept commits' trees again.
struct PackTreeSave {
    std::string tree;  // PackTree::save()'s records
    // Per commit whose trees are written, in order: the number of objects
    // the pack held after them.
    std::vector<uint64_t> commit_ends;
    // Trees whose chain depth the writer counts otherwise than the pack
    // does (one met again), by number.
    std::vector<std::pair<uint64_t, uint64_t>> depths;
};

// ROOT/.quarn_tmp/pack.trees: one save per checkpoint, each with its own
// SHA-1. Writes `save` at offset `at` (what the journal in place names
// ends there; anything beyond is a later run's leftover and is cut),
// fsyncs, and sets *end. 0, or -1 with a message.
int mw_pack_journal_append_trees(const std::string &root, uint64_t at, const PackTreeSave &save,
                                 uint64_t *end, char *errbuf, uint64_t errsize);
// The saves in the first `length` bytes, joined in order. 0, or -1 when
// the file is shorter or a save is damaged.
int mw_pack_journal_read_trees(const std::string &root, uint64_t length, PackTreeSave *all);

// The files of the finished pack a journal names (.keep, .pack, .idx).
std::vector<std::string> mw_pack_journal_finished_files(const PackJournal &journal);

// What identifies a dump file: its absolute path, size, modification time
// and the SHA-1 of its first and last 64 KiB. "" for what cannot be read
// again the same (standard input, a pipe): such an import is not resumed.
std::string mw_pack_dump_identity(const char *path);

// The run's identity: a hex SHA-1 of what identifies the dump and the
// options (the writer's resume_identity) and of the history it starts
// from: the branch, its tip and the notes' tip.
std::string mw_pack_journal_run(const std::string &identity, const std::string &branch,
                                const std::string &old_tip, const std::string &old_notes);

// A size for a message: "512 bytes", "3.4 MiB".
std::string mw_pack_journal_size(uint64_t bytes);
