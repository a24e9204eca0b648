// The SQL dump reader: scans a mysqldump file statement by statement,
// records the columns of CREATE TABLE and INSERT column lists, reads the row
// tuples of the tables in mw_sql_tables and hands each to its mapping. It
// follows the dump's table prefix and settles the MediaWiki version.
//
// It never fails on malformed SQL: a byte that fits no rule is consumed, a
// statement it does not read is passed over to its ';', and input that ends
// inside a value, tuple or statement ends them with what was read. Only a
// file that cannot be opened or read is an error. mw_lexer_parse is the
// entry point; the other functions are its steps, exposed for tests.
#pragma once

#include "mw_sql_scan.h"
#include "mw_sql_tables.h"
#include "mw_sql_values.h"
#include "mw_store.h"
#include "mw_stream.h"

#include <cstdint>

enum PrefixState : uint8_t { PREFIX_UNKNOWN = 0, PREFIX_NONE, PREFIX_ADOPTED, PREFIX_CONFLICT };

// What the reader keeps while it reads one dump.
struct SqlReader {
    DumpStream *s;
    ImportStore *store;
    int import_mode;  // 1: rows are stored; 0: only counted
    // Table prefix shared by the dump's known tables ($wgDBprefix): tables
    // read as "P" + name when they all carry one prefix P, unprefixed names
    // always winning.
    PrefixState prefix_state = PREFIX_UNKNOWN;
    char table_prefix[64] = "";
    uint8_t row_mode = ROWS_PLAIN;  // RowMode of the INSERT or REPLACE being read
};

// Stores the dump metadata a comment line carries: completion time, server
// version and MediaWiki version.
void check_comment_hints(ImportStore *store, const char *line);

// Read the statements after "CREATE TABLE" and "INSERT INTO".
void parse_create_table(SqlReader &r);
void parse_insert_into(SqlReader &r);

// Reads a whole dump from `source` into `store` as mw_lexer_parse does;
// `name` names it in messages, `stored_size` is its size on disk (0 when
// unknown: the bytes read count instead).
int mw_sql_read(StreamSource &source, const char *name, uint64_t stored_size, ImportStore *store,
                int import_mode, char *errbuf, uint64_t errsize);

// Reads the whole dump at `path` into `store`: rows are stored when
// import_mode is 1 and only counted when it is 0. Returns 0, or -1 with a
// message in errbuf when the file cannot be opened or read.
int mw_lexer_parse(const char *path, ImportStore *store, int import_mode, char *errbuf,
                   uint64_t errsize);
