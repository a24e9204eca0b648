// The dump stream: the block buffer the SQL reader scans. It hands out the
// bytes of an input source (mw_input: decompressed, any format) one block
// at a time and tells a clean end from a read error. It knows nothing of
// formats or of what the bytes mean.
#pragma once

#include "mw_input.h"

#include <cstdint>

// Bytes delivered per block. The array is longer by kStreamSlack so the
// block decoders may load a little past the last byte read.
constexpr uint64_t kStreamChunk = 65536;
constexpr uint64_t kStreamSlack = 64;

// Buffered reader over a dump. Bytes are delivered as 0..255, and -1 at the
// end of input; once `eof` is set every read yields -1.
struct DumpStream {
    unsigned char buf[kStreamChunk + kStreamSlack];
    uint64_t pos;
    uint64_t len;
    bool eof;
    // Set when the end came from a read error rather than the end of the
    // input; the source's error() says why.
    bool read_error;
    InputSource *source;  // not owned
    // The store's failure text: once it is set (a text sink that could not
    // take a text, say), the import is lost and reading stops at the next block.
    const char *stop_when_set;
};

// Makes `s` read from `source` (not owned; it must outlive the stream).
void stream_open(DumpStream *s, InputSource *source);

// Refills the block; returns false (and sets eof) when no byte came.
bool stream_refill(DumpStream *s);

// The next byte, consumed, or -1 at the end.
inline int stream_next_char(DumpStream *s) {
    if (s->pos < s->len || stream_refill(s)) {
        return s->buf[s->pos++];
    }
    return -1;
}

// The next byte, left in place, or -1 at the end.
inline int stream_peek_char(DumpStream *s) {
    if (s->pos < s->len || stream_refill(s)) {
        return s->buf[s->pos];
    }
    return -1;
}
