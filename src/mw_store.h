// The import store: plain records of what a reader found in one dump, their
// indexes and the text spill file. A reader fills it, the resolver and the
// inspection read it, and the call that created it destroys it. It knows no
// dump format and no writer. Page texts do not stay in memory: they are
// appended to a spill file in the store's directory and read back one at a
// time.
//
// Operations report failure by their result (-1 or null) and print nothing.
// The first failure that loses data (a text that could not be spilled, a
// record that could not be added) is also remembered in `failure`, so the
// import can refuse to export an incomplete history.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

// The largest text a store takes unless told otherwise: four times the
// largest MediaWiki saves (a mediumblob), so that no real text is refused
// and one hostile text cannot take the machine's memory.
constexpr uint64_t MW_DEFAULT_MAX_TEXT_SIZE = uint64_t{64} << 20;
// The most a limit may be: a text record holds its length in 32 bits.
constexpr uint64_t MW_MAX_TEXT_SIZE_LIMIT = UINT32_MAX;

// The row counters a reader adds to, one per table the report counts (and
// content, which the resolver asks about).
enum StoreRows : int {
    ROWS_NOT_COUNTED = -1,
    ROWS_PAGE,
    ROWS_REVISION,
    ROWS_TEXT,
    ROWS_SLOTS,
    ROWS_CATEGORYLINKS,
    ROWS_CONTENT,
};

struct PageRecord {
    uint32_t page_id;
    int32_t page_namespace;  // stored only
    uint32_t latest;         // stored only
    char title[256];
};

// How far a revision's own author or summary text is trusted, as the reader
// that added it judged: a named value wins over the actor and comment links,
// the others are used only when no link gives one.
enum ValueSource : uint8_t {
    SOURCE_NONE = 0,      // no usable value of its own
    SOURCE_NAMED = 1,     // given by name (rev_user_text / rev_comment, an XML element)
    SOURCE_USER_ID = 2,   // a numeric user id (rev_user)
    SOURCE_POSITION = 3,  // taken by position from a tuple without recorded columns
};

// rev_deleted bits (MediaWiki's RevisionRecord::DELETED_*): which parts of a
// revision the wiki hides from its readers.
constexpr uint8_t MW_DELETED_TEXT = 1;
constexpr uint8_t MW_DELETED_COMMENT = 2;
constexpr uint8_t MW_DELETED_USER = 4;
constexpr uint8_t MW_DELETED_RESTRICTED = 8;  // hidden from administrators too

// The author a revision gets when it has none of its own, or one git would
// reduce to nothing.
#define MW_DEFAULT_AUTHOR "MediaWiki User"

struct RevisionRecord {
    uint32_t rev_id;
    uint32_t page_id;
    uint32_t text_id;
    char timestamp[16];
    char *user;
    char *comment;
    uint32_t actor_id;       // rev_actor, 0 when none
    uint32_t comment_id;     // rev_comment_id, 0 when none
    uint8_t user_source;     // ValueSource of `user`
    uint8_t comment_source;  // ValueSource of `comment`
    uint8_t deleted;         // rev_deleted: the MW_DELETED_* bits of the parts the wiki hides
    char sha1[32];           // rev_sha1 (base 36) as the dump records it, "" when it does not
};

struct SlotRecord {
    uint32_t revision_id;
    uint32_t content_id;
};

struct CategoryLinkRecord {
    uint32_t from_page_id;
    char category[256];
};

// How a text of the dump is stored; only TEXT_STORED has bytes in the spill file.
enum TextState : uint8_t {
    TEXT_STORED = 0,
    TEXT_EXTERNAL = 1,  // old_flags "external": kept in another store
    TEXT_OBJECT = 2,    // old_flags "object": a serialised history blob
    TEXT_CORRUPT = 3,   // old_flags "gzip" but the bytes do not inflate
    TEXT_TOO_LONG = 4,  // inflated beyond max_text_length (the addition is then refused)
    TEXT_WITHHELD = 5,  // the dump marks it hidden and leaves its bytes out (an XML export)
};

struct TextRecord {
    uint32_t text_id;
    uint32_t length;
    // Where the bytes went, which the store's kind decides: a store without
    // a text sink wrote them to its spill file, one with a sink handed them
    // on and keeps what the sink returned for them. Read the member of the
    // store's kind only.
    union {
        int64_t spill_offset;
        int64_t sink_location;
    };
    uint8_t state;
    uint32_t crc;  // CRC-32 of the bytes as the dump gave them: tells repeated rows apart
};

struct ContentRecord {
    uint32_t content_id;
    uint32_t text_id;       // N of an address "tt:N"
    uint8_t in_text_table;  // 0 for any other address form
};

// A page's move or deletion as the `logging` table records it: when, by
// whom and why. Only these two kinds are kept; an XML export has none.
enum LogKind : uint8_t { LOG_MOVE = 0, LOG_DELETE = 1 };

// The bits of log_deleted (MediaWiki's LogPage::DELETED_*).
constexpr uint8_t MW_LOG_DELETED_ACTION = 1;  // the entry's page and parameters
constexpr uint8_t MW_LOG_DELETED_COMMENT = 2;
constexpr uint8_t MW_LOG_DELETED_USER = 4;

struct LogRecord {
    uint8_t kind = LOG_MOVE;
    uint8_t deleted = 0;  // log_deleted: the MW_LOG_DELETED_* bits of the parts the wiki hides
    char timestamp[16] = "";
    uint32_t page_id = 0;  // log_page; 0 when the entry names none
    int32_t page_namespace = 0;
    std::string title;        // log_title: before the move, or the deleted page's
    uint32_t actor_id = 0;    // log_actor, 0 when none
    uint32_t comment_id = 0;  // log_comment_id, 0 when none
    std::string user;         // log_user_text (older schema), "" when none
    std::string comment;      // log_comment (older schema), "" when none
};

// Identifier -> first position map, built once after the dump is read, so
// lookups cost O(1) and still return the first record added with the id.
class IdIndex {
  public:
    // Returns the first position whose key is `key`, or -1.
    int64_t find(uint32_t key) const;
    // Rebuilds from `count` keys given by key_of(i), unless already built for
    // that count. Returns false when memory runs out (the index is then empty).
    template <class KeyOf> bool ensure(uint64_t count, KeyOf key_of);
    // Forgets the index, so that the next ensure builds it afresh (after
    // the list changed without changing its count).
    void clear() {
        slots_.clear();
        mask_ = 0;
        built_for_ = UINT64_MAX;
        repeated_ = 0;
    }
    // Positions whose key an earlier position has, as found while building.
    uint64_t repeated() const { return repeated_; }

  private:
    bool insert_first(uint32_t key, uint64_t pos);
    std::vector<uint64_t> slots_;  // (key << 32) | (pos + 1); 0 is empty
    uint64_t mask_ = 0;
    uint64_t built_for_ = UINT64_MAX;
    uint64_t repeated_ = 0;
};

// Defined here so that every module may index a list of its own.
template <class KeyOf> inline bool IdIndex::ensure(uint64_t count, KeyOf key_of) {
    if (built_for_ == count) {
        return true;
    }
    uint64_t size = 16;
    while (size < count * 2) {
        size *= 2;
    }
    try {
        slots_.assign(size, 0);
    } catch (const std::bad_alloc &) {
        slots_.clear();
        built_for_ = UINT64_MAX;
        return false;
    }
    mask_ = size - 1;
    repeated_ = 0;
    for (uint64_t i = 0; i < count && i < 0xfffffffeu; i++) {
        repeated_ += insert_first(key_of(i), i) ? 0 : 1;
    }
    built_for_ = count;
    return true;
}

// Where texts go as the dump is read, instead of the spill file: a writer
// that sends each text on at once (the fast-import stream) installs one.
// The store then keeps, in TextRecord::sink_location, the location the sink
// returns, and never reads such texts back.
class TextSink {
  public:
    virtual ~TextSink() = default;
    // Takes the bytes of text `text_id` (lent for the call). Returns the
    // location to keep (>= 0), or -1 when the text could not be taken; the
    // reason is then in error().
    virtual int64_t put_text(uint32_t text_id, const char *data, uint64_t length) = 0;
    // The same for a text known to be page `page_id`'s (a writer may store
    // it as a change of that page's previous text).
    virtual int64_t put_page_text(uint32_t text_id, uint32_t page_id, const char *data,
                                  uint64_t length) {
        (void)page_id;
        return put_text(text_id, data, length);
    }
    virtual const char *error() const = 0;
    // The location to keep for text `text_id` when its bytes are not needed
    // at all, asked before they are decoded; -1 (the default) when they are.
    virtual int64_t unneeded_location(uint32_t text_id) {
        (void)text_id;
        return -1;
    }
};

// The lists of rows that have ids of their own, for the rules of repeated
// rows (mw_store_settle_duplicates) and for starting a list afresh.
enum StoreList : uint8_t {
    LIST_PAGES,
    LIST_REVISIONS,
    LIST_TEXTS,
    LIST_SLOTS,
    LIST_CATEGORYLINKS,
    LIST_CONTENTS,
    LIST_ACTORS,
    LIST_COMMENTS,
    LIST_REV_COMMENT_LINKS,
    LIST_REV_ACTOR_LINKS,
    LIST_LOGS,
    LIST_COUNT
};

// What a row that repeats an earlier row's id with other content does: a
// plain insertion is refused (a database would refuse the second row), one
// of INSERT IGNORE is dropped, one of REPLACE takes the earlier one's place.
enum RowMode : uint8_t { ROWS_PLAIN = 0, ROWS_IGNORE = 1, ROWS_REPLACE = 2 };

// Rows [begin, end) of one list that a statement of `mode` added.
struct RowSpan {
    uint8_t list;  // StoreList
    uint8_t mode;  // RowMode
    uint64_t begin, end;
};

struct ImportStore {
    char base_dir[1024];
    TextSink *text_sink;  // not owned; null: texts go to the spill file

    PageRecord *pages;
    uint64_t page_count;
    uint64_t page_capacity;

    RevisionRecord *revisions;
    uint64_t revision_count;
    uint64_t revision_capacity;

    char texts_path[1024];
    FILE *texts_file;
    char *texts_buffer;  // the spill file's stdio buffer, large so texts cost few writes
    int64_t texts_size;  // bytes written to the spill file: the next text's offset
    TextRecord *texts;
    uint64_t text_count;
    uint64_t text_capacity;

    SlotRecord *slots;
    uint64_t slot_count;
    uint64_t slot_capacity;

    CategoryLinkRecord *categorylinks;
    uint64_t categorylink_count;
    uint64_t categorylink_capacity;

    char generator[128];
    char mediawiki_version[64];
    char dump_timestamp[64];
    // What names the wiki: a database dump's database (its "-- Host: ...
    // Database: NAME" header line), an XML export's dbname and sitename.
    // "" when the dump does not say.
    char wiki_database[128];
    char wiki_dbname[128];
    char wiki_sitename[256];
    uint64_t file_size;

    uint64_t page_rows;
    uint64_t revision_rows;
    uint64_t text_rows;
    uint64_t slots_rows;
    uint64_t categorylinks_rows;

    // Rows of the newer schema's link tables (never reported, only used).
    uint64_t content_rows;
    std::vector<ContentRecord> contents;
    std::vector<std::pair<uint32_t, std::string>> actors;          // actor_id, actor_name
    std::vector<std::pair<uint32_t, std::string>> comments;        // comment_id, comment_text
    std::vector<std::pair<uint32_t, uint32_t>> rev_comment_links;  // rev, comment_id
    std::vector<std::pair<uint32_t, uint32_t>> rev_actor_links;    // rev, actor_id
    std::vector<LogRecord> logs;                                   // moves and deletions

    // Rows added by statements other than plain insertions (rare), and the
    // list counts when the current such statement began.
    std::vector<RowSpan> row_spans;
    uint64_t span_starts[LIST_COUNT];
    uint8_t span_mode;

    // Largest text the store accepts, inflated or not
    // (MW_DEFAULT_MAX_TEXT_SIZE, at most MW_MAX_TEXT_SIZE_LIMIT), and the
    // first text refused for being larger (0: none; its length as far as
    // it was read, above the limit).
    uint64_t max_text_length;
    uint32_t oversized_text_id;
    uint64_t oversized_length;
    // First failure that lost data while the store was filled; empty if none.
    char failure[512];

    IdIndex page_index, text_index, slot_index, content_index;
    IdIndex actor_index, comment_index, rev_comment_index, rev_actor_index;
};

ImportStore *mw_store_create(const char *dir);
// Sends every text added from now on to `sink` (not owned; it must outlive
// the store's use) instead of the spill file. Install it before the dump is
// read, on a store created without a directory.
void mw_store_set_text_sink(ImportStore *store, TextSink *sink);
void mw_store_destroy(ImportStore *store);

// Record additions copy what they are given (texts bounded as the fields
// are) and return 0, or -1 when the arguments are unusable or memory runs out
// (a memory failure is also noted in `failure`).
int mw_store_add_page(ImportStore *store, uint32_t page_id, int32_t ns, const char *title,
                      uint32_t latest);
// An empty or null user becomes MW_DEFAULT_AUTHOR's text, an empty comment "".
// The sources say how far the reader trusts them (ValueSource).
int mw_store_add_revision(ImportStore *store, uint32_t rev_id, uint32_t page_id, uint32_t text_id,
                          const char *timestamp, const char *user, const char *comment,
                          uint8_t user_source = SOURCE_NONE, uint8_t comment_source = SOURCE_NONE);
// What a reader learns of a revision besides the values above: the newer
// schema's links to its author and summary, and its rev_deleted bits.
struct RevisionDetails {
    uint32_t actor_id = 0;
    uint32_t comment_id = 0;
    uint8_t deleted = 0;
    const char *sha1 = "";  // rev_sha1 as the dump records it; copied
};
// Gives the revision added last its details; no revision: nothing.
void mw_store_set_revision_details(ImportStore *store, const RevisionDetails &details);
// Changes what a reader said of revision i (i < revision_count) once the
// whole dump has told it more: its text id and how far its own values are
// trusted.
void mw_store_revise_revision(ImportStore *store, uint64_t i, uint32_t text_id, uint8_t user_source,
                              uint8_t comment_source);
int mw_store_add_slot(ImportStore *store, uint32_t revision_id, uint32_t content_id);
int mw_store_add_categorylink(ImportStore *store, uint32_t from_page_id, const char *category);
int mw_store_add_content(ImportStore *store, uint32_t content_id, const char *address);
int mw_store_add_actor(ImportStore *store, uint32_t actor_id, const char *name);
int mw_store_add_comment(ImportStore *store, uint32_t comment_id, const char *text);
int mw_store_add_revision_comment_link(ImportStore *store, uint32_t rev_id, uint32_t comment_id);
int mw_store_add_revision_actor_link(ImportStore *store, uint32_t rev_id, uint32_t actor_id);
int mw_store_add_log(ImportStore *store, const LogRecord &log);

// --- Lookups (first record added with the id, or null) ---------------------
// Each builds its index on first use; when memory for it runs out the
// lookup scans the list instead, so a result is never lost. The pointers are
// valid until the next addition to the same list.

PageRecord *mw_store_get_page(ImportStore *store, uint32_t page_id);
const TextRecord *mw_store_find_text(ImportStore *store, uint32_t text_id);
const SlotRecord *mw_store_find_slot(ImportStore *store, uint32_t revision_id);
const ContentRecord *mw_store_find_content(ImportStore *store, uint32_t content_id);
// Actor name / comment text by id, or null.
const char *mw_store_find_actor(ImportStore *store, uint32_t actor_id);
const char *mw_store_find_comment(ImportStore *store, uint32_t comment_id);
// The id a link table gives revision `rev_id`; false when it has none.
bool mw_store_find_revision_actor(ImportStore *store, uint32_t rev_id, uint32_t *actor_id);
bool mw_store_find_revision_comment(ImportStore *store, uint32_t rev_id, uint32_t *comment_id);

// Builds every index now. Returns 0, or -1 when memory runs out, so that a
// caller can stop instead of going on with slow lookups.
int mw_store_build_indexes(ImportStore *store);

int rev_compare(const void *a, const void *b);
void mw_store_sort_revisions(ImportStore *store);

// Rows added from begin to end are of `mode` (RowMode): a reader calls these
// around each statement that is not a plain insertion.
void mw_store_begin_rows(ImportStore *store, uint8_t mode);
void mw_store_end_rows(ImportStore *store);

// Forgets the rows of one list (and its row counter), as a database forgets
// a table dropped before it is filled again.
void mw_store_reset_list(ImportStore *store, StoreList list);

// Applies the rules of repeated ids once the dump is read: a row equal to
// an earlier one with its id is one row (an XML page also when only its
// revisions differ, which then all belong to it), a differing one follows
// its RowMode. Returns 0, or -1 with a message naming the first id whose
// rows differ (or saying that memory ran out). Indexes are rebuilt after.
int mw_store_settle_duplicates(ImportStore *store, char *errbuf, uint64_t errsize);

// Forgets every row read so far (lists, counters and link tables), keeping
// the metadata. Used when a dump turns out to hold its
// tables under another name than the one read first.
void mw_store_reset_rows(ImportStore *store);

// Adds n to one of the row counters.
void mw_store_count_rows(ImportStore *store, StoreRows rows, uint64_t n);

// What a dump says of itself, as a reader found it.
enum StoreMeta {
    META_GENERATOR = 0,          // the dump program and server version
    META_MEDIAWIKI_VERSION = 1,  // as detected or stated
    META_DUMP_TIMESTAMP = 2,     // the "Dump completed on" time
    META_WIKI_DATABASE = 3,      // a database dump's database name
    META_WIKI_DBNAME = 4,        // an XML export's dbname
    META_WIKI_SITENAME = 5,      // an XML export's sitename
};

// Keeps `value` (null: "") as the field's text, cut to the field's size
// between bytes as every bounded field is.
void mw_store_set_meta(ImportStore *store, StoreMeta field, const char *value);
// The dump's size as stored: the file's, or the bytes a pipe gave.
void mw_store_set_file_size(ImportStore *store, uint64_t bytes);

// Refuses text `text_id`, of at least `length` bytes, as larger than
// max_text_length: noted as the failure, and kept for the caller to name
// the revision. Readers that see a text grow call it before holding more.
void mw_store_note_oversized_text(ImportStore *store, uint32_t text_id, uint64_t length);

// Records the first data-losing failure; later ones are ignored.
void mw_store_note_failure(ImportStore *store, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// --- The text spill file -------------------------------------------------

// Appends a text's bytes to the spill file and indexes them under text_id.
// Texts longer than max_text_length are refused (mw_store_note_oversized_text).
int mw_store_add_text(ImportStore *store, uint32_t text_id, const char *data, uint64_t length);

// As mw_store_add_text, for a text whose old_flags are given: "gzip" texts
// are inflated (raw deflate) on their way to the file, "external" and
// "object" texts are indexed as unavailable without bytes.
int mw_store_add_text_flagged(ImportStore *store, uint32_t text_id, const char *data,
                              uint64_t length, const char *flags);

// The location the store's sink keeps for text `text_id` when it needs none
// of its bytes (a reader may then pass over them undecoded and add the text
// with mw_store_add_unread_text), or -1: no sink, or the bytes are needed.
int64_t mw_store_unneeded_text_location(ImportStore *store, uint32_t text_id);

// Indexes a text whose bytes were passed over: under `location` (as
// mw_store_unneeded_text_location gave it) with no length, or as
// unavailable for the "external" and "object" flags, as a read text would be.
int mw_store_add_unread_text(ImportStore *store, uint32_t text_id, int64_t location,
                             const char *flags);

// Indexes a text the dump marks hidden and does not hold: an XML export
// writes such a text as an empty element with a "deleted" mark, so no
// option can bring its bytes back.
int mw_store_add_withheld_text(ImportStore *store, uint32_t text_id);

// Writes out what the spill file still buffers. The last texts of a dump
// may sit in the buffer after their additions succeeded, so a full disk can
// show only here; a failure is noted like any other. Returns 0 or -1.
int mw_store_flush_texts(ImportStore *store);

// Reads the bytes of a TEXT_STORED record from the spill file into `buf`
// (room for rec.length bytes); *got receives the count read. Returns 0, or
// -1 (errno set when the file failed) when not every byte came back.
int mw_store_read_text_bytes(ImportStore *store, const TextRecord &rec, char *buf, uint64_t *got);
