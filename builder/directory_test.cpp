// The file procedures of veldar, in process.
#include "builder/directory.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Builds an entry from a raw key field. memcpy takes all 8 bytes, including NULs in the middle, so
// bytes8 must have at least 8; start and size stay zero.
lib_dir_entry stored(const char* bytes8)
{
    lib_dir_entry e{};
    memcpy(e.key, bytes8, 8);
    return e;
}

TEST(Keys, MatchComparesSignificantCharactersExactly)
{
    struct Case {
        const char* typed;
        const char* field;  // exactly 8 bytes
        bool match;
    } cases[] = {
        {"AB", "AB\0\0\0\0\0\0", true},
        {"AB", "ABC\0\0\0\0\0", false},
        {"ABC", "AB\0\0\0\0\0\0", false},
        {"A", "AB\0\0\0\0\0\0", false},
        {"ABCDEFGH", "ABCDEFGH", true},
        {"ABCDEFGHIJ", "ABCDEFGH", true},
        {"ABCDEFG", "ABCDEFGH", false},
        {"", "\0\0\0\0\0\0\0\0", true},
        {"", "AB\0\0\0\0\0\0", false},
        {"ab", "AB\0\0\0\0\0\0", false},  // exact bytes: callers upper-case first
        {"\xE9T", "\xE9T\0\0\0\0\0\0", true},
    };
    for (const Case& c : cases) {
        lib_dir_entry e = stored(c.field);
        EXPECT_EQ(keys_match(c.typed, &e), c.match) << "typed \"" << c.typed << "\"";
    }
}

TEST(Keys, UpcaseAndStore)
{
    // The characters `, {, @ and [ are the ASCII neighbours of a, z, A and Z, so a range check
    // that is off by one would change one of them.
    char key[] = "boom\xE9z{`@[";
    key_upcase(key);
    EXPECT_STREQ(key, "BOOM\xE9Z{`@[");  // only a to z change

    struct Case {
        const char* key;
        const char* field;
    } cases[] = {
        {"BOOM", "BOOM\0\0\0\0"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"ABCDEFGHIJ", "ABCDEFGH"},
        {"", "\0\0\0\0\0\0\0\0"},
    };
    for (const Case& c : cases) {
        lib_dir_entry e;
        // Filled with x first, so that any padding byte store_key fails to clear shows up in the
        // comparison.
        memset(&e, 'x', sizeof e);
        store_key(c.key, &e);
        EXPECT_EQ(memcmp(e.key, c.field, 8), 0) << c.key;
        char text[9];
        key_text(&e, text);
        // Comparing at most 8 characters lets the ten-character key equal its shortened text.
        EXPECT_EQ(strncmp(text, c.key, 8), 0) << c.key;
    }
}

TEST(Directory, DiskFormIsLittleEndianAndRoundTrips)
{
    lib_dir_entry e = stored("CRASH\0\0\0");
    // The eight bytes of start and size all differ, so any swap of bytes or fields is caught.
    e.start = 0x12345678;
    e.size = 0x9ABCDEF0;
    entries_to_disk(&e, 1);
    const unsigned char expect[16] = {'C',  'R',  'A',  'S',  'H',  0,    0,    0,
                                      0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
    EXPECT_EQ(memcmp(&e, expect, 16), 0);
    entries_from_disk(&e, 1);
    EXPECT_EQ(e.start, 0x12345678u);
    EXPECT_EQ(e.size, 0x9ABCDEF0u);
}

TEST(Files, CopyBlockCopiesAnyLengthFromAnOffset)
{
    std::vector<unsigned char> source(7000);
    // Adding i / 256 keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256 is
    // 1. Data copied from a wrong buffer-sized step would otherwise look right.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i * 7 + i / 256);
    FILE* src = tmpfile();
    ASSERT_NE(src, nullptr);
    ASSERT_EQ(fwrite(source.data(), 1, source.size(), src), source.size());

    // The lengths cover nothing, one byte, both sides of the 2048-byte buffer and several rounds.
    // The longest ends at 1000 + 5000 = 6000, still inside the 7000 bytes.
    for (uint32_t length : {0u, 1u, 2047u, 2048u, 2049u, 5000u}) {
        FILE* dst = tmpfile();
        ASSERT_NE(dst, nullptr);
        fputs("head", dst);  // copies go to the current position
        ASSERT_EQ(copy_block(src, 1000, length, dst), 1) << length;
        uint64_t got = 0;
        // Measured before ftell is checked, so the next lines also prove that file_length restores
        // the position.
        ASSERT_EQ(file_length(dst, &got), 1);
        EXPECT_EQ(got, 4u + length);
        EXPECT_EQ(ftell(dst), static_cast<long>(4 + length));  // position kept
        std::vector<unsigned char> back(length + 4);
        rewind(dst);
        ASSERT_EQ(fread(back.data(), 1, back.size(), dst), back.size());
        EXPECT_EQ(memcmp(back.data() + 4, source.data() + 1000, length), 0) << length;
        fclose(dst);
    }

    // Reading past the end is reported as a short read, not silently padded.
    FILE* dst = tmpfile();
    // The range would end at 8000, 1000 bytes past the end of the source.
    EXPECT_EQ(copy_block(src, 6000, 2000, dst), 0);
    EXPECT_EQ(copy_fault, COPY_FAULT_SHORT);
    fclose(dst);
    fclose(src);
}

}  // namespace
