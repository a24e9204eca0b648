// The dump stream: block reading from a source, gzip inflation and format
// sniffing of a dump's first bytes.
#include "mw_stream.h"

#include "platform.h"

#include <cstring>
#include <new>
#include <sys/stat.h>
#include <zlib.h>

namespace {

constexpr uint64_t kGzipInput = 65536;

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

// Raw bytes from the source, counted; -1 on a read error.
int64_t read_raw(DumpStream *s, unsigned char *buf, uint64_t n) {
    if (s->source == nullptr) {
        return 0;
    }
    const int64_t got = s->source->read(buf, n);
    if (got > 0) {
        s->raw_bytes += static_cast<uint64_t>(got);
    }
    return got;
}

void end_gzip(DumpStream *s) {
    if (s->gz != nullptr) {
        inflateEnd(s->gz);
        delete s->gz;
        s->gz = nullptr;
    }
}

// Inflates into the block until it holds something, the input ends or it
// turns out broken.
void refill_gzip(DumpStream *s) {
    while (s->len == 0 && s->gz != nullptr) {
        z_stream *zs = s->gz;
        if (zs->avail_in == 0) {
            const int64_t n = read_raw(s, s->gz_in, kGzipInput);
            if (n <= 0) {
                // The input ended inside the compressed stream: a cut dump.
                s->read_error = true;
                return;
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
                const int64_t n = read_raw(s, s->gz_in, kGzipInput);
                zs->next_in = s->gz_in;
                zs->avail_in = n > 0 ? static_cast<uInt>(n) : 0;
                if (n <= 0) {
                    s->read_error = n < 0;
                    end_gzip(s);
                    return;
                }
            }
            inflateReset(zs);
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            s->read_error = true;
            return;
        }
    }
}

}  // namespace

FileSource::~FileSource() {
    if (owned_ && file_ != nullptr) {
        fclose(file_);
    }
}

bool FileSource::open(const char *path) {
    FILE *f = fopen(path, "rb");
    struct stat st {};
    if (f == nullptr || fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        if (f != nullptr) {
            fclose(f);
        }
        return false;
    }
    file_ = f;
    owned_ = true;
    // A pipe or other stream has no size to measure.
    sized_ = S_ISREG(st.st_mode);
    size_ = sized_ ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
}

int64_t FileSource::read(unsigned char *buf, uint64_t n) {
    if (file_ == nullptr) {
        return 0;
    }
    if (failed_) {
        return -1;
    }
    const size_t got = fread(buf, 1, n, file_);
    raw_ += got;
    // A short read can end in an error (EINTR when a signal asks the import
    // to stop): the bytes read count, but reading on would block again or
    // lose bytes, so the next read reports the error.
    if (ferror(file_) != 0) {
        failed_ = true;
        if (got == 0) {
            return -1;
        }
    }
    return static_cast<int64_t>(got);
}

bool stream_refill(DumpStream *s) {
    if (s->read_error || (s->stop_when_set != nullptr && s->stop_when_set[0] != '\0')) {
        s->eof = true;
    }
    if (s->eof) {
        return false;
    }
    s->pos = 0;
    s->len = 0;
    if (s->gz != nullptr) {
        refill_gzip(s);
    }
    if (s->len == 0 && s->gz == nullptr && !s->read_error) {
        const int64_t n = read_raw(s, s->buf, kStreamChunk);
        s->len = n > 0 ? static_cast<uint64_t>(n) : 0;
        s->read_error = n < 0;
    }
    if (s->len == 0) {
        s->eof = true;
        return false;
    }
    return true;
}

int stream_open(DumpStream *s, StreamSource *source, const char *name, char *errbuf,
                uint64_t errsize) {
    s->source = source;
    if (!stream_refill(s)) {
        return 0;
    }
    const Compression kind = sniff_compression(s->buf, s->len);
    if (kind == Compression::Other) {
        pz_errorf(errbuf, errsize, "Compressed dumps other than gzip are not supported: %s", name);
        return -1;
    }
    if (kind == Compression::None) {
        return 0;
    }
    s->gz_in = new (std::nothrow) unsigned char[kGzipInput];
    s->gz = new (std::nothrow) z_stream();
    if (s->gz_in == nullptr || s->gz == nullptr || inflateInit2(s->gz, 16 + MAX_WBITS) != Z_OK) {
        delete s->gz;
        s->gz = nullptr;
        stream_close(s);
        pz_errorf(errbuf, errsize, "Failed to read SQL file: %s (out of memory)", name);
        return -1;
    }
    memcpy(s->gz_in, s->buf, s->len);
    s->gz->next_in = s->gz_in;
    s->gz->avail_in = static_cast<uInt>(s->len);
    s->pos = s->len = 0;
    stream_refill(s);
    return 0;
}

void stream_close(DumpStream *s) {
    end_gzip(s);
    delete[] s->gz_in;
    s->gz_in = nullptr;
}
