// The tables the SQL reader reads, in one descriptor table: each row names a
// MediaWiki table, how its rows are counted and the function that maps a
// tuple into the store, columns found by name where the dump declares them
// and by the table's fixed positional layout where it does not. Adding a
// table is one descriptor row and its mapping function.
#pragma once

#include "mw_sql_schema.h"
#include "mw_sql_values.h"
#include "mw_store.h"

#include <cstdint>
#include <vector>

// The tables read. The first five are the ones the report counts; the
// others carry the newer schema's links to texts, authors and summaries.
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
    TABLE_LOGGING,
    TABLE_KIND_COUNT
};

// Column positions of one statement's table, looked up once per statement
// rather than once per tuple: the registry cannot change inside a statement.
struct ColumnCache {
    const char *names[24];
    int positions[24];
    int used = 0;

    // The recorded position of `column` (compared by pointer in the cache),
    // or -1.
    int find(const SqlSchemas *schemas, const char *table, const char *column);
};

// One tuple and the schema of the table it belongs to.
struct SqlRow {
    ImportStore *store;
    const SqlSchemas *schemas;  // the reader's registry
    const char *table;          // as written in the dump; its recorded columns are found by it
    const SqlValue *values;
    int32_t count;
    bool named;  // the table has recorded columns
    ColumnCache *cache;
    // Where map_revision notes the store position of a revision read from a
    // positional tuple of ten values (see sql_tables_settle); null: nowhere.
    std::vector<uint64_t> *ten_value_revisions = nullptr;
    // A text row whose text was passed over undecoded: the location the
    // store's sink keeps for it (mw_store_unneeded_text_location), else -1.
    int64_t unread_location = -1;

    int find(const char *column) const { return cache->find(schemas, table, column); }
    // The recorded position of `column`, or `fallback` when it is not recorded.
    int col(const char *column, int fallback) const {
        const int idx = find(column);
        return idx >= 0 ? idx : fallback;
    }
    bool usable(int pos) const { return pos >= 0 && pos < count && !values[pos].is_null; }
    uint32_t ident(int pos) const { return usable(pos) ? sql_ident(values[pos].data) : 0; }
    const char *text(int pos, const char *fallback) const {
        return usable(pos) ? values[pos].data : fallback;
    }
};

// One table the reader reads.
struct SqlTable {
    const char *name;                // lower case, without a prefix
    StoreRows rows;                  // the row counter, or ROWS_NOT_COUNTED
    void (*map)(const SqlRow &row);  // adds the row to row.store (import mode only)
};

// Indexed by TableKind.
extern const SqlTable kSqlTables[TABLE_KIND_COUNT];

// Classifies `name` (ASCII case ignored). Returns the table it names exactly,
// or, when `name` is a non-empty prefix followed by a known table's name,
// that table with the prefix length in *prefix_len; otherwise TABLE_NONE.
TableKind sql_table_classify(const char *name, uint64_t *prefix_len);

// The store's list that a table's rows go to.
StoreList sql_table_list(TableKind kind);

// Counts one tuple of `kind` and, when `store_rows`, maps it into the store.
void sql_table_take_row(TableKind kind, const SqlRow &row, bool store_rows);

// Applies what only the whole dump tells about positional revision rows:
// with slot rows present, ten values are MediaWiki 1.35+'s layout, whose
// text is reached through the revision id and whose positions 2 and 3 are
// link ids, not an author or summary. Call once after the dump is read,
// with the store positions of the revisions read from positional tuples of
// ten values.
void sql_tables_settle(ImportStore *store, const std::vector<uint64_t> &ten_value_revisions);
