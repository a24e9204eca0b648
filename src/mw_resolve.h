// The resolver: after a dump has been read, it turns the store's raw rows
// into one finished record per revision, in commit order. Every writer and
// the inspection read these records; none of them looks into the store's
// link tables, column sources or positional layouts.
//
// A resolved record points into the store: it stays valid while the store
// lives and no row is added to it. Nothing here writes messages except
// through the error buffers of the functions that take one.
#pragma once

#include "mw_store.h"

#include <cstdint>
#include <string>

// The title a revision gets when its page is not in the dump.
#define MW_UNKNOWN_PAGE_TITLE "Unknown_Page"

enum TextResult {
    TEXT_FOUND = 0,        // the text is in the spill file (or with the text sink)
    TEXT_NOT_IN_DUMP = 1,  // the dump has no text for it: empty content
    TEXT_UNAVAILABLE = 2,  // stored outside the dump, or corrupt (see reason)
    TEXT_READ_FAILED = 3,  // indexed, but the spill file could not give it back
    TEXT_HIDDEN = 4,       // withheld because the wiki hides it (see mw_hidden.h), or left
                           // out of the dump for that reason (TEXT_WITHHELD)
};

// Where a revision's text lies: its first slot decides when it has one
// (through the content row's "tt:N" address when the dump has content rows),
// otherwise its text id.
struct TextLocation {
    int result;              // TextResult
    const TextRecord *text;  // the text record, when one was found
    uint32_t shown_id;       // id to name in messages (text id or content id)
    const char *reason;      // for TEXT_UNAVAILABLE; static text
};

struct ResolvedRevision {
    uint32_t rev_id;
    uint32_t page_id;
    int32_t page_namespace;  // 0 when the page is not in the dump
    const char *title;       // as the page table stores it; MW_UNKNOWN_PAGE_TITLE if no page
    const char *timestamp;   // as the dump wrote it (normally YYYYMMDDHHMMSS)
    const char *author;      // after every fallback: never empty, never refused by git
    const char *summary;     // "" when the revision has none (or only white space)
    uint8_t deleted;         // rev_deleted bits, as the dump holds them
    const char *sha1;        // rev_sha1 as the dump records it, "" when it does not
    TextLocation text;       // where its text lies, or why it has none
};

// A page as writers see it.
struct ResolvedPage {
    uint32_t page_id;
    int32_t page_namespace;
    const char *title;  // as the page table stores it
};

// Puts the store's revisions into commit order: time stamp, then rev_id.
// Call once, after the dump is read and before mw_resolve_revision.
void mw_resolve_order(ImportStore *store);

// The finished record of the store's i-th revision (i < revision_count).
ResolvedRevision mw_resolve_revision(ImportStore *store, uint64_t i);

// The rev_id of the store's i-th revision, without resolving the rest: a
// mirror update passes over the revisions it holds by id alone, and those
// are nearly all of a big history.
uint32_t mw_resolve_revision_id(const ImportStore *store, uint64_t i);

// Where a revision's text lies, by the rule of TextLocation.
TextLocation mw_resolve_locate_text(ImportStore *store, const RevisionRecord &rev);

// The text-table id the revision's text is found under by that rule; false
// when it lies outside the text table. Usable while the dump is still read.
bool mw_resolve_text_id(ImportStore *store, const RevisionRecord &rev, uint32_t *text_id);

// The numbers of revisions and pages, and the store's i-th page in dump
// order (i < mw_resolve_page_count), for the pages writers give a commit of
// their own when no revision named them.
uint64_t mw_resolve_revision_count(const ImportStore *store);
uint64_t mw_resolve_page_count(const ImportStore *store);
ResolvedPage mw_resolve_page(const ImportStore *store, uint64_t i);

// Reads a located text into `out`. Returns TEXT_FOUND, or the location's
// result with `out` empty; TEXT_READ_FAILED (and out of memory) also
// writes a message into errbuf.
int mw_resolve_read_text(ImportStore *store, const TextLocation &loc, std::string &out,
                         char *errbuf, uint64_t errsize);

// Checks that every revision's text can be provided by the dump, after
// settling the dump's repeated ids (mw_store_settle_duplicates) and building
// the store's indexes. Returns 0, or -1 with a message naming an id whose
// rows differ, or counting the revisions whose texts cannot be provided (or
// saying that memory ran out).
int mw_resolve_check_texts(ImportStore *store, char *errbuf, uint64_t errsize);
