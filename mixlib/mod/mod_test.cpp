// The module player on the host: loading (from files and libraries, damaged
// files), its clock (ticks on their own frames, whatever the blocks), and the
// calls a program makes (position, pause, stop, loop, volume, separation).
// Its sound against the reference renderers: host/reference_test.cpp.
#include "mixlib/mod/mod.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mixlib/mod/host/test_modules.h"
#include "tests/support/library_directory.h"

namespace {

constexpr uint16_t C2 = 428;

class ModTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/mod_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        emu_reset();
        soundlib_deselect();
        sounds_share_end();
        ASSERT_EQ(xms_open(), 1);
        mod_set_volume(64);
        mod_set_separation(100);
    }
    void TearDown() override
    {
        mod_release(&song);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(test_write_file(path, bytes));
        return path;
    }
    // Plays the loaded song from order 0, rendering it in blocks of `block`
    // frames: the whole render.
    std::vector<int16_t> render(uint32_t frames, uint32_t block = 256, int stereo = 1)
    {
        mod_render_open(22050, stereo);
        mod_play(song, 0, 0);
        std::vector<int16_t> out;
        std::vector<int16_t> piece(block * 2);
        while (out.size() < frames * (stereo ? 2u : 1u)) {
            uint32_t n = mod_render(piece.data(), block);
            out.insert(out.end(), piece.begin(), piece.begin() + n * (stereo ? 2 : 1));
            if (n < block)
                break;
        }
        return out;
    }
    std::string dir;
    mod_song* song = nullptr;
};

// A note on every row of channel 1 (and a second channel for stereo checks).
test_module every_row(uint8_t speed, uint8_t tempo)
{
    test_module m;
    m.samples = {test_burst(200), test_wave()};
    for (uint8_t r = 0; r < 64; ++r)
        m.patterns[0].push_back({r, 0, 1, C2, 0, 0});
    m.patterns[0].push_back({0, 1, 0, 0, 0xF, speed});
    m.patterns[0].push_back({0, 2, 0, 0, 0xF, tempo});
    return m;
}

TEST_F(ModTest, RowsFallOnTheirOwnFrames)
{
    // frames a tick: floor(rate x 2.5 / tempo); a tempo set on a row counts
    // from its second tick.
    struct timing_case {
        uint16_t rate;
        uint8_t speed, tempo;
        uint32_t first_row, row;  // frames of row 0 and of every later row
    } cases[] = {
        {22050, 6, 125, 6 * 441, 2646},  // the default: 2,646 frames a row
        {22050, 3, 130, 441 + 2 * 424, 3 * 424}, {22222, 6, 125, 6 * 444, 6 * 444},
        {21739, 4, 255, 434 + 3 * 213, 4 * 213}, {22050, 1, 32, 441, 1722},
    };
    for (const timing_case& t : cases) {
        SCOPED_TRACE(t.rate);
        SCOPED_TRACE(t.tempo);
        std::string path = write("timing.mod", test_module_bytes(every_row(t.speed, t.tempo)));
        ASSERT_EQ(mod_load(&song, path.c_str()), 1);
        mod_render_open(t.rate, 0);
        mod_play(song, 0, 0);
        std::vector<int16_t> out(4096);
        while (mod_render(out.data(), 4096) == 4096) {
        }
        const std::vector<mod_render_start>& starts = mod_render_starts();
        ASSERT_EQ(starts.size(), 64u);
        for (size_t r = 0; r < starts.size(); ++r)
            ASSERT_EQ(starts[r].frame, r == 0 ? 0 : t.first_row + (r - 1) * t.row) << r;
        EXPECT_EQ(mod_render_frames(), t.first_row + 63 * t.row);
        mod_release(&song);
    }
}

TEST_F(ModTest, ALongSongEndsOnItsFrame)
{
    // 24 orders of 64 rows at speed 6, tempo 125: 3 min 4 s, 24 x 169,344 frames.
    test_module m;
    m.samples = {test_wave()};
    m.patterns[0].push_back({0, 0, 1, C2, 0, 0});
    m.orders.assign(24, 0);
    m.orders[23] = 1;
    m.patterns.push_back({{63, 1, 1, C2, 0, 0}});
    ASSERT_EQ(mod_load(&song, write("long.mod", test_module_bytes(m)).c_str()), 1);
    std::vector<int16_t> out = render(30u * 22050 * 10);
    EXPECT_EQ(out.size() / 2, 24u * 169344);
    EXPECT_EQ(mod_ended(), 1);
}

TEST_F(ModTest, BlocksOfAnySizeGiveTheSameSound)
{
    test_module m = every_row(3, 133);
    m.patterns[0].push_back({5, 1, 2, 300, 0x4, 0x46});
    ASSERT_EQ(mod_load(&song, write("blocks.mod", test_module_bytes(m)).c_str()), 1);
    std::vector<int16_t> whole = render(200000, 4096);
    ASSERT_GT(whole.size(), 100000u);
    for (uint32_t block : {1u, 7u, 256u, 441u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(render(200000, block), whole);
    }
}

TEST_F(ModTest, LoadsByKeyFromALibraryAndReportsAMissingKey)
{
    std::vector<uint8_t> module = test_module_bytes(every_row(6, 125));
    std::vector<uint8_t> other(100, 7);
    std::vector<uint8_t> library =
        test_library_head({{"SFX", 100}, {"SONG", static_cast<uint32_t>(module.size())}});
    library.insert(library.end(), other.begin(), other.end());
    library.insert(library.end(), module.begin(), module.end());
    std::string path = write("game.snd", library);
    soundlib_select(path.c_str());
    ASSERT_EQ(mod_load(&song, "song"), 1) << mod_error_text(mod_error);
    EXPECT_EQ(song->image->length, static_cast<int32_t>(module.size()));
    EXPECT_EQ(song->channels, 4);
    mod_release(&song);
    // A key the library lacks is an error, not the end of the program.
    EXPECT_EQ(mod_load(&song, "MUSIC"), 0);
    EXPECT_EQ(song, nullptr);
    EXPECT_EQ(mod_error, MOD_NO_SOURCE);
    EXPECT_EQ(sound_error, SOUND_NO_KEY);
    // Not a module: refused, its extended memory given back.
    EXPECT_EQ(mod_load(&song, "SFX"), 0);
    EXPECT_EQ(mod_error, MOD_NOT_A_MODULE);
    EXPECT_EQ(emu_xms_handles_in_use(), 0);
    soundlib_deselect();
    EXPECT_EQ(mod_load(&song, (dir + "/none.mod").c_str()), 0);
    EXPECT_EQ(mod_error, MOD_NO_SOURCE);
}

TEST_F(ModTest, DamagedModulesAreBoundedByTheFile)
{
    test_module m;
    m.samples = {test_wave(), test_burst(1000), test_burst(1000)};
    m.samples[1].loop_start = 500;  // words: at the sample's end
    m.samples[1].loop_length = 50;
    m.samples[2].loop_start = 450;  // runs past the sample's end
    m.samples[2].loop_length = 100;
    m.patterns[0] = {{0, 0, 1, C2, 0, 0}, {1, 1, 2, C2, 0x9, 0xFF}, {2, 2, 3, C2, 0, 0}};
    std::vector<uint8_t> bytes = test_module_bytes(m);
    ASSERT_EQ(mod_load(&song, write("loops.mod", bytes).c_str()), 1);
    EXPECT_EQ(song->samples[1].loop_length, 0u);
    EXPECT_EQ(song->samples[2].loop_start, 900u);
    EXPECT_EQ(song->samples[2].loop_length, 100u);
    EXPECT_EQ(song->samples[2].length, 1000u);
    mod_release(&song);

    // Cut inside the last sample: it keeps what the file holds, and its loop
    // (now past it) is gone.
    bytes.resize(bytes.size() - 300);
    ASSERT_EQ(mod_load(&song, write("cut.mod", bytes).c_str()), 1);
    EXPECT_EQ(song->samples[2].length, 700u);
    EXPECT_EQ(song->samples[2].loop_length, 0u);
    mod_release(&song);

    // An order past the patterns the file holds: the samples the file does
    // not reach are empty, the missing pattern plays as an empty one.
    m.orders = {0, 5, 0};
    ASSERT_EQ(mod_load(&song, write("orders.mod", test_module_bytes(m)).c_str()), 1);
    EXPECT_EQ(song->samples[2].length, 0u);
    std::vector<int16_t> out = render(10u * 22050 * 60);
    EXPECT_EQ(out.size() / 2, 3u * 169344);
    mod_release(&song);

    // Shorter than a header: refused.
    bytes.resize(599);
    EXPECT_EQ(mod_load(&song, write("short.mod", bytes).c_str()), 0);
    EXPECT_EQ(mod_error, MOD_NOT_A_MODULE);
    EXPECT_TRUE(emu_faults().empty());
}

TEST_F(ModTest, PositionPauseStopAndLoop)
{
    test_module m = every_row(6, 125);
    m.orders = {0, 0};
    ASSERT_EQ(mod_load(&song, write("song.mod", test_module_bytes(m)).c_str()), 1);
    mod_render_open(22050, 0);
    EXPECT_EQ(mod_ended(), 1);
    mod_play(song, 1, 1);
    std::vector<int16_t> out(2646 * 10 + 1);
    mod_render(out.data(), 2646 * 10 + 1);
    uint8_t order = 9, row = 99;
    mod_position(&order, &row);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(row, 10);
    // Paused: no tick comes and the channels are silent.
    mod_pause(1);
    EXPECT_EQ(mod_frames_to_tick(), 0xFFFF);
    mod_render(out.data(), 5000);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(out[i], 0) << i;
    mod_position(&order, &row);
    EXPECT_EQ(row, 10);
    mod_pause(0);
    // Looping: past the last order the song goes on from the first, and past
    // the order it started from, again: 120 rows on, order 1 again.
    std::vector<int16_t> long_out(2646 * 120);
    mod_render(long_out.data(), 2646 * 120);
    mod_position(&order, &row);
    EXPECT_EQ(mod_ended(), 0);
    EXPECT_EQ(order, 1);
    EXPECT_EQ(row, 2);
    mod_stop();
    EXPECT_EQ(mod_ended(), 1);
    EXPECT_EQ(mod_frames_to_tick(), 0xFFFF);
}

TEST_F(ModTest, MusicVolumeAndSeparation)
{
    test_module m;
    m.samples = {test_wave()};
    m.patterns[0] = {{0, 0, 1, C2, 0, 0}};  // channel 1: left
    ASSERT_EQ(mod_load(&song, write("v.mod", test_module_bytes(m)).c_str()), 1);
    std::vector<int16_t> full = render(20000);
    mod_set_volume(32);
    std::vector<int16_t> half = render(20000);
    mod_set_volume(64);
    mod_set_separation(0);
    std::vector<int16_t> mono = render(20000);
    mod_set_separation(50);
    std::vector<int16_t> part = render(20000);
    bool some = false;
    for (size_t i = 0; i + 1 < full.size(); i += 2) {
        ASSERT_EQ(full[i + 1], 0) << i;                         // hard left
        ASSERT_EQ(half[i], full[i] >> 1) << i;                  // s x 32 / 2 against s x 64 / 2
        ASSERT_EQ(mono[i], mono[i + 1]) << i;                   // the middle
        ASSERT_EQ(part[i], full[i]) << i;                       // the near side at the volume
        ASSERT_EQ(part[i + 1], (full[i] / 32 * 21) >> 1) << i;  // pan 43: the far side's gain 21
        some = some || full[i] != 0;
    }
    EXPECT_TRUE(some);
}

static_assert(sizeof(mod_song) <= 1024, "a loaded song keeps at most 1 KB of conventional memory");

}  // namespace
