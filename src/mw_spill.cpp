// The text spill file: page texts appended as they are read, inflated on
// the way when the dump stores them compressed, and read back one at a time.
// Texts may go to a TextSink instead.
#include "mw_spill.h"

#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <new>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr size_t kSpillBufferSize = 1 << 20;

bool ensure_spill_file(ImportStore *store) {
    if (store->texts_file != nullptr) {
        return true;
    }
    if (store->base_dir[0] == '\0') {
        pz_strlcpy(store->base_dir, ".", sizeof store->base_dir);
    }
    if (!mw_spill_open(store)) {
        const int err = errno;
        if (err == ENAMETOOLONG && store->texts_path[0] == '\0') {
            mw_store_note_failure(store, "Path too long: %s/texts_N.dat", store->base_dir);
        } else if (err == ENOENT && pz_mkdir_p(store->base_dir) != 0 && errno != EEXIST) {
            // The directory is missing: why it could not be made is the cause.
            mw_store_note_failure(store,
                                  "Failed to create directory %s for the text spill file: %s",
                                  store->base_dir, strerror(errno));
        } else {
            mw_store_note_failure(store, "Failed to create text spill file %s: %s",
                                  store->texts_path, strerror(err));
        }
        return false;
    }
    return true;
}

bool write_spill(ImportStore *store, const void *bytes, uint64_t n) {
    if (n == 0 || fwrite(bytes, 1, n, store->texts_file) == n) {
        store->texts_size += static_cast<int64_t>(n);
        return true;
    }
    mw_store_note_failure(store, "Failed to write text spill file %s: %s", store->texts_path,
                          strerror(errno));
    return false;
}

bool has_flag(const char *flags, const char *flag) {
    if (flags == nullptr) {
        return false;
    }
    const size_t n = strlen(flag);
    for (const char *p = flags; *p != '\0';) {
        const char *end = strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len == n && strncasecmp(p, flag, n) == 0) {
            return true;
        }
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    return false;
}

// Where a text whose flags say its bytes are not in the dump lives
// (TEXT_EXTERNAL, TEXT_OBJECT), or TEXT_STORED for one the dump holds.
uint8_t outside_state(const char *flags) {
    return has_flag(flags, "external") ? TEXT_EXTERNAL
           : has_flag(flags, "object") ? TEXT_OBJECT
                                       : TEXT_STORED;
}

// Inflates a raw deflate stream (PHP's gzdeflate) straight into the spill
// file in bounded chunks, so a large or hostile text never sits in memory.
// Returns the inflated length, or sets *state to why it could not be kept.
template <class Out>
uint64_t inflate_chunks(ImportStore *store, const char *data, uint64_t length, uint8_t *state,
                        bool *write_failed, Out out) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        *state = TEXT_CORRUPT;
        return 0;
    }
    unsigned char chunk[65536];
    uint64_t produced = 0;
    uint64_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && fed < length) {
            const uint64_t n = std::min<uint64_t>(length - fed, 1u << 30);
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + fed));
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        const uint64_t got = sizeof chunk - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            *state = TEXT_CORRUPT;
            break;
        }
        if (got == 0 && zs.avail_in == 0 && fed >= length && rc != Z_STREAM_END) {
            *state = TEXT_CORRUPT;  // input ended before the stream did
            break;
        }
        produced += got;
        if (produced > store->max_text_length) {
            *state = TEXT_TOO_LONG;
            break;
        }
        if (!out(chunk, got)) {
            *write_failed = true;
            break;
        }
    }
    inflateEnd(&zs);
    return produced;
}

uint64_t inflate_to_spill(ImportStore *store, const char *data, uint64_t length, uint8_t *state,
                          bool *write_failed) {
    return inflate_chunks(
        store, data, length, state, write_failed,
        [&](const unsigned char *chunk, uint64_t n) { return write_spill(store, chunk, n); });
}

// Hands a text to the store's sink and indexes it under the location the
// sink gives back.
int put_to_sink(ImportStore *store, uint32_t text_id, const char *data, uint64_t length) {
    const int64_t location = store->text_sink->put_text(text_id, data, length);
    if (location < 0) {
        mw_store_note_failure(store, "%s", store->text_sink->error());
        return -1;
    }
    return mw_store_index_text(store, text_id, location, length, TEXT_STORED);
}

// A compressed text is inflated whole before it goes to the sink: the sink
// needs its length first, and only one text is held at a time.
int inflate_to_sink(ImportStore *store, uint32_t text_id, const char *data, uint64_t length) {
    std::string text;
    uint8_t state = TEXT_STORED;
    bool out_of_memory = false;
    inflate_chunks(store, data, length, &state, &out_of_memory,
                   [&](const unsigned char *chunk, uint64_t n) {
                       try {
                           text.append(reinterpret_cast<const char *>(chunk), n);
                           return true;
                       } catch (const std::bad_alloc &) {
                           return false;
                       }
                   });
    if (out_of_memory) {
        mw_store_note_failure(store, "Out of memory inflating text %u", text_id);
        return -1;
    }
    if (state == TEXT_TOO_LONG) {
        mw_store_note_oversized_text(store, text_id, store->max_text_length + 1);
        return -1;
    }
    if (state != TEXT_STORED) {
        return mw_store_index_text(store, text_id, 0, 0, state);
    }
    return put_to_sink(store, text_id, text.data(), text.size());
}

// The first position in a list of `count` records whose key is `key`, or
// -1; scans when the index cannot be built.

}  // namespace

bool mw_spill_open(ImportStore *store) {
    const int n = snprintf(store->texts_path, sizeof store->texts_path, "%s%ctexts_%u.dat",
                           store->base_dir, '/', static_cast<unsigned>(pz_time_ms() & 0xffffffffu));
    if (n < 0 || static_cast<size_t>(n) >= sizeof store->texts_path) {
        // A cut name would put the file somewhere else than the directory.
        store->texts_path[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    // Never through a link: the working directory lies in the wiki root,
    // which may hold anything.
    const int fd =
        open(store->texts_path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    store->texts_file = fd < 0 ? nullptr : fdopen(fd, "w+b");
    if (store->texts_file == nullptr) {
        if (fd >= 0) {
            const int err = errno;
            close(fd);
            errno = err;
        }
        return false;
    }
    // stdio's default buffer is one file system block, which would make a
    // system call of nearly every text; without the larger one it still works.
    store->texts_buffer = static_cast<char *>(malloc(kSpillBufferSize));
    if (store->texts_buffer != nullptr) {
        setvbuf(store->texts_file, store->texts_buffer, _IOFBF, kSpillBufferSize);
    }
    store->texts_size = 0;
    return true;
}

void mw_spill_close(ImportStore *store) {
    if (store->texts_file != nullptr) {
        fclose(store->texts_file);
        store->texts_file = nullptr;
    }
    free(store->texts_buffer);
    store->texts_buffer = nullptr;
    if (store->texts_path[0] != '\0') {
        remove(store->texts_path);
    }
}

int mw_store_add_text(ImportStore *store, uint32_t text_id, const char *data, uint64_t length) {
    return mw_store_add_text_flagged(store, text_id, data, length, nullptr);
}

namespace {

int add_text(ImportStore *store, uint32_t text_id, const char *data, uint64_t length,
             const char *flags) {
    if (store == nullptr || (data == nullptr && length > 0) ||
        (store->text_sink == nullptr && !ensure_spill_file(store))) {
        return -1;
    }
    // Counted rather than asked of the file: ftello costs a system call.
    const int64_t offset = store->texts_size;
    if (const uint8_t outside = outside_state(flags); outside != TEXT_STORED) {
        return mw_store_index_text(store, text_id, offset, 0, outside);
    }
    if (store->text_sink != nullptr && has_flag(flags, "gzip")) {
        return inflate_to_sink(store, text_id, data, length);
    }
    if (has_flag(flags, "gzip")) {
        uint8_t state = TEXT_STORED;
        bool write_failed = false;
        const uint64_t n = inflate_to_spill(store, data, length, &state, &write_failed);
        if (write_failed) {
            return -1;
        }
        if (state == TEXT_TOO_LONG) {
            mw_store_note_oversized_text(store, text_id, store->max_text_length + 1);
            return -1;
        }
        // A text that failed part way keeps its bytes in the file but none of
        // them are used: later offsets count them.
        return mw_store_index_text(store, text_id, offset, state == TEXT_STORED ? n : 0, state);
    }
    if (length > store->max_text_length) {
        mw_store_note_oversized_text(store, text_id, length);
        return -1;
    }
    if (store->text_sink != nullptr) {
        return put_to_sink(store, text_id, data, length);
    }
    if (!write_spill(store, data, length)) {
        return -1;
    }
    return mw_store_index_text(store, text_id, offset, length, TEXT_STORED);
}

}  // namespace

int mw_store_add_text_flagged(ImportStore *store, uint32_t text_id, const char *data,
                              uint64_t length, const char *flags) {
    const uint64_t before = store != nullptr ? store->text_count : 0;
    if (add_text(store, text_id, data, length, flags) != 0) {
        return -1;
    }
    // The row's bytes as given, so that a repeated row is known for one.
    if (store->text_count > before && length > 0) {
        store->texts[store->text_count - 1].crc =
            static_cast<uint32_t>(libdeflate_crc32(0, data, static_cast<size_t>(length)));
    }
    return 0;
}

int64_t mw_store_unneeded_text_location(ImportStore *store, uint32_t text_id) {
    return store != nullptr && store->text_sink != nullptr
               ? store->text_sink->unneeded_location(text_id)
               : -1;
}

int mw_store_add_unread_text(ImportStore *store, uint32_t text_id, int64_t location,
                             const char *flags) {
    if (store == nullptr || location < 0) {
        return -1;
    }
    if (const uint8_t outside = outside_state(flags); outside != TEXT_STORED) {
        return mw_store_index_text(store, text_id, store->texts_size, 0, outside);
    }
    return mw_store_index_text(store, text_id, location, 0, TEXT_STORED);
}

int mw_store_add_withheld_text(ImportStore *store, uint32_t text_id) {
    return store == nullptr ? -1 : mw_store_index_text(store, text_id, 0, 0, TEXT_WITHHELD);
}

int mw_store_flush_texts(ImportStore *store) {
    if (store == nullptr || store->texts_file == nullptr || fflush(store->texts_file) == 0) {
        return 0;
    }
    mw_store_note_failure(store, "Failed to write text spill file %s: %s", store->texts_path,
                          strerror(errno));
    return -1;
}

int mw_store_read_text_bytes(ImportStore *store, const TextRecord &rec, char *buf, uint64_t *got) {
    *got = 0;
    errno = 0;
    if (store == nullptr || store->texts_file == nullptr ||
        fseeko(store->texts_file, rec.spill_offset, SEEK_SET) != 0) {
        return -1;
    }
    *got = rec.length == 0 ? 0 : fread(buf, 1, rec.length, store->texts_file);
    return *got == rec.length ? 0 : -1;
}
