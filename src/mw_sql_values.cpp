// The SQL value decoder. A quoted string is decoded 64 bytes at a time
// while the block holds them: its escapes and quotes are found from one bit
// mask, so an escape costs a few instructions instead of a rescan.
#include "mw_sql_values.h"

#include "mw_sql_scan.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int escape_byte(int c) {
    switch (c) {
    case '0':
        return 0;
    case 'b':
        return 0x08;
    case 'n':
        return 0x0A;
    case 'r':
        return 0x0D;
    case 't':
        return 0x09;
    case 'Z':
        return 0x1A;
    default:
        return c;  // quotes, backslash, '%', '_' and every other byte stand for themselves
    }
}

struct Decoder {
    DumpStream *s;
    char *&data;
    uint64_t &capacity;
    uint64_t &count;
    bool keep;          // false when the bytes are not needed (counting mode)
    bool lost = false;  // an append failed: the value is incomplete

    void put(int byte) {
        if (keep && dyn_append_char(data, capacity, count, byte) != 0) {
            lost = true;
        }
    }
    void put(const void *bytes, uint64_t n) {
        if (keep && n > 0 &&
            dyn_append_str(data, capacity, count, static_cast<const char *>(bytes), n) != 0) {
            lost = true;
        }
    }
    // Makes room for n more bytes and the terminating NUL.
    bool reserve(uint64_t n) {
        return count + n + 1 < capacity || dyn_reserve(data, capacity, count, n) == 0;
    }
    // Takes n bytes written past count after a reserve.
    void commit(uint64_t n) {
        count += n;
        data[count] = '\0';
    }
};

enum class Quoted { Open, Closed };

// The byte each escape sequence stands for, by the byte after the backslash.
constexpr std::array<unsigned char, 256> kEscapes = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; c++) {
        t[c] = static_cast<unsigned char>(escape_byte(c));
    }
    return t;
}();

// Decodes the string's bytes 64 at a time while the block holds them: the
// escapes and quotes of a block are found in one pass and handled from its
// bit mask, so an escape costs a few instructions instead of a rescan. Room
// for a whole block is made once, so its pieces are stored without checks.
// A special byte whose partner lies beyond the block is left for the caller.
Quoted decode_quoted_blocks(Decoder &d, unsigned char quote) {
    DumpStream *s = d.s;
    while (s->len - s->pos >= 64) {
        if (!d.reserve(64 + 16)) {
            return Quoted::Open;  // the byte-wise path records the loss
        }
        const unsigned char *base = s->buf + s->pos;
        char *out = d.data + d.count;
        uint64_t m = scan_mask64(base, quote, '\\');
        uint64_t done = 0;  // bytes of the block consumed so far
        uint64_t w = 0;     // bytes written for it
        for (; m != 0; m &= m - 1) {
            const uint64_t i = static_cast<uint64_t>(__builtin_ctzll(m));
            scan_copy_piece(out + w, base + done, i - done);
            w += i - done;
            if (i + 1 >= 64) {
                d.commit(w);
                s->pos += i;
                return Quoted::Open;
            }
            if (base[i] == '\\') {
                out[w++] = static_cast<char>(kEscapes[base[i + 1]]);
            } else if (base[i + 1] == quote) {
                out[w++] = static_cast<char>(quote);
            } else {
                d.commit(w);
                s->pos += i + 1;
                return Quoted::Closed;
            }
            // The escaped byte or the second quote is taken; it may be special too.
            m &= ~(2ull << i);
            done = i + 2;
        }
        scan_copy_piece(out + w, base + done, 64 - done);
        d.commit(w + 64 - done);
        s->pos += 64;
    }
    return Quoted::Open;
}

// Marks the bytes escaped by a backslash in a block of 64, given the mask of
// its backslashes and whether its first byte is escaped by the previous
// block; *carry receives that for the next block. A run of backslashes
// escapes every second byte after its start, so runs starting on odd and on
// even positions are told apart with one addition.
inline uint64_t escaped_bytes(uint64_t backslash, uint64_t *carry) {
    const uint64_t even_bits = 0x5555555555555555ull;
    backslash &= ~*carry;
    const uint64_t follows_escape = backslash << 1 | *carry;
    const uint64_t odd_starts = backslash & ~even_bits & ~follows_escape;
    uint64_t even_runs = 0;
    *carry = __builtin_add_overflow(odd_starts, backslash, &even_runs) ? 1 : 0;
    return (even_bits ^ (even_runs << 1)) & follows_escape;
}

// Passes over a string's bytes 64 at a time when they are not kept
// (counting mode): only a quote that no backslash escapes can end it, so
// whole blocks go by without looking at their escapes one by one. Stops,
// with *pending telling whether the next byte is escaped, when fewer than 64
// bytes are left in the block.
Quoted skip_quoted_blocks(DumpStream *s, unsigned char quote, uint64_t *pending) {
    while (s->len - s->pos >= 64) {
        const unsigned char *base = s->buf + s->pos;
        uint64_t backslash = 0, quotes = 0;
        scan_mask64_pair(base, '\\', quote, &backslash, &quotes);
        quotes &= ~escaped_bytes(backslash, pending);
        for (; quotes != 0; quotes &= quotes - 1) {
            const uint64_t i = static_cast<uint64_t>(__builtin_ctzll(quotes));
            if (i == 63) {
                // Whether it is doubled shows only in the next block; the
                // quote itself is not escaped, or it would not be here.
                *pending = 0;
                s->pos += 63;
                return Quoted::Open;
            }
            if (base[i + 1] != quote) {
                s->pos += i + 1;
                return Quoted::Closed;
            }
            quotes &= quotes - 1;  // a doubled quote stands for one quote
        }
        s->pos += 64;
    }
    return Quoted::Open;
}

void skip_quoted_string(DumpStream *s, int quote) {
    uint64_t pending = 0;
    while (!s->eof) {
        if (skip_quoted_blocks(s, static_cast<unsigned char>(quote), &pending) == Quoted::Closed) {
            return;
        }
        const int c = stream_next_char(s);
        if (c < 0) {
            return;
        }
        if (pending != 0) {
            pending = 0;  // the byte an escape at the end of the last block covers
        } else if (c == '\\') {
            pending = 1;
        } else if (c == quote) {
            if (stream_peek_char(s) != quote) {
                return;
            }
            stream_next_char(s);
        }
    }
}

void decode_quoted(Decoder &d) {
    const int quote = stream_next_char(d.s);
    if (!d.keep) {
        skip_quoted_string(d.s, quote);
        return;
    }
    while (!d.s->eof) {
        if (decode_quoted_blocks(d, static_cast<unsigned char>(quote)) == Quoted::Closed) {
            return;
        }
        // Fewer than 64 bytes left in the block, or a special byte at its end.
        const int c = stream_next_char(d.s);
        if (c < 0) {
            return;
        }
        if (c == '\\') {
            const int e = stream_next_char(d.s);
            if (e < 0) {
                return;
            }
            d.put(escape_byte(e));
        } else if (c == quote) {
            if (stream_peek_char(d.s) != quote) {
                return;
            }
            stream_next_char(d.s);
            d.put(quote);
        } else {
            d.put(c);
        }
    }
}

void decode_unquoted(Decoder &d) {
    while (!d.s->eof) {
        const int c = stream_peek_char(d.s);
        if (c < 0 || c == ',' || c == ')' || is_ws(c)) {
            return;
        }
        stream_next_char(d.s);
        d.put(c);
    }
}

// Hexadecimal literals as MySQL writes binary columns: 0x4D61 or X'4D61'.
// An odd number of digits has an implied leading 0.
bool hex_literal_digits(const char *v, uint64_t n, const char **digits, uint64_t *ndigits) {
    if (n >= 3 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        *digits = v + 2;
        *ndigits = n - 2;
    } else if (n >= 3 && (v[0] == 'x' || v[0] == 'X') && v[1] == '\'' && v[n - 1] == '\'') {
        *digits = v + 2;
        *ndigits = n - 3;
        if (*ndigits == 0) {
            return true;
        }
    } else {
        return false;
    }
    for (uint64_t i = 0; i < *ndigits; i++) {
        if (hex_value(static_cast<unsigned char>((*digits)[i])) < 0) {
            return false;
        }
    }
    return *ndigits > 0;
}

// Replaces the value from byte `from` on by its decoded bytes when it is a
// hexadecimal literal; the bytes before `from` (an introducer) are dropped.
void decode_hex_in_place(char *data, uint64_t &count, uint64_t from) {
    const char *digits = nullptr;
    uint64_t n = 0;
    if (from > count || !hex_literal_digits(data + from, count - from, &digits, &n)) {
        return;
    }
    uint64_t out = 0;
    uint64_t i = 0;
    if (n % 2 == 1) {
        data[out++] = static_cast<char>(hex_value(static_cast<unsigned char>(digits[i++])));
    }
    for (; i + 1 < n; i += 2) {
        data[out++] = static_cast<char>(hex_value(static_cast<unsigned char>(digits[i])) * 16 +
                                        hex_value(static_cast<unsigned char>(digits[i + 1])));
    }
    count = out;
    data[count] = '\0';
}

void fill_value(SqlValue *out, const char *data, uint64_t count) {
    out->data = data != nullptr ? data : "";
    out->length = count;
}

uint64_t read_u64(const char *p, bool *negative) {
    while (is_ws(static_cast<unsigned char>(*p))) {
        p++;
    }
    *negative = false;
    if (*p == '+' || *p == '-') {
        *negative = *p == '-';
        p++;
    }
    uint64_t v = 0;
    for (; is_digit(static_cast<unsigned char>(*p)); p++) {
        const uint64_t d = static_cast<uint64_t>(*p - '0');
        if (v > (UINT64_MAX - d) / 10) {
            v = UINT64_MAX;
            while (is_digit(static_cast<unsigned char>(*p))) {
                p++;
            }
            break;
        }
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

int dyn_append_char(char *&data, uint64_t &capacity, uint64_t &count, int byte) {
    if (count + 2 >= capacity) {
        const uint64_t wanted = capacity == 0 ? 1024 : capacity * 2;
        char *grown = static_cast<char *>(realloc(data, wanted));
        if (grown == nullptr) {
            return -1;
        }
        data = grown;
        capacity = wanted;
    }
    data[count++] = static_cast<char>(byte);
    data[count] = '\0';
    return 0;
}

int dyn_append_str(char *&data, uint64_t &capacity, uint64_t &count, const char *bytes,
                   uint64_t n) {
    if (dyn_reserve(data, capacity, count, n) != 0) {
        return -1;
    }
    memcpy(data + count, bytes, n);
    count += n;
    data[count] = '\0';
    return 0;
}

int dyn_reserve(char *&data, uint64_t &capacity, uint64_t &count, uint64_t n) {
    if (n > UINT64_MAX / 4 - count) {
        return -1;
    }
    if (count + n + 1 >= capacity) {
        uint64_t wanted = capacity == 0 ? 1024 : capacity * 2;
        while (wanted <= count + n + 1) {
            wanted *= 2;
        }
        char *grown = static_cast<char *>(realloc(data, wanted));
        if (grown == nullptr) {
            return -1;
        }
        data = grown;
        capacity = wanted;
    }
    return 0;
}

int parse_value(DumpStream *s, char *&data, uint64_t &capacity, uint64_t &count, SqlValue *out,
                bool keep, bool *lost) {
    stream_skip_ws(s);
    int c = stream_peek_char(s);
    if (c < 0) {
        return -1;
    }
    count = 0;
    out->is_null = false;
    Decoder d{s, data, capacity, count, keep};
    uint64_t introducer_len = 0;
    if (c == '_' || c == 'b' || c == 'B') {
        char prefix[16];
        uint64_t n = 0;
        while (n < 15 && (is_alnum(c = stream_peek_char(s)) || c == '_')) {
            prefix[n++] = static_cast<char>(stream_next_char(s));
        }
        stream_skip_ws(s);
        c = stream_peek_char(s);
        if (!is_quote(c)) {
            d.put(prefix, n);
            if (prefix[0] == '_') {
                introducer_len = count;  // `_binary 0x…` may still follow
            }
        }
    }
    if (is_quote(c) && count == 0) {
        decode_quoted(d);
        fill_value(out, data, count);
        *lost = d.lost;
        return 0;
    }
    decode_unquoted(d);
    if (keep && count == 4 && strncasecmp(data, "NULL", 4) == 0) {
        out->is_null = true;
        out->data = "";
        out->length = 0;
        *lost = d.lost;
        return 0;
    }
    if (keep && count > 0) {
        decode_hex_in_place(data, count, 0);
        if (introducer_len > 0) {
            decode_hex_in_place(data, count, introducer_len);
        }
    }
    fill_value(out, data, count);
    *lost = d.lost;
    return 0;
}

TupleBuffers::~TupleBuffers() {
    for (Column &c : columns) {
        free(c.data);
    }
    free(scratch.data);
}

bool TupleBuffers::allocate() {
    for (Column &c : columns) {
        c.data = static_cast<char *>(malloc(256));
        if (c.data == nullptr) {
            return false;
        }
        c.capacity = 256;
    }
    return true;
}

// Reads one tuple after its '('. Returns the number of values.
int32_t sql_read_tuple(DumpStream *s, TupleBuffers &b, bool keep, bool *lost, TupleSkip *skip) {
    int32_t n = 0;
    if (skip != nullptr) {
        skip->skipped = false;
    }
    while (!s->eof) {
        if (n < kMaxTupleValues) {
            TupleBuffers::Column &col = b.columns[n];
            const bool passed_over = skip != nullptr && skip->skipped && n == skip->skip;
            bool value_lost = false;
            if (parse_value(s, col.data, col.capacity, col.count, &b.values[n],
                            keep && !passed_over, &value_lost) != 0) {
                break;
            }
            // Nothing is appended for an empty value, so the terminator of
            // the previous tuple's value would still be there.
            if (keep && col.data != nullptr && col.count < col.capacity) {
                col.data[col.count] = '\0';
            }
            if (passed_over) {
                b.values[n] = SqlValue{"", 0, false};
            } else if (keep && skip != nullptr && n == skip->after && skip->after < skip->skip) {
                skip->skipped = !skip->needed(b.values[n], skip->context);
            }
            *lost |= value_lost;
            n++;
        } else {
            bool ignored = false;
            SqlValue dropped{};
            parse_value(s, b.scratch.data, b.scratch.capacity, b.scratch.count, &dropped, false,
                        &ignored);
        }
        stream_skip_ws(s);
        const int c = stream_peek_char(s);
        if (c < 0) {
            break;
        }
        if (c == ')') {
            stream_next_char(s);
            break;
        }
        if (c == ',') {
            stream_next_char(s);
        }
    }
    return n;
}

uint32_t sql_ident(const char *text) {
    bool negative = false;
    uint64_t v = read_u64(text, &negative);
    if (negative) {
        v = 0 - v;
    }
    return static_cast<uint32_t>(v);
}

int32_t sql_signed(const char *text) {
    bool negative = false;
    const uint64_t v = read_u64(text, &negative);
    int64_t r;
    if (negative) {
        r = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MIN : -static_cast<int64_t>(v);
    } else {
        r = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r)));
}
