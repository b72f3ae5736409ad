#include <kest/error.h>
#include <kest/szlist.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/sz_hash.hpp"

using kest::testing::ApplianceTest;

namespace {

class SzHashTest : public ApplianceTest {
protected:
    void TearDown() override { KLIBSzHashFree(map_); }

    std::string get(const char *key) const {
        const char *value = SzKLIBSzHashGetValue(map_, key);
        return value ? value : "<absent>";
    }

    KLIBSzHash *map_ = PslKLIBSzHashAlloc(0);
};

// Three keys with the same home slot (22 of 31): their last bytes differ by 31.
const char *const kCollidingKeys[] = {"xxx!", "xxx@", "xxx_"};
constexpr int kCollidingHome = 22;

TEST_F(SzHashTest, NewMapLayout) {
    ASSERT_NE(nullptr, map_);
    EXPECT_EQ(512, map_->cbPool) << "a smaller pool is raised to 512";
    EXPECT_EQ(512, map_->cbPoolFree);
    EXPECT_EQ(31, map_->nSlot);
    EXPECT_EQ(0, map_->nEntry);
    EXPECT_EQ(20u + 31 * 8, map_->offPoolNext);
}

TEST_F(SzHashTest, HashSumsBigEndianWordsOfTheKey) {
    struct Case {
        const char *key;
        uint32_t sum;
        int slot;  // home slot among 31
    };
    const Case cases[] = {
        {"", 0, 0},
        {"a", 0x61000000u, 2},
        {"ab", 0x61620000u, 12},
        {"abc", 0x61626300u, 29},
        {"abcd", 0x61626364u, 5},
        {"abcde", 0xC6626364u, 9},
        {"\xc3\xa9", 0xC3A90000u, 17},                         // bytes count unsigned
        {"\xff\xff\xff\xff\xff\xff\xff\xff", 0xFFFFFFFEu, 2},  // the sum wraps at 2^32
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.sum, kest::szhash::key_sum(c.key)) << c.key;
        KLIBSzHash *map = PslKLIBSzHashAlloc(512);
        EXPECT_EQ(c.slot, KLIBSzHashSetValue(&map, c.key, "v")) << "an empty map stores a key at its home slot";
        KLIBSzHashFree(map);
    }
}

TEST_F(SzHashTest, SetGetAndReplace) {
    EXPECT_EQ(2, KLIBSzHashSetValue(&map_, "a", "first"));
    EXPECT_EQ("first", get("a"));
    EXPECT_EQ(1, map_->nEntry);
    EXPECT_EQ(512 - 8, map_->cbPoolFree);

    char *old_value = SzKLIBSzHashGetValue(map_, "a");
    EXPECT_EQ(2, KLIBSzHashSetValue(&map_, "a", "short"));
    EXPECT_EQ(old_value, SzKLIBSzHashGetValue(map_, "a")) << "a value not longer than the old one reuses its bytes";
    EXPECT_EQ(512 - 8, map_->cbPoolFree);

    EXPECT_EQ(2, KLIBSzHashSetValue(&map_, "a", "much longer value"));
    EXPECT_NE(old_value, SzKLIBSzHashGetValue(map_, "a"));
    EXPECT_EQ("much longer value", get("a"));
    EXPECT_EQ(512 - 8 - 18, map_->cbPoolFree) << "a longer value is appended to the pool";
    EXPECT_EQ(1, map_->nEntry);
    EXPECT_EQ("<absent>", get("b"));
}

TEST_F(SzHashTest, TwentyFourKeysKeep31SlotsAndTheNextGrowsTo119) {
    // A pool large enough that only the slot rule can cause growth.
    KLIBSzHashFree(map_);
    map_ = PslKLIBSzHashAlloc(4096);
    for (int i = 0; i < 24; ++i) ASSERT_GE(KLIBSzHashSetValue(&map_, ("key" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_EQ(31, map_->nSlot);
    KLIBSzHash *before = map_;
    ASSERT_GE(KLIBSzHashSetValue(&map_, "key24", "v"), 0);
    EXPECT_EQ(119, map_->nSlot);
    EXPECT_NE(before, map_) << "the caller's reference follows the new block";
    EXPECT_EQ(4096, map_->cbPool);
    for (int i = 25; i < 90; ++i) ASSERT_GE(KLIBSzHashSetValue(&map_, ("key" + std::to_string(i)).c_str(), "v"), 0);
    EXPECT_EQ(119, map_->nSlot);
    ASSERT_GE(KLIBSzHashSetValue(&map_, "key90", "v"), 0);
    EXPECT_EQ(471, map_->nSlot);
    EXPECT_EQ(91, map_->nEntry);
    for (int i = 0; i < 91; ++i) EXPECT_EQ("v", get(("key" + std::to_string(i)).c_str())) << i;
}

TEST_F(SzHashTest, PoolGrowsWhenItsFreeBytesDoNotExceedTheNeed) {
    // Key "k" and a 508-byte value need 511 of 512 bytes: they fit.
    ASSERT_GE(KLIBSzHashSetValue(&map_, "k", std::string(508, 'v').c_str()), 0);
    EXPECT_EQ(512, map_->cbPool);
    KLIBSzHashClear(map_);
    // 512 of 512 would fit exactly, but growth starts at free <= need:
    // empty map, so the average is the need: 512 + 31 * 512 + 512.
    ASSERT_GE(KLIBSzHashSetValue(&map_, "k", std::string(509, 'v').c_str()), 0);
    EXPECT_EQ(512 * 33, map_->cbPool);
    EXPECT_EQ(512 * 33 - 512, map_->cbPoolFree);
    EXPECT_EQ(31, map_->nSlot);

    // With entries, the average entry size scales the free slots.
    KLIBSzHash *map = PslKLIBSzHashAlloc(512);
    ASSERT_EQ(2, KLIBSzHashSetValue(&map, "a", std::string(98, 'x').c_str()));   // 101 bytes
    ASSERT_GE(KLIBSzHashSetValue(&map, "b", std::string(408, 'y').c_str()), 0);  // 411 bytes, 411 free: grows
    EXPECT_EQ(512 + 30 * 512 + 411, map->cbPool);
    EXPECT_EQ(std::string(98, 'x'), SzKLIBSzHashGetValue(map, "a"));
    EXPECT_EQ(map->cbPool - 101 - 411, map->cbPoolFree) << "rebuilding copies only live texts";
    KLIBSzHashFree(map);
}

TEST_F(SzHashTest, RemovedKeysAreAbsentAndKeysPastThemAreFound) {
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(kCollidingHome + i, KLIBSzHashSetValue(&map_, kCollidingKeys[i], kCollidingKeys[i]));
    EXPECT_STREQ("xxx@", KLIBSzHashRemove(map_, "xxx@"));
    EXPECT_EQ(2, map_->nEntry);
    EXPECT_EQ("<absent>", get("xxx@"));
    EXPECT_EQ("xxx_", get("xxx_")) << "the search goes on past a deleted slot";
    EXPECT_EQ(nullptr, KLIBSzHashRemove(map_, "xxx@"));

    // A re-added key takes the first deleted slot after its home slot...
    EXPECT_EQ(kCollidingHome + 1, KLIBSzHashSetValue(&map_, "xxx@", "again"));
    // ...but never a deleted home slot: it then goes to the first free slot
    // after it. Slot order is the order sections are written in.
    ASSERT_NE(nullptr, KLIBSzHashRemove(map_, "xxx!"));
    EXPECT_EQ(kCollidingHome + 3, KLIBSzHashSetValue(&map_, "xxx!", "back"));
    EXPECT_EQ("back", get("xxx!"));
    EXPECT_EQ("again", get("xxx@"));
    EXPECT_EQ(3, map_->nEntry);
}

TEST_F(SzHashTest, ProbingWrapsAroundTheTable) {
    // All three have the last slot, 30, as their home slot.
    EXPECT_EQ(30, KLIBSzHashSetValue(&map_, "www$", "0"));
    EXPECT_EQ(0, KLIBSzHashSetValue(&map_, "wwwC", "1"));
    EXPECT_EQ(1, KLIBSzHashSetValue(&map_, "wwwb", "2"));
    ASSERT_NE(nullptr, KLIBSzHashRemove(map_, "wwwC"));
    EXPECT_EQ("2", get("wwwb"));
}

TEST_F(SzHashTest, KeyListFollowsSlotOrder) {
    // Slots: "a" 2, "ab" 12, colliding keys 22, 23, "abc" 29.
    for (const char *key : {"abc", "xxx_", "ab", "xxx!", "a"}) ASSERT_GE(KLIBSzHashSetValue(&map_, key, "v"), 0);
    KLIBSzList *list = PslKLIBSzListAlloc(512);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(0, KLIBSzListPush(&list, "already there"));
    EXPECT_EQ(5, KLIBSzHashKeyList(map_, &list));
    std::vector<std::string> keys;
    for (int i = 0; i < list->nItem; ++i) keys.emplace_back(KLIBSzListGet(list, i));
    EXPECT_EQ((std::vector<std::string>{"already there", "a", "ab", "xxx_", "xxx!", "abc"}), keys);
    KLIBSzListFree(list);
    EXPECT_EQ(-1, KLIBSzHashKeyList(map_, nullptr));
    EXPECT_EQ(0x0D00, KLIBErrGet());
}

TEST_F(SzHashTest, ClearEmptiesMapAndPool) {
    for (const char *key : kCollidingKeys) ASSERT_GE(KLIBSzHashSetValue(&map_, key, "v"), 0);
    KLIBSzHashClear(map_);
    EXPECT_EQ(0, map_->nEntry);
    EXPECT_EQ(map_->cbPool, map_->cbPoolFree);
    EXPECT_EQ(20u + 31 * 8, map_->offPoolNext);
    for (const char *key : kCollidingKeys) EXPECT_EQ("<absent>", get(key));
    // Cleared slots count as deleted: the home slot is not taken again.
    EXPECT_EQ(kCollidingHome + 1, KLIBSzHashSetValue(&map_, "xxx_", "new"));
    EXPECT_EQ("new", get("xxx_"));
}

TEST_F(SzHashTest, TextsFromTheMapItselfSurviveGrowth) {
    for (int i = 0; i < 24; ++i)
        ASSERT_GE(KLIBSzHashSetValue(&map_, ("key" + std::to_string(i)).c_str(), ("value" + std::to_string(i)).c_str()),
                  0);
    ASSERT_EQ(31, map_->nSlot);
    // The next add rebuilds the map and frees the block these texts live in.
    ASSERT_GE(KLIBSzHashSetValue(&map_, SzKLIBSzHashGetValue(map_, "key3"), SzKLIBSzHashGetValue(map_, "key4")), 0);
    EXPECT_EQ(119, map_->nSlot);
    EXPECT_EQ(25, map_->nEntry);
    EXPECT_EQ("value4", get("value3"));
    // A value taken from the very bytes it replaces.
    ASSERT_GE(KLIBSzHashSetValue(&map_, "key1", SzKLIBSzHashGetValue(map_, "key1") + 2), 0);
    EXPECT_EQ("lue1", get("key1"));
}

TEST_F(SzHashTest, NullArgumentsFailWithoutChangingTheMap) {
    KLIBSzHash *none = nullptr;
    EXPECT_EQ(-1, KLIBSzHashSetValue(nullptr, "k", "v"));
    EXPECT_EQ(-1, KLIBSzHashSetValue(&none, "k", "v"));
    EXPECT_EQ(-1, KLIBSzHashSetValue(&map_, nullptr, "v"));
    EXPECT_EQ(-1, KLIBSzHashSetValue(&map_, "k", nullptr));
    EXPECT_EQ(nullptr, SzKLIBSzHashGetValue(nullptr, "k"));
    EXPECT_EQ(nullptr, SzKLIBSzHashGetValue(map_, nullptr));
    EXPECT_EQ(nullptr, KLIBSzHashRemove(map_, nullptr));
    EXPECT_EQ(0, map_->nEntry);
    KLIBSzHashClear(nullptr);
    KLIBSzHashFree(nullptr);
}

}  // namespace
