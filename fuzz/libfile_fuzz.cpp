// Fuzz target: veldar's library reader as listing ("=") and extraction ("*")
// use it. The input is the whole library file.
//
// What must hold for any input:
// - directory_read reads exactly the entry count and the directory the input
//   holds (a negative count or a short directory is "damaged", never more
//   entries than whole records in the input), and reports success only when
//   every block lies inside the input;
// - the spare entry asked for is there to be written;
// - every entry's key finds an entry with the same key, never a later one,
//   and a key one character shorter or longer finds the first entry whose
//   key is that (up to 8 characters), or none;
// - the extraction copy of an entry inside the input gives exactly the bytes
//   of its block, and no read ever starts past the end of the input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

#include <string>

#include "format/soundlib.h"
#include "builder/directory.h"
#include "fuzz/fuzz_check.h"

const char* const FUZZ_TARGET = "libfile_fuzz";

namespace {

// The input as a read-only stream whose every read is watched.
struct input_stream {
    const uint8_t* data;
    size_t size;
    off64_t position;
    bool read_past_end;  // a read started beyond the last byte + 1
};

ssize_t input_read(void* cookie, char* buffer, size_t size)
{
    input_stream* in = static_cast<input_stream*>(cookie);
    if (in->position > static_cast<off64_t>(in->size)) {
        in->read_past_end = true;
        return 0;
    }
    size_t left = in->size - static_cast<size_t>(in->position);
    size_t n = size < left ? size : left;
    if (n > 0)
        memcpy(buffer, in->data + in->position, n);
    in->position += static_cast<off64_t>(n);
    return static_cast<ssize_t>(n);
}

int input_seek(void* cookie, off64_t* offset, int whence)
{
    input_stream* in = static_cast<input_stream*>(cookie);
    off64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? in->position
                                        : static_cast<off64_t>(in->size);
    off64_t target = base + *offset;
    if (target < 0)
        return -1;
    in->position = target;
    *offset = target;
    return 0;
}

FILE* input_open(input_stream* in)
{
    cookie_io_functions_t io = {input_read, nullptr, input_seek, nullptr};
    return fopencookie(in, "rb", io);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader itself: the same stream, read the way veldar reads it.
    input_stream in = {data, size, 0, false};
    FILE* library = input_open(&in);
    CHECK(library != nullptr, 0);
    lib_dir_entry* entries = nullptr;
    int count = -1;
    int intact = directory_read(library, 1, &entries, &count);

    // What the input holds, worked out here independently.
    long claimed =
        size >= 2 ? static_cast<int16_t>(static_cast<uint16_t>(data[0] | data[1] << 8)) : -1;
    long whole_records = size >= 2 ? static_cast<long>((size - 2) / SOUNDLIB_ENTRY_SIZE) : 0;
    long expected_count = claimed < 0 ? 0 : claimed < whole_records ? claimed : whole_records;
    CHECK(lib_file_length == size, lib_file_length);
    CHECK(count == expected_count, count);
    bool all_inside = claimed >= 0 && claimed <= whole_records;
    for (int i = 0; i < count; ++i) {
        const uint8_t* record = data + 2 + static_cast<size_t>(SOUNDLIB_ENTRY_SIZE) * i;
        CHECK(memcmp(entries[i].key, record, SOUNDLIB_KEY_SIZE) == 0, i);
        CHECK(entries[i].start == le_get32(record + SOUNDLIB_START_AT), i);
        CHECK(entries[i].size == le_get32(record + SOUNDLIB_SIZE_AT), i);
        bool inside = static_cast<uint64_t>(entries[i].start) + entries[i].size <= size;
        CHECK(entry_in_file(&entries[i], size) == inside, i);
        if (!inside)
            all_inside = false;
    }
    CHECK(intact == (all_inside ? 1 : 0), intact);
    if (!intact)
        CHECK(lib_error == MSG_LIBRARY_DAMAGED, 0);
    if (intact) {
        // The room for the entry that an addition appends.
        memset(&entries[count], 0x5A, sizeof entries[count]);
    }

    // Extraction by each entry's own key, as "*" does it: the first entry whose
    // key matches, copied only when its block lies inside the file.
    for (int i = 0; i < count && i < 64; ++i) {
        char key[SOUNDLIB_KEY_SIZE + 1];
        key_text(&entries[i], key);
        const lib_dir_entry* found = nullptr;
        for (int j = 0; j < count && found == nullptr; ++j) {
            if (keys_match(key, &entries[j]))
                found = &entries[j];
        }
        CHECK(found != nullptr && found <= &entries[i], i);
        char found_key[SOUNDLIB_KEY_SIZE + 1];
        key_text(found, found_key);
        CHECK(strcmp(found_key, key) == 0, i);
        if (!entry_in_file(found, lib_file_length))
            continue;

        char* copied = nullptr;
        size_t copied_size = 0;
        FILE* out = open_memstream(&copied, &copied_size);
        CHECK(out != nullptr, i);
        int ok = copy_block(library, found->start, found->size, out);
        CHECK(fclose(out) == 0, i);
        CHECK(ok == 1, copy_fault);
        CHECK(copied_size == found->size, copied_size);
        CHECK(found->size == 0 || memcmp(copied, data + found->start, found->size) == 0, i);
        free(copied);
    }
    // Keys as typed: a key ends at its NUL or after 8 characters, so a shorter
    // key never finds a longer one, and characters after the 8th do not count.
    for (int i = 0; i < count && i < 64; ++i) {
        char key[SOUNDLIB_KEY_SIZE + 1];
        key_text(&entries[i], key);
        size_t length = strlen(key);
        std::string typed[2] = {std::string(key, length > 0 ? length - 1 : 0),
                                std::string(key) + "Z"};
        for (const std::string& t : typed) {
            std::string significant = t.substr(0, SOUNDLIB_KEY_SIZE);
            int expected = -1, got = -1;
            for (int j = 0; j < count; ++j) {
                char other[SOUNDLIB_KEY_SIZE + 1];
                key_text(&entries[j], other);
                if (expected < 0 && significant == other)
                    expected = j;
                if (got < 0 && keys_match(t.c_str(), &entries[j]))
                    got = j;
            }
            CHECK(got == expected, got);
        }
    }
    CHECK(!in.read_past_end, 0);
    free(entries);
    fclose(library);
    return 0;
}
