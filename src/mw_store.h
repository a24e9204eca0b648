// The import store: everything read from one dump. The dump reader fills it,
// the git export and the inspection read it, and the call that created it
// destroys it. Page texts do not stay in memory: they are appended to a spill
// file in the store's directory and read back one at a time.
//
// The store writes no messages; operations report failure by their result
// (-1 or null). In import mode the first failure that loses data (a text
// that could not be spilled, a record that could not be added) is remembered
// in `failure`, so the import can refuse to export an incomplete history.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Tables the system knows. The first five are the ones the report counts;
// the others carry the newer schema's links to texts, authors and summaries.
enum TableKind : int {
    TABLE_NONE = -1,
    TABLE_PAGE = 0,
    TABLE_REVISION,
    TABLE_TEXT,
    TABLE_SLOTS,
    TABLE_CATEGORYLINKS,
    TABLE_CONTENT,
    TABLE_ACTOR,
    TABLE_COMMENT,
    TABLE_REVISION_COMMENT_TEMP,
    TABLE_REVISION_ACTOR_TEMP,
    TABLE_KIND_COUNT
};

// Lower-case name of a known table.
const char *mw_table_name(TableKind kind);

// Classifies `name` (ASCII case ignored). Returns the table it names exactly,
// or, when `name` is a non-empty prefix followed by a known table's name,
// that table with the prefix length in *prefix_len; otherwise TABLE_NONE.
TableKind mw_table_classify(const char *name, uint64_t *prefix_len);

constexpr int MW_MAX_OTHER_TABLES = 16;  // tables outside the known ones
constexpr int MW_MAX_SCHEMAS = 48;       // room for the known ones, prefixed or not
constexpr int MW_MAX_COLUMNS = 64;

struct TableSchema {
    char name[64];
    int32_t column_count;
    char columns[MW_MAX_COLUMNS][64];
};

struct PageRecord {
    uint32_t page_id;
    int32_t page_namespace;  // stored only
    uint32_t latest;         // stored only
    char title[256];
};

// Where a revision's author or summary text came from; the newer schema's
// links can override values that were only guessed from a position.
enum ValueSource : uint8_t {
    SOURCE_NONE = 0,      // no value: default
    SOURCE_NAMED = 1,     // rev_user_text / rev_comment, found by name
    SOURCE_USER_ID = 2,   // rev_user found by name (a numeric user id)
    SOURCE_POSITION = 3,  // taken by position from a tuple without recorded columns
};

struct RevisionRecord {
    uint32_t rev_id;
    uint32_t page_id;
    uint32_t text_id;
    char timestamp[16];
    char *user;
    char *comment;
    uint32_t actor_id;    // rev_actor, 0 when none
    uint32_t comment_id;  // rev_comment_id, 0 when none
    uint8_t user_source;
    uint8_t comment_source;
    uint8_t value_count;  // values in the tuple (0 to 64)
    uint8_t positional;   // the revision table had no recorded columns
    uint8_t deleted;      // rev_deleted: the MW_DELETED_* bits of the parts the wiki hides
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
    // Rebuilds from `count` keys given by key_of(i), unless already built for that count.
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
    virtual const char *error() const = 0;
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

    // Table prefix shared by the dump's known tables ($wgDBprefix).
    char table_prefix[64];
    uint8_t prefix_state;  // PrefixState in mw_lexer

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

int mw_store_add_schema_col(ImportStore *store, const char *table, const char *column);
int mw_store_find_col_idx(ImportStore *store, const char *table, const char *column);
// True when `table` has at least one recorded column.
bool mw_store_has_schema(ImportStore *store, const char *table);

int mw_store_add_page(ImportStore *store, uint32_t page_id, int32_t ns, const char *title,
                      uint32_t latest);
int mw_store_add_revision(ImportStore *store, uint32_t rev_id, uint32_t page_id, uint32_t text_id,
                          const char *timestamp, const char *user, const char *comment);
int mw_store_add_slot(ImportStore *store, uint32_t revision_id, uint32_t content_id);
int mw_store_add_categorylink(ImportStore *store, uint32_t from_page_id, const char *category);
int mw_store_add_content(ImportStore *store, uint32_t content_id, const char *address);
int mw_store_add_actor(ImportStore *store, uint32_t actor_id, const char *name);
int mw_store_add_comment(ImportStore *store, uint32_t comment_id, const char *text);
int mw_store_add_revision_comment_link(ImportStore *store, uint32_t rev_id, uint32_t comment_id);
int mw_store_add_revision_actor_link(ImportStore *store, uint32_t rev_id, uint32_t actor_id);

// First page with `page_id`, or null. Valid until the next page addition.
PageRecord *mw_store_get_page(ImportStore *store, uint32_t page_id);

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

// Writes out what the spill file still buffers. The last texts of a dump
// may sit in the buffer after their additions succeeded, so a full disk can
// show only here; a failure is noted like any other. Returns 0 or -1.
int mw_store_flush_texts(ImportStore *store);

// Reads the text indexed under `id`, or, when none is, the text of the first
// slot of revision `id`. Returns a malloc'd buffer (NUL-terminated, may hold
// NULs) and its length, or null with length 0.
char *mw_store_read_text(ImportStore *store, uint32_t id, uint64_t *out_length);

// --- Resolving revisions (after the dump has been read) -------------------

enum TextResult {
    TEXT_FOUND = 0,        // *out holds the text
    TEXT_NOT_IN_DUMP = 1,  // the dump has no text for it: empty content
    TEXT_UNAVAILABLE = 2,  // stored outside the dump, or corrupt (see reason)
    TEXT_READ_FAILED = 3,  // indexed, but the spill file could not give it back
};

struct TextLocation {
    int result;              // TextResult
    const TextRecord *text;  // the text record, when one was found
    uint32_t shown_id;       // id to name in messages (text id or content id)
    const char *reason;      // for TEXT_UNAVAILABLE
};

// Finds where a revision's text lies: its first slot decides when it has one
// (through the content row's "tt:N" address when the dump has content rows),
// otherwise its text id.
TextLocation mw_store_locate_revision_text(ImportStore *store, const RevisionRecord *rev);

// Reads a located text: TEXT_FOUND with a malloc'd buffer in *out (caller
// frees), or the location's result with *out null. TEXT_READ_FAILED writes a
// message into errbuf.
int mw_store_read_located_text(ImportStore *store, const TextLocation &loc, char **out,
                               uint64_t *out_length, char *errbuf, uint64_t errsize);

// The author name and summary a revision's commit carries, chosen from the
// dump's columns and the newer schema's actor and comment tables.
const char *mw_store_revision_author(ImportStore *store, const RevisionRecord *rev);
const char *mw_store_revision_comment(ImportStore *store, const RevisionRecord *rev);

// Checks that every revision's text can be provided by the dump. Returns 0,
// or -1 with a message counting the revisions whose texts cannot.
int mw_store_check_texts(ImportStore *store, char *errbuf, uint64_t errsize);
