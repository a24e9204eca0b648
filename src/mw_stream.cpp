// The dump stream: block reading from an input source.
#include "mw_stream.h"

// Feeds a dump block by block from its source into one buffer. stream_open leaves stop_when_set
// alone, so it must be set separately before the first refill.
void stream_open(DumpStream *s, InputSource *source) {
    s->source = source;
    s->pos = s->len = 0;
    s->eof = s->read_error = false;
}

bool stream_refill(DumpStream *s) {
    // The end is sticky: after a read error or a set failure text, the source is not read again.
    if (s->read_error || (s->stop_when_set != nullptr && s->stop_when_set[0] != '\0')) {
        s->eof = true;
    }
    if (s->eof) {
        return false;
    }
    s->pos = 0;
    s->len = 0;
    const int64_t n = s->source != nullptr ? s->source->read(s->buf, kStreamChunk) : 0;
    s->len = n > 0 ? static_cast<uint64_t>(n) : 0;
    s->read_error = n < 0;
    if (s->len == 0) {
        s->eof = true;
        return false;
    }
    return true;
}
