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
#include <string>
#include <vector>

constexpr int MW_MAX_OTHER_TABLES = 16;  // tables outside the known ones
constexpr int MW_MAX_SCHEMAS = 48;       // room for the known ones, prefixed or not
constexpr int MW_MAX_COLUMNS = 64;

struct TableSchema {
    char name[64];
    bool other;  // outside the tables the readers know: counts toward MW_MAX_OTHER_TABLES
    int32_t column_count;
    char columns[MW_MAX_COLUMNS][64];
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
    uint8_t value_count;     // values in the SQL tuple (0 to 64); the SQL reader's own
    uint8_t positional;      // the SQL tuple had no recorded columns; the SQL reader's own
    uint8_t deleted;         // rev_deleted: the MW_DELETED_* bits of the parts the wiki hides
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
    TEXT_TOO_LONG = 4,  // inflated beyond the length the index can hold
    TEXT_WITHHELD = 5,  // the dump marks it hidden and leaves its bytes out (an XML export)
};

struct TextRecord {
    uint32_t text_id;
    int64_t offset;
    uint32_t length;
    uint8_t state;
};

struct ContentRecord {
    uint32_t content_id;
    uint32_t text_id;       // N of an address "tt:N"
    uint8_t in_text_table;  // 0 for any other address form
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

  private:
    bool insert_first(uint32_t key, uint64_t pos);
    std::vector<uint64_t> slots_;  // (key << 32) | (pos + 1); 0 is empty
    uint64_t mask_ = 0;
    uint64_t built_for_ = UINT64_MAX;
};

// Where texts go as the dump is read, instead of the spill file: a writer
// that sends each text on at once (the fast-import stream) installs one.
// The store then keeps, in TextRecord::offset, the location the sink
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

struct ImportStore {
    char base_dir[1024];
    TextSink *text_sink;  // not owned; null: texts go to the spill file
    TableSchema schemas[MW_MAX_SCHEMAS];
    int32_t schema_count;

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

    // Largest text the spill file accepts, inflated or not.
    uint64_t max_text_length;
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

// Records `column` as the next column of `table` (ASCII case ignored) and
// returns its position, or -1 when the registry is full. Tables marked
// `other_table` (outside the ones the reader knows) share MW_MAX_OTHER_TABLES.
int mw_store_add_schema_col(ImportStore *store, const char *table, const char *column,
                            bool other_table = false);
// Position of the first recorded `column` of `table`, or -1.
int mw_store_find_col_idx(ImportStore *store, const char *table, const char *column);
// True when `table` has at least one recorded column.
bool mw_store_has_schema(ImportStore *store, const char *table);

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
int mw_store_add_slot(ImportStore *store, uint32_t revision_id, uint32_t content_id);
int mw_store_add_categorylink(ImportStore *store, uint32_t from_page_id, const char *category);
int mw_store_add_content(ImportStore *store, uint32_t content_id, const char *address);
int mw_store_add_actor(ImportStore *store, uint32_t actor_id, const char *name);
int mw_store_add_comment(ImportStore *store, uint32_t comment_id, const char *text);
int mw_store_add_revision_comment_link(ImportStore *store, uint32_t rev_id, uint32_t comment_id);
int mw_store_add_revision_actor_link(ImportStore *store, uint32_t rev_id, uint32_t actor_id);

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

// Forgets every row read so far (lists, counters and link tables), keeping
// the schema registry and metadata. Used when a dump turns out to hold its
// tables under another name than the one read first.
void mw_store_reset_rows(ImportStore *store);

// Records the first data-losing failure; later ones are ignored.
void mw_store_note_failure(ImportStore *store, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// --- The text spill file -------------------------------------------------

// Appends a text's bytes to the spill file and indexes them under text_id.
// Texts longer than max_text_length (4294967295 by default) are refused.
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

// Reads the text indexed under `id`, or, when none is, the text of the first
// slot of revision `id`. Returns a malloc'd buffer (NUL-terminated, may hold
// NULs) and its length, or null with length 0. For tests and tools; writers
// go through the resolver.
char *mw_store_read_text(ImportStore *store, uint32_t id, uint64_t *out_length);
