// git's delta format, as a pack stores an OFS_DELTA object's data: the
// base's and the target's sizes as little-endian base-128 numbers, then
// instructions that rebuild the target from the base:
//   copy    1xxxxxxx, then the offset's non-zero bytes (up to 4) and the
//           length's (up to 3) as the low bits name them; a length of
//           0x10000 is written as no length bytes at all;
//   insert  0xxxxxxx with x = 1..127, then that many literal bytes.
// The encoders here never copy more than 0x10000 bytes in one instruction
// (longer copies are split), which is what git's own encoder writes and so
// what every reader of packs has been tested against.
//
// Nothing here allocates beyond the returned strings; all of it is
// thread-safe on distinct objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Builds a delta whose copies and inserts the caller already knows (a tree
// whose one changed entry is known). Adjacent inserts are joined, and a copy
// that continues the previous one is merged into it, so a caller may emit
// instructions in whatever pieces it has.
class DeltaBuilder {
  public:
    // Copies `length` bytes of the base starting at `offset`. The base must
    // be under 4 GiB (copy offsets have 32 bits); finish() fails otherwise.
    void copy(uint64_t offset, uint64_t length);
    // Appends literal bytes of the target.
    void insert(std::string_view bytes);
    // The delta for a base of base_size bytes and a target of target_size.
    // Returns "" (never a valid delta: one holds at least its two sizes) when
    // the instructions do not describe exactly target_size bytes or copy
    // beyond base_size, and for a delta under four bytes (an empty target
    // of a base under 16 KiB), which git refuses to apply. The builder is
    // then empty, ready for another delta.
    std::string finish(uint64_t base_size, uint64_t target_size);

  private:
    void flush_copy();
    void flush_insert();

    std::string ops_;
    std::string literal_;
    uint64_t copy_offset_ = 0;
    uint64_t copy_length_ = 0;
    uint64_t produced_ = 0;
    uint64_t copy_end_ = 0;  // the furthest base byte copied
    bool bad_ = false;
};

// How mw_delta_encode looks for the target's bytes in the base.
enum MwDeltaMatcher : uint8_t {
    // The common prefix and suffix only: one copy, one insert, one copy.
    MW_DELTA_AFFIX = 0,
    // The common prefix and suffix, then a hash-indexed block matcher over
    // the middle, which also finds moved and repeated passages.
    MW_DELTA_BLOCKS = 1,
};

// A delta that rebuilds `target` from `base`, or "" when none of at most
// max_size bytes was found (the caller then stores the target whole). A
// base of 4 GiB or more gives "".
std::string mw_delta_encode(std::string_view base, std::string_view target, uint64_t max_size,
                            MwDeltaMatcher matcher = MW_DELTA_BLOCKS);

// Applies a delta in git's format to `base`. 0 with *out the target, or -1
// when the delta is malformed or does not fit the base.
int mw_delta_apply(std::string_view base, std::string_view delta, std::string *out);
