// What the wiki hid stays hidden: revision deletion and suppression leave
// the hidden text, summary and author in every database dump, flagged in
// rev_deleted only. A history written to git is made to be copied and
// published, so the tool's writer passes each resolved revision through
// here unless the user asks for everything the dump holds. The C interface
// never does: its hosts get every field the dump has.
#pragma once

#include "mw_resolve.h"

#include <cstdint>

// What mw_hidden_apply withheld so far, for the tool's summary line.
struct HiddenCounts {
    uint64_t revisions = 0;  // revisions with at least one hidden part
    uint64_t texts = 0;
    uint64_t summaries = 0;
    uint64_t authors = 0;
};

// Replaces the parts of `rev` the wiki hides by what a revision without
// them gets: a hidden text becomes TEXT_HIDDEN (the writer keeps the page's
// previous content, or an empty file for its first revision), a hidden
// summary "" (the writer's "%s (revision %u)" form), a hidden author
// MW_DEFAULT_AUTHOR. Counts what it withheld in `counts` (may be null).
// Returns true when anything was hidden.
bool mw_hidden_apply(ResolvedRevision &rev, HiddenCounts *counts);
