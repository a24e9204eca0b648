// Reading a pack's objects back by offset: entry headers, inflate, and
// OFS_DELTA chains resolved from their base up.
#include "mw_pack_read.h"

#include "mw_delta.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// These are the type numbers of git's pack format, which follow the whole object types in the same
// three header bits.
constexpr int kOfsDelta = 6;
constexpr int kRefDelta = 7;
// Far deeper than any chain quarn writes (git's bound is 50); a longer
// walk means offsets that loop.
constexpr int kMaxChain = 4096;
// What the reader keeps of the objects it read: enough for one wide
// directory's bases, little beside the import's own budget.
constexpr uint64_t kKeptBudget = 16u << 20;
constexpr size_t kChunk = 64 * 1024;

}  // namespace

PackReader::~PackReader() {
    close();
}

int PackReader::open(const std::string &path, std::string *error) {
    close();
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *error = "cannot open " + path + ": " + strerror(errno);
        return -1;
    }
    path_ = path;
    return 0;
}

// The kept objects are keyed by offset, which means something in one pack only, so they go with
// the descriptor. open() calls this first, which lets one reader move from pack to pack.
void PackReader::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    kept_.clear();
    by_age_.clear();
    kept_bytes_ = 0;
}

// One entry as it lies in the pack: its kind (1-3, or a delta), the size
// its header gives, a delta's base, and its data inflated.
int PackReader::read_entry(uint64_t offset, int *kind, uint64_t *size, uint64_t *base_offset,
                           std::string *data, std::string *error) {
    const std::string where = path_ + " at " + std::to_string(offset);
    std::vector<unsigned char> buf(kChunk);
    ssize_t got = pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (got <= 0) {
        *error = "cannot read " + where;
        return -1;
    }
    // The first byte holds a continuation flag, three bits of type and the low four bits of the
    // size. Each further byte adds seven higher bits: B5 0A gives type 3 and size 5 + (10 << 4) =
    // 165.
    auto have = static_cast<size_t>(got);
    size_t at = 0;
    unsigned char c = buf[at++];
    *kind = (c >> 4) & 7;
    *size = c & 15u;
    for (int shift = 4; c & 0x80; shift += 7) {
        // The shifts run 4, 11 and so on to 53; the next, 60, could push bits out of the 64-bit
        // size and is refused.
        if (at >= have || shift > 57) {
            *error = "bad object header in " + where;
            return -1;
        }
        c = buf[at++];
        *size |= uint64_t{c & 0x7fu} << shift;
    }
    if (*kind == kOfsDelta) {
        if (at >= have) {
            *error = "bad delta header in " + where;
            return -1;
        }
        c = buf[at++];
        uint64_t back = c & 0x7fu;
        while (c & 0x80) {
            if (at >= have || back > (UINT64_MAX >> 8)) {
                *error = "bad delta header in " + where;
                return -1;
            }
            c = buf[at++];
            // The added one gives each length its own range: one byte covers 0 to 127, and 80 00
            // is 128 instead of a second way to write 0. 81 05 gives (2 << 7) + 5 = 261.
            back = ((back + 1) << 7) | (c & 0x7fu);
        }
        // A distance of 0 would make the delta its own base, and one beyond the offset would wrap
        // below zero. A base therefore always lies earlier in the file than its delta.
        if (back == 0 || back > offset) {
            *error = "a delta base outside the pack in " + where;
            return -1;
        }
        *base_offset = offset - back;
    } else if (*kind == kRefDelta) {
        *error = "a REF_DELTA in " + where + ", which quarn never writes";
        return -1;
    } else if (*kind < GIT_OBJ_COMMIT || *kind > GIT_OBJ_BLOB) {
        *error = "an object of type " + std::to_string(*kind) + " in " + where;
        return -1;
    }
    // For a delta this is the size of the delta's own instructions, not of the object they
    // produce.
    data->resize(*size);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *error = "cannot start inflating";
        return -1;
    }
    // The first read usually took in data beyond the header, so inflating starts from the rest of
    // the buffer and `next` marks where the file is read from after that.
    uint64_t next = offset + have;
    z.next_in = buf.data() + at;
    z.avail_in = static_cast<uInt>(have - at);
    z.next_out = reinterpret_cast<Bytef *>(data->data());
    z.avail_out = static_cast<uInt>(*size);
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.avail_in == 0) {
            got = pread(fd_, buf.data(), buf.size(), static_cast<off_t>(next));
            // At the end of the file rc is still Z_OK, so the check after the loop reports the
            // object as cut short.
            if (got <= 0) {
                break;
            }
            next += static_cast<uint64_t>(got);
            z.next_in = buf.data();
            z.avail_in = static_cast<uInt>(got);
        }
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && z.avail_out == 0) {
            break;  // more data than the header says
        }
    }
    const uint64_t out = z.total_out;
    inflateEnd(&z);
    // Both must hold: zlib reached the end of the stream, which includes its checksum, and the
    // output has exactly the size the header gave.
    if (rc != Z_STREAM_END || out != *size) {
        *error = "the data of the object in " + where + " is cut short or corrupt";
        return -1;
    }
    return 0;
}

// Objects over a quarter of the budget, 4 MiB, are not kept, since one could push out many smaller
// bases. The limit also means the object just added survives the eviction below.
void PackReader::keep(uint64_t offset, GitObjectType type, const std::string &bytes) {
    if (bytes.size() > kKeptBudget / 4 || kept_.count(offset) != 0) {
        return;
    }
    // The offset goes in first because the map entry stores its position in the list, by which a
    // later hit finds it again.
    by_age_.push_front(offset);
    kept_.emplace(offset, Kept{type, bytes, by_age_.begin()});
    kept_bytes_ += bytes.size();
    while (kept_bytes_ > kKeptBudget) {
        // The back of the list is the offset used longest ago. The map entry is needed for its
        // size, so it is looked up before both records are removed.
        const auto it = kept_.find(by_age_.back());
        kept_bytes_ -= it->second.bytes.size();
        kept_.erase(it);
        by_age_.pop_back();
    }
}

int PackReader::read(uint64_t offset, GitObjectType *type, std::string *bytes, std::string *error) {
    if (fd_ < 0) {
        *error = "the pack is not open";
        return -1;
    }
    // Walk down to a base known or stored whole, then apply the deltas
    // on the way back up.
    std::vector<std::pair<uint64_t, std::string>> deltas;
    std::string current;
    GitObjectType base_type = GIT_OBJ_BLOB;
    for (uint64_t at = offset;;) {
        if (const auto it = kept_.find(at); it != kept_.end()) {
            // splice moves the node without invalidating the stored position, so the map entry
            // needs no update.
            by_age_.splice(by_age_.begin(), by_age_, it->second.age);
            base_type = it->second.type;
            // A copy, because the keep() calls further down may evict this entry while its bytes
            // are still in use.
            current = it->second.bytes;
            break;
        }
        if (deltas.size() > static_cast<size_t>(kMaxChain)) {
            *error = "a delta chain that does not end in " + path_;
            return -1;
        }
        int kind = 0;
        uint64_t size = 0, base = 0;
        std::string data;
        if (read_entry(at, &kind, &size, &base, &data, error) != 0) {
            return -1;
        }
        if (kind != kOfsDelta) {
            base_type = static_cast<GitObjectType>(kind);
            current = std::move(data);
            keep(at, base_type, current);
            break;
        }
        deltas.emplace_back(at, std::move(data));
        at = base;
    }
    // The deltas were gathered from the wanted object downwards, so they are applied in reverse.
    // If 900 builds on 500 and 500 on a whole object at 100, the list is 900, 500, and 500 is
    // rebuilt first.
    for (auto d = deltas.rbegin(); d != deltas.rend(); ++d) {
        std::string next;
        if (mw_delta_apply(current, d->second, &next) != 0) {
            *error = "the delta at " + std::to_string(d->first) + " in " + path_ +
                     " does not fit its base";
            return -1;
        }
        current = std::move(next);
        // Steps on the way are kept too, so a later read that shares part of the chain stops
        // there. A delta has no type of its own, hence the base's type throughout.
        keep(d->first, base_type, current);
    }
    *type = base_type;
    *bytes = std::move(current);
    return 0;
}
