// Fuzz target: the DOS side's library loader (soundlib_select, sound_load by
// key) built on the host against the emulated PC and its XMS driver. The input
// is the whole library file.
//
// Each entry's key (as written, one character shorter or longer, and with the
// case of its letters swapped) is loaded once into a block of its own and once
// into shared storage. A model worked out here from the input says what must
// happen:
// - the first entry whose key matches is found, reading the directory in order;
//   a directory that ends first, or a matching entry whose block is not inside
//   the file, fails with SOUND_BAD_LIBRARY: the variable null, nothing moved,
//   no extended memory kept;
// - a key found loads exactly its block's bytes, at the place the storage mode
//   gives, into a block of the documented size (the odd last byte padded with
//   0), every move accepted by the driver, and later loads leave earlier
//   sounds intact;
// - a key no entry matches ends the program, so the model never loads one
//   (an unexpected exit is reported by the fuzzer and fails the replay);
// - soundlib_has answers 1 for a key found, else 0 with SOUND_BAD_LIBRARY or
//   SOUND_NO_KEY, for every key.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "format/soundlib.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/host/emu.h"
#include "fuzz/fuzz_check.h"

const char* const FUZZ_TARGET = "soundlib_fuzz";

namespace {

const char* library_name;

uint8_t upcase(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

// A typed key (NUL-terminated) against an 8-byte key field.
bool key_matches(const char* typed, const uint8_t* field)
{
    for (int i = 0; i < 8; ++i) {
        uint8_t t = upcase(static_cast<uint8_t>(typed[i]));
        if (t != upcase(field[i]))
            return false;
        if (t == 0)
            return true;
    }
    return true;
}

enum outcome { found, damaged, no_entry };
struct expectation {
    outcome what;
    uint32_t start, size;
};

expectation model(const uint8_t* data, size_t size, const char* typed)
{
    if (size < 2)
        return {damaged, 0, 0};
    int count = static_cast<int16_t>(static_cast<uint16_t>(data[0] | data[1] << 8));
    for (int i = 0; i < count; ++i) {
        size_t record = 2 + 16 * static_cast<size_t>(i);
        if (record + 16 > size)
            return {damaged, 0, 0};
        if (!key_matches(typed, data + record))
            continue;
        uint32_t start = le_get32(data + record + SOUNDLIB_START_AT);
        uint32_t length = le_get32(data + record + SOUNDLIB_SIZE_AT);
        if (static_cast<uint64_t>(start) + length > size)
            return {damaged, 0, 0};
        return {found, start, length};
    }
    return {no_entry, 0, 0};
}

std::vector<uint8_t> stored(const sound_rec* s)
{
    std::vector<uint8_t> block = emu_xms_block(s->xms_handle);
    size_t from = static_cast<size_t>(s->xms_start);
    size_t to = from + static_cast<size_t>(s->length);
    CHECK(to <= block.size(), to);
    return std::vector<uint8_t>(block.begin() + from, block.begin() + to);
}

bool holds(const sound_rec* s, const uint8_t* data, const expectation& e)
{
    std::vector<uint8_t> bytes = stored(s);
    return bytes.size() == e.size &&
           (e.size == 0 || memcmp(bytes.data(), data + e.start, e.size) == 0);
}

bool moves_accepted(size_t from)
{
    const std::vector<emu_xms_move>& moves = emu_xms_moves();
    for (size_t i = from; i < moves.size(); ++i) {
        if (moves[i].status != 1)
            return false;
    }
    return true;
}

// One load with its expectation checked; the loaded sound, or null.
sound_rec* load_checked(const uint8_t* data, const char* typed, const expectation& e)
{
    int handles = emu_xms_handles_in_use();
    size_t moves = emu_xms_moves().size();
    sound_rec sentinel = {};
    sound_rec* s = &sentinel;
    sound_load(&s, typed);
    if (e.what == damaged) {
        CHECK(s == nullptr, 0);
        CHECK(sound_error == SOUND_BAD_LIBRARY, sound_error);
        CHECK(emu_xms_handles_in_use() == handles, handles);
        CHECK(emu_xms_moves().size() == moves, moves);
        return nullptr;
    }
    CHECK(s != nullptr && s != &sentinel, sound_error);
    CHECK(sound_error == SOUND_OK, sound_error);
    CHECK(s->length == static_cast<int32_t>(e.size), s->length);
    CHECK(holds(s, data, e), e.start);
    CHECK(moves_accepted(moves), moves);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    library_name = fuzz_input_file("l.snd", data, size);

    // The keys to look up: each whole directory record's key field, as it is,
    // one character shorter, one longer, and with its letters in the other case
    // (at most 32 records).
    std::vector<std::string> keys;
    for (size_t record = 2; record + 16 <= size && keys.size() < 128; record += 16) {
        std::string key(reinterpret_cast<const char*>(data + record),
                        strnlen(reinterpret_cast<const char*>(data + record), 8));
        keys.push_back(key);
        if (!key.empty())
            keys.push_back(key.substr(0, key.size() - 1));
        keys.push_back(key + "z");
        for (char& c : key) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        keys.push_back(key);
    }
    if (keys.empty())
        keys.push_back("A");

    emu_reset();
    sounds_share_end();
    CHECK(xms_open() == 1, 0);
    soundlib_select(library_name);

    // The query answers as the model does, for keys that are missing too.
    static const int16_t query_error[] = {SOUND_OK, SOUND_BAD_LIBRARY, SOUND_NO_KEY};
    for (const std::string& key : keys) {
        expectation e = model(data, size, key.c_str());
        CHECK(soundlib_has(key.c_str()) == (e.what == found ? 1 : 0), e.what);
        CHECK(sound_error == query_error[e.what], sound_error);
    }

    // Blocks of their own: one spare byte, whole kilobytes, the pad byte 0.
    for (const std::string& key : keys) {
        expectation e = model(data, size, key.c_str());
        if (e.what == no_entry)
            continue;
        sound_rec* s = load_checked(data, key.c_str(), e);
        if (s == nullptr)
            continue;
        CHECK(s->xms_start == 0, s->xms_start);
        uint32_t block = emu_xms_block_size(s->xms_handle);
        CHECK(block == (e.size + 1 + 1023) / 1024 * 1024, block);
        if (e.size % 2 != 0)
            CHECK(emu_xms_block(s->xms_handle)[e.size] == 0, e.size);
        int handles = emu_xms_handles_in_use();
        sound_release(&s);
        CHECK(s == nullptr && emu_xms_handles_in_use() == handles - 1, handles);
    }
    CHECK(emu_xms_handles_in_use() == 0, emu_xms_handles_in_use());

    // Shared storage: back to back in one block, earlier sounds left intact.
    sounds_share_begin();
    std::vector<sound_rec*> sounds;
    std::vector<expectation> expected;
    int32_t next_start = 0;
    for (const std::string& key : keys) {
        expectation e = model(data, size, key.c_str());
        if (e.what == no_entry)
            continue;
        sound_rec* s = load_checked(data, key.c_str(), e);
        if (s == nullptr)
            continue;
        CHECK(s->xms_start == next_start, s->xms_start);
        next_start += s->length;
        sounds.push_back(s);
        expected.push_back(e);
    }
    for (size_t i = 0; i < sounds.size(); ++i) {
        CHECK(holds(sounds[i], data, expected[i]), i);
        sound_release(&sounds[i]);
    }
    sounds_share_end();
    CHECK(emu_xms_handles_in_use() == 0, emu_xms_handles_in_use());
    CHECK(emu_faults().empty(), emu_faults().size());
    soundlib_deselect();
    return 0;
}
