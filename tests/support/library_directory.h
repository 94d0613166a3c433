// Test-side writer of a sound library's head, as veldar lays a library out:
// the 16-bit entry count, then one 16-byte entry per sound (8 key bytes,
// start, size), then the data blocks back to back in directory order.
//
// Written byte by byte, without the format header's encoder, so that the
// readers under test are checked against an independent account of the
// layout.  Host only.
#ifndef TESTS_SUPPORT_LIBRARY_DIRECTORY_H
#define TESTS_SUPPORT_LIBRARY_DIRECTORY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct test_library_entry {
    std::string key;  // the raw key field: a shorter key is NUL-padded, 8 bytes are kept
    uint32_t size;    // bytes of its block
};

// The count and the directory, with each block's start where it follows the
// directory and the blocks before it.
inline std::vector<uint8_t> test_library_head(const std::vector<test_library_entry>& entries)
{
    std::vector<uint8_t> out;
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    put(static_cast<uint32_t>(entries.size()), 2);
    uint32_t start = 2 + 16 * static_cast<uint32_t>(entries.size());
    for (const test_library_entry& e : entries) {
        for (size_t i = 0; i < 8; ++i)
            out.push_back(i < e.key.size() ? static_cast<uint8_t>(e.key[i]) : 0);
        put(start, 4);
        put(e.size, 4);
        start += e.size;
    }
    return out;
}

#endif
