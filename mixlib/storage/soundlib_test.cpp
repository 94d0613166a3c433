// Sound loading by key from libraries, and the errors of loading.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include "mixlib/storage/sound_fixture.h"

namespace {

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
