// The pack writer's objects by number and by id, in compact storage.
#include "mw_object_numbers.h"

#include <algorithm>
#include <cstring>

namespace {

// The table grows past this load: at most 3 of 4 slots used, so that a
// miss (every new object is one) probes a few slots, and a doubling leaves
// it 3/8 full.
constexpr size_t kLoadNum = 3, kLoadDen = 4;
constexpr size_t kFirstSlots = 1024;

}  // namespace

void ObjectNumbers::push(const GitObjectId &id, int depth, bool findable) {
    if ((size_ & (kChunk - 1)) == 0 && (size_ >> kChunkBits) == chunks_.size()) {
        chunks_.push_back(std::make_unique<Record[]>(kChunk));
    }
    Record &r = at(static_cast<int64_t>(size_));
    r.id = id;
    r.depth = static_cast<uint8_t>(depth);
    size_++;
    if (findable && id != GitObjectId()) {
        insert(id, static_cast<uint32_t>(size_ - 1));
    }
}

size_t ObjectNumbers::slot_of(const GitObjectId &id) const {
    uint64_t h;
    memcpy(&h, id.bytes, sizeof h);
    return static_cast<size_t>(h) & (slots_.size() - 1);
}

int64_t ObjectNumbers::find(const GitObjectId &id) const {
    if (slots_.empty()) {
        return -1;
    }
    for (size_t i = slot_of(id);; i = (i + 1) & (slots_.size() - 1)) {
        const uint32_t v = slots_[i];
        if (v == 0) {
            return -1;
        }
        if (at(v - 1).id == id) {
            return v - 1;
        }
    }
}

void ObjectNumbers::set_id(int64_t n, const GitObjectId &id) {
    at(n).id = id;
    insert(id, static_cast<uint32_t>(n));
}

// Notes `number` under `id` unless an object with that id is there.
void ObjectNumbers::insert(const GitObjectId &id, uint32_t number) {
    if ((used_ + 1) * kLoadDen > slots_.size() * kLoadNum) {
        grow();
    }
    for (size_t i = slot_of(id);; i = (i + 1) & (slots_.size() - 1)) {
        const uint32_t v = slots_[i];
        if (v == 0) {
            slots_[i] = number + 1;
            used_++;
            return;
        }
        if (at(v - 1).id == id) {
            return;
        }
    }
}

void ObjectNumbers::grow() {
    std::vector<uint32_t> old(std::max(kFirstSlots, slots_.size() * 2), 0);
    old.swap(slots_);
    for (const uint32_t v : old) {
        if (v != 0) {
            size_t i = slot_of(at(v - 1).id);
            while (slots_[i] != 0) {
                i = (i + 1) & (slots_.size() - 1);
            }
            slots_[i] = v;
        }
    }
}

uint64_t ObjectNumbers::bytes_held() const {
    return chunks_.size() * kChunk * sizeof(Record) + slots_.capacity() * sizeof(uint32_t);
}
