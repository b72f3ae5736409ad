/*
 * Tests the share record below the database: KESTShareAlloc placing a KESTSHARE and its strings in
 * one block, KESTShareDBPack and KESTShareDBUnPack converting it to and from a big-endian stored
 * value, the mapping between access types and the guest ok and writeable keys, kinds from share
 * names, and reading and writing smb.conf sections. sample() supplies one share with one null list
 * and one empty list. word() reads a 32-bit big-endian value. read_sections and dumped connect the
 * stream-based reader and writer to strings through fmemopen and open_memstream.
 */
#include <kest/error.h>
#include <kest/share.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/appliance.hpp"
#include "sdk/account/share_access.hpp"
#include "sdk/account/share_record.hpp"
#include "sdk/account/share_section_dump.hpp"
#include "sdk/account/smb_conf_sections.hpp"
#include "sdk/support/raii.hpp"

using kest::UniqueMalloc;

namespace {

// Invalid users is null and the read list is empty, so both ways of giving no list are covered;
// each comes back as "".
KESTSHARE sample() {
    KESTSHARE share{};
    share.szName = const_cast<char *>("Public");
    share.szComment = const_cast<char *>("For all");
    share.szPath = const_cast<char *>("/volume1/public");
    share.szInvalidUsers = nullptr;
    share.szWriteList = const_cast<char *>("alice,@staff");
    share.szReadList = const_cast<char *>("");
    share.fType = KEST_SHARE_READ_WRITE;
    share.browseable = 1;
    share.ftpWriteOnly = 0;
    return share;
}

// Reads the four bytes starting at at, most significant first.
uint32_t word(const unsigned char *packed, size_t at) {
    return uint32_t{packed[at]} << 24 | uint32_t{packed[at + 1]} << 16 | uint32_t{packed[at + 2]} << 8 | packed[at + 3];
}

TEST(ShareRecord, AllocCompactsWithTheNameLast) {
    KESTSHARE source = sample();
    UniqueMalloc<KESTSHARE> share(KESTShareAlloc(&source));
    ASSERT_TRUE(share);
    const char *end = reinterpret_cast<const char *>(share.get()) + share.get()->cbSize;
    // The name is the last string in the block, ending exactly at cbSize, and the comment sits
    // directly before it.
    EXPECT_EQ(end - std::strlen("Public") - 1, share.get()->szName);
    EXPECT_EQ(share.get()->szName - std::strlen("For all") - 1, share.get()->szComment);
    EXPECT_STREQ("/volume1/public", share.get()->szPath);
    EXPECT_STREQ("", share.get()->szInvalidUsers);
    EXPECT_STREQ("", share.get()->szReadList);
    EXPECT_STREQ("alice,@staff", share.get()->szWriteList);
    EXPECT_EQ(share.get()->cbAlloc, share.get()->cbSize);
    // 7, 8, 16 and 13 are "Public", "For all", "/volume1/public" and "alice,@staff", each with its
    // NUL; the two empty lists add no bytes.
    EXPECT_EQ(sizeof(KESTSHARE) + 7 + 8 + 16 + 13, share.get()->cbSize);
}

TEST(ShareRecord, AllocValidates) {
    struct Row {
        const char *what;
        void (*change)(KESTSHARE &);
        int code;
    } rows[] = {
        {"no path", [](KESTSHARE &s) { s.szPath = nullptr; }, ERR_KLIB_BAD_PARAMETER},
        {"no name", [](KESTSHARE &s) { s.szName = nullptr; }, ERR_KLIB_BAD_PARAMETER},
        {"negative type", [](KESTSHARE &s) { s.fType = -1; }, ERR_KLIB_BAD_PARAMETER},
        {"negative flag", [](KESTSHARE &s) { s.ftpWriteOnly = -1; }, ERR_KLIB_BAD_PARAMETER},
        {"relative path", [](KESTSHARE &s) { s.szPath = const_cast<char *>("volume1/x"); }, ERR_KEST_SHARE_RELATIVE_PATH},
        {"bracket in name", [](KESTSHARE &s) { s.szName = const_cast<char *>("a]b"); }, ERR_KEST_SHARE_INVALID_NAME},
        {"33 characters", [](KESTSHARE &s) { s.szName = const_cast<char *>("abcdefghijklmnopqrstuvwxyz0123456"); },
         ERR_KEST_SHARE_INVALID_NAME},
        // A line break would add lines of the caller's choosing to smb.conf.
        {"line in comment", [](KESTSHARE &s) { s.szComment = const_cast<char *>("x\n[evil]\npath=/"); },
         ERR_KLIB_BAD_PARAMETER},
        {"line in a list", [](KESTSHARE &s) { s.szReadList = const_cast<char *>("a\rb"); }, ERR_KLIB_BAD_PARAMETER},
        {"line in path", [](KESTSHARE &s) { s.szPath = const_cast<char *>("/a\nwriteable=yes"); },
         ERR_KLIB_BAD_PARAMETER},
    };
    // Each row changes one field of sample(), and that change alone must make the allocation fail
    // with the row's code.
    for (const Row &row : rows) {
        KESTSHARE source = sample();
        row.change(source);
        EXPECT_EQ(nullptr, KESTShareAlloc(&source)) << row.what;
        EXPECT_EQ(row.code, KLIBErrGet()) << row.what;
    }
    // 32 characters is the longest name accepted, one fewer than the refused row.
    KESTSHARE longest = sample();
    longest.szName = const_cast<char *>("abcdefghijklmnopqrstuvwxyz012345");
    UniqueMalloc<KESTSHARE> share(KESTShareAlloc(&longest));
    EXPECT_TRUE(share);
}

TEST(ShareRecord, PacksBigEndianWithStringsInReverseFieldOrder) {
    KESTSHARE source = sample();
    int size = 0;
    UniqueMalloc<unsigned char> packed(static_cast<unsigned char *>(KESTShareDBPack(&source, &size)));
    ASSERT_TRUE(packed);
    const unsigned char *p = packed.get();
    // Strings: write list, path, comment, name (read list and invalid users are empty).
    std::string strings("alice,@staff\0/volume1/public\0For all\0Public\0", 44);
    // The header is 48 bytes, or twelve words, and the strings take 44, so size is 92.
    ASSERT_EQ(48 + static_cast<int>(strings.size()), size);
    EXPECT_EQ(strings, std::string(reinterpret_cast<const char *>(p) + 48, strings.size()));
    // Offsets count from byte 4: the write list at 44 is byte 48, the first string, and empty
    // lists point at 87, which is byte 91, the NUL that ends "Public".
    const uint32_t empty = static_cast<uint32_t>(size - 1 - 4);
    EXPECT_EQ(0u, word(p, 0));
    EXPECT_EQ(44u + 13 + 16 + 8, word(p, 4));   // name
    EXPECT_EQ(44u + 13 + 16, word(p, 8));       // comment
    EXPECT_EQ(44u + 13, word(p, 12));           // path
    EXPECT_EQ(empty, word(p, 16));              // invalid users
    EXPECT_EQ(44u, word(p, 20));                // write list
    EXPECT_EQ(empty, word(p, 24));              // read list
    // These three words match the fType, browseable and ftpWriteOnly values of sample(): 2, 1 and
    // 0.
    EXPECT_EQ(2u, word(p, 28));
    EXPECT_EQ(1u, word(p, 32));
    EXPECT_EQ(0u, word(p, 36));
    // The total 92, then 88, the size counted from byte 4.
    EXPECT_EQ(static_cast<uint32_t>(size), word(p, 40));
    EXPECT_EQ(static_cast<uint32_t>(size - 4), word(p, 44));

    // Unpacked into a buffer that must grow, then into one large enough.
    UniqueMalloc<KESTSHARE> share(static_cast<KESTSHARE *>(std::calloc(1, sizeof(KESTSHARE))));
    // cbAlloc tells the unpacker how much room the block has; sizeof(KESTSHARE) leaves no room for
    // the strings.
    share.get()->cbAlloc = sizeof(KESTSHARE);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, KESTShareDBUnPack(p, size, &share.ref()));
        EXPECT_STREQ("Public", share.get()->szName);
        EXPECT_STREQ("For all", share.get()->szComment);
        EXPECT_STREQ("/volume1/public", share.get()->szPath);
        EXPECT_STREQ("", share.get()->szInvalidUsers);
        EXPECT_STREQ("alice,@staff", share.get()->szWriteList);
        EXPECT_STREQ("", share.get()->szReadList);
        EXPECT_EQ(KEST_SHARE_READ_WRITE, share.get()->fType);
        EXPECT_EQ(1, share.get()->browseable);
        EXPECT_EQ(0, share.get()->ftpWriteOnly);
        // After each round the block's room covers its used size.
        EXPECT_GE(share.get()->cbAlloc, share.get()->cbSize);
    }
}

TEST(ShareRecord, UnpackRefusesMalformedValues) {
    KESTSHARE source = sample();
    int size = 0;
    UniqueMalloc<unsigned char> packed(static_cast<unsigned char *>(KESTShareDBPack(&source, &size)));
    ASSERT_TRUE(packed);
    std::vector<unsigned char> good(packed.get(), packed.get() + size);
    // Passes only when the call fails with ERR_KLIB_MALFORMED; the vector is taken by value, so
    // each case changes its own copy.
    auto refused = [](std::vector<unsigned char> value) {
        UniqueMalloc<KESTSHARE> share;
        return KESTShareDBUnPack(value.data(), static_cast<int>(value.size()), &share.ref()) == -1 &&
               KLIBErrGet() == ERR_KLIB_MALFORMED;
    };
    // One byte short of the size recorded in the header.
    auto truncated = good;
    truncated.pop_back();
    EXPECT_TRUE(refused(truncated));
    // Built by appending rather than by writing through back(): GCC 12 at -O2
    // cannot see that the copy is not empty and warns (-Warray-bounds).
    std::vector<unsigned char> no_nul(good.begin(), good.end() - 1);
    no_nul.push_back('x');
    EXPECT_TRUE(refused(no_nul));
    auto wild_offset = good;
    // This is the high byte of the name offset, which now lies far past the end of the value.
    wild_offset[4] = 0x7f;
    EXPECT_TRUE(refused(wild_offset));
    auto into_header = good;
    // This is the low byte of the name offset: 81 becomes 8, which points at byte 12, inside the
    // header.
    into_header[7] = 8;
    EXPECT_TRUE(refused(into_header));
    // A bare 48-byte header with no strings.
    EXPECT_TRUE(refused(std::vector<unsigned char>(good.begin(), good.begin() + 48)));
}

TEST(ShareRecord, AccessTypeBothWays) {
    struct {
        const char *guest_ok;
        const char *writeable;
        int type;
        int code;
    } from_conf[] = {
        {"yes", "yes", 2, 0}, {"yes", "no", 1, 0}, {"no", "no", 4, 0},
        {"no", "yes", -1, ERR_KEST_SHARE_ACCESS_CONF}, {"Yes", "yes", -1, ERR_KEST_SHARE_ACCESS_CONF},
        {nullptr, "no", -1, ERR_KLIB_BAD_PARAMETER},
    };
    // yes/yes gives 2, yes/no gives 1 and no/no gives 4; no/yes and a capitalised "Yes" fail with
    // ERR_KEST_SHARE_ACCESS_CONF, and a null value with ERR_KLIB_BAD_PARAMETER.
    for (const auto &row : from_conf) {
        EXPECT_EQ(row.type, kest::share::type_from_conf(row.guest_ok, row.writeable));
        if (row.code) {
            EXPECT_EQ(row.code, KLIBErrGet());
        }
    }
    struct {
        int type;
        const char *guest_ok;
        const char *writeable;
        int code;
    } to_conf[] = {
        {1, "yes", "no", 0}, {2, "yes", "yes", 0}, {3, "yes", "yes", 0}, {4, "no", "no", 0}, {6, "no", "no", 0},
        {0, nullptr, nullptr, ERR_KLIB_BAD_PARAMETER}, {8, nullptr, nullptr, ERR_KEST_SHARE_ACCESS_TYPE},
    };
    // 3 is written like 2 and 6 like 4; 0 fails with ERR_KLIB_BAD_PARAMETER and 8 with
    // ERR_KEST_SHARE_ACCESS_TYPE.
    for (const auto &row : to_conf) {
        const char *guest_ok = nullptr;
        const char *writeable = nullptr;
        int result = kest::share::type_to_conf(row.type, &guest_ok, &writeable);
        if (row.code) {
            EXPECT_EQ(-1, result) << row.type;
            EXPECT_EQ(row.code, KLIBErrGet()) << row.type;
            continue;
        }
        ASSERT_EQ(0, result) << row.type;
        EXPECT_STREQ(row.guest_ok, guest_ok);
        EXPECT_STREQ(row.writeable, writeable);
    }
}

TEST(ShareRecord, KindsByName) {
    struct {
        const char *name;
        int kind;
    } rows[] = {
        {"usbshare1", KEST_SHARE_KIND_USB},   {"USBShare12", KEST_SHARE_KIND_USB},  {"usbshare", KEST_SHARE_KIND_USB},
        {"usbbackup", KEST_SHARE_KIND_USB},   {"usbshareA", KEST_SHARE_KIND_NORMAL}, {"satashare", KEST_SHARE_KIND_SATA},
        {"satabackup", KEST_SHARE_KIND_SATA}, {"SATAshare", KEST_SHARE_KIND_NORMAL}, {"satashare1", KEST_SHARE_KIND_NORMAL},
        {"public", KEST_SHARE_KIND_NORMAL},
    };
    // USB names match regardless of case and may end in digits only, while SATA names must be
    // exactly "satashare" or "satabackup" in lowercase; every other name, usbshareA included, is
    // NORMAL.
    for (const auto &row : rows) EXPECT_EQ(row.kind, kest::share::kind_of(row.name)) << row.name;
}

// A copy of one ConfSection taken inside the callback, with its lines and keys turned into plain
// containers.
struct ReadSection {
    std::string name;
    bool reserved;
    bool dropped;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> keys;
    bool preamble;
    std::vector<std::string> odd_lines;
    std::vector<std::string> raw_lines;
};

// fmemopen reads text.size() bytes from a copy of the text, so the terminating NUL is not read as
// input.
std::vector<ReadSection> read_sections(const std::string &text) {
    std::vector<ReadSection> sections;
    UniqueMalloc<char> copy(strdup(text.c_str()));
    kest::UniqueFile in(fmemopen(copy.get(), text.size(), "r"));
    auto sink = [](kest::share::ConfSection &section, void *context) {
        ReadSection read{section.name, section.reserved, section.dropped, {}, {},
                         section.preamble, section.odd_lines, section.raw_lines};
        if (section.lines) {
            for (int i = 0; i < section.lines.get()->nItem; ++i) read.lines.push_back(KLIBSzListGet(section.lines.get(), i));
        }
        // Only these four keys are copied, in this fixed order, so the expected pairs follow this
        // order whatever order the file uses.
        for (const char *key : {"path", "comment", "guest ok", "writeable"}) {
            if (section.keys && SzKLIBSzHashGetValue(section.keys.get(), key)) {
                read.keys.emplace_back(key, SzKLIBSzHashGetValue(section.keys.get(), key));
            }
        }
        static_cast<std::vector<ReadSection> *>(context)->push_back(read);
    };
    EXPECT_EQ(0, kest::share::read_conf_sections(in.get(), sink, &sections));
    return sections;
}

TEST(ShareRecord, ReadsSectionsOfSmbConf) {
    auto sections = read_sections(
        "ignored=before any header\n"
        "[Global]\n"
        "  workgroup = WORKGROUP  \n"
        "\tsecurity=user\n"
        "[public]  \n"
        "\tpath = /volume1/public\n"
        "\tcomment = \"For all\"\n"
        "# a comment does not end the share\n"
        "\n"
        "\tpath=/volume1/pub\n"
        "[broken]\n"
        "\tpath=/volume1/b\n"
        "\tno equals sign here\n"
        "\tcomment=x\n"
        "[empty]\n"
        "[last]\n"
        "\tguest ok=yes\n");
    // Six sections: the preamble, [Global], [public], [broken], [empty] and [last].
    ASSERT_EQ(6u, sections.size());
    // The lines before the first header come as they are.
    EXPECT_TRUE(sections[0].preamble);
    EXPECT_EQ((std::vector<std::string>{"ignored=before any header"}), sections[0].raw_lines);
    // [Global] counts as reserved despite its capital letter; its lines are the name followed by
    // the trimmed key lines.
    EXPECT_TRUE(sections[1].reserved);
    EXPECT_FALSE(sections[1].preamble);
    EXPECT_EQ((std::vector<std::string>{"Global", "workgroup = WORKGROUP", "security=user"}), sections[1].lines);
    EXPECT_EQ("public", sections[2].name);
    EXPECT_FALSE(sections[2].dropped);
    // The second path wins, and the comment loses its quotes.
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"path", "/volume1/pub"}, {"comment", "For all"}}),
              sections[2].keys);
    // The '#' line is set aside and the blank line is not; raw_lines keep both, untrimmed,
    // together with the header.
    EXPECT_EQ((std::vector<std::string>{"# a comment does not end the share"}), sections[2].odd_lines);
    EXPECT_EQ((std::vector<std::string>{"[public]  ", "\tpath = /volume1/public", "\tcomment = \"For all\"",
                                        "# a comment does not end the share", "", "\tpath=/volume1/pub"}),
              sections[2].raw_lines);
    // A line that is no key is set aside; the section's keys stand.
    EXPECT_FALSE(sections[3].dropped);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"path", "/volume1/b"}, {"comment", "x"}}),
              sections[3].keys);
    EXPECT_EQ((std::vector<std::string>{"\tno equals sign here"}), sections[3].odd_lines);
    // A header followed directly by another header still makes a section, with no keys.
    EXPECT_EQ("empty", sections[4].name);
    EXPECT_TRUE(sections[4].keys.empty());
    EXPECT_EQ("last", sections[5].name);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"guest ok", "yes"}}), sections[5].keys);
}

std::string dumped(const KESTSHARE &source) {
    UniqueMalloc<KESTSHARE> share(KESTShareAlloc(&source));
    EXPECT_TRUE(share);
    char *text = nullptr;
    size_t size = 0;
    // open_memstream collects the output in text; fclose flushes it and sets size before the copy.
    FILE *out = open_memstream(&text, &size);
    EXPECT_EQ(0, kest::share::dump_share_section(out, share.get()));
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

TEST(ShareRecord, DumpsShareSectionInItsFixedLayout) {
    KESTSHARE source = sample();
    source.szReadList = const_cast<char *>("bob,alice");
    source.fType = KEST_SHARE_READ_ONLY;
    std::string text = dumped(source);
    // The valid users hold each reader and writer once.
    std::string valid = text.substr(text.find("\tvalid users=") + 13);
    valid = valid.substr(0, valid.find('\n'));
    std::vector<std::string> names;
    // Splits on commas; substr with npos takes the rest of the text for the last name.
    for (size_t at = 0; at != std::string::npos;) {
        size_t comma = valid.find(',', at);
        names.push_back(valid.substr(at, comma == std::string::npos ? comma : comma - at));
        at = comma == std::string::npos ? comma : comma + 1;
    }
    // Only the middle is sorted: the two "nobody" frames have fixed places, but the readers and
    // writers do not; '@' sorts before letters, so "@staff" comes first.
    std::sort(names.begin() + 1, names.end() - 1);
    EXPECT_EQ((std::vector<std::string>{"nobody", "@staff", "alice", "bob", "nobody"}), names);
    // The keys come in a fixed order, a null list is written as "nobody,nobody", and READ_ONLY
    // gives guest ok=yes with writeable=no.
    EXPECT_EQ("[Public]\n"
              "\tinvalid users=nobody,nobody\n"
              "\tvalid users=" + valid + "\n"
              "\tcomment=\"For all\"\n"
              "\tpath=/volume1/public\n"
              "\tguest ok=yes\n"
              "\tbrowseable=yes\n"
              "\tftp write only=no\n"
              "\tread list=nobody,bob,alice,nobody\n"
              "\twrite list=nobody,alice,@staff,nobody\n"
              "\twriteable=no\n",
              text);

    source = sample();
    source.szWriteList = nullptr;
    source.fType = KEST_SHARE_NO_ACCESS;
    source.browseable = 0;
    source.ftpWriteOnly = 1;
    text = dumped(source);
    // With an empty read list and a null write list, valid users holds only the frame; NO_ACCESS
    // gives guest ok=no, and the two flags are written as no and yes.
    EXPECT_NE(std::string::npos, text.find("\tvalid users=nobody,nobody\n"));
    EXPECT_NE(std::string::npos, text.find("\tguest ok=no\n\tbrowseable=no\n\tftp write only=yes\n"));
    EXPECT_NE(std::string::npos, text.find("\twriteable=no\n"));
}

}  // namespace
