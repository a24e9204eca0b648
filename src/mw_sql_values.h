// The SQL value decoder: turns the values of an INSERT tuple into bytes
// (quoted strings with their escapes, bare words, NULL, hexadecimal
// literals) and reads whole tuples into reusable buffers.
//
// Input that ends inside a value or a tuple ends it with what was read. The
// only failure is memory: a value that could not be collected whole is
// reported as lost, never cut silently.
#pragma once

#include "mw_stream.h"

#include <cstdint>

struct SqlValue {
    const char *data;  // not owned; NUL-terminated in a tuple entry
    uint64_t length;   // NUL bytes inside count
    bool is_null;
};

// Growable byte buffers: each keeps a NUL after its `count` bytes and grows
// by doubling from 1024. Return 0, or -1 (buffer unchanged) when memory
// runs out.
int dyn_append_char(char *&data, uint64_t &capacity, uint64_t &count, int byte);
int dyn_append_str(char *&data, uint64_t &capacity, uint64_t &count, const char *bytes, uint64_t n);
// Grows the buffer, as the appends do, until n more bytes and a NUL fit.
int dyn_reserve(char *&data, uint64_t &capacity, uint64_t &count, uint64_t n);

// Decodes the next value (after white space) into the buffer and points
// `out` at it; with keep false its bytes are passed over without being
// collected, as counting mode needs (the stream ends up at the same place).
// *lost is set when memory ran out and the value is not whole. Returns 0,
// or -1 when the input has ended.
int parse_value(DumpStream *s, char *&data, uint64_t &capacity, uint64_t &count, SqlValue *out,
                bool keep, bool *lost);

// Values kept per tuple; later ones are decoded and dropped.
constexpr int kMaxTupleValues = 64;

// The buffers of one INSERT statement, set up once and reused by every tuple.
struct TupleBuffers {
    struct Column {
        char *data = nullptr;
        uint64_t capacity = 0;
        uint64_t count = 0;
    };
    Column columns[kMaxTupleValues];
    Column scratch;  // decodes values beyond the 64th
    SqlValue values[kMaxTupleValues];

    TupleBuffers() = default;
    TupleBuffers(const TupleBuffers &) = delete;
    TupleBuffers &operator=(const TupleBuffers &) = delete;
    ~TupleBuffers();
    // Gives every column its first buffer; false when memory runs out.
    bool allocate();
};

// A value of a tuple that may not be needed, as an earlier value of the
// same tuple tells: once value `after` is read, `needed` decides whether
// value `skip` (a later one) is collected or passed over, as in counting
// mode. *skipped says which it was.
struct TupleSkip {
    int after = -1;
    int skip = -1;
    bool (*needed)(const SqlValue &after, void *context) = nullptr;
    void *context = nullptr;
    bool skipped = false;
};

// Reads one tuple whose '(' has been consumed, through its ')'. Returns the
// number of values kept in b.values; *lost is set when one of them could
// not be collected whole. `skip` may be null.
int32_t sql_read_tuple(DumpStream *s, TupleBuffers &b, bool keep, bool *lost,
                       TupleSkip *skip = nullptr);

// A value's text as an identifier: base-10, after white space and an
// optional sign; a minus negates modulo 2^64 and overflow gives the largest
// 64-bit value, both before truncation to 32 bits. No digits give 0.
uint32_t sql_ident(const char *text);
// A value's text as a signed number (the page namespace), clamped to 64 bits
// and then truncated to 32.
int32_t sql_signed(const char *text);
