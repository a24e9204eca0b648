// The SQL dump reader: scans a mysqldump file statement by statement,
// records the columns of CREATE TABLE and INSERT column lists, reads the row
// tuples of the tables in mw_sql_tables and hands each to its mapping. It
// follows the dump's table prefix and settles the MediaWiki version.
//
// It never fails on malformed SQL: a byte that fits no rule is consumed, a
// statement it does not read is passed over to its ';', and input that ends
// inside a value, tuple or statement ends them with what was read. Only a
// file that cannot be opened or read is an error. A caller that asks how
// the dump ends (mw_sql_read with a DumpEnd) is told of such a cut instead,
// and a row the input cut off is then left out. mw_lexer_parse is the
// entry point; the other functions are its steps, exposed for tests.
#pragma once

#include "mw_dump_end.h"
#include "mw_sql_scan.h"
#include "mw_sql_schema.h"
#include "mw_sql_tables.h"
#include "mw_sql_values.h"
#include "mw_store.h"
#include "mw_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum PrefixState : uint8_t { PREFIX_UNKNOWN = 0, PREFIX_NONE, PREFIX_ADOPTED, PREFIX_CONFLICT };

// The marks a dump's writer leaves at its head and its end. mysqldump saves
// session variables first ("SET @OLD_X=@@X") and restores them last, and
// closes with "-- Dump completed" when it wrote its "-- MySQL dump" banner;
// phpMyAdmin restores the variables it saved and commits the transaction
// it opened. A dump that opened one of these and did not close it stops
// before its writer did.
struct SqlEndMarks {
    bool banner = false;             // a mysqldump or mariadb-dump banner line
    bool completed = false;          // its "-- Dump completed" line
    bool transaction = false;        // a START TRANSACTION is open
    bool committed = false;          // ... and a COMMIT closed it
    std::vector<std::string> saved;  // session variables saved as @OLD_X, upper case
    std::vector<std::string> restored;
};

// What the reader keeps while it reads one dump.
struct SqlReader {
    DumpStream *s = nullptr;
    ImportStore *store = nullptr;
    int import_mode = 0;  // 1: rows are stored; 0: only counted
    SqlSchemas schemas;   // the columns the dump declared
    // Store positions of the revisions read from positional ten-value
    // tuples, which only the whole dump can tell the meaning of.
    std::vector<uint64_t> ten_value_revisions;
    // Table prefix shared by the dump's known tables ($wgDBprefix): tables
    // read as "P" + name when they all carry one prefix P, unprefixed names
    // always winning.
    PrefixState prefix_state = PREFIX_UNKNOWN;
    char table_prefix[64] = "";
    // How the dump ends; null: not asked, cut rows are kept.
    DumpEnd *end = nullptr;
    SqlEndMarks marks;
    uint8_t row_mode = ROWS_PLAIN;  // RowMode of the INSERT or REPLACE being read
};

// Stores the dump metadata a comment line carries: completion time, server
// version and MediaWiki version.
void check_comment_hints(ImportStore *store, const char *line);

// Reads every statement to the end of the input, as mw_sql_read does
// before it settles what the whole dump tells.
void run_statement_loop(SqlReader &r);

// Read the statements after "CREATE TABLE" and "INSERT INTO".
void parse_create_table(SqlReader &r);
void parse_insert_into(SqlReader &r);

// Reads a whole dump from `source` into `store` as mw_lexer_parse does;
// `name` names it in messages, `stored_size` is its size on disk (0 when
// unknown: the bytes read count instead). With `end`, says there how the
// dump ends and leaves out a row the input cut off.
// A read error is reported with the source's own reason.
int mw_sql_read(InputSource &source, const char *name, uint64_t stored_size, ImportStore *store,
                int import_mode, char *errbuf, uint64_t errsize, DumpEnd *end = nullptr);

// Opens the database dump at `path` as the C interface reads it: plain or
// gzip-compressed, through the input layer. A path that cannot be opened
// is "Failed to open SQL file: PATH"; an XML export, another compression
// or an archive is refused naming what it is and what the quarn tool reads;
// what the input layer refuses (nested compression, UTF-16, binary data)
// with its message. Returns the source with *info filled, or null.
std::unique_ptr<InputSource> mw_sql_open(const char *path, InputInfo *info, char *errbuf,
                                         uint64_t errsize);

// Reads the whole dump at `path` (opened by mw_sql_open) into `store`:
// rows are stored when import_mode is 1 and only counted when it is 0.
// Returns 0, or -1 with a message in errbuf when the file cannot be opened
// or read.
int mw_lexer_parse(const char *path, ImportStore *store, int import_mode, char *errbuf,
                   uint64_t errsize);
