// The SQL scanner: passing over comments, strings and statements, and
// reading names. Quoted strings and comments make up almost all of a dump's
// bytes, so they are passed over sixteen bytes at a time where SSE2 is
// available, instead of through the byte reader.
#include "mw_sql_scan.h"

#include <algorithm>

namespace {

#ifdef QUARN_SQL_SSE2
// Bit i is set when x's byte i equals v's.
inline uint64_t eq_bits(__m128i x, __m128i v) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)));
}

// Uses the unaligned load because scans start at whatever byte the stream has reached.
inline __m128i load16(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
#endif

// Returns the first `a` or `b` in [p, end), or `end` itself when there is none. The block loop
// runs only while sixteen bytes remain, so it never reads past `end`; with 35 bytes it checks two
// blocks and the byte loop takes the last three.
const unsigned char *find_any2(const unsigned char *p, const unsigned char *end, unsigned char a,
                               unsigned char b) {
#ifdef QUARN_SQL_SSE2
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    for (; end - p >= 16; p += 16) {
        const __m128i x = load16(p);
        const uint64_t m = eq_bits(x, va) | eq_bits(x, vb);
        if (m != 0) {
            // The lowest set bit is the earliest match: m = 0b101000 gives p + 3. The count is
            // undefined for zero, so the test above must stay.
            return p + __builtin_ctzll(m);
        }
    }
#endif
    for (; p < end; p++) {
        if (*p == a || *p == b) {
            return p;
        }
    }
    return end;
}

const unsigned char *find_any3(const unsigned char *p, const unsigned char *end, unsigned char a,
                               unsigned char b, unsigned char c) {
#ifdef QUARN_SQL_SSE2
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
#endif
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
        // Both pointers are taken anew each round, since a refill changes what the buffer holds; a
        // sink must therefore use its run before returning.
        const unsigned char *p = s->buf + s->pos;
        const unsigned char *end = s->buf + s->len;
        const unsigned char *hit = find_any2(p, end, a, b);
        sink(p, static_cast<uint64_t>(hit - p));
        // Without a hit this sets pos to len, which makes the next round refill. With one, the
        // found byte stays unread for the caller.
        s->pos = static_cast<uint64_t>(hit - s->buf);
        if (hit < end) {
            return *hit;
        }
    }
}

inline void no_sink(const unsigned char *, uint64_t) {}

}  // namespace

void read_line(DumpStream *s, char *line, uint64_t size) {
    uint64_t kept = 0;
    skip_until2(s, '\n', '\n', [&](const unsigned char *p, uint64_t n) {
        // A line may arrive in several runs, so `kept` carries over between calls. One byte stays
        // free for the terminator: a size of 8 keeps 7 bytes, and the rest of the line is consumed
        // but dropped.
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

bool skip_block_comment(DumpStream *s, char *kept, uint64_t size) {
    uint64_t n = 0;
    auto keep = [&](const unsigned char *p, uint64_t len) {
        if (kept != nullptr && n + 1 < size) {
            const uint64_t take = std::min(len, size - 1 - n);
            memcpy(kept + n, p, take);
            n += take;
            // Terminated after each piece, so `kept` is a valid string even when the comment is
            // cut off.
            kept[n] = '\0';
        }
    };
    if (kept != nullptr && size > 0) {
        kept[0] = '\0';
    }
    for (;;) {
        if (skip_until2(s, '*', '*', keep) < 0) {
            return false;
        }
        stream_next_char(s);  // the '*'
        while (stream_peek_char(s) == '*') {
            stream_next_char(s);
        }
        if (stream_peek_char(s) == '/') {
            stream_next_char(s);
            return true;
        }
        static const unsigned char star = '*';
        keep(&star, 1);
    }
}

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
        // In 'it''s' the second quote is consumed and the scan goes on; without the flag it is
        // left unread for the caller.
        if (doubled_continues && stream_peek_char(s) == quote) {
            stream_next_char(s);
            continue;
        }
        return;
    }
}

// At the end of input it returns before `out` is written, so callers must check the result first.
// On -1 at a byte that begins no name, only white space has been consumed.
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
            // Bytes beyond the room in `out` are still consumed, which leaves the stream after the
            // whole name.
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
        // Steps over the semicolon, or over the opening quote as skip_quoted requires. In ('a;b');
        // the first semicolon is thus passed inside the string and only the last one ends the
        // statement.
        s->pos++;
        if (*hit == ';') {
            return;
        }
        skip_quoted(s, *hit, true);
    }
}
