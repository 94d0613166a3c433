// STORCHK.COM: sound storage against a real XMS driver.
//
// Writes a small sound library and a raw sample file, loads them into
// extended memory each in its own block and then all in one shared block,
// reads every sound back through the driver and compares it byte for byte
// with the file it came from (asking the library for each key first).  Also
// checks how the driver treats a block allocated with 0 KB (shared storage
// starts with one).
//
// Exit status: 0 all well; 1 a check failed (each failure is printed);
// 3 no XMS driver.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

namespace {

constexpr int PIECE = 2048;
uint8_t file_piece[PIECE];
uint8_t xms_piece[PIECE + 2];  // an odd read takes one byte more
int failures;

void fail(const char* what, long detail)
{
    printf("FAIL: %s (%ld)\n", what, detail);
    ++failures;
}

uint8_t sample_byte(uint16_t seed, uint32_t i)
{
    return static_cast<uint8_t>(seed + i * 37 + (i >> 7) * 5);
}

struct entry_def {
    const char* key;  // as stored: upper case, at most 8 characters
    const char* typed;
    uint16_t size;
};
// 523 + 501 ends a shared block exactly on a kilobyte line with an odd sound
// at an odd offset.
const entry_def entries[] = {
    {"A523", "a523", 523},
    {"B501", "B501", 501},
    {"GUN", "gun", 1001},
    {"JET", "JET", 5000},
    {"MACHINEG", "machinegun", 2049},
    {"EMPTY", "empty", 0},
};
constexpr int ENTRY_COUNT = sizeof(entries) / sizeof(entries[0]);
const char* const library_name = "STORCHK.SND";
const char* const raw_name = "STORCHK.SMP";
constexpr uint16_t RAW_SIZE = 3001;

void put_le(FILE* f, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
}

void put_samples(FILE* f, uint16_t seed, uint32_t size)
{
    for (uint32_t i = 0; i < size; ++i)
        fputc(sample_byte(seed, i), f);
}

int write_files()
{
    FILE* f = fopen(library_name, "wb");
    if (f == nullptr)
        return 0;
    put_le(f, ENTRY_COUNT, 2);
    uint32_t start = 2 + 16 * ENTRY_COUNT;
    for (int e = 0; e < ENTRY_COUNT; ++e) {
        char key[8] = {};
        strncpy(key, entries[e].key, 8);
        fwrite(key, 1, 8, f);
        put_le(f, start, 4);
        put_le(f, entries[e].size, 4);
        start += entries[e].size;
    }
    for (int e = 0; e < ENTRY_COUNT; ++e)
        put_samples(f, static_cast<uint16_t>(e + 1), entries[e].size);
    int ok = fclose(f) == 0;
    f = fopen(raw_name, "wb");
    if (f == nullptr)
        return 0;
    put_samples(f, 99, RAW_SIZE);
    return fclose(f) == 0 && ok;
}

// Reads `length` bytes at `offset` of block `handle` into xms_piece with even
// moves, as the mixer does; 1 when the driver accepted the move.
int xms_read(uint16_t handle, uint32_t offset, uint32_t length)
{
    xms_move_rec rec = {(length + 1) & ~1u, handle, offset, 0, seam_far_address(xms_piece)};
    return xms_move(&rec) == 1;
}

int xms_write(uint16_t handle, uint32_t offset, const uint8_t* data, uint32_t length)
{
    xms_move_rec rec = {length, 0, seam_far_address(data), handle, offset};
    return xms_move(&rec) == 1;
}

// Compares a loaded sound with `length` bytes of `file` from `start` on.
void compare_sound(const char* name, const sound_rec* s, const char* file, uint32_t start,
                   uint32_t length)
{
    if (s == nullptr) {
        printf("FAIL: %s not loaded: %s\n", name, sound_error_text(sound_error));
        ++failures;
        return;
    }
    if (static_cast<uint32_t>(s->length) != length)
        return fail("length differs", s->length);
    FILE* f = fopen(file, "rb");
    if (f == nullptr || fseek(f, static_cast<long>(start), SEEK_SET) != 0)
        return fail("cannot reread the file", 0);
    uint32_t done = 0;
    while (done < length) {
        uint32_t n = length - done < PIECE ? length - done : PIECE;
        if (fread(file_piece, 1, n, f) != n) {
            fail("short read of the file", static_cast<long>(done));
            break;
        }
        if (!xms_read(s->xms_handle, static_cast<uint32_t>(s->xms_start) + done, n)) {
            printf("FAIL: %s: driver refused the read at %lu\n", name,
                   static_cast<unsigned long>(done));
            ++failures;
            break;
        }
        if (memcmp(file_piece, xms_piece, n) != 0) {
            printf("FAIL: %s differs in bytes %lu..%lu\n", name, static_cast<unsigned long>(done),
                   static_cast<unsigned long>(done + n - 1));
            ++failures;
            break;
        }
        done += n;
    }
    fclose(f);
}

void load_all(int shared)
{
    sound_rec* sounds[ENTRY_COUNT + 1] = {};
    uint16_t free_before = xms_free_kb();
    // Blocks of somebody else's, beside the sounds' blocks: they must not be
    // touched by any of the loads.
    static uint8_t mark[PIECE];
    memset(mark, 0x5A, PIECE);
    uint16_t bystanders[2] = {};
    if (xms_alloc(&bystanders[0], 2) != 1 || !xms_write(bystanders[0], 0, mark, PIECE))
        fail("cannot set up a bystander block", 0);
    if (shared)
        sounds_share_begin();
    soundlib_select(library_name);
    uint32_t start = 2 + 16 * ENTRY_COUNT;
    int32_t expected_at = 0;
    for (int e = 0; e < ENTRY_COUNT; ++e) {
        if (soundlib_has(entries[e].typed) != 1)
            fail("the library does not say it has an entry", e);
        sound_load(&sounds[e], entries[e].typed);
        if (e == 0 &&
            (xms_alloc(&bystanders[1], 2) != 1 || !xms_write(bystanders[1], 0, mark, PIECE)))
            fail("cannot set up a bystander block", 1);
        compare_sound(entries[e].key, sounds[e], library_name, start, entries[e].size);
        if (sounds[e] != nullptr && sounds[e]->xms_start != (shared ? expected_at : 0))
            fail("sound at an unexpected offset", sounds[e]->xms_start);
        start += entries[e].size;
        expected_at += entries[e].size;
    }
    if (soundlib_has("MACHINE") != 0 || sound_error != SOUND_NO_KEY)
        fail("the library says it has a key it does not hold", sound_error);
    soundlib_deselect();
    sound_load(&sounds[ENTRY_COUNT], raw_name);
    compare_sound(raw_name, sounds[ENTRY_COUNT], raw_name, 0, RAW_SIZE);

    printf("%s: %d sounds loaded, %u KB of extended memory in use\n",
           shared ? "shared" : "own blocks", ENTRY_COUNT + 1,
           static_cast<unsigned>(free_before - xms_free_kb()));
    for (int i = 0; i < 2; ++i)
        if (!xms_read(bystanders[i], 0, PIECE) || memcmp(xms_piece, mark, PIECE) != 0)
            fail("a bystander block was changed", i);
    for (sound_rec*& s : sounds)
        if (s != nullptr)
            sound_release(&s);
    sounds_share_end();
    for (int i = 0; i < 2; ++i) {
        if (!xms_read(bystanders[i], 0, PIECE) || memcmp(xms_piece, mark, PIECE) != 0)
            fail("a bystander block was changed by the releases", i);
        xms_release(&bystanders[i]);
    }
    if (xms_free_kb() != free_before)
        fail("extended memory not all given back", free_before - xms_free_kb());
}

// A block allocated with start_kb and grown to 2 KB, beside two other blocks
// (one taken before the growth, one after): are all three kept apart, also
// after the grown block is freed?  Prints what each step gave.
int check_grown_block(uint16_t start_kb)
{
    static uint8_t a[PIECE], b[PIECE];
    for (int i = 0; i < PIECE; ++i) {
        a[i] = static_cast<uint8_t>(i * 3 + 1);
        b[i] = static_cast<uint8_t>(i * 5 + 2);
    }
    uint16_t free_before = xms_free_kb();
    uint16_t grown = 0, before = 0, after = 0;
    printf("%u KB block grown to 2 KB: alloc %u", start_kb, xms_alloc(&grown, start_kb));
    printf(", other %u", xms_alloc(&before, 2));
    printf(" %u", xms_write(before, 0, b, PIECE));
    printf(", grow %u", xms_realloc(grown, 2));
    printf(", write %u", xms_write(grown, 0, a, PIECE));
    printf(", third %u", xms_alloc(&after, 2));
    printf(" %u", xms_write(after, 0, b, PIECE));
    int kept = xms_read(grown, 0, PIECE) && memcmp(xms_piece, a, PIECE) == 0;
    printf("; reads: grown %d", kept);
    int other_ok = xms_read(before, 0, PIECE) && memcmp(xms_piece, b, PIECE) == 0;
    int third_ok = xms_read(after, 0, PIECE) && memcmp(xms_piece, b, PIECE) == 0;
    printf(" other %d third %d", other_ok, third_ok);
    kept = kept && other_ok && third_ok;
    xms_release(&grown);
    other_ok = xms_read(before, 0, PIECE) && memcmp(xms_piece, b, PIECE) == 0;
    third_ok = xms_read(after, 0, PIECE) && memcmp(xms_piece, b, PIECE) == 0;
    printf(", after its release other %d third %d", other_ok, third_ok);
    kept = kept && other_ok && third_ok;
    xms_release(&before);
    xms_release(&after);
    printf(": %s\n", kept ? "kept apart" : "CORRUPTED");
    if (xms_free_kb() != free_before)
        fail("grown block check: memory not all given back", free_before - xms_free_kb());
    return kept;
}

}  // namespace

int main()
{
    if (!xms_open()) {
        printf("no XMS driver present\n");
        return 3;
    }
    printf("XMS version %04Xh, %u KB free\n", xms_version(), xms_free_kb());
    if (!write_files()) {
        printf("FAIL: cannot write the test files\n");
        return 1;
    }
    // Shared storage starts with a 1 KB block, which must stay apart from
    // other blocks as it grows.
    if (!check_grown_block(1))
        fail("a block started with 1 KB and grown disturbs other blocks", 0);
    load_all(0);
    load_all(1);
    // What a block that starts with 0 KB does, for information only, and last:
    // in DOSBox it overwrites another block, and its release leaves the
    // driver's bookkeeping damaged for every later allocation.
    check_grown_block(0);
    remove(library_name);
    remove(raw_name);
    if (failures != 0) {
        printf("%d checks failed\n", failures);
        return 1;
    }
    printf("all sounds match their files\n");
    return 0;
}
