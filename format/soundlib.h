// The sound resource library file, as both programs and the tools read it.
//
// All integers are little-endian; nothing precedes, separates or follows:
//   offset 0              2 bytes   entry count N (signed 16-bit, so at most 32767)
//   offset 2              16 * N    the directory: N entries
//   offset 2 + 16 * N               the data blocks
// An entry: 8 key bytes (NUL-padded; a key of 8 characters has no NUL), the
// 32-bit offset of its first data byte from the start of the file, and the
// 32-bit length of its data.
//
// Freestanding: only <stdint.h>, <stddef.h> and the freestanding headers
// beside it, so that the DOS programs include it as well as the host tools.
#ifndef FORMAT_SOUNDLIB_H
#define FORMAT_SOUNDLIB_H

#include <stddef.h>
#include <stdint.h>

#include "format/le.h"
#include "format/text.h"

constexpr int SOUNDLIB_COUNT_SIZE = 2;
constexpr int SOUNDLIB_ENTRY_SIZE = 16;
constexpr int SOUNDLIB_KEY_SIZE = 8;
constexpr int SOUNDLIB_KEY_AT = 0;  // offsets inside a directory entry
constexpr int SOUNDLIB_START_AT = 8;
constexpr int SOUNDLIB_SIZE_AT = 12;
constexpr int SOUNDLIB_MAX_ENTRIES = 32767;

// One directory entry with its numbers as host values.  The record has the
// entry's size and field offsets, so a directory can be read in one piece and
// decoded in place.
struct lib_dir_entry {
    char key[SOUNDLIB_KEY_SIZE];  // key characters, NUL-padded; no NUL after 8 characters
    uint32_t start;               // absolute file offset of the first data byte
    uint32_t size;                // length of the data in bytes
};
static_assert(sizeof(lib_dir_entry) == SOUNDLIB_ENTRY_SIZE, "a directory entry is 16 bytes");
static_assert(offsetof(lib_dir_entry, key) == SOUNDLIB_KEY_AT, "key at offset 0");
static_assert(offsetof(lib_dir_entry, start) == SOUNDLIB_START_AT, "start at offset 8");
static_assert(offsetof(lib_dir_entry, size) == SOUNDLIB_SIZE_AT, "size at offset 12");

// The 16 bytes of an entry on disk to host values, and back.  bytes and entry
// may be the same memory.
inline void soundlib_entry_decode(const uint8_t* bytes, lib_dir_entry* entry)
{
    uint32_t start = le_get32(bytes + SOUNDLIB_START_AT);
    uint32_t size = le_get32(bytes + SOUNDLIB_SIZE_AT);
    for (int i = 0; i < SOUNDLIB_KEY_SIZE; ++i)
        entry->key[i] = static_cast<char>(bytes[SOUNDLIB_KEY_AT + i]);
    entry->start = start;
    entry->size = size;
}

inline void soundlib_entry_encode(const lib_dir_entry* entry, uint8_t* bytes)
{
    uint32_t start = entry->start;
    uint32_t size = entry->size;
    for (int i = 0; i < SOUNDLIB_KEY_SIZE; ++i)
        bytes[SOUNDLIB_KEY_AT + i] = static_cast<uint8_t>(entry->key[i]);
    le_put32(bytes + SOUNDLIB_START_AT, start);
    le_put32(bytes + SOUNDLIB_SIZE_AT, size);
}

// Whether an entry's data block lies wholly inside a file of file_length
// bytes.  Written so that it cannot overflow in the length's own width: the
// loader passes 32 bits (no 64-bit arithmetic on DOS), the builder 64.
template <typename length_type>
inline bool soundlib_entry_inside(const lib_dir_entry* entry, length_type file_length)
{
    return entry->start <= file_length && entry->size <= file_length - entry->start;
}

// A typed key (NUL-terminated) against an entry's 8-byte key field: equal when
// their significant characters (before the first NUL, at most 8) are the same
// in the same number.  The typed key's end matches only a NUL in the field; a
// field of 8 characters has no NUL, and the rest of a longer typed key does
// not count.  fold_case takes letters a to z as A to Z on both sides (the
// loader); without it the bytes must be equal (the builder upper-cases keys
// before it compares them).
inline bool soundlib_key_match(const char* typed, const char* field, bool fold_case)
{
    for (int i = 0; i < SOUNDLIB_KEY_SIZE; ++i) {
        uint8_t a = static_cast<uint8_t>(typed[i]);
        uint8_t b = static_cast<uint8_t>(field[i]);
        if (fold_case) {
            a = text_upcase(a);
            b = text_upcase(b);
        }
        if (a != b)
            return false;
        if (a == 0)
            return true;  // both end here
    }
    return true;  // eight equal characters
}

#endif
