// Sound loading over the emulated XMS driver, with little files made here.
#include "mixlib/storage/sound.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mixlib/storage/xms.h"
#include "platform/host/emu.h"
#include "tests/support/library_directory.h"

namespace {

typedef std::vector<uint8_t> bytes;

bytes pattern(size_t n, uint8_t seed)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return b;
}

struct lib_entry {
    std::string key;  // the raw 8-byte field: shorter keys are NUL-padded
    bytes data;
};

// A library as the builder writes it: count, directory, data back to back.
bytes library(const std::vector<lib_entry>& entries)
{
    std::vector<test_library_entry> directory;
    for (const lib_entry& e : entries)
        directory.push_back({e.key, static_cast<uint32_t>(e.data.size())});
    bytes out = test_library_head(directory);
    for (const lib_entry& e : entries)
        out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override
    {
        emu_reset();
        sounds_share_end();
        soundlib_deselect();
        char dir_template[] = "/tmp/sound_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(xms_open(), 1);
    }

    void TearDown() override
    {
        for (const std::string& f : files)
            remove(f.c_str());
        if (chdir("/") == 0)
            rmdir(dir.c_str());
    }

    void write(const std::string& name, const bytes& content)
    {
        FILE* f = fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!content.empty()) {
            ASSERT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
        }
        ASSERT_EQ(fclose(f), 0);
        files.push_back(name);
    }

    // The sound's bytes as they lie in extended memory.
    static bytes stored(const sound_rec* s)
    {
        bytes block = emu_xms_block(s->xms_handle);
        if (block.size() < static_cast<size_t>(s->xms_start + s->length))
            return bytes();
        return bytes(block.begin() + s->xms_start, block.begin() + s->xms_start + s->length);
    }

    sound_rec* load_raw(const bytes& content)
    {
        write("raw.smp", content);
        sound_rec* s = nullptr;
        sound_load(&s, "raw.smp");
        EXPECT_EQ(sound_error, SOUND_OK);
        return s;
    }

    std::string dir;
    std::vector<std::string> files;
};

// A block of its own holds the sound and one spare byte (the even-rounded last
// move and the mixer's odd fetches may touch the byte behind the sound), so a
// sound that fills whole kilobytes gets one more.
TEST_F(Sound, OwnBlockIsTheLengthPlusASpareByteInWholeKilobytes)
{
    const struct {
        size_t length;
        uint32_t kb;
    } cases[] = {{0, 1}, {1, 1}, {1023, 1}, {1024, 2}, {1025, 2}, {4095, 4}};
    for (const auto& k : cases) {
        bytes content = pattern(k.length, 3);
        sound_rec* s = load_raw(content);
        ASSERT_NE(s, nullptr) << k.length;
        EXPECT_NE(s->xms_handle, 0) << k.length;
        EXPECT_EQ(s->xms_start, 0) << k.length;
        EXPECT_EQ(s->length, static_cast<int32_t>(k.length));
        EXPECT_EQ(emu_xms_block_size(s->xms_handle), k.kb * 1024) << k.length;
        EXPECT_EQ(stored(s), content) << k.length;
        sounds_share_end();  // sharing is off: must not touch the block
        EXPECT_EQ(emu_xms_handles_in_use(), 1) << k.length;
        sound_release(&s);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(emu_xms_handles_in_use(), 0) << k.length;
        for (const emu_xms_move& m : emu_xms_moves())
            EXPECT_EQ(m.status, 1) << k.length;
    }
}

TEST_F(Sound, SharedSoundsLieBackToBackInOneGrowingBlock)
{
    sounds_share_begin();
    ASSERT_EQ(emu_xms_handles_in_use(), 1);
    // Not empty: DOSBox's driver mixes a grown 0 KB block up with other blocks.
    EXPECT_EQ(xms_free_kb(), 16384 - 1);
    const struct {
        size_t length;
        int32_t start;
        uint32_t block_kb;
    } cases[] = {{1000, 0, 1}, {501, 1000, 2}, {300, 1501, 2}};
    std::vector<bytes> contents;
    std::vector<sound_rec*> sounds;
    for (const auto& k : cases) {
        contents.push_back(pattern(k.length, static_cast<uint8_t>(k.length)));
        sounds.push_back(load_raw(contents.back()));
        ASSERT_NE(sounds.back(), nullptr);
        EXPECT_EQ(sounds.back()->xms_start, k.start);
        EXPECT_EQ(sounds.back()->xms_handle, sounds[0]->xms_handle);
        EXPECT_EQ(emu_xms_block_size(sounds[0]->xms_handle), k.block_kb * 1024) << k.length;
    }
    for (size_t i = 0; i < sounds.size(); ++i)
        EXPECT_EQ(stored(sounds[i]), contents[i]) << "sound " << i;
    for (const emu_xms_move& m : emu_xms_moves())
        EXPECT_EQ(m.status, 1);

    EXPECT_EQ(emu_xms_handles_in_use(), 1);
    for (sound_rec*& s : sounds)
        sound_release(&s);
    EXPECT_EQ(emu_xms_handles_in_use(), 1) << "the shared block outlives its sounds";
    sounds_share_end();
    EXPECT_EQ(emu_xms_handles_in_use(), 0);
    size_t moves = emu_xms_moves().size();
    sounds_share_end();
    EXPECT_EQ(emu_xms_moves().size(), moves);
}

// An odd sound at an odd offset that ends on a kilobyte line: its last load
// move and a mixer fetch of its last sample reach one byte past 1024.
TEST_F(Sound, SpareByteKeepsTheLastOddMoveInsideTheSharedBlock)
{
    sounds_share_begin();
    sound_rec* first = load_raw(pattern(523, 1));
    bytes content = pattern(501, 2);
    sound_rec* second = load_raw(content);
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(second->xms_start + second->length, 1024);
    EXPECT_EQ(emu_xms_block_size(second->xms_handle), 2048u);
    const emu_xms_move& last_data = emu_xms_moves()[emu_xms_moves().size() - 2];
    EXPECT_EQ(last_data.dest_offset + last_data.length, 1025u);
    EXPECT_EQ(last_data.status, 1);
    EXPECT_EQ(stored(second), content);

    uint8_t* chunk = static_cast<uint8_t*>(seam_malloc(2));
    xms_move_rec fetch = {2, second->xms_handle, 1023, 0, seam_far_address(chunk)};
    EXPECT_EQ(xms_move(&fetch), 1);
    EXPECT_EQ(chunk[0], content[500]);
    seam_free(chunk);
    sound_release(&first);
    sound_release(&second);
}

TEST_F(Sound, LoadMovesPiecesOf2048AndEndsWithAnEmptyMove)
{
    const struct {
        size_t length;
        std::vector<uint32_t> moves;
    } cases[] = {{5000, {2048, 2048, 904, 0}}, {2049, {2048, 2, 0}}, {0, {0}}};
    for (const auto& k : cases) {
        size_t first = emu_xms_moves().size();
        sound_rec* s = load_raw(pattern(k.length, 9));
        ASSERT_NE(s, nullptr);
        const std::vector<emu_xms_move>& all = emu_xms_moves();
        ASSERT_EQ(all.size() - first, k.moves.size()) << k.length;
        uint32_t offset = 0;
        for (size_t i = 0; i < k.moves.size(); ++i) {
            const emu_xms_move& m = all[first + i];
            EXPECT_EQ(m.length, k.moves[i]) << k.length << " move " << i;
            EXPECT_EQ(m.source_handle, 0);
            EXPECT_EQ(m.dest_handle, s->xms_handle);
            EXPECT_EQ(m.dest_offset, offset) << k.length << " move " << i;
            EXPECT_EQ(m.status, 1);
            offset += m.length;
        }
        sound_release(&s);
    }
}

TEST_F(Sound, LibraryEntryIsLoadedWithExactlyItsBytes)
{
    bytes wanted = pattern(333, 77);
    write("lib.snd",
          library({{"BOOM", pattern(100, 1)}, {"ODD", wanted}, {"TAIL", pattern(50, 2)}}));
    soundlib_select("lib.snd");
    sound_rec* s = nullptr;
    sound_load(&s, "odd");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->length, 333);
    bytes block = emu_xms_block(s->xms_handle);
    EXPECT_EQ(bytes(block.begin(), block.begin() + 333), wanted);
    EXPECT_EQ(block[333], 0) << "the pad byte of the odd last move is 0, not the next entry's data";
    ASSERT_EQ(emu_xms_moves().size(), 2u);
    EXPECT_EQ(emu_xms_moves()[0].length, 334u);
    sound_release(&s);

    // Deselected, the same name is a file name again.
    write("odd", pattern(7, 5));
    soundlib_deselect();
    sound_load(&s, "odd");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stored(s), pattern(7, 5));
    sound_release(&s);
}

TEST_F(Sound, KeysCompareUpToEightCharactersIgnoringCase)
{
    // GUNS and GU stand before GUN so that a loose comparison would pick them.
    std::vector<lib_entry> entries = {
        {"GUNS", pattern(10, 1)},     {"GU", pattern(11, 2)},  {"GUN", pattern(12, 3)},
        {"MACHINEG", pattern(13, 4)}, {"JET", pattern(14, 5)}, {"JET", pattern(15, 6)},
        {"a-1", pattern(16, 7)},
    };
    write("keys.snd", library(entries));
    soundlib_select("keys.snd");
    const struct {
        const char* typed;
        size_t entry;
    } cases[] = {
        {"gun", 2},        {"GUN", 2},      {"Gun", 2}, {"guns", 0}, {"GU", 1},
        {"MACHINEGUN", 3}, {"machineg", 3}, {"JET", 4}, {"A-1", 6},
    };
    for (const auto& k : cases) {
        sound_rec* s = nullptr;
        sound_load(&s, k.typed);
        ASSERT_NE(s, nullptr) << k.typed;
        EXPECT_EQ(stored(s), entries[k.entry].data) << k.typed;
        sound_release(&s);
    }
}

// A key that no entry matches ends the program with status 1 and prints
// nothing; the shared block is released first, since extended memory outlives
// the program.  The child reports what it holds from an exit handler.
void report_at_exit()
{
    fflush(stdout);
    fprintf(stderr, "handles %d, output %ld", emu_xms_handles_in_use(), ftell(stdout));
}

TEST_F(Sound, MissingKeyEndsTheProgramAfterReleasingTheSharedBlock)
{
    write("some.snd", library({{"GUN", pattern(10, 1)}, {"GUNSHOT", pattern(20, 2)}}));
    write("none.snd", library({}));
    write("out.txt", bytes());
    const struct {
        const char* library;
        bool load_one_first;
    } cases[] = {{"some.snd", true}, {"none.snd", false}};
    for (const auto& k : cases) {
        EXPECT_EXIT(
            {
                if (freopen("out.txt", "w", stdout) == nullptr)
                    abort();
                atexit(report_at_exit);
                sounds_share_begin();
                soundlib_select(k.library);
                sound_rec* s = nullptr;
                if (k.load_one_first)
                    sound_load(&s, "GUN");
                sound_load(&s, "GUNS");
                abort();
            },
            ::testing::ExitedWithCode(1), "^handles 0, output 0$")
            << k.library;
    }
}

int open_descriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// The query compares keys as the loader does, says why it found nothing, and
// keeps no stream open and no extended memory.
TEST_F(Sound, LibraryHasAKeyOrSaysWhyNot)
{
    bytes good = library(
        {{"GUN", pattern(10, 1)}, {"MACHINEG", pattern(12, 2)}, {"OUTSIDE", pattern(8, 3)}});
    good[2 + 2 * 16 + 12] = 9;  // OUTSIDE's size runs one byte past the end of the file
    write("good.snd", good);
    write("empty.snd", library({}));
    write("short.snd", bytes(good.begin(), good.begin() + 2 + 16 + 5));
    const struct {
        const char* library;  // null: none selected
        const char* key;
        int has;
        int16_t error;
    } cases[] = {
        {"good.snd", "gun", 1, SOUND_OK},
        {"good.snd", "MACHINEGUN", 1, SOUND_OK},
        {"good.snd", "GUNS", 0, SOUND_NO_KEY},
        {"good.snd", "GU", 0, SOUND_NO_KEY},
        {"good.snd", "OUTSIDE", 0, SOUND_BAD_LIBRARY},
        {"empty.snd", "GUN", 0, SOUND_NO_KEY},
        {"short.snd", "MACHINEG", 0, SOUND_BAD_LIBRARY},
        {"missing.snd", "GUN", 0, SOUND_NO_LIBRARY},
        {nullptr, "good.snd", 0, SOUND_NO_LIBRARY},
    };
    sounds_share_begin();
    const int descriptors = open_descriptors();
    for (const auto& k : cases) {
        if (k.library != nullptr)
            soundlib_select(k.library);
        else
            soundlib_deselect();
        const std::string what = std::string(k.library ? k.library : "none") + " " + k.key;
        EXPECT_EQ(soundlib_has(k.key), k.has) << what;
        EXPECT_EQ(sound_error, k.error) << what;
        EXPECT_EQ(open_descriptors(), descriptors) << what;
    }
    EXPECT_STRNE(sound_error_text(SOUND_NO_KEY), "");
    EXPECT_TRUE(emu_xms_moves().empty());
    EXPECT_EQ(emu_xms_handles_in_use(), 1);

    // What it found, the loader loads.
    soundlib_select("good.snd");
    ASSERT_EQ(soundlib_has("machineg"), 1);
    sound_rec* s = nullptr;
    sound_load(&s, "machineg");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stored(s), pattern(12, 2));
    sound_release(&s);
    sounds_share_end();
}

TEST_F(Sound, UnusableSourcesFailCleanlyAndLoseNothing)
{
    bytes good = library({{"A", pattern(40, 1)}, {"B", pattern(30, 2)}});
    bytes past_end = good;
    past_end[2 + 16 + 12] = 31;  // B's size runs one byte past the end of the file
    bytes start_beyond = good;
    start_beyond[2 + 16 + 8 + 2] = 1;  // B's start beyond the file
    bytes short_directory(good.begin(), good.begin() + 2 + 2 * 16);
    short_directory[0] = 3;  // claims a third entry, and the file ends after two
    write("good.snd", good);
    write("one_byte.snd", bytes(1, 2));
    write("past_end.snd", past_end);
    write("start_beyond.snd", start_beyond);
    write("short_dir.snd", short_directory);
    const std::string long_name = std::string(60, 'x') + ".snd";  // 64 characters
    const struct {
        const char* library;  // null: no library selected, a raw file
        const char* name;
        int16_t error;
    } cases[] = {
        {"missing.snd", "A", SOUND_NO_LIBRARY},   {long_name.c_str(), "A", SOUND_NO_LIBRARY},
        {"one_byte.snd", "A", SOUND_BAD_LIBRARY}, {"short_dir.snd", "C", SOUND_BAD_LIBRARY},
        {"past_end.snd", "B", SOUND_BAD_LIBRARY}, {"start_beyond.snd", "B", SOUND_BAD_LIBRARY},
        {nullptr, "missing.smp", SOUND_NO_FILE},
    };
    write(long_name, good);  // the cut name must not be opened either
    write(long_name.substr(0, 63), good);

    // In shared mode, so that a failure could also disturb the shared block.
    sounds_share_begin();
    soundlib_select("good.snd");
    sound_rec* first = nullptr;
    sound_load(&first, "A");
    ASSERT_NE(first, nullptr);
    const size_t moves = emu_xms_moves().size();
    const uint16_t shared = first->xms_handle;
    for (const auto& k : cases) {
        if (k.library != nullptr)
            soundlib_select(k.library);
        else
            soundlib_deselect();
        sound_rec sentinel = {};
        sound_rec* s = &sentinel;  // must become null
        sound_load(&s, k.name);
        EXPECT_EQ(s, nullptr) << k.name;
        EXPECT_EQ(sound_error, k.error) << (k.library ? k.library : k.name);
        EXPECT_STRNE(sound_error_text(k.error), "");
        EXPECT_EQ(emu_xms_moves().size(), moves) << "nothing moved for " << k.name;
        EXPECT_EQ(emu_xms_block_size(shared), 1024u);
    }
    // The shared block goes on where it was.
    soundlib_select("good.snd");
    sound_rec* next = nullptr;
    sound_load(&next, "B");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(sound_error, SOUND_OK);
    EXPECT_EQ(next->xms_start, 40);
    EXPECT_EQ(stored(next), pattern(30, 2));
    sound_release(&first);
    sound_release(&next);
    sounds_share_end();
    EXPECT_EQ(emu_xms_handles_in_use(), 0);
}

TEST_F(Sound, RefusedExtendedMemoryLeavesTheVariableNullAndMovesNothing)
{
    write("s.smp", pattern(600, 1));
    // Own blocks and shared storage whose first block is refused.
    emu_xms_config refuse;
    refuse.refuse_alloc = true;
    emu_xms_install(refuse);
    for (int shared = 0; shared < 2; ++shared) {
        if (shared)
            sounds_share_begin();
        sound_rec* s = nullptr;
        sound_load(&s, "s.smp");
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(sound_error, SOUND_NO_XMS);
        EXPECT_TRUE(emu_xms_moves().empty()) << "shared " << shared;
        sounds_share_end();
        EXPECT_EQ(emu_xms_handles_in_use(), 0);
    }

    // A shared block that cannot grow keeps the sounds it has.
    emu_xms_config small;
    small.total_kb = 1;
    emu_xms_install(small);
    sounds_share_begin();
    sound_rec* a = load_raw(pattern(1000, 4));
    ASSERT_NE(a, nullptr);
    size_t moves = emu_xms_moves().size();
    sound_rec* b = nullptr;
    sound_load(&b, "s.smp");
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(sound_error, SOUND_NO_XMS);
    EXPECT_EQ(emu_xms_moves().size(), moves);
    EXPECT_EQ(stored(a), pattern(1000, 4));
    sound_rec* c = load_raw(pattern(20, 5));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->xms_start, 1000);
    sound_release(&a);
    sound_release(&c);
    sounds_share_end();
}

// A driver that will not grow the shared block (never, or not with another
// block behind it): the bytes move to a larger block, the old one is freed,
// and the sounds loaded before follow to the new handle.
TEST_F(Sound, SharedBlockThatCannotGrowMovesWithItsSounds)
{
    for (emu_xms_growth growth : {EMU_XMS_GROW_NEVER, EMU_XMS_GROW_IN_PLACE}) {
        emu_xms_config config;
        config.growth = growth;
        emu_xms_install(config);
        sounds_share_begin();
        std::vector<bytes> contents = {pattern(1000, 1), pattern(700, 2), pattern(3001, 3)};
        std::vector<sound_rec*> sounds = {load_raw(contents[0])};
        uint16_t behind = 0;  // another program's block, right behind the shared one
        ASSERT_EQ(xms_alloc(&behind, 1), 1);
        sounds.push_back(load_raw(contents[1]));
        sounds.push_back(load_raw(contents[2]));
        for (size_t i = 0; i < sounds.size(); ++i) {
            ASSERT_NE(sounds[i], nullptr) << growth << " sound " << i;
            EXPECT_EQ(sounds[i]->xms_handle, sounds[2]->xms_handle) << growth << " sound " << i;
            EXPECT_EQ(stored(sounds[i]), contents[i]) << growth << " sound " << i;
        }
        EXPECT_EQ(sounds[2]->xms_start, 1700);
        EXPECT_EQ(emu_xms_block_size(sounds[2]->xms_handle), 5u * 1024) << growth;
        EXPECT_EQ(emu_xms_handles_in_use(), 2) << growth << ": the old block is freed";

        // A sound released in between is no longer among those that follow.
        sound_release(&sounds[1]);
        contents[1] = pattern(5000, 4);
        sounds[1] = load_raw(contents[1]);
        ASSERT_NE(sounds[1], nullptr);
        for (size_t i = 0; i < sounds.size(); ++i) {
            EXPECT_EQ(sounds[i]->xms_handle, sounds[1]->xms_handle) << growth << " sound " << i;
            EXPECT_EQ(stored(sounds[i]), contents[i]) << growth << " sound " << i;
        }
        for (const emu_xms_move& m : emu_xms_moves())
            EXPECT_EQ(m.status, 1) << growth;

        for (sound_rec*& s : sounds)
            sound_release(&s);
        sounds_share_end();
        xms_release(&behind);
        EXPECT_EQ(emu_xms_handles_in_use(), 0) << growth;
    }

    // Only when the larger block cannot be had either is memory short, and
    // the block keeps what it holds.
    emu_xms_config small;
    small.total_kb = 2;
    small.growth = EMU_XMS_GROW_NEVER;
    emu_xms_install(small);
    sounds_share_begin();
    sound_rec* a = load_raw(pattern(1000, 4));
    ASSERT_NE(a, nullptr);
    write("big.smp", pattern(700, 5));
    sound_rec* b = nullptr;
    sound_load(&b, "big.smp");
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(sound_error, SOUND_NO_XMS);
    EXPECT_EQ(emu_xms_handles_in_use(), 1);
    EXPECT_EQ(stored(a), pattern(1000, 4));
    sound_rec* c = load_raw(pattern(20, 6));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->xms_handle, a->xms_handle);
    EXPECT_EQ(c->xms_start, 1000);
    sound_release(&a);
    sound_release(&c);
    sounds_share_end();
}

}  // namespace
