/*
 * Exercises a string list kept in one contiguous block: a 24-byte header, an array of 4-byte item
 * offsets after it, and NUL-terminated texts packed downward from the block's end, with cbFree
 * counting the gap between the two. The tests drive it through push, insert, set and remove, then
 * check byte accounting, growth by doubling with compaction, ordered modes with binary search,
 * argument checks through the shared error code, and a big-endian pack/unpack round trip.
 */
#include <kest/error.h>
#include <kest/szlist.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/support/sz_list.hpp"

using kest::testing::ApplianceTest;

namespace {

class SzListTest : public ApplianceTest {
protected:
    void TearDown() override { KLIBSzListFree(list_); }

    // Reads every item through KLIBSzListGet rather than the offset array, so fillers show up as
    // empty strings.
    std::vector<std::string> items() const {
        std::vector<std::string> out;
        for (int i = 0; i < list_->nItem; ++i) out.emplace_back(KLIBSzListGet(list_, i));
        return out;
    }

    // Asking for 0 bytes still gives a 512-byte block, as NewListLayout checks; tests that get a
    // new block from Expand or Unpack store it here, because TearDown frees only the block list_
    // points at.
    KLIBSzList *list_ = PslKLIBSzListAlloc(0);
};

// Reads the 4-byte word at index from a packed block, most significant byte first: bytes 00 00 02
// 00 at word 0 give 512.
uint32_t big_endian_word(const void *block, size_t index) {
    const auto *bytes = static_cast<const unsigned char *>(block) + index * 4;
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

TEST_F(SzListTest, NewListLayout) {
    ASSERT_NE(nullptr, list_);
    EXPECT_EQ(512, list_->cbSize) << "a smaller size is raised to 512";
    EXPECT_EQ(0, list_->nItem);
    // The 24 bytes are the header; an empty list has no offsets and no texts, so the rest of the
    // block is free.
    EXPECT_EQ(512 - 24, list_->cbFree);
    EXPECT_EQ(KLIB_SZLIST_SORT_NONE, list_->iSortMode);
    // Texts grow down from offTextTop, which starts at the block's end; offEmpty is the last byte,
    // a NUL shared by every filler item.
    EXPECT_EQ(512u, list_->offTextTop);
    EXPECT_EQ(511u, list_->offEmpty);

    KLIBSzList *large = PslKLIBSzListAlloc(1000);
    ASSERT_NE(nullptr, large);
    EXPECT_EQ(1000, large->cbSize);
    KLIBSzListFree(large);
}

TEST_F(SzListTest, HundredPushesGrowByDoublingAndKeepOrder) {
    std::set<int> sizes;
    std::vector<std::string> pushed;
    // Each text is "item-" plus 15 digits, 20 bytes plus its NUL, so it costs 25 bytes. 512 holds
    // 19 items (488 / 25), 1024 holds 40, 2048 holds 80 and 4096 takes all 100, hence exactly
    // those four sizes.
    for (int i = 0; i < 100; ++i) {
        char text[21];
        std::snprintf(text, sizeof text, "item-%015d", i);
        ASSERT_EQ(i, KLIBSzListPush(&list_, text));
        sizes.insert(list_->cbSize);
        pushed.emplace_back(text);
    }
    EXPECT_EQ((std::set<int>{512, 1024, 2048, 4096}), sizes);
    EXPECT_EQ(pushed, items());
    // Every item costs its text, its NUL and its 4-byte offset, nothing more.
    EXPECT_EQ(4096 - 24 - 100 * 25, list_->cbFree);
    // After each growth the texts are packed below the block's end: 100 × 21 bytes down from 4096
    // leaves offTextTop at 1996.
    EXPECT_EQ(static_cast<uint32_t>(4096 - 100 * 21), list_->offTextTop);
}

TEST_F(SzListTest, InsertBeyondCountAddsFillerItems) {
    // Inserting at 5 into an empty list makes indexes 0 to 4 fillers at 4 bytes each, and "five"
    // costs 5 text bytes plus its offset, so 488 - 9 - 20 = 459 bytes stay free.
    ASSERT_EQ(5, KLIBSzListInsert(&list_, 5, "five"));
    EXPECT_EQ(6, list_->nItem);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ("", KLIBSzListGet(list_, i));
        EXPECT_EQ(list_->offEmpty, list_->rgoffItem[i]) << "filler " << i << " is the shared empty text";
    }
    EXPECT_STREQ("five", KLIBSzListGet(list_, 5));
    EXPECT_EQ(512 - 24 - (5 + 4) - 5 * 4, list_->cbFree);
    EXPECT_EQ(-1, KLIBSzListFind(list_, "")) << "filler items are never found";

    // Growth keeps them fillers, costing only their offsets.
    list_ = KLIBSzListExpand(list_);
    ASSERT_NE(nullptr, list_);
    // Doubling to 1024 raises cbFree by exactly 512, which shows the fillers were not given text
    // bytes when copied.
    EXPECT_EQ(1024, list_->cbSize);
    EXPECT_EQ(1024 - 24 - (5 + 4) - 5 * 4, list_->cbFree);
    EXPECT_EQ(list_->offEmpty, list_->rgoffItem[0]);
    EXPECT_STREQ("five", KLIBSzListGet(list_, 5));
    EXPECT_EQ(-1, KLIBSzListFind(list_, ""));

    // A stored empty text is an item like any other.
    ASSERT_EQ(6, KLIBSzListPush(&list_, ""));
    // Index 6 is found while 0 to 5 are skipped, so Find tells a stored empty text apart from a
    // filler even though both read as "".
    EXPECT_EQ(6, KLIBSzListFind(list_, ""));
}

TEST_F(SzListTest, InsertShiftsLaterItems) {
    for (const char *text : {"a", "c"}) ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    // Insert at 1 moves "c" to index 2; Unshift then inserts at 0 and moves all three down by one.
    EXPECT_EQ(1, KLIBSzListInsert(&list_, 1, "b"));
    EXPECT_EQ(0, KLIBSzListUnshift(&list_, "first"));
    EXPECT_EQ((std::vector<std::string>{"first", "a", "b", "c"}), items());
}

TEST_F(SzListTest, RemoveReturnsTextAndKeepsOthersInOrder) {
    for (const char *text : {"one", "two", "three"}) ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    int free_before = list_->cbFree;
    // The text bytes are not reclaimed by a remove, so the returned pointer still reads "one";
    // they stay dead until Expand compacts the block.
    EXPECT_STREQ("one", SzKLIBSzListRemove(list_, 0));
    EXPECT_EQ((std::vector<std::string>{"two", "three"}), items());
    EXPECT_EQ(free_before + 4, list_->cbFree) << "only the offset comes back";

    // Pop takes the last item and Shift the first, and each returns its text the way Remove does.
    EXPECT_STREQ("three", KLIBSzListPop(list_));
    EXPECT_STREQ("two", KLIBSzListShift(list_));
    EXPECT_EQ(0, list_->nItem);
}

TEST_F(SzListTest, BadIndexesAndArguments) {
    ASSERT_GE(KLIBSzListPush(&list_, "x"), 0);
    // A second, empty list for the pop and shift cases, because list_ holds one item.
    KLIBSzList *empty = PslKLIBSzListAlloc(512);
    struct Case {
        const char *what;
        std::function<bool()> fails;
    };
    // Each case resets the error code, must fail with its sentinel (null or -1) and must leave
    // 0x0D00; the closures capture list_ by reference, so each sees the current pointer.
    const Case cases[] = {
        {"get -1", [&] { return KLIBSzListGet(list_, -1) == nullptr; }},
        {"get count", [&] { return KLIBSzListGet(list_, 1) == nullptr; }},
        {"get null list", [&] { return KLIBSzListGet(nullptr, 0) == nullptr; }},
        {"remove count", [&] { return SzKLIBSzListRemove(list_, 1) == nullptr; }},
        {"pop empty", [&] { return KLIBSzListPop(empty) == nullptr; }},
        {"shift empty", [&] { return KLIBSzListShift(empty) == nullptr; }},
        {"insert negative", [&] { return KLIBSzListInsert(&list_, -1, "y") == -1; }},
        {"insert null text", [&] { return KLIBSzListInsert(&list_, 0, nullptr) == -1; }},
        {"insert null reference", [&] { return KLIBSzListInsert(nullptr, 0, "y") == -1; }},
        {"push null list",
         [&] {
             // Push takes the list by address, so a null list needs a real pointer variable
             // holding null; passing nullptr itself is the separate null-reference case for
             // Insert.
             KLIBSzList *none = nullptr;
             return KLIBSzListPush(&none, "y") == -1;
         }},
        {"set count", [&] { return KLIBSzListSet(&list_, 1, "y") == -1; }},
        {"set null text", [&] { return KLIBSzListSet(&list_, 0, nullptr) == -1; }},
        {"find null", [&] { return KLIBSzListFind(list_, nullptr) == -1; }},
        {"case find null list", [&] { return KLIBSzListCaseFind(nullptr, "x") == -1; }},
        {"expand null", [&] { return KLIBSzListExpand(nullptr) == nullptr; }},
    };
    for (const Case &c : cases) {
        KLIBErrSet(0);
        EXPECT_TRUE(c.fails()) << c.what;
        EXPECT_EQ(0x0D00, KLIBErrGet()) << c.what;
    }
    KLIBSzListFree(empty);
    // None of the failed calls may change the list: "x" is still its only item.
    EXPECT_EQ((std::vector<std::string>{"x"}), items());
    KLIBErrSet(0);
    EXPECT_EQ(-1, KLIBSzListFind(list_, "absent"));
    EXPECT_EQ(0, KLIBErrGet()) << "not found is not an error";
}

TEST_F(SzListTest, SetReusesBytesOrTakesNewOnes) {
    for (const char *text : {"alpha", "beta"}) ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    char *before = KLIBSzListGet(list_, 0);
    int free_before = list_->cbFree;
    EXPECT_EQ(0, KLIBSzListSet(&list_, 0, "ALP"));
    EXPECT_EQ(before, KLIBSzListGet(list_, 0)) << "a text that fits is written over the old one";
    EXPECT_EQ(free_before, list_->cbFree);

    // "much longer" needs 11 bytes plus its NUL, more than "beta" holds, so it takes new bytes
    // below offTextTop; its offset slot is reused, so cbFree drops by exactly 12.
    EXPECT_EQ(1, KLIBSzListSet(&list_, 1, "much longer"));
    EXPECT_STREQ("much longer", KLIBSzListGet(list_, 1));
    EXPECT_EQ(free_before - 12, list_->cbFree);
    EXPECT_EQ((std::vector<std::string>{"ALP", "much longer"}), items());
}

TEST_F(SzListTest, PushWithTextFromTheListItselfSurvivesGrowth) {
    std::string long_text(200, 'q');
    // Each 200-byte text costs 205 bytes, so two leave 488 - 410 = 78 free, and the third push
    // must grow the block while its argument points into the block being replaced.
    ASSERT_EQ(0, KLIBSzListPush(&list_, long_text.c_str()));
    ASSERT_EQ(1, KLIBSzListPush(&list_, long_text.c_str()));
    ASSERT_EQ(512, list_->cbSize);
    // The old block is freed during these calls; the text must be read first.
    ASSERT_EQ(2, KLIBSzListPush(&list_, KLIBSzListGet(list_, 0)));
    EXPECT_EQ(1024, list_->cbSize);
    EXPECT_EQ(long_text, KLIBSzListGet(list_, 2));
}

TEST_F(SzListTest, SetWithTextFromTheListItselfSurvivesGrowth) {
    ASSERT_EQ(0, KLIBSzListPush(&list_, "s"));
    std::string long_text(200, 'q');
    ASSERT_EQ(1, KLIBSzListPush(&list_, long_text.c_str()));
    // Item 0 costs 6 bytes and item 1 costs 205, leaving 277; a text of 277 - 15 = 262 bytes costs
    // 267 and leaves exactly 10, too few for the 201 bytes of item 1's text.
    ASSERT_EQ(2, KLIBSzListPush(&list_, std::string(list_->cbFree - 5 - 10, 'f').c_str()));
    ASSERT_EQ(10, list_->cbFree);
    // Set must copy its source text before growth frees the block that text lives in; index 1 must
    // also keep its text.
    EXPECT_EQ(0, KLIBSzListSet(&list_, 0, KLIBSzListGet(list_, 1)));
    EXPECT_EQ(1024, list_->cbSize);
    EXPECT_EQ(long_text, KLIBSzListGet(list_, 0));
    EXPECT_EQ(long_text, KLIBSzListGet(list_, 1));
}

TEST_F(SzListTest, FailedGrowthLeavesListAsItWas) {
    ASSERT_EQ(0, KLIBSzListPush(&list_, "kept"));
    KLIBSzList *before = list_;
    int free_before = list_->cbFree;
    // Fillers up to this index would need a block beyond 2 GiB.
    EXPECT_EQ(-1, KLIBSzListInsert(&list_, 600'000'000, "far"));
    // The offsets alone for 600,000,000 items take 2.4 billion bytes, more than 2,147,483,648. The
    // call must leave 0x0200, and list_ must keep its address, count, free bytes and text.
    EXPECT_EQ(0x0200, KLIBErrGet());
    EXPECT_EQ(before, list_);
    EXPECT_EQ(1, list_->nItem);
    EXPECT_EQ(free_before, list_->cbFree);
    EXPECT_STREQ("kept", KLIBSzListGet(list_, 0));
}

TEST_F(SzListTest, ResetEmptiesAndKeepsSortMode) {
    list_->iSortMode = KLIB_SZLIST_SORT_BYTE;
    for (const char *text : {"b", "a"}) ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    // Reset restores the new-list layout in place but keeps the sort mode that was set before it.
    KLIBSzListReset(list_);
    EXPECT_EQ(0, list_->nItem);
    EXPECT_EQ(512 - 24, list_->cbFree);
    EXPECT_EQ(512u, list_->offTextTop);
    EXPECT_EQ(KLIB_SZLIST_SORT_BYTE, list_->iSortMode);
}

TEST_F(SzListTest, PackAndUnpackGiveAnEqualListAtANewAddress) {
    // Items 0 to 3 include a stored empty text at 2; inserting at 6 adds fillers at 4 and 5, which
    // gives 7 items.
    for (const char *text : {"global", "path = /volume1", "", "comment = x"})
        ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    ASSERT_EQ(6, KLIBSzListInsert(&list_, 6, "after a filler"));

    // The packed copy is as large as the block: six header words, then one big-endian offset per
    // item from word 6, with the text bytes at the same offsets as in the list.
    void *packed = KESTListDBPack(list_, list_->cbSize);
    ASSERT_NE(nullptr, packed);
    EXPECT_EQ(512u, big_endian_word(packed, 0));
    EXPECT_EQ(7u, big_endian_word(packed, 1));
    EXPECT_EQ(static_cast<uint32_t>(list_->cbFree), big_endian_word(packed, 2));
    EXPECT_EQ(0u, big_endian_word(packed, 3));
    EXPECT_EQ(list_->offTextTop, big_endian_word(packed, 4));
    EXPECT_EQ(511u, big_endian_word(packed, 5));
    EXPECT_EQ(511u, big_endian_word(packed, 6 + 5)) << "the filler points at the empty text";
    uint32_t first = big_endian_word(packed, 6);
    EXPECT_STREQ("global", static_cast<char *>(packed) + first);
    EXPECT_EQ(0, std::memcmp(static_cast<char *>(packed) + list_->offTextTop,
                             reinterpret_cast<char *>(list_) + list_->offTextTop, 512 - list_->offTextTop))
        << "texts are copied byte for byte";

    // Unpack builds a new block, so the packed buffer can go to std::free at once. The result
    // matches the original byte for byte, which means every word is turned back to host order.
    KLIBSzList *unpacked = KESTListDBUnpack(packed, 512);
    std::free(packed);
    ASSERT_NE(nullptr, unpacked);
    EXPECT_NE(list_, unpacked);
    EXPECT_EQ(0, std::memcmp(list_, unpacked, 512));
    std::vector<std::string> expected = items();
    KLIBSzListFree(list_);
    list_ = unpacked;
    EXPECT_EQ(expected, items());
    // The unpacked list works like the original: Find still tells the stored empty text at 2 from
    // the fillers, and a push appends at 7.
    EXPECT_EQ(-1, KLIBSzListFind(list_, "x"));
    EXPECT_EQ(2, KLIBSzListFind(list_, ""));
    ASSERT_EQ(7, KLIBSzListPush(&list_, "more"));
    EXPECT_STREQ("more", KLIBSzListGet(list_, 7));
}

TEST_F(SzListTest, UnpackRefusesBlocksThatDoNotDescribeAList) {
    for (const char *text : {"a", "bb"}) ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    void *good = KESTListDBPack(list_, 512);
    ASSERT_NE(nullptr, good);
    // Writes value into word index, most significant byte first, the inverse of big_endian_word.
    auto set_word = [](std::vector<unsigned char> &block, size_t index, uint32_t value) {
        for (int i = 0; i < 4; ++i) block[index * 4 + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    };
    struct Case {
        const char *what;
        size_t word;
        uint32_t value;
    };
    // Each case corrupts one word of a fresh copy of a valid pack. Words 0, 1, 2, 4 and 5 hold
    // size, count, free bytes, text top and empty-text offset, and 6 and 7 hold the two item
    // offsets. A count of 200 needs 800 offset bytes in a 512-byte block, and 0xFFFFFFFF is
    // negative as a count.
    const Case cases[] = {
        {"size differs", 0, 1024},        {"count beyond the block", 1, 200},   {"negative count", 1, 0xFFFFFFFFu},
        {"text top outside", 4, 600},     {"empty text moved", 5, 100},         {"item outside the block", 6, 512},
        {"item inside the header", 7, 3}, {"free larger than the gap", 2, 500},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> block(static_cast<unsigned char *>(good), static_cast<unsigned char *>(good) + 512);
        set_word(block, c.word, c.value);
        KLIBErrSet(0);
        EXPECT_EQ(nullptr, KESTListDBUnpack(block.data(), 512)) << c.what;
        EXPECT_EQ(0x0D00, KLIBErrGet()) << c.what;
    }
    std::vector<unsigned char> block(static_cast<unsigned char *>(good), static_cast<unsigned char *>(good) + 512);
    block[511] = 'x';
    EXPECT_EQ(nullptr, KESTListDBUnpack(block.data(), 512)) << "the last byte must end every text";
    // A size that disagrees with the stored 512 is refused both when unpacking and when packing.
    EXPECT_EQ(nullptr, KESTListDBUnpack(good, 256));
    EXPECT_EQ(nullptr, KESTListDBPack(list_, 256));
    EXPECT_EQ(0x0D00, KLIBErrGet());
    std::free(good);
}

TEST_F(SzListTest, SortedInsertAndBinarySearch) {
    // Under byte order every insertion lands where its text sorts and the index is ignored. m goes
    // first, c before it, x after both, d at 1, a second c at 0, and B at 0 because 0x42 is below
    // 0x63.
    list_->iSortMode = KLIB_SZLIST_SORT_BYTE;
    EXPECT_EQ(0, KLIBSzListInsert(&list_, 7, "m")) << "the index is ignored in a sorted list";
    EXPECT_EQ(0, KLIBSzListPush(&list_, "c"));
    EXPECT_EQ(2, KLIBSzListUnshift(&list_, "x"));
    EXPECT_EQ(1, KLIBSzListPush(&list_, "d"));
    EXPECT_EQ(0, KLIBSzListPush(&list_, "c")) << "an equal text goes before its twin";
    EXPECT_EQ(0, KLIBSzListPush(&list_, "B")) << "byte order: upper case first";
    EXPECT_EQ((std::vector<std::string>{"B", "c", "c", "d", "m", "x"}), items());

    struct Case {
        const char *text;
        int result;
    };
    // A hit returns the index; a miss returns minus one minus the insertion point. In B c c d m x,
    // "e" would go at 4, giving -5, and "cc" after both c at 3, giving -4. The range is inclusive,
    // so 0 to -1 is empty and gives -1.
    const Case cases[] = {{"B", 0}, {"d", 3}, {"x", 5}, {"A", -1}, {"e", -5}, {"z", -7}, {"cc", -4}};
    for (const Case &c : cases)
        EXPECT_EQ(c.result, kest::szlist::binary_search(list_, 0, list_->nItem - 1, c.text, false)) << c.text;
    EXPECT_EQ(-1, kest::szlist::binary_search(list_, 0, -1, "c", false)) << "empty range";

    EXPECT_EQ(4, KLIBSzListFind(list_, "m"));
    EXPECT_EQ(-1, KLIBSzListFind(list_, "e"));
    KLIBErrSet(0);
    EXPECT_EQ(-1, KLIBSzListCaseFind(list_, "m"));
    EXPECT_EQ(0x0D00, KLIBErrGet()) << "a byte-ordered list is not searched ignoring case";

    // Setting re-sorts and reports where the text went.
    EXPECT_EQ(5, KLIBSzListSet(&list_, 0, "y"));
    EXPECT_EQ((std::vector<std::string>{"c", "c", "d", "m", "x", "y"}), items());
}

TEST_F(SzListTest, CaseInsensitiveOrder) {
    list_->iSortMode = KLIB_SZLIST_SORT_CASE;
    for (const char *text : {"delta", "Bravo", "alpha", "Charlie", "ÉCLAIR", "echo"})
        ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    // Collation order: accented E sorts with E, not after every ASCII byte.
    EXPECT_EQ((std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta", "echo", "ÉCLAIR"}), items());
    // CaseFind matches "BRAVO" and "éclair" against stored texts that differ in case, including
    // the two-byte É.
    EXPECT_EQ(1, KLIBSzListCaseFind(list_, "BRAVO"));
    EXPECT_EQ(5, KLIBSzListCaseFind(list_, "éclair"));
    EXPECT_EQ(-1, KLIBSzListCaseFind(list_, "foxtrot"));
    KLIBErrSet(0);
    EXPECT_EQ(-1, KLIBSzListFind(list_, "alpha"));
    EXPECT_EQ(0x0D00, KLIBErrGet()) << "a case-ordered list is not searched byte for byte";
    // Replacing "delta" at 3 with "AAA" moves the text to 0: it sorts before "alpha" because its
    // second letter, A, precedes L.
    EXPECT_EQ(0, KLIBSzListSet(&list_, 3, "AAA"));
    EXPECT_EQ((std::vector<std::string>{"AAA", "alpha", "Bravo", "Charlie", "echo", "ÉCLAIR"}), items());
}

TEST_F(SzListTest, UnorderedFindScansFromTheStart) {
    // With no sort mode, Find scans from index 0 and returns the first exact match, so the later
    // "bob" at 3 is never reported. CaseFind does the same while ignoring case, and "STRASSE"
    // matches "Straße" although their byte lengths differ.
    for (const char *text : {"Straße", "bob", "BOB", "bob"}) ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    EXPECT_EQ(1, KLIBSzListFind(list_, "bob"));
    EXPECT_EQ(2, KLIBSzListFind(list_, "BOB"));
    EXPECT_EQ(-1, KLIBSzListFind(list_, "Bob"));
    EXPECT_EQ(1, KLIBSzListCaseFind(list_, "Bob"));
    EXPECT_EQ(0, KLIBSzListCaseFind(list_, "STRASSE"));
}

TEST_F(SzListTest, ExpandDoublesAndCompactsTexts) {
    // Removing "two" leaves its text dead, and "a longer first" (15 bytes with its NUL) does not
    // fit in "one", so "one" dies too. Expand copies only the live texts: 1024 - 24 - 19 - 10 =
    // 971 free.
    for (const char *text : {"one", "two", "three"}) ASSERT_GE(KLIBSzListPush(&list_, text), 0);
    ASSERT_NE(nullptr, SzKLIBSzListRemove(list_, 1));
    ASSERT_EQ(0, KLIBSzListSet(&list_, 0, "a longer first"));
    list_ = KLIBSzListExpand(list_);
    ASSERT_NE(nullptr, list_);
    EXPECT_EQ(1024, list_->cbSize);
    EXPECT_EQ((std::vector<std::string>{"a longer first", "three"}), items());
    EXPECT_EQ(1024 - 24 - (15 + 4) - (6 + 4), list_->cbFree) << "dead texts are not copied";
}

}  // namespace
