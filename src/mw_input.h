// The input layer: opens a dump (a file, a pipe, or standard input as "-"),
// finds its compression from its first bytes, never from its name, and hands
// out the decompressed bytes in one forward pass. The readers above it (SQL,
// XML) never see a compression.
//
// Where one core cannot keep up with a format's decoder, the bytes come from
// a child decompressor (lbzip2, xz -T0) through a pipe; when that
// program is missing, libarchive decodes in this process instead. A truncated
// or corrupt compressed file is a read error, never a short read.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>

// Compressions and containers, as bits so a caller can allow a set of them.
enum InputFormat : unsigned {
    INPUT_PLAIN = 1u << 0,
    INPUT_GZIP = 1u << 1,
    INPUT_BZIP2 = 1u << 2,  // one stream or several back to back
    INPUT_XZ = 1u << 3,
    INPUT_ZSTD = 1u << 4,
    INPUT_7Z = 1u << 5,   // an archive holding exactly one file: the dump
    INPUT_ZIP = 1u << 6,  // the same rule as for 7-Zip
};
constexpr unsigned MW_INPUT_ALL_FORMATS = (INPUT_ZIP << 1) - 1;

// What the decompressed bytes start with.
enum InputContent : int {
    CONTENT_EMPTY = 0,       // no bytes at all
    CONTENT_SQL = 1,         // anything that is not XML: read as SQL text
    CONTENT_XML_EXPORT = 2,  // a MediaWiki XML export (<mediawiki ...>)
    CONTENT_XML_OTHER = 3,   // XML, but not a MediaWiki export
};

struct InputInfo {
    InputFormat format;    // the compression or container found
    InputFormat inner;     // the compression of an archive's one file; 0: none
    InputContent content;  // sniffed from the first decompressed bytes
    uint64_t file_size;    // the stored (compressed) size; 0 for a pipe
    bool is_pipe;          // not a regular file: read once, never seeked
    bool opened;           // the path was opened: a later failure is one of its data
    char decoder[48];      // who decompresses: "none", "zlib", "libarchive", or the child's name
};

class InputSource {
  public:
    virtual ~InputSource();
    // Reads up to n decompressed bytes into buf. Returns the count, 0 at the
    // end of the data, or -1 with error() set (and every later call -1).
    virtual int64_t read(unsigned char *buf, uint64_t n) = 0;
    // Stored (compressed) bytes consumed so far, for progress reports.
    virtual uint64_t raw_bytes() const = 0;
    // The message of the last failure, "" when there was none.
    virtual const char *error() const = 0;
};

// Bytes already in memory, handed out as they are (no format is looked
// for): the reader's own tests and benchmarks feed it through this.
class MemoryInput final : public InputSource {
  public:
    MemoryInput(const void *data, uint64_t size)
        : data_(static_cast<const unsigned char *>(data)), size_(size) {}
    int64_t read(unsigned char *buf, uint64_t n) override;
    uint64_t raw_bytes() const override { return pos_; }
    const char *error() const override { return ""; }

  private:
    const unsigned char *data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// Lower-case name of a format ("plain", "gzip", "bzip2", "xz", "zstd",
// "7z", "zip").
const char *mw_input_format_name(InputFormat format);

// Opens `path` ("-" is standard input) and sets up the decoder its first
// bytes call for. A format outside `allowed_formats` is refused with a
// message naming it; a missing, unreadable or directory path with the
// system's reason. One compression is undone: the one file of an archive
// may be compressed itself (a .sql.bz2 in a zip), but a compression found
// inside a compressed stream (a file gzipped twice) is named and refused,
// as are UTF-16 text and data with NUL bytes in its first kilobytes,
// which no dump has: a dump is UTF-8 or another 8-bit text. Returns the
// source (owned by the caller) with *info filled, or null with a message
// in errbuf.
std::unique_ptr<InputSource> mw_input_open(const char *path, unsigned allowed_formats,
                                           InputInfo *info, char *errbuf, uint64_t errsize);

// Chooses how the formats that have both are decoded: false keeps every
// format in this process (libarchive or zlib), true (the default) lets
// bzip2 and xz go through a child decompressor when it is installed.
// For tests and benchmarks that compare the two.
void mw_input_use_children(bool use);

// Makes every read give up with an error once *flag is non-zero (a signal
// handler sets it to stop an import); null: reads are never cut short.
// Blocking reads end at the signal itself, not at the next byte.
void mw_input_set_interrupt(const volatile sig_atomic_t *flag);

// True once the flag given to mw_input_set_interrupt is set.
bool mw_input_interrupted();
