#include "mw_lexer.h"

#include "platform.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

// --- Byte classes --------------------------------------------------------

inline bool is_ws(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool is_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}
inline bool is_alnum(int c) {
    return is_alpha(c) || is_digit(c);
}
inline bool is_ident_byte(int c) {
    return is_alnum(c) || c == '_' || c == '$';
}
inline bool is_quote(int c) {
    return c == '\'' || c == '"';
}

int hex_value(int c) {
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// --- Bulk scanning -------------------------------------------------------
// Quoted strings and comments make up almost all of a dump's bytes, so they
// are passed over sixteen bytes at a time instead of through the byte reader.

// Bit i is set when x's byte i equals v's.
inline uint64_t eq_bits(__m128i x, __m128i v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)));
}

inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

const unsigned char *find_any2(const unsigned char *p, const unsigned char *end, unsigned char a,
                               unsigned char b) {
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    for (; end - p >= 16; p += 16) {
        const __m128i x = load16(p);
        const uint64_t m = eq_bits(x, va) | eq_bits(x, vb);
        if (m != 0) {
            return p + __builtin_ctzll(m);
        }
    }
    for (; p < end; p++) {
        if (*p == a || *p == b) {
            return p;
        }
    }
    return end;
}

const unsigned char *find_any3(const unsigned char *p, const unsigned char *end, unsigned char a,
                               unsigned char b, unsigned char c) {
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
    for (; end - p >= 16; p += 16) {
        const __m128i x = load16(p);
        const uint64_t m = eq_bits(x, va) | eq_bits(x, vb) | eq_bits(x, vc);
        if (m != 0) {
            return p + __builtin_ctzll(m);
        }
    }
    for (; p < end; p++) {
        if (*p == a || *p == b || *p == c) {
            return p;
        }
    }
    return end;
}

// Consumes bytes up to (not including) the next `a` or `b`, handing each
// run to `sink`. Returns the byte found, or -1 at the end of input.
template <class Sink> int skip_until2(DumpStream *s, unsigned char a, unsigned char b, Sink sink) {
    for (;;) {
        if (s->pos >= s->len && !stream_refill(s)) {
            return -1;
        }
        const unsigned char *p = s->buf + s->pos;
        const unsigned char *end = s->buf + s->len;
        const unsigned char *hit = find_any2(p, end, a, b);
        sink(p, static_cast<uint64_t>(hit - p));
        s->pos = static_cast<uint64_t>(hit - s->buf);
        if (hit < end) {
            return *hit;
        }
    }
}

inline void no_sink(const unsigned char *, uint64_t) {}

// Consumes through the next line feed; the first (size - 1) bytes before it
// are kept in `line` when one is given.
void read_line(DumpStream *s, char *line, uint64_t size) {
    uint64_t kept = 0;
    skip_until2(s, '\n', '\n', [&](const unsigned char *p, uint64_t n) {
        if (line != nullptr && kept + 1 < size) {
            const uint64_t take = std::min(n, size - 1 - kept);
            memcpy(line + kept, p, take);
            kept += take;
        }
    });
    stream_next_char(s);  // the line feed, if any
    if (line != nullptr) {
        line[kept] = '\0';
    }
}

void skip_block_comment(DumpStream *s) {
    for (;;) {
        if (skip_until2(s, '*', '*', no_sink) < 0) {
            return;
        }
        stream_next_char(s);  // the '*'
        while (stream_peek_char(s) == '*') {
            stream_next_char(s);
        }
        if (stream_peek_char(s) == '/') {
            stream_next_char(s);
            return;
        }
    }
}

// Passes over a quoted section whose opening quote has been consumed: a
// backslash takes the next byte along; a doubled quote continues the
// section when `doubled_continues`, as in skip_to_semicolon.
void skip_quoted(DumpStream *s, int quote, bool doubled_continues) {
    for (;;) {
        const int c = skip_until2(s, static_cast<unsigned char>(quote), '\\', no_sink);
        if (c < 0) {
            return;
        }
        stream_next_char(s);
        if (c == '\\') {
            stream_next_char(s);
            continue;
        }
        if (doubled_continues && stream_peek_char(s) == quote) {
            stream_next_char(s);
            continue;
        }
        return;
    }
}

// --- Table names and prefixes -------------------------------------------

enum PrefixState : uint8_t { PREFIX_UNKNOWN = 0, PREFIX_NONE, PREFIX_ADOPTED, PREFIX_CONFLICT };

// Decides which known table a statement's table name stands for, following
// the dump's table prefix: tables read as "P" + name when the dump's known
// tables all carry one prefix P, unprefixed names always winning.
TableKind resolve_table(ImportStore *store, const char *name) {
    uint64_t prefix_len = 0;
    const TableKind kind = mw_table_classify(name, &prefix_len);
    if (kind == TABLE_NONE) {
        return TABLE_NONE;
    }
    if (prefix_len == 0) {
        if (store->prefix_state == PREFIX_ADOPTED) {
            mw_store_reset_rows(store);
        }
        store->prefix_state = PREFIX_NONE;
        return kind;
    }
    if (prefix_len >= sizeof store->table_prefix) {
        return TABLE_NONE;
    }
    switch (store->prefix_state) {
    case PREFIX_UNKNOWN:
        memcpy(store->table_prefix, name, prefix_len);
        store->table_prefix[prefix_len] = '\0';
        store->prefix_state = PREFIX_ADOPTED;
        return kind;
    case PREFIX_ADOPTED:
        if (strlen(store->table_prefix) == prefix_len &&
            strncasecmp(store->table_prefix, name, prefix_len) == 0) {
            return kind;
        }
        mw_store_reset_rows(store);
        store->prefix_state = PREFIX_CONFLICT;
        return TABLE_NONE;
    default:
        return TABLE_NONE;
    }
}

// --- Value decoding ------------------------------------------------------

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

// Bit i is set when p[i] is `a` or `b`, for the 64 bytes at p.
inline uint64_t mask64(const unsigned char *p, unsigned char a, unsigned char b) {
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    uint64_t m = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i x = load16(p + 16 * k);
        m |= (eq_bits(x, va) | eq_bits(x, vb)) << (16 * k);
    }
    return m;
}

// The masks of `a` and of `b` in the 64 bytes at p, from one set of loads.
inline void mask64_pair(const unsigned char *p, unsigned char a, unsigned char b, uint64_t *ma,
                        uint64_t *mb) {
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    *ma = 0;
    *mb = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i x = load16(p + 16 * k);
        *ma |= eq_bits(x, va) << (16 * k);
        *mb |= eq_bits(x, vb) << (16 * k);
    }
}

enum class Quoted { Open, Closed };

// Copies n <= 64 bytes 16 at a time, without a call or a branch on n: the
// pieces between escapes are short. It reads and writes up to 15 bytes past
// n, which the stream's slack and the decoder's reserve make room for.
inline void copy_piece(char *dst, const unsigned char *src, uint64_t n) {
    for (uint64_t k = 0; k < n; k += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), load16(src + k));
    }
}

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
        uint64_t m = mask64(base, quote, '\\');
        uint64_t done = 0;  // bytes of the block consumed so far
        uint64_t w = 0;     // bytes written for it
        for (; m != 0; m &= m - 1) {
            const uint64_t i = static_cast<uint64_t>(__builtin_ctzll(m));
            copy_piece(out + w, base + done, i - done);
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
        copy_piece(out + w, base + done, 64 - done);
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
        mask64_pair(base, '\\', quote, &backslash, &quotes);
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

int parse_value_impl(DumpStream *s, char *&data, uint64_t &capacity, uint64_t &count, SqlValue *out,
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

// --- Identifiers ---------------------------------------------------------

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

uint32_t parse_ident_text(const char *text) {
    bool negative = false;
    uint64_t v = read_u64(text, &negative);
    if (negative) {
        v = 0 - v;
    }
    return static_cast<uint32_t>(v);
}

int32_t parse_signed_text(const char *text) {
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

// --- Row mapping ---------------------------------------------------------

// Column positions of one statement's table, looked up once per statement
// rather than once per tuple: the registry cannot change inside a statement.
struct ColumnCache {
    const char *names[24];
    int positions[24];
    int used = 0;

    int find(ImportStore *store, const char *table, const char *column) {
        for (int i = 0; i < used; i++) {
            if (names[i] == column) {
                return positions[i];
            }
        }
        const int pos = mw_store_find_col_idx(store, table, column);
        if (used < 24) {
            names[used] = column;
            positions[used++] = pos;
        }
        return pos;
    }
};

// One tuple and the schema of the table it belongs to.
struct Row {
    ImportStore *store;
    const char *table;  // as written in the dump; its recorded columns are found by it
    const SqlValue *values;
    int32_t count;
    bool named;  // the table has recorded columns
    ColumnCache *cache;

    int find(const char *column) const { return cache->find(store, table, column); }
    // The recorded position of `column`, or `fallback` when it is not recorded.
    int col(const char *column, int fallback) const {
        const int idx = find(column);
        return idx >= 0 ? idx : fallback;
    }
    bool usable(int pos) const { return pos >= 0 && pos < count && !values[pos].is_null; }
    uint32_t ident(int pos) const { return usable(pos) ? parse_ident_text(values[pos].data) : 0; }
    const char *text(int pos, const char *fallback) const {
        return usable(pos) ? values[pos].data : fallback;
    }
};

void map_page(const Row &r) {
    const int latest_pos = r.count <= 9 ? 0 : r.count <= 12 ? 8 : 9;
    const int ns_pos = r.col("page_namespace", 1);
    mw_store_add_page(r.store, r.ident(r.col("page_id", 0)),
                      r.usable(ns_pos) ? parse_signed_text(r.values[ns_pos].data) : 0,
                      r.text(r.col("page_title", 2), ""),
                      r.ident(r.col("page_latest", latest_pos)));
}

// Sets the revision's author candidates: which column gave it, so that the
// newer schema's actor links can take precedence over guesses.
void map_revision_user(const Row &r, RevisionRecord &rev) {
    int pos = r.find("rev_user_text");
    uint8_t source = SOURCE_NAMED;
    if (pos < 0 && (pos = r.find("rev_user")) >= 0) {
        source = SOURCE_USER_ID;
    } else if (pos < 0) {
        pos = r.count >= 6 ? 5 : -1;
        source = SOURCE_POSITION;
    }
    const char *user = r.text(pos, nullptr);
    if (user != nullptr && user[0] != '\0') {
        rev.user_source = source;
    }
}

void map_revision(const Row &r) {
    const int id_pos = r.col("rev_id", 0);
    const uint32_t rev_id = r.ident(id_pos);
    int text_pos = r.find("rev_text_id");
    if (text_pos < 0) {
        text_pos = r.find("rev_comment_id") == 2 ? id_pos : 2;
    }
    const uint32_t text_id = r.usable(text_pos) ? r.ident(text_pos) : rev_id;
    const int ts_pos = r.col("rev_timestamp", r.count <= 6 ? 2 : r.count <= 11 ? 4 : 6);
    int user_pos = r.find("rev_user_text");
    if (user_pos < 0) {
        user_pos = r.col("rev_user", r.count >= 6 ? 5 : -1);
    }
    const int comment_pos = r.col("rev_comment", r.count >= 4 ? 3 : -1);
    if (mw_store_add_revision(r.store, rev_id, r.ident(r.col("rev_page", 1)), text_id,
                              r.text(ts_pos, ""), r.text(user_pos, "MediaWiki User"),
                              r.text(comment_pos, "")) != 0) {
        return;
    }
    RevisionRecord &rev = r.store->revisions[r.store->revision_count - 1];
    rev.value_count = static_cast<uint8_t>(r.count);
    rev.positional = !r.named;
    map_revision_user(r, rev);
    const char *comment = r.text(comment_pos, nullptr);
    if (comment != nullptr && comment[0] != '\0') {
        rev.comment_source = r.find("rev_comment") >= 0 ? SOURCE_NAMED : SOURCE_POSITION;
    }
    const bool newer_layout = !r.named && r.count == 10;
    rev.actor_id = r.ident(r.col("rev_actor", newer_layout ? 3 : -1));
    rev.comment_id = r.ident(r.col("rev_comment_id", newer_layout ? 2 : -1));
    // Without declared columns rev_deleted sits at 6 in the ten values of
    // MediaWiki 1.35+ and at 8 in the 1.19-1.30 layout.
    const int deleted_pos = r.col("rev_deleted", r.named        ? -1
                                                 : newer_layout ? 6
                                                 : r.count > 8  ? 8
                                                                : -1);
    rev.deleted = static_cast<uint8_t>(r.ident(deleted_pos) & 0xff);
}

void map_text(const Row &r) {
    const int pos = r.col("old_text", 1);
    int flags_pos = r.find("old_flags");
    if (flags_pos < 0 && !r.named) {
        flags_pos = 2;
    }
    const char *data = r.usable(pos) ? r.values[pos].data : "";
    const uint64_t length = r.usable(pos) ? r.values[pos].length : 0;
    mw_store_add_text_flagged(r.store, r.ident(r.col("old_id", 0)), data, length,
                              r.text(flags_pos, nullptr));
}

void map_slot(const Row &r) {
    mw_store_add_slot(r.store, r.ident(r.col("slot_revision_id", 0)),
                      r.ident(r.col("slot_content_id", r.count <= 2 ? 1 : 2)));
}

void map_categorylink(const Row &r) {
    mw_store_add_categorylink(r.store, r.ident(r.col("cl_from", 0)), r.text(r.col("cl_to", 1), ""));
}

void map_link_table(const Row &r, TableKind kind) {
    switch (kind) {
    case TABLE_CONTENT:
        mw_store_add_content(r.store, r.ident(r.col("content_id", 0)),
                             r.text(r.col("content_address", 4), ""));
        break;
    case TABLE_ACTOR:
        mw_store_add_actor(r.store, r.ident(r.col("actor_id", 0)),
                           r.text(r.col("actor_name", 2), ""));
        break;
    case TABLE_COMMENT:
        mw_store_add_comment(r.store, r.ident(r.col("comment_id", 0)),
                             r.text(r.col("comment_text", 2), ""));
        break;
    case TABLE_REVISION_COMMENT_TEMP:
        mw_store_add_revision_comment_link(r.store, r.ident(r.col("revcomment_rev", 0)),
                                           r.ident(r.col("revcomment_comment_id", 1)));
        break;
    case TABLE_REVISION_ACTOR_TEMP:
        mw_store_add_revision_actor_link(r.store, r.ident(r.col("revactor_rev", 0)),
                                         r.ident(r.col("revactor_actor", 1)));
        break;
    default:
        break;
    }
}

void count_row(ImportStore *store, TableKind kind) {
    switch (kind) {
    case TABLE_PAGE:
        store->page_rows++;
        break;
    case TABLE_REVISION:
        store->revision_rows++;
        break;
    case TABLE_TEXT:
        store->text_rows++;
        break;
    case TABLE_SLOTS:
        store->slots_rows++;
        break;
    case TABLE_CATEGORYLINKS:
        store->categorylinks_rows++;
        break;
    case TABLE_CONTENT:
        store->content_rows++;
        break;
    default:
        break;
    }
}

void dispatch_row(ImportStore *store, int import_mode, TableKind kind, const char *table,
                  const SqlValue *values, int32_t count, ColumnCache &cache, bool named) {
    count_row(store, kind);
    if (import_mode == 0) {
        return;
    }
    const Row r{store, table, values, count, named, &cache};
    switch (kind) {
    case TABLE_PAGE:
        map_page(r);
        break;
    case TABLE_REVISION:
        map_revision(r);
        break;
    case TABLE_TEXT:
        map_text(r);
        break;
    case TABLE_SLOTS:
        map_slot(r);
        break;
    case TABLE_CATEGORYLINKS:
        map_categorylink(r);
        break;
    default:
        map_link_table(r, kind);
        break;
    }
}

// --- INSERT INTO ---------------------------------------------------------

constexpr int kMaxValues = 64;

// The buffers of one INSERT statement, set up once and reused by every tuple.
struct TupleBuffers {
    struct Column {
        char *data = nullptr;
        uint64_t capacity = 0;
        uint64_t count = 0;
    };
    Column columns[kMaxValues];
    Column scratch;  // decodes values beyond the 64th, which are dropped
    SqlValue values[kMaxValues];

    bool allocate() {
        for (Column &c : columns) {
            c.data = static_cast<char *>(malloc(256));
            if (c.data == nullptr) {
                return false;
            }
            c.capacity = 256;
        }
        return true;
    }
    ~TupleBuffers() {
        for (Column &c : columns) {
            free(c.data);
        }
        free(scratch.data);
    }
};

void read_column_list(DumpStream *s, ImportStore *store, const char *table, bool known) {
    stream_next_char(s);  // '('
    char word[128];
    while (!s->eof) {
        if (read_ident(s, word, 128) == 0 && known) {
            mw_store_add_schema_col(store, table, word);
        }
        stream_skip_ws(s);
        const int c = stream_peek_char(s);
        if (c < 0) {
            return;
        }
        if (c == ')') {
            stream_next_char(s);
            return;
        }
        if (c == ',' || !(is_ident_byte(c) || c == '`' || c == '"')) {
            stream_next_char(s);
        }
    }
}

// Reads one tuple after its '('. Returns the number of values.
int32_t read_tuple(DumpStream *s, TupleBuffers &b, bool keep, bool *lost) {
    int32_t n = 0;
    while (!s->eof) {
        if (n < kMaxValues) {
            TupleBuffers::Column &col = b.columns[n];
            bool value_lost = false;
            if (parse_value_impl(s, col.data, col.capacity, col.count, &b.values[n], keep,
                                 &value_lost) != 0) {
                break;
            }
            // Nothing is appended for an empty value, so the terminator of
            // the previous tuple's value would still be there.
            if (keep && col.data != nullptr && col.count < col.capacity) {
                col.data[col.count] = '\0';
            }
            *lost |= value_lost;
            n++;
        } else {
            bool ignored = false;
            SqlValue dropped{};
            parse_value_impl(s, b.scratch.data, b.scratch.capacity, b.scratch.count, &dropped,
                             false, &ignored);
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

void read_tuples(DumpStream *s, ImportStore *store, int import_mode, TableKind kind,
                 const char *table) {
    TupleBuffers b;
    if (!b.allocate()) {
        if (import_mode != 0) {
            mw_store_note_failure(store, "Out of memory while reading the dump");
        }
        skip_to_semicolon(s);
        return;
    }
    const bool keep = import_mode != 0;
    ColumnCache cache;
    const bool named = mw_store_has_schema(store, table);
    while (!s->eof) {
        stream_skip_ws(s);
        int c = stream_peek_char(s);
        if (c < 0) {
            return;
        }
        stream_next_char(s);
        if (c == ';') {
            return;
        }
        if (c != '(') {
            continue;
        }
        bool lost = false;
        const int32_t n = read_tuple(s, b, keep, &lost);
        if (lost) {
            mw_store_note_failure(store, "Out of memory while reading the dump");
        }
        dispatch_row(store, import_mode, kind, table, b.values, n, cache, named);
        stream_skip_ws(s);
        c = stream_peek_char(s);
        if (c == ',' || c == ';') {
            stream_next_char(s);
            if (c == ';') {
                return;
            }
        }
    }
}

}  // namespace

// --- Stream ---------------------------------------------------------------

bool stream_refill(DumpStream *s) {
    if (s->read_error || (s->stop_when_set != nullptr && s->stop_when_set[0] != '\0')) {
        s->eof = true;
    }
    if (s->eof) {
        return false;
    }
    s->pos = 0;
    s->len = 0;
    while (s->len == 0) {
        if (s->gz == nullptr) {
            const size_t n = fread(s->buf, 1, kStreamChunk, s->file);
            s->raw_bytes += n;
            s->len = n;
            // A short read can end in an error (EINTR when a signal asks the
            // import to stop); reading on would block again or lose bytes.
            s->read_error = ferror(s->file) != 0;
            if (n == 0) {
                break;
            }
            continue;
        }
        z_stream *zs = s->gz;
        if (zs->avail_in == 0) {
            const size_t n = fread(s->gz_in, 1, 65536, s->file);
            s->raw_bytes += n;
            if (n == 0) {
                // The file ended inside the compressed stream: a cut dump.
                s->read_error = true;
                break;
            }
            zs->next_in = s->gz_in;
            zs->avail_in = static_cast<uInt>(n);
        }
        zs->next_out = s->buf;
        zs->avail_out = kStreamChunk;
        const int rc = inflate(zs, Z_NO_FLUSH);
        s->len = kStreamChunk - zs->avail_out;
        if (rc == Z_STREAM_END) {
            // gzip allows several members back to back; more may follow.
            if (zs->avail_in == 0) {
                const size_t n = fread(s->gz_in, 1, 65536, s->file);
                s->raw_bytes += n;
                zs->next_in = s->gz_in;
                zs->avail_in = static_cast<uInt>(n);
            }
            if (zs->avail_in == 0) {
                s->read_error = ferror(s->file) != 0;
                inflateEnd(zs);
                delete zs;
                s->gz = nullptr;
                if (s->len == 0) {
                    break;
                }
                continue;
            }
            inflateReset(zs);
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            s->read_error = true;
            break;
        }
    }
    if (s->len == 0) {
        s->eof = true;
        return false;
    }
    return true;
}

void stream_skip_ws(DumpStream *s) {
    while (!s->eof) {
        const int c = stream_peek_char(s);
        if (c < 0 || !is_ws(c)) {
            return;
        }
        s->pos++;
    }
}

int read_ident(DumpStream *s, char *out, uint64_t size) {
    stream_skip_ws(s);
    int c = stream_peek_char(s);
    if (c < 0) {
        return -1;
    }
    uint64_t n = 0;
    auto keep = [&](int byte) {
        if (n + 1 < size) {
            out[n++] = static_cast<char>(byte);
        }
    };
    if (c == '`' || c == '"') {
        const int quote = stream_next_char(s);
        while ((c = stream_next_char(s)) >= 0 && c != quote) {
            keep(c);
        }
    } else {
        while (is_ident_byte(c = stream_peek_char(s))) {
            keep(stream_next_char(s));
        }
    }
    if (size > 0) {
        out[n] = '\0';
    }
    return n > 0 ? 0 : -1;
}

void skip_to_semicolon(DumpStream *s) {
    for (;;) {
        if (s->pos >= s->len && !stream_refill(s)) {
            return;
        }
        const unsigned char *p = s->buf + s->pos;
        const unsigned char *end = s->buf + s->len;
        const unsigned char *hit = find_any3(p, end, ';', '\'', '"');
        s->pos = static_cast<uint64_t>(hit - s->buf);
        if (hit == end) {
            continue;
        }
        s->pos++;
        if (*hit == ';') {
            return;
        }
        skip_quoted(s, *hit, true);
    }
}

// Stores the text after `marker` in `field`, passing over leading spaces.
static void copy_after_marker(const char *line, const char *marker, char *field, uint64_t size,
                              const char *format) {
    const char *hit = strstr(line, marker);
    if (hit == nullptr) {
        return;
    }
    const char *value = hit + strlen(marker);
    while (*value == ' ') {
        value++;
    }
    snprintf(field, size, format, value);
    for (size_t n = strlen(field); n > 0 && (field[n - 1] == '\r' || field[n - 1] == '\n'); n--) {
        field[n - 1] = '\0';
    }
}

void check_comment_hints(ImportStore *store, const char *line) {
    if (store == nullptr || line == nullptr) {
        return;
    }
    copy_after_marker(line, "Dump completed on", store->dump_timestamp,
                      sizeof store->dump_timestamp, "%s");
    copy_after_marker(line, "Server version", store->generator, sizeof store->generator,
                      "MySQL %s");
    if (const char *hit = strstr(line, "MediaWiki")) {
        char version[64];
        pz_strlcpy(version, hit, sizeof version);
        for (size_t n = strlen(version);
             n > 0 && (version[n - 1] == '\r' || version[n - 1] == '\n' || version[n - 1] == ' ');
             n--) {
            version[n - 1] = '\0';
        }
        pz_strlcpy(store->mediawiki_version, version, sizeof store->mediawiki_version);
    }
}

// --- CREATE TABLE ---------------------------------------------------------

static bool is_key_word(const char *word) {
    static const char *const kWords[] = {"PRIMARY", "KEY",      "INDEX", "CONSTRAINT",
                                         "UNIQUE",  "FULLTEXT", "CHECK"};
    for (const char *w : kWords) {
        if (strcasecmp(word, w) == 0) {
            return true;
        }
    }
    return false;
}

// Reads one definition of a table body: records its first word as a
// column unless it begins a key, then passes over the rest of it.
static void read_definition(DumpStream *s, ImportStore *store, const char *table, int32_t &depth) {
    char word[128];
    if (read_ident(s, word, sizeof word) == 0 && !is_key_word(word) && depth == 1) {
        mw_store_add_schema_col(store, table, word);
    }
    while (!s->eof) {
        const int c = stream_peek_char(s);
        if (c < 0 || (c == ')' && depth == 1)) {
            return;
        }
        stream_next_char(s);
        if (c == ',' && depth == 1) {
            return;
        }
        if (c == '(') {
            depth++;
        } else if (c == ')') {
            depth--;
        } else if (is_quote(c)) {
            skip_quoted(s, c, false);
        }
    }
}

void parse_create_table(DumpStream *s, ImportStore *store) {
    char word[128];
    if (read_ident(s, word, sizeof word) != 0) {
        return;
    }
    if (strcasecmp(word, "IF") == 0) {
        for (int i = 0; i < 3; i++) {
            read_ident(s, word, sizeof word);
        }
    }
    char table[64];
    pz_strlcpy(table, word, sizeof table);
    resolve_table(store, table);
    stream_skip_ws(s);
    if (stream_peek_char(s) != '(') {
        skip_to_semicolon(s);
        return;
    }
    stream_next_char(s);
    int32_t depth = 1;
    while (!s->eof && depth > 0) {
        stream_skip_ws(s);
        const int c = stream_peek_char(s);
        if (c < 0) {
            break;
        }
        if (c == ')') {
            stream_next_char(s);
            if (--depth == 0) {
                break;
            }
        } else if (c == '(') {
            stream_next_char(s);
            depth++;
        } else if (is_quote(c)) {
            stream_next_char(s);
            skip_quoted(s, c, false);
        } else if (c == '`' || is_alpha(c)) {
            read_definition(s, store, table, depth);
        } else {
            stream_next_char(s);
        }
    }
    skip_to_semicolon(s);
}

// --- INSERT INTO ----------------------------------------------------------

void parse_insert_into(DumpStream *s, ImportStore *store, int import_mode) {
    char table[64];
    if (read_ident(s, table, sizeof table) != 0) {
        return;
    }
    const TableKind kind = resolve_table(store, table);
    const bool known = kind != TABLE_NONE;
    stream_skip_ws(s);
    if (stream_peek_char(s) == '(') {
        read_column_list(s, store, table, known);
    }
    if (!known) {
        skip_to_semicolon(s);
        return;
    }
    char keyword[128];
    if (read_ident(s, keyword, 32) != 0) {
        return;
    }
    if (strcasecmp(keyword, "VALUES") != 0 && strcasecmp(keyword, "VALUE") != 0) {
        skip_to_semicolon(s);
        return;
    }
    read_tuples(s, store, import_mode, kind, table);
}

// --- Values -----------------------------------------------------------------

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

int parse_value(DumpStream *s, char *&data, uint64_t &capacity, uint64_t &count, SqlValue *out) {
    return parse_value_mode(s, data, capacity, count, out, true);
}

int parse_value_mode(DumpStream *s, char *&data, uint64_t &capacity, uint64_t &count, SqlValue *out,
                     bool keep) {
    bool lost = false;
    return parse_value_impl(s, data, capacity, count, out, keep, &lost);
}

void dispatch_tuple(ImportStore *store, int import_mode, const char *table, const SqlValue *values,
                    int32_t count) {
    if (store == nullptr || table == nullptr) {
        return;
    }
    uint64_t prefix_len = 0;
    const TableKind kind = mw_table_classify(table, &prefix_len);
    const bool prefix_ok =
        prefix_len == 0 ||
        (store->prefix_state == PREFIX_ADOPTED && strlen(store->table_prefix) == prefix_len &&
         strncasecmp(store->table_prefix, table, prefix_len) == 0);
    if (kind == TABLE_NONE || !prefix_ok) {
        return;
    }
    ColumnCache cache;
    dispatch_row(store, import_mode, kind, table, values, count, cache,
                 mw_store_has_schema(store, table));
}

// --- Entry ------------------------------------------------------------------

namespace {

void run_statement_loop(DumpStream *s, ImportStore *store, int import_mode) {
    char line[512];
    char first[64];
    char second[64];
    while (true) {
        stream_skip_ws(s);
        int c = stream_peek_char(s);
        if (c < 0) {
            return;
        }
        if (c == '-') {
            stream_next_char(s);
            if (stream_peek_char(s) == '-') {
                stream_next_char(s);
                read_line(s, line, sizeof line);
                check_comment_hints(store, line);
            }
            continue;
        }
        if (c == '#') {
            read_line(s, nullptr, 0);
            continue;
        }
        if (c == '/') {
            stream_next_char(s);
            if (stream_peek_char(s) == '*') {
                stream_next_char(s);
                skip_block_comment(s);
                continue;
            }
        }
        if (read_ident(s, first, sizeof first) != 0) {
            stream_next_char(s);
            continue;
        }
        if (strcasecmp(first, "CREATE") == 0) {
            if (read_ident(s, second, sizeof second) != 0) {
                continue;
            }
            if (strcasecmp(second, "TABLE") == 0) {
                parse_create_table(s, store);
            } else {
                skip_to_semicolon(s);
            }
        } else if (strcasecmp(first, "INSERT") == 0) {
            if (read_ident(s, second, sizeof second) != 0) {
                continue;
            }
            if (strcasecmp(second, "INTO") == 0) {
                parse_insert_into(s, store, import_mode);
            } else {
                skip_to_semicolon(s);
            }
        } else {
            skip_to_semicolon(s);
        }
    }
}

void settle_mediawiki_version(ImportStore *store) {
    if (store->mediawiki_version[0] != '\0') {
        return;
    }
    char revision[128];
    snprintf(revision, sizeof revision, "%s%s",
             store->prefix_state == PREFIX_ADOPTED ? store->table_prefix : "", "revision");
    const char *version = "unknown";
    if (store->slots_rows != 0 || mw_store_find_col_idx(store, revision, "rev_comment_id") >= 0) {
        version = "MediaWiki 1.31+";
    } else if (store->revision_rows != 0) {
        version = "MediaWiki 1.19-1.30";
    }
    pz_strlcpy(store->mediawiki_version, version, sizeof store->mediawiki_version);
}

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

enum class Compression { None, Gzip, Other };

Compression sniff_compression(const unsigned char *p, uint64_t n) {
    if (n >= 2 && p[0] == 0x1f && p[1] == 0x8b)
        return Compression::Gzip;
    if (n >= 6 && memcmp(p,
                         "\xFD"
                         "7zXZ\0",
                         6) == 0)
        return Compression::Other;
    if (n >= 3 && memcmp(p, "BZh", 3) == 0)
        return Compression::Other;
    if (n >= 4 && memcmp(p, "\x28\xB5\x2F\xFD", 4) == 0)
        return Compression::Other;
    return Compression::None;
}

}  // namespace

int mw_lexer_parse(const char *path, ImportStore *store, int import_mode, char *errbuf,
                   uint64_t errsize) {
    if (path == nullptr || store == nullptr) {
        pz_errorf(errbuf, errsize, "Invalid arguments");
        return -1;
    }
    std::unique_ptr<FILE, FileCloser> file(fopen(path, "rb"));
    struct stat st {};
    if (file == nullptr || fstat(fileno(file.get()), &st) != 0 || S_ISDIR(st.st_mode)) {
        pz_errorf(errbuf, errsize, "Failed to open SQL file: %s", path);
        return -1;
    }
    // A pipe or other stream has no size to measure: its size is the number
    // of bytes read from it.
    const bool sized = S_ISREG(st.st_mode);

    auto stream = std::make_unique<DumpStream>();
    stream->file = file.get();
    stream->stop_when_set = import_mode == 1 ? store->failure : nullptr;
    std::unique_ptr<unsigned char[]> gz_in;
    if (stream_refill(stream.get())) {
        const Compression kind = sniff_compression(stream->buf, stream->len);
        if (kind == Compression::Other) {
            pz_errorf(errbuf, errsize, "Compressed dumps other than gzip are not supported: %s",
                      path);
            return -1;
        }
        if (kind == Compression::Gzip) {
            gz_in.reset(new (std::nothrow) unsigned char[65536]);
            auto *inflater = new (std::nothrow) z_stream();
            if (gz_in == nullptr || inflater == nullptr ||
                inflateInit2(inflater, 16 + MAX_WBITS) != Z_OK) {
                delete inflater;
                pz_errorf(errbuf, errsize, "Failed to read SQL file: %s (out of memory)", path);
                return -1;
            }
            memcpy(gz_in.get(), stream->buf, stream->len);
            inflater->next_in = gz_in.get();
            inflater->avail_in = static_cast<uInt>(stream->len);
            stream->gz = inflater;
            stream->gz_in = gz_in.get();
            stream->pos = stream->len = 0;
            stream_refill(stream.get());
        }
    }
    store->file_size = sized ? static_cast<uint64_t>(st.st_size) : 0;
    run_statement_loop(stream.get(), store, import_mode);
    if (stream->gz != nullptr) {
        inflateEnd(stream->gz);
        delete stream->gz;
        stream->gz = nullptr;
    }
    if (!sized) {
        store->file_size = stream->raw_bytes;
    }
    if (stream->read_error) {
        pz_errorf(errbuf, errsize, "Failed to read SQL file: %s", path);
        return -1;
    }
    settle_mediawiki_version(store);
    return 0;
}
