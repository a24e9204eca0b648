// The dump reader: scans a mysqldump file statement by statement, records
// the columns of CREATE TABLE and INSERT column lists, decodes the row tuples
// of the MediaWiki tables and hands each row to the store.
//
// It never fails on malformed SQL: a byte that fits no rule is consumed, a
// statement it does not read is passed over to its ';', and input that ends
// inside a value, tuple or statement ends them with what was read. Only a
// file that cannot be opened or read is an error. mw_lexer_parse is the entry
// point; the other functions are its steps, exposed for tests.
#pragma once

#include "mw_store.h"

#include <cstdint>
#include <cstdio>

struct z_stream_s;

// Buffered reader over the dump file. Bytes are delivered as 0..255, and -1
// at the end of input; once `eof` is set every read yields -1.
// Bytes read into `buf` at a time. The array is longer by kStreamSlack so
// the block decoder may load a little past the last byte read.
constexpr uint64_t kStreamChunk = 65536;
constexpr uint64_t kStreamSlack = 64;

struct DumpStream {
    FILE *file;
    unsigned char buf[kStreamChunk + kStreamSlack];
    uint64_t pos;
    uint64_t len;
    bool eof;
    // Set when the end came from a read error rather than the end of the file.
    bool read_error;
    // Bytes taken from the file (compressed bytes for a gzip dump).
    uint64_t raw_bytes;
    // Inflater and its input block when the dump is gzip-compressed.
    z_stream_s *gz;
    unsigned char *gz_in;
    // The store's failure text: once it is set (a text sink that could not
    // take a text, say), the import is lost and reading stops at the next block.
    const char *stop_when_set;
};

struct SqlValue {
    const char *data;  // not owned; NUL-terminated in a tuple entry
    uint64_t length;   // NUL bytes inside count
    bool is_null;
};

// Refills the block; returns false (and sets eof) when no byte came.
bool stream_refill(DumpStream *s);

inline int stream_next_char(DumpStream *s) {
    if (s->pos < s->len || stream_refill(s)) {
        return s->buf[s->pos++];
    }
    return -1;
}

inline int stream_peek_char(DumpStream *s) {
    if (s->pos < s->len || stream_refill(s)) {
        return s->buf[s->pos];
    }
    return -1;
}

void stream_skip_ws(DumpStream *s);
int read_ident(DumpStream *s, char *out, uint64_t size);
void skip_to_semicolon(DumpStream *s);
void check_comment_hints(ImportStore *store, const char *line);

void parse_create_table(DumpStream *s, ImportStore *store);
void parse_insert_into(DumpStream *s, ImportStore *store, int import_mode);

int dyn_append_char(char *&data, uint64_t &capacity, uint64_t &count, int byte);
int dyn_append_str(char *&data, uint64_t &capacity, uint64_t &count, const char *bytes, uint64_t n);
// Grows the buffer, as the appends do, until n more bytes and a NUL fit;
// -1 when it cannot, leaving it as it was.
int dyn_reserve(char *&data, uint64_t &capacity, uint64_t &count, uint64_t n);
int parse_value(DumpStream *s, char *&data, uint64_t &capacity, uint64_t &count, SqlValue *out);
// As parse_value; with keep false the value's bytes are passed over without
// being collected, as counting mode needs (the stream ends up at the same place).
int parse_value_mode(DumpStream *s, char *&data, uint64_t &capacity, uint64_t &count, SqlValue *out,
                     bool keep);

// Counts one tuple of `table` and, in import mode, adds it to the store.
void dispatch_tuple(ImportStore *store, int import_mode, const char *table, const SqlValue *values,
                    int32_t count);

// Reads the whole dump at `path` into `store`: rows are stored when
// import_mode is 1 and only counted when it is 0. Returns 0, or -1 with a
// message in errbuf when the file cannot be opened or read.
int mw_lexer_parse(const char *path, ImportStore *store, int import_mode, char *errbuf,
                   uint64_t errsize);
