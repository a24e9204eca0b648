// Whether a repository and a dump are of one wiki: a history without notes
// that is made of the dump's revisions (a clone of a mirror, whose notes git
// clone left behind), and fetching a mirror's notes from the remote it was
// cloned from.
//
// Nothing here writes messages except into the error buffer of a call.
#pragma once

#include "mw_store.h"

#include <cstdint>
#include <string>

// Of the commits on the branch of `root` (first parents, the importer's own
// commits of moves, deletions and empty pages left out), how many carry the
// author, date and message that one of the store's revisions gives a
// commit. Order is not compared: a mirror commits revisions older than its
// tip after it. The store must be complete; it is only read. Returns 0, or
// -1 with a message.
int mw_mirror_count_dump_commits(const char *root, ImportStore *store, uint64_t *commits,
                                 uint64_t *matching, char *errbuf, uint64_t errsize);

// Whether `matching` of `commits` says the history is the dump's: most of
// its commits are revisions of it.
bool mw_mirror_history_is_dumps(uint64_t commits, uint64_t matching);

enum MwNotesFetch {
    MW_NOTES_NO_REMOTE,  // no remote "origin" is configured
    MW_NOTES_NOT_THERE,  // origin has no refs/notes/quarn
    MW_NOTES_FETCHED,    // fetched into refs/notes/quarn
    MW_NOTES_FETCH_FAILED,
};

// When `root` has a remote named origin that has refs/notes/quarn, fetches
// it into the same ref, never prompting for a password or a host key.
// `command` gets the command that does the same by hand. On
// MW_NOTES_FETCH_FAILED the message (git's last words) is in errbuf.
MwNotesFetch mw_mirror_fetch_origin_notes(const char *root, std::string *command, char *errbuf,
                                          uint64_t errsize);
