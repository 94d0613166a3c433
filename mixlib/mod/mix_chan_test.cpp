// The module player through the real mixer on the emulated PC: its output
// equals the host renderer's (the modrender tool) sample for sample, with
// the mixer's law for its voice count; effects played beside the music add
// exactly what they add alone; rows fall on their own frames.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "mixlib/mixer/mixer_fixture.h"
#include "mixlib/mod/host/test_modules.h"
#include "mixlib/mod/mod.h"

namespace {

const char* const CIRCUS_DIR = "/usr/share/games/circuslinux/data/music";
constexpr uint16_t C2 = 428;
constexpr uint16_t G2 = 285;

bool exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

class MixChan : public Mixer {
protected:
    void SetUp() override
    {
        Mixer::SetUp();
        char name[] = "/tmp/mix_chan_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        mod_release(&song);
        Mixer::TearDown();
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    std::string write(const test_module& m)
    {
        std::string path = dir + "/test.mod";
        EXPECT_TRUE(test_write_file(path, test_module_bytes(m)));
        return path;
    }

    // The host renderer's song (interleaved when stereo), in the mixer's law
    // for `voices` voices.
    std::vector<int16_t> reference(const std::string& path, int stereo, int voices)
    {
        std::string wav = dir + "/reference.wav";
        std::string command = std::string(MODRENDER_TOOL) + " '" + path + "' '" + wav + "' 22050 " +
                              (stereo ? "2" : "1") + " 100 voices=" + std::to_string(voices) +
                              " > /dev/null";
        EXPECT_EQ(system(command.c_str()), 0) << command;
        std::vector<int16_t> out;
        FILE* f = fopen(wav.c_str(), "rb");
        if (f == nullptr)
            return out;
        fseek(f, 44, SEEK_SET);
        int16_t s;
        while (fread(&s, 2, 1, f) == 1)
            out.push_back(s);
        fclose(f);
        return out;
    }

    // The song played once through the mixer (16-bit output; stereo or mono,
    // `voices` voices), block by block until it ended; before block b,
    // effects(b) may start sounds.  play_music 0: the effects alone, for as
    // many blocks as `blocks`.  What the card played, from the first block
    // the mixer mixed after mod_play.
    std::vector<int> mixed(const std::string& path, int stereo, int voices, bool play_music,
                           const std::function<void(int)>& effects = nullptr, int blocks = 0)
    {
        std::vector<int> out;
        open_card(MODE_16);
        if (HasFatalFailure())
            return out;
        mixer_stereo = static_cast<int16_t>(stereo);
        mixer_voices = static_cast<int16_t>(voices);
        mixer_open();
        EXPECT_EQ(mixer_ready, 1);
        EXPECT_EQ(voice_limit, voices);
        if (play_music) {
            EXPECT_EQ(mod_load(&song, path.c_str()), 1);
            if (song == nullptr)
                return out;
            mod_set_separation(100);
            mod_set_volume(64);
            mod_play(song, 0, 0);
        } else {
            voice_reserve(8);
        }
        // The first block mixed (at the first interrupt) is the third played:
        // the card plays the two halves mixer_open cleared first.
        size_t first = emu_played().size() + 2u * BLOCK_SAMPLES * (stereo ? 2 : 1);
        for (int b = 0; play_music ? !mod_ended() && b < 40000 : b < blocks; ++b) {
            if (effects)
                effects(b);
            EXPECT_EQ(emu_play_block(), 1);
        }
        EXPECT_EQ(emu_play_block(), 1);
        EXPECT_EQ(emu_play_block(), 1);
        EXPECT_EQ(emu_play_block(), 1);
        const std::vector<int>& played = emu_played();
        out.assign(played.begin() + static_cast<long>(first), played.end());
        return out;
    }

    // The mixer's output equals the expected samples as far as they go, and
    // is silent after them.
    static void expect_equal(const std::vector<int>& got, const std::vector<int>& want)
    {
        ASSERT_GE(got.size(), want.size());
        size_t differ = 0, first = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (got[i] != want[i] && differ++ == 0)
                first = i;
        EXPECT_EQ(differ, 0u) << "first at sample " << first << ": " << got[first] << " for "
                              << want[first] << " (of " << want.size() << ")";
        for (size_t i = want.size(); i < got.size(); ++i)
            ASSERT_EQ(got[i], 0) << "after the song, at " << i;
    }

    std::string dir;
    mod_song* song = nullptr;
};

// Four channels of every kind of change a tick makes: vibrato, arpeggio, a
// tone portamento, volume slides, sample offset, retrigger, a note cut and
// delay, a sample taking over at its loop's end, a fine slide, at two
// tempos and speeds.
test_module effects_module()
{
    test_module m;
    // The third sample takes over with the volume the second plays at (a
    // volume of its own is heard from the block's split where the block
    // split the channel before: mix_chan.cpp).
    test_sample turned = test_wave();
    for (int8_t& s : turned.data)
        s = static_cast<int8_t>(-s / 2);
    m.samples = {test_wave(), test_burst(3000, 2), turned, test_burst(900, 5)};
    m.patterns = {{
        {0, 0, 1, C2, 0x4, 0x48},   {0, 1, 2, G2, 0x0, 0x37},   {0, 2, 1, 214, 0xA, 0x02},
        {0, 3, 4, C2, 0xF, 0x7D},   {4, 0, 0, 0, 0x4, 0x00},    {4, 3, 4, 190, 0x9, 0x02},
        {8, 0, 3, 0, 0x0, 0x00},    {8, 1, 2, 240, 0x3, 0x08},  {8, 2, 0, 0, 0xA, 0x30},
        {12, 3, 4, C2, 0xE, 0x93},  {16, 0, 1, 320, 0xE, 0xD3}, {16, 1, 0, 0, 0xE, 0x12},
        {20, 2, 1, 160, 0xE, 0xC4}, {24, 3, 2, 254, 0xF, 0x03}, {28, 0, 0, 0, 0xF, 0x8C},
        {28, 1, 2, G2, 0x7, 0x46},  {36, 2, 4, 381, 0x0, 0x00}, {40, 3, 1, C2, 0xC, 0x20},
        {48, 0, 0, 0, 0xD, 0x00},
    }};
    return m;
}

TEST_F(MixChan, EightVoicesEqualTheRendererInStereoAndMono)
{
    std::string path = write(effects_module());
    for (int stereo : {1, 0}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        std::vector<int16_t> want = reference(path, stereo, 8);
        ASSERT_GT(want.size(), 22050u);
        std::vector<int> got = mixed(path, stereo, 8, true);
        expect_equal(got, std::vector<int>(want.begin(), want.end()));
        finish();
        mod_release(&song);
        library_state_reset();
    }
}

TEST_F(MixChan, CircusModulesEqualTheRenderer)
{
    if (!exists(std::string(CIRCUS_DIR) + "/hiscore.mod"))
        GTEST_SKIP() << "circuslinux-data is not installed (tools/install-deps.sh installs it)";
    for (const char* name :
         {"hiscreen.mod", "hiscore.mod", "kaupunki.mod", "finally.mod", "klovninarki.mod"}) {
        SCOPED_TRACE(name);
        std::string path = std::string(CIRCUS_DIR) + "/" + name;
        std::vector<int16_t> want = reference(path, 1, 8);
        std::vector<int> got = mixed(path, 1, 8, true);
        expect_equal(got, std::vector<int>(want.begin(), want.end()));
        finish();
        mod_release(&song);
        library_state_reset();
    }
}

// Sixteen voices: the music's eight in the mixer's law for sixteen, and
// eight effects on the others (looping and one-shot, with settings of their
// own, started and stopped while the music plays) add what they add alone.
TEST_F(MixChan, EffectsBesideTheMusicAddWhatTheyAddAlone)
{
    std::string path = write(effects_module());
    std::vector<int16_t> music = reference(path, 1, 16);
    ASSERT_GT(music.size(), 22050u);
    int blocks = static_cast<int>(music.size() / 2 / BLOCK_SAMPLES) + 1;
    std::vector<sound_rec*> sounds;
    auto effects = [&](int b) {
        if (b == 0)
            for (int i = 0; i < 8; ++i)
                sounds.push_back(make_sound(pattern(700 + 300 * i, i + 3, 60)));
        if (b == 3 || b == 90) {
            for (int i = 0; i < 8; ++i)
                voice_stop(static_cast<int16_t>(i));
            for (int i = 0; i < 8; ++i) {
                voice_handle h = voice_play(sounds[i], static_cast<int16_t>(i), i % 2, 40 + 3 * i,
                                            static_cast<int16_t>(i * 16 - 64), 8000 + 2000 * i);
                EXPECT_NE(h, 0u) << "effect " << i << " at block " << b;
            }
        }
        if (b == 60)
            voice_stop(1);
    };
    std::vector<int> alone = mixed(path, 1, 16, false, effects, blocks);
    finish();
    sounds.clear();
    library_state_reset();
    std::vector<int> both = mixed(path, 1, 16, true, effects);
    ASSERT_GE(alone.size(), music.size());
    std::vector<int> want(music.size());
    for (size_t i = 0; i < music.size(); ++i)
        want[i] = music[i] + alone[i];
    both.resize(std::min(both.size(), want.size()));
    expect_equal(both,
                 std::vector<int>(want.begin(), want.begin() + static_cast<long>(both.size())));
    EXPECT_EQ(both.size(), want.size());
}

// Each row strikes a short one-shot: its first sample shows where the row
// began, on its own frame whatever the block.
TEST_F(MixChan, RowsFallOnTheirOwnFrames)
{
    struct tempo_case {
        uint8_t speed, tempo;
        uint32_t row_frames;
    };
    for (tempo_case t :
         {tempo_case{6, 125, 2646}, tempo_case{3, 150, 1101}, tempo_case{5, 97, 2840}}) {
        SCOPED_TRACE(std::to_string(t.speed) + "/" + std::to_string(t.tempo));
        test_module m;
        test_sample click;
        click.data.assign(16, 100);
        m.samples = {click};
        m.patterns = {{{0, 1, 0, 0, 0xF, t.speed}, {0, 2, 0, 0, 0xF, t.tempo}}};
        for (uint8_t row = 0; row < 24; ++row)
            m.patterns[0].push_back({row, 0, 1, 113, 0x0, 0x00});
        m.patterns[0].push_back({23, 3, 0, 0, 0xD, 0x00});
        std::vector<int> got = mixed(write(m), 0, 8, true);
        std::vector<size_t> onsets;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] != 0 && (i == 0 || got[i - 1] == 0))
                onsets.push_back(i);
        ASSERT_EQ(onsets.size(), 24u);
        for (size_t r = 0; r < onsets.size(); ++r)
            // The tempo set on the first row counts from its second tick.
            EXPECT_EQ(onsets[r], r == 0 ? 0 : onsets[1] + (r - 1) * t.row_frames) << "row " << r;
        finish();
        mod_release(&song);
        library_state_reset();
    }
}

}  // namespace
