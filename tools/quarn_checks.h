// Checks the tool makes before an import changes anything: that the dump
// can be opened, that WIKI_DIR may take an import, that git's log cannot
// overwrite the dump or the repository, and that the dump holds the text of
// every revision.
// Messages are returned as strings ("" when all is well); nothing here
// prints.
#pragma once

#include "mw_dump_end.h"

#include <cstdint>
#include <string>

struct ImportStore;

// "cannot open PATH: reason" when `dump` (not "-") does not
// exist, is a directory or is a regular file that cannot be opened, else
// "". FIFOs and devices are left to the reader (opening one would start
// its writer).
std::string quarn_dump_open_failure(const std::string &dump);

// Mistakes in the command line that the parser cannot see: the dump and
// the wiki directory swapped, or a dump to be read from a terminal (it
// would wait for typing). Returns the refusal, or "".
std::string quarn_argument_mistake(const std::string &dump, const std::string &wiki_dir);

// The top of another git work tree that `wiki_dir` (which has no .git of
// its own yet) lies inside, or "": the import makes a repository nested
// in that one.
std::string quarn_enclosing_repository(const std::string &wiki_dir);

// What an import must not run into: a directory of someone else's files,
// or a repository with changes of its own that the import would commit
// under a wiki author's name or overwrite. Returns the refusal (or the
// message of a failed look), or "".
std::string quarn_directory_refusal(const std::string &wiki_dir);

// Finishes (or takes back) the publishing of an update that was killed in
// `wiki_dir`, saying in one line what it did; the caller holds the import
// lock. Returns the failure's message, or "" (also when there was none).
std::string quarn_finish_interrupted(const std::string &wiki_dir);

// Removes user.name and user.email from the repository's own config in
// `wiki_dir` when they are exactly the importer's, which earlier versions
// wrote there, saying so in one line. Returns a failure's message, or "".
std::string quarn_forget_importer_identity(const std::string &wiki_dir);

// What to tell the user whose repository `wiki_dir` has a history but no
// notes: its notes are fetched from origin when origin has them (""
// returned, *fetched set: the caller reads the history again); otherwise
// the dump is read once to tell a clone of a mirror of it (whose notes git
// clone did not copy: fetch them, never --append) from another history
// (--append). Returns the refusal, or "" after a fetch.
std::string quarn_history_without_notes(const std::string &wiki_dir, const std::string &dump,
                                        bool *fetched);

// The refusal for an import without --append into `wiki_dir`, which holds
// a history: --append is offered only for a history of other commits than
// the revisions of `dump` (read once for it).
std::string quarn_history_refusal(const std::string &wiki_dir, const std::string &dump);

// Why `log` must not take git's output (it is the dump under any name, or
// lies in the wiki root's git directory or the import's working
// directory), or "" when it may.
std::string quarn_git_log_conflict(const std::string &log, const std::string &dump,
                                   const std::string &wiki_dir);

// Revisions whose text the dump does not hold (they would be committed as
// empty files), and the first of them in commit order.
struct MissingTexts {
    uint64_t count = 0;
    uint32_t text_id = 0;  // the id the revision names (text or content id)
    uint32_t rev_id = 0;
    std::string title;
    std::string timestamp;
};

// Counts them in a store whose dump has been read and indexed.
MissingTexts quarn_count_missing_texts(ImportStore *store);

// Reads `dump` once, keeping no text, and counts them, and the revisions
// with a hidden part in *hidden_revisions (may be null); says in *end how
// the dump ends. Returns 0, or -1 with the reader's message in *error.
int quarn_read_missing_texts(const std::string &dump, MissingTexts *out, uint64_t *hidden_revisions,
                             DumpEnd *end, std::string *error);

// The refusal of a dump that shows it was cut, naming the cut and the
// option that imports what it holds.
std::string quarn_cut_dump_message(const std::string &dump, const DumpEnd &end);

// The refusal for a non-zero count, naming the first and the option that
// imports such revisions anyway.
std::string quarn_missing_texts_message(const MissingTexts &missing);
