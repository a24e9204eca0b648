#include "mw_delta.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// git's readers take any copy length up to 0xffffff, but its encoder has
// never written more than this, and a length of exactly this is written as
// no length bytes at all.
constexpr uint64_t MAX_COPY = 0x10000;
constexpr size_t MAX_INSERT = 127;

void put_size(std::string *out, uint64_t n) {
    do {
        uint8_t b = n & 0x7f;
        n >>= 7;
        if (n != 0) {
            b |= 0x80;
        }
        out->push_back(static_cast<char>(b));
    } while (n != 0);
}

void put_copy(std::string *out, uint32_t offset, uint32_t length) {
    char op[8];
    size_t n = 1;
    uint8_t cmd = 0x80;
    for (int i = 0; i < 4; i++) {
        const uint8_t b = static_cast<uint8_t>(offset >> (8 * i));
        if (b != 0) {
            cmd |= static_cast<uint8_t>(1u << i);
            op[n++] = static_cast<char>(b);
        }
    }
    if (length != MAX_COPY) {
        for (int i = 0; i < 3; i++) {
            const uint8_t b = static_cast<uint8_t>(length >> (8 * i));
            if (b != 0) {
                cmd |= static_cast<uint8_t>(0x10u << i);
                op[n++] = static_cast<char>(b);
            }
        }
    }
    op[0] = static_cast<char>(cmd);
    out->append(op, n);
}

}  // namespace

void DeltaBuilder::copy(uint64_t offset, uint64_t length) {
    if (length == 0) {
        return;
    }
    if (!literal_.empty()) {
        flush_insert();
    }
    if (copy_length_ != 0 && offset == copy_offset_ + copy_length_) {
        copy_length_ += length;
        return;
    }
    flush_copy();
    copy_offset_ = offset;
    copy_length_ = length;
}

void DeltaBuilder::insert(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    flush_copy();
    literal_.append(bytes);
}

void DeltaBuilder::flush_copy() {
    if (copy_length_ == 0) {
        return;
    }
    if (copy_offset_ + copy_length_ > 0xffffffffull + 1) {
        bad_ = true;
    }
    uint64_t off = copy_offset_, left = copy_length_;
    while (left > 0 && !bad_) {
        const uint64_t n = std::min(left, MAX_COPY);
        put_copy(&ops_, static_cast<uint32_t>(off), static_cast<uint32_t>(n));
        off += n;
        left -= n;
    }
    produced_ += copy_length_;
    copy_end_ = std::max(copy_end_, copy_offset_ + copy_length_);
    copy_length_ = 0;
}

void DeltaBuilder::flush_insert() {
    for (size_t i = 0; i < literal_.size(); i += MAX_INSERT) {
        const size_t n = std::min(MAX_INSERT, literal_.size() - i);
        ops_.push_back(static_cast<char>(n));
        ops_.append(literal_, i, n);
    }
    produced_ += literal_.size();
    literal_.clear();
}

std::string DeltaBuilder::finish(uint64_t base_size, uint64_t target_size) {
    flush_copy();
    flush_insert();
    std::string out;
    if (!bad_ && produced_ == target_size && copy_end_ <= base_size) {
        out.reserve(ops_.size() + 20);
        put_size(&out, base_size);
        put_size(&out, target_size);
        out += ops_;
        // git refuses deltas under four bytes, which only an empty target
        // of a small base can give; such a target is stored whole.
        if (out.size() < 4) {
            out.clear();
        }
    }
    ops_.clear();
    copy_offset_ = copy_length_ = produced_ = copy_end_ = 0;
    bad_ = false;
    return out;
}

namespace {

// The matcher indexes the base in blocks of this many bytes and looks up
// every position of the target. 16 bytes is about two words of wiki text:
// long enough that chance matches are rare, short enough to find a sentence
// that moved.
constexpr size_t BLOCK = 16;
// Candidates tried per position: repeated markup ("|-\n| ", "[[Category:")
// fills long chains that the first few already represent.
constexpr int MAX_CANDIDATES = 8;
constexpr uint32_t HASH_MUL = 0x01000193u;
// The shortest changed middle the matcher is run on. An edit in one place
// leaves a middle of new words only, which no base holds; an edit in two
// places leaves the unchanged text between them, which the matcher finds.
// Running it from 4 blocks on costs twice the time of skipping middles
// under 512 bytes and keeps short pages' two-place edits as deltas
// (bench/RESULTS.md); both are small beside the compression.
constexpr size_t MATCH_FROM = 4 * BLOCK;

uint32_t block_hash(const unsigned char *p) {
    uint32_t h = 0;
    for (size_t i = 0; i < BLOCK; i++) {
        h = h * HASH_MUL + p[i];
    }
    return h;
}

// HASH_MUL to the BLOCK-1'th power, which rolling the first byte out needs.
uint32_t roll_out_factor() {
    uint32_t f = 1;
    for (size_t i = 1; i < BLOCK; i++) {
        f *= HASH_MUL;
    }
    return f;
}

size_t common_prefix(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i + 8 <= n && memcmp(a.data() + i, b.data() + i, 8) == 0) {
        i += 8;
    }
    while (i < n && a[i] == b[i]) {
        i++;
    }
    return i;
}

size_t common_suffix(std::string_view a, std::string_view b, size_t limit) {
    size_t i = 0;
    const char *ae = a.data() + a.size(), *be = b.data() + b.size();
    while (i < limit &&
           ae[-1 - static_cast<std::ptrdiff_t>(i)] == be[-1 - static_cast<std::ptrdiff_t>(i)]) {
        i++;
    }
    return i;
}

// The base's blocks by hash: heads_ holds the last block of each bucket and
// next_ chains to earlier ones, so a lookup walks from the end of the text.
class BlockIndex {
  public:
    explicit BlockIndex(std::string_view base) : base_(base) {
        const size_t blocks = base.size() / BLOCK;
        size_t buckets = 16;
        while (buckets < blocks * 2) {
            buckets <<= 1;
        }
        mask_ = static_cast<uint32_t>(buckets - 1);
        heads_.assign(buckets, UINT32_MAX);
        next_.resize(blocks);
        const auto *p = reinterpret_cast<const unsigned char *>(base.data());
        for (size_t b = 0; b < blocks; b++) {
            const uint32_t slot = block_hash(p + b * BLOCK) & mask_;
            next_[b] = heads_[slot];
            heads_[slot] = static_cast<uint32_t>(b);
        }
    }

    // The longest match of target[pos...] found among the candidates of
    // hash h, extended backwards over at most `back` bytes. Its base offset
    // and target start go to *base_at and *target_at.
    size_t best(uint32_t h, std::string_view target, size_t pos, size_t back, size_t *base_at,
                size_t *target_at) const {
        size_t best_len = 0;
        int tries = 0;
        for (uint32_t b = heads_[h & mask_]; b != UINT32_MAX && tries < MAX_CANDIDATES;
             b = next_[b], tries++) {
            const size_t at = static_cast<size_t>(b) * BLOCK;
            if (memcmp(base_.data() + at, target.data() + pos, BLOCK) != 0) {
                continue;
            }
            size_t len =
                BLOCK + common_prefix(base_.substr(at + BLOCK), target.substr(pos + BLOCK));
            size_t k = 0;
            while (k < back && k < at && base_[at - 1 - k] == target[pos - 1 - k]) {
                k++;
            }
            if (len + k > best_len) {
                best_len = len + k;
                *base_at = at - k;
                *target_at = pos - k;
            }
        }
        return best_len;
    }

  private:
    std::string_view base_;
    uint32_t mask_ = 0;
    std::vector<uint32_t> heads_;
    std::vector<uint32_t> next_;
};

// Finds copies for target[from, to) anywhere in the base.
bool match_blocks(std::string_view base, std::string_view target, size_t from, size_t to,
                  DeltaBuilder *delta, uint64_t max_size, uint64_t fixed_cost) {
    if (to - from < BLOCK || base.size() < BLOCK) {
        delta->insert(target.substr(from, to - from));
        return true;
    }
    const BlockIndex index(base);
    const uint32_t out_factor = roll_out_factor();
    const auto *t = reinterpret_cast<const unsigned char *>(target.data());
    size_t literal_from = from, pos = from;
    uint64_t spent = fixed_cost;
    uint32_t h = block_hash(t + pos);
    while (pos + BLOCK <= to) {
        size_t base_at = 0, target_at = 0;
        const size_t len =
            index.best(h, target.substr(0, to), pos, pos - literal_from, &base_at, &target_at);
        if (len >= BLOCK) {
            delta->insert(target.substr(literal_from, target_at - literal_from));
            delta->copy(base_at, len);
            // A literal costs a byte each plus one per 127; a copy at most 8
            // per 64 KiB. Counting as it goes lets a hopeless delta stop early.
            spent += (target_at - literal_from) * 128 / 127 + 1 + 8 * (len / MAX_COPY + 1);
            if (spent > max_size) {
                return false;
            }
            pos = target_at + len;
            literal_from = pos;
            if (pos + BLOCK <= to) {
                h = block_hash(t + pos);
            }
            continue;
        }
        if (pos + BLOCK < to) {
            h = (h - t[pos] * out_factor) * HASH_MUL + t[pos + BLOCK];
        }
        pos++;
        if ((pos - literal_from) * 128 / 127 + spent > max_size) {
            return false;
        }
    }
    delta->insert(target.substr(literal_from, to - literal_from));
    return true;
}

// The size of the delta MW_DELTA_AFFIX makes, without making it.
uint64_t affix_size(uint64_t base_size, uint64_t target_size, uint64_t prefix, uint64_t suffix) {
    const uint64_t mid = target_size - prefix - suffix;
    uint64_t n = 20 + mid + (mid + MAX_INSERT - 1) / MAX_INSERT;
    for (uint64_t copy : {prefix, suffix}) {
        n += copy == 0 ? 0 : 8 * ((copy + MAX_COPY - 1) / MAX_COPY);
    }
    (void)base_size;
    return n;
}

}  // namespace

std::string mw_delta_encode(std::string_view base, std::string_view target, uint64_t max_size,
                            MwDeltaMatcher matcher) {
    if (base.size() > 0xffffffffull) {
        return "";
    }
    const size_t prefix = common_prefix(base, target);
    const size_t suffix =
        common_suffix(base, target, std::min(base.size(), target.size()) - prefix);
    const size_t mid_from = prefix, mid_to = target.size() - suffix;
    DeltaBuilder delta;
    std::string out;
    // Most wiki edits change one place; the matcher only pays when the
    // changed middle is long enough to hold text it could find elsewhere,
    // and it must beat the affix delta's (over-estimated) size to be kept.
    if (matcher == MW_DELTA_BLOCKS && mid_to - mid_from >= MATCH_FROM) {
        const uint64_t limit =
            std::min(max_size, affix_size(base.size(), target.size(), prefix, suffix));
        delta.copy(0, prefix);
        if (match_blocks(base, target, mid_from, mid_to, &delta, limit, 24)) {
            delta.copy(base.size() - suffix, suffix);
            out = delta.finish(base.size(), target.size());
        } else {
            delta.finish(0, 0);  // discards what the matcher emitted
        }
    }
    if (out.empty()) {
        delta.copy(0, prefix);
        delta.insert(target.substr(mid_from, mid_to - mid_from));
        delta.copy(base.size() - suffix, suffix);
        out = delta.finish(base.size(), target.size());
    }
    if (out.size() > max_size) {
        return "";
    }
    return out;
}

namespace {

uint64_t delta_varint(std::string_view d, size_t *at, bool *ok) {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (*at >= d.size()) {
            *ok = false;
            return 0;
        }
        const auto c = static_cast<unsigned char>(d[(*at)++]);
        v |= uint64_t{c & 0x7fu} << shift;
        if ((c & 0x80) == 0) {
            return v;
        }
    }
    *ok = false;
    return 0;
}

}  // namespace

int mw_delta_apply(std::string_view base, std::string_view delta, std::string *out) {
    size_t at = 0;
    bool ok = true;
    const uint64_t base_size = delta_varint(delta, &at, &ok);
    const uint64_t size = delta_varint(delta, &at, &ok);
    if (!ok || base_size != base.size()) {
        return -1;
    }
    out->clear();
    out->reserve(size);
    while (at < delta.size()) {
        const auto op = static_cast<unsigned char>(delta[at++]);
        if (op & 0x80) {
            uint64_t off = 0, len = 0;
            for (int i = 0; i < 7; i++) {
                if ((op & (1u << i)) == 0) {
                    continue;
                }
                if (at >= delta.size()) {
                    return -1;
                }
                const uint64_t byte = static_cast<unsigned char>(delta[at++]);
                if (i < 4) {
                    off |= byte << (8 * i);
                } else {
                    len |= byte << (8 * (i - 4));
                }
            }
            len = len == 0 ? 0x10000 : len;
            if (off + len > base.size() || out->size() + len > size) {
                return -1;
            }
            out->append(base.substr(off, len));
        } else if (op != 0) {
            if (at + op > delta.size() || out->size() + op > size) {
                return -1;
            }
            out->append(delta.substr(at, op));
            at += op;
        } else {
            return -1;  // reserved
        }
    }
    return out->size() == size ? 0 : -1;
}
