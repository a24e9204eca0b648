// The SQL scanner: byte classes, bulk scanning of quoted strings and
// comments, names, and passing over statements. Its functions never fail on
// malformed text: they consume what they can and stop at the end of input.
//
// The block primitives below (64-byte masks, unchecked copies) are shared
// with the value decoder. They use SSE2 where the build allows it and plain
// loops with the same results otherwise (QUARN_PORTABLE forces the latter).
#pragma once

#include "mw_stream.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(QUARN_PORTABLE)
#define QUARN_SQL_SSE2 1
#include <emmintrin.h>
#endif

// --- Byte classes (ASCII only; bytes above 127 belong to none) ----------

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
inline int hex_value(int c) {
    if (is_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// --- Block primitives ----------------------------------------------------

// Bit i is set when p[i] is `a` or `b`, for the 64 bytes at p.
inline uint64_t scan_mask64(const unsigned char *p, unsigned char a, unsigned char b) {
#ifdef QUARN_SQL_SSE2
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    uint64_t m = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        const uint32_t hits = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb))));
        m |= static_cast<uint64_t>(hits) << (16 * k);
    }
    return m;
#else
    uint64_t m = 0;
    for (int i = 0; i < 64; i++) {
        m |= static_cast<uint64_t>(p[i] == a || p[i] == b) << i;
    }
    return m;
#endif
}

// The masks of `a` and of `b` in the 64 bytes at p, from one pass.
inline void scan_mask64_pair(const unsigned char *p, unsigned char a, unsigned char b, uint64_t *ma,
                             uint64_t *mb) {
#ifdef QUARN_SQL_SSE2
    const __m128i va = _mm_set1_epi8(static_cast<char>(a));
    const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
    *ma = 0;
    *mb = 0;
    for (int k = 0; k < 4; k++) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
        *ma |=
            static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, va))))
            << (16 * k);
        *mb |=
            static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, vb))))
            << (16 * k);
    }
#else
    *ma = 0;
    *mb = 0;
    for (int i = 0; i < 64; i++) {
        *ma |= static_cast<uint64_t>(p[i] == a) << i;
        *mb |= static_cast<uint64_t>(p[i] == b) << i;
    }
#endif
}

// Copies n <= 64 bytes 16 at a time, without a call or a branch on n: the
// pieces between escapes are short. It reads and writes up to 15 bytes past
// n, which the stream's slack and the decoder's reserve make room for.
inline void scan_copy_piece(char *dst, const unsigned char *src, uint64_t n) {
#ifdef QUARN_SQL_SSE2
    for (uint64_t k = 0; k < n; k += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k)));
    }
#else
    memcpy(dst, src, n);
#endif
}

// --- Scanning the stream -------------------------------------------------

// Passes over white space. Inline: it runs before every value of a tuple.
inline void stream_skip_ws(DumpStream *s) {
    while (!s->eof) {
        const int c = stream_peek_char(s);
        if (c < 0 || !is_ws(c)) {
            return;
        }
        s->pos++;
    }
}

// Reads a name, bare (letters, digits, '_', '$') or quoted with '`' or '"'
// (no escapes inside), after leading white space; keeps its first size - 1
// bytes in `out`. Returns 0, or -1 when no byte of a name was read.
int read_ident(DumpStream *s, char *out, uint64_t size);

// Passes over a statement through its ';', outside '...' and "..." strings.
void skip_to_semicolon(DumpStream *s);

// Consumes through the next line feed; the first size - 1 bytes before it
// are kept in `line` when one is given.
void read_line(DumpStream *s, char *line, uint64_t size);

// Passes over a block comment whose "/*" has been consumed, keeping its
// first size - 1 bytes in `kept` when one is given. Returns false when the
// input ends before the comment does.
bool skip_block_comment(DumpStream *s, char *kept = nullptr, uint64_t size = 0);

// Passes over a quoted section whose opening quote has been consumed: a
// backslash takes the next byte along; a doubled quote continues the section
// when `doubled_continues`.
void skip_quoted(DumpStream *s, int quote, bool doubled_continues);
