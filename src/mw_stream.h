// The dump stream: delivers the bytes of a dump file one block at a time,
// inflating gzip on the way, and tells a clean end from a read error. It
// knows nothing of what the bytes mean; the readers above it do.
//
// Raw bytes come from a StreamSource, so another input layer (an archive
// reader, a pipe) only has to supply read() and raw_bytes().
#pragma once

#include <cstdint>
#include <cstdio>

struct z_stream_s;

// Where a stream's raw (possibly compressed) bytes come from.
class StreamSource {
  public:
    virtual ~StreamSource() = default;
    // Reads up to n bytes into buf. Returns the number read, 0 at the end,
    // or -1 on a read error.
    virtual int64_t read(unsigned char *buf, uint64_t n) = 0;
    // Bytes handed out by read() so far.
    virtual uint64_t raw_bytes() const = 0;
};

// A StreamSource over a file it opens and closes itself.
class FileSource final : public StreamSource {
  public:
    FileSource() = default;
    // Reads an already open FILE, which the caller keeps and closes.
    explicit FileSource(FILE *borrowed) : file_(borrowed) {}
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;
    ~FileSource() override;

    // Opens `path` for reading. Returns false when it cannot be opened or is
    // a directory.
    bool open(const char *path);
    // True when the file is a regular file, whose size is then in size().
    bool sized() const { return sized_; }
    uint64_t size() const { return size_; }

    int64_t read(unsigned char *buf, uint64_t n) override;
    uint64_t raw_bytes() const override { return raw_; }

  private:
    FILE *file_ = nullptr;
    bool owned_ = false;
    bool sized_ = false;
    bool failed_ = false;
    uint64_t size_ = 0;
    uint64_t raw_ = 0;
};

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
    // Set when the end came from a read error rather than the end of the input.
    bool read_error;
    // Bytes taken from the source (compressed bytes for a gzip dump).
    uint64_t raw_bytes;
    StreamSource *source;  // not owned
    // Inflater and its input block when the dump is gzip-compressed (owned).
    z_stream_s *gz;
    unsigned char *gz_in;
    // The store's failure text: once it is set (a text sink that could not
    // take a text, say), the import is lost and reading stops at the next block.
    const char *stop_when_set;
};

// Makes `s` read from `source` (not owned; it must outlive the stream),
// reads the first block and, when it starts a gzip stream, inflates from
// there on. Returns 0, or -1 with a message naming `name` when the inflater
// cannot be set up or the first bytes show an input no database dump is: a
// MediaWiki XML export (also inside gzip), a 7-Zip or zip archive, or
// bzip2, xz or zstd compression ("NAME: a MediaWiki XML export, not a
// database dump (the quarn tool reads XML exports)", "NAME: bzip2-compressed;
// the library reads plain and gzip-compressed dumps (the quarn tool reads
// bzip2)", ...).
int stream_open(DumpStream *s, StreamSource *source, const char *name, char *errbuf,
                uint64_t errsize);

// Opens the file at `path` as stream_open would and returns its verdict, so
// that an input it refuses is refused before anything is created for it. A
// file that cannot be opened gives 0: the reader reports that itself.
int stream_check_kind(const char *path, char *errbuf, uint64_t errsize);

// Releases what stream_open set up; the source stays open.
void stream_close(DumpStream *s);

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
