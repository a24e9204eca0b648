// The pack writer's object numbers: the first number of an id is found
// through collisions and every growth of the table, ids not yet known stay
// unfound until given, and ids never added are not found.
#include "mw_object_numbers.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An id whose first eight bytes (where the table probes from) are `head`
// and whose last four are `tail`: ids with one head all start at one slot.
GitObjectId make_id(uint64_t head, uint32_t tail) {
    GitObjectId id;
    memcpy(id.bytes, &head, sizeof head);
    memcpy(id.bytes + 16, &tail, sizeof tail);
    return id;
}

TEST(ObjectNumbers, FindsFirstNumbersThroughCollisionsAndGrowth) {
    ObjectNumbers o;
    // Heads of 0 to 3 only: long runs of colliding slots, and enough
    // objects for several growths of the table past its first 1024 slots.
    constexpr uint32_t kCount = 6000;
    for (uint32_t i = 0; i < kCount; i++) {
        o.push(make_id(i % 4, i + 1), static_cast<int>(i % 51));
    }
    // Added again: keep their first numbers.
    for (uint32_t i = 0; i < kCount; i += 7) {
        o.push(make_id(i % 4, i + 1), 3);
    }
    ASSERT_EQ(o.size(), kCount + (kCount + 6) / 7);
    for (uint32_t i = 0; i < kCount; i++) {
        ASSERT_EQ(o.find(make_id(i % 4, i + 1)), i) << i;
        ASSERT_EQ(o.depth(i), static_cast<int>(i % 51));
    }
    EXPECT_EQ(o.id(kCount), make_id(0, 1));
    EXPECT_EQ(o.depth(kCount), 3);
    EXPECT_EQ(o.find(make_id(0, kCount + 1)), -1);
    EXPECT_EQ(o.find(make_id(99, 1)), -1);
}

TEST(ObjectNumbers, IdsGivenLaterAndUnfindableObjects) {
    ObjectNumbers o;
    EXPECT_EQ(o.find(make_id(1, 1)), -1);  // an empty table
    o.push(make_id(1, 1), 0);
    o.push(GitObjectId(), 4);         // a root whose id comes later
    o.push(make_id(2, 2), 1, false);  // known, not findable yet
    o.push(make_id(3, 3), 0);
    EXPECT_EQ(o.find(GitObjectId()), -1);
    EXPECT_EQ(o.find(make_id(2, 2)), -1);
    EXPECT_EQ(o.id(2), make_id(2, 2));

    o.set_id(1, make_id(5, 5));
    EXPECT_EQ(o.find(make_id(5, 5)), 1);
    EXPECT_EQ(o.id(1), make_id(5, 5));
    EXPECT_EQ(o.depth(1), 4);
    // A root that turns out to be an earlier object: that one stays found.
    o.set_id(2, make_id(3, 3));
    EXPECT_EQ(o.find(make_id(3, 3)), 3);
    o.set_id(2, make_id(2, 2));
    o.set_id(2, make_id(2, 2));  // again, as a commit with no change does
    EXPECT_EQ(o.find(make_id(2, 2)), 2);
}

}  // namespace
