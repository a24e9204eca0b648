// Object numbers by id, for histories of millions of objects: open
// addressing over the ids' first bytes (SHA-1 output, already uniform), 4
// bytes a slot, while the ids themselves stay in the owner's own list by
// number, which `id_of` reads. A node-based map costs some 70 bytes an
// object; this costs 8 to 16.
//
// The owner keeps id_of(n) unchanged for every number it has added, since
// lookups and growth read it. Numbers go up to 2^32 - 2. Not thread-safe.
#pragma once

#include "mw_object_id.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

template <class IdOf> class IdTable {
  public:
    explicit IdTable(IdOf id_of) : id_of_(id_of) {}

    // The number added with this id, or -1.
    int64_t find(const GitObjectId &id) const {
        if (slots_.empty()) {
            return -1;
        }
        for (size_t i = start(id);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) {
                return -1;
            }
            if (id_of_(slots_[i] - 1) == id) {
                return slots_[i] - 1;
            }
        }
    }

    // The number of the earlier object with this id, or -1 after noting
    // `number` as the first one.
    int64_t find_or_add(const GitObjectId &id, int64_t number) {
        if ((used_ + 1) * 2 > slots_.size()) {
            grow();
        }
        for (size_t i = start(id);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) {
                slots_[i] = static_cast<uint32_t>(number + 1);
                used_++;
                return -1;
            }
            if (id_of_(slots_[i] - 1) == id) {
                return slots_[i] - 1;
            }
        }
    }

  private:
    size_t start(const GitObjectId &id) const {
        uint64_t h;
        memcpy(&h, id.bytes, sizeof h);
        return static_cast<size_t>(h) & (slots_.size() - 1);
    }
    void grow() {
        std::vector<uint32_t> old(std::max<size_t>(1024, slots_.size() * 2), 0);
        old.swap(slots_);
        for (uint32_t v : old) {
            if (v != 0) {
                size_t i = start(id_of_(v - 1));
                while (slots_[i] != 0) {
                    i = (i + 1) & (slots_.size() - 1);
                }
                slots_[i] = v;
            }
        }
    }

    IdOf id_of_;
    std::vector<uint32_t> slots_;
    size_t used_ = 0;
};
