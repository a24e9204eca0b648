// The pack writer's list of the objects it added, by number (their id and
// delta chain depth), and the numbers by id, so that an object met again
// (a reverted text, a tree as it was) is named instead of added twice.
//
// A history of millions of objects keeps this for the whole run, so it is
// compact: 21 bytes an object in chunks that never move (no doubling copy
// of a large array), and an open-addressing table of 4-byte numbers into
// them (8 to 11 bytes an object at the table's load), probing the ids'
// first bytes, which are uniform already.
//
// Numbers are those the pack gives, 0, 1, 2, ... in order of addition, at
// most 2^32 - 2 of them. Used from one thread. Allocation failure throws,
// as the standard containers do.
#pragma once

#include "mw_object_id.h"

#include <cstdint>
#include <memory>
#include <vector>

class ObjectNumbers {
  public:
    // How many objects were added.
    int64_t size() const { return static_cast<int64_t>(size_); }

    // Appends object size() with its id and chain depth (0 to 255). It is
    // found by id() from now on, and by find() once `findable` (and unless
    // an earlier object has the same id, which find() keeps giving). An
    // object whose id is not known yet (a root a worker hashes) is added
    // with the zero id and made findable later by set_id().
    void push(const GitObjectId &id, int depth, bool findable = true);

    // The number of the first findable object with this id, or -1.
    int64_t find(const GitObjectId &id) const;

    // Object n's id (zero while unknown) and depth; n < size().
    const GitObjectId &id(int64_t n) const { return at(n).id; }
    int depth(int64_t n) const { return at(n).depth; }

    // Gives object n its id and makes it findable (an earlier object with
    // the same id stays the one find() gives).
    void set_id(int64_t n, const GitObjectId &id);

    // Bytes held, for the report.
    uint64_t bytes_held() const;

  private:
    struct Record {
        GitObjectId id;
        uint8_t depth = 0;
    };
    static constexpr int kChunkBits = 14;
    static constexpr size_t kChunk = size_t{1} << kChunkBits;

    Record &at(int64_t n) {
        const auto i = static_cast<size_t>(n);
        return chunks_[i >> kChunkBits][i & (kChunk - 1)];
    }
    const Record &at(int64_t n) const {
        const auto i = static_cast<size_t>(n);
        return chunks_[i >> kChunkBits][i & (kChunk - 1)];
    }
    size_t slot_of(const GitObjectId &id) const;
    void insert(const GitObjectId &id, uint32_t number);
    void grow();

    std::vector<std::unique_ptr<Record[]>> chunks_;
    size_t size_ = 0;
    // number + 1 of an object, 0 for an empty slot; a power of two long.
    std::vector<uint32_t> slots_;
    size_t used_ = 0;
};
