// Whether a repository and a dump are of one wiki: the names a mirror keeps
// of its wiki, a history without notes that is made of the dump's revisions
// (a clone of a mirror, whose notes git clone left behind), and fetching a
// mirror's notes from the remote it was cloned from.
//
// The names live in the file quarn-wiki at the root of the notes tree (no
// note, its name being no object id), so they travel wherever the notes go
// and never change a commit of the branch: "dbname NAME", "sitename NAME"
// (an XML export's siteinfo) and "database NAME" (a database dump's header)
// lines, each only when known. A database dump's database and an export's
// dbname are compared only with their own kind: a wiki's database may be
// dumped under another name than the one MediaWiki is configured with.
//
// Nothing here writes messages except into the error buffer of a call.
#pragma once

#include "mw_mirror.h"
#include "mw_store.h"

#include <cstdint>
#include <string>
#include <string_view>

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

struct MwWikiNames {
    std::string dbname;    // XML siteinfo
    std::string sitename;  // XML siteinfo
    std::string database;  // a database dump's "-- Host: ... Database: NAME"
};

std::string mw_wiki_names_format(const MwWikiNames &names);
MwWikiNames mw_wiki_names_parse(std::string_view text);

// The names the dump read into `store` gives.
MwWikiNames mw_wiki_names_of_store(const ImportStore &store);

// The names a mirror's notes commit `notes` keeps ("" notes, or no record:
// all empty). Returns 0, or -1 with a message.
int mw_mirror_read_wiki_names(const char *root, const std::string &notes, MwWikiNames *out,
                              char *errbuf, uint64_t errsize);

// "" when no name known on both sides differs in a way that tells two
// wikis apart (dbname, database), else what differs ("the dump's database
// is `b`, the mirror's `a`").
std::string mw_wiki_names_conflict(const MwWikiNames &mirror, const MwWikiNames &dump);

// The mirror's names with what the dump says added (a renamed site's new
// name replaces the old).
MwWikiNames mw_wiki_names_merge(const MwWikiNames &mirror, const MwWikiNames &dump);

// How the revisions that both a mirror and a dump hold compare. A revision
// differs when both record its text's sha1 and the two differ, or, when
// either lacks it, when its page differs. A history merge moves revisions
// to another page and so changes only the page; deleting, hiding and
// un-hiding change neither the sha1 recorded nor which revisions exist.
struct MwRevisionAgreement {
    uint64_t compared = 0;
    uint64_t sha1_differs = 0;
    uint64_t page_differs = 0;  // of those without two sha1s to compare
};

MwRevisionAgreement mw_mirror_compare_revisions(const MirrorHistory &history,
                                                const ImportStore &store);

// "" when the revisions agree as one wiki's do, else what differs ("12 of
// the 20 revisions both hold differ (12 in their text's sha1)"): most of
// the compared revisions differ.
std::string mw_mirror_revision_conflict(const MwRevisionAgreement &agreement);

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
