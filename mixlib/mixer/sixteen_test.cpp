// The mixer driven block by block through the emulated card: sixteen
// voices, the master volume, and stereo or sixteen voices with little heap,
// against the independent model of the mix.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "mixlib/mixer/mixer_model.h"

namespace {

// The master volume over a game's mix, lowered, raised while voices change,
// at 0 and back at 64: plain voices then sound as before.
TEST_P(MixerEachMode, MasterVolumeMatchesAnIndependentMix)
{
    const output_mode mode = GetParam();
    open_card(mode);
    std::vector<std::vector<int8_t>> bytes = game_sounds();
    std::vector<sound_rec*> sounds;
    for (size_t i = 0; i < bytes.size(); ++i)
        sounds.push_back(make_sound(bytes[i], static_cast<int32_t>(i)));
    mixer_open();
    std::vector<shaped_event> events = GAME_EVENTS;
    events.push_back({2, SET_MASTER, 0, 40});
    events.push_back({6, SET_MASTER, 0, 63});
    events.push_back({10, SET_MASTER, 0, 0});
    events.push_back({11, SET_MASTER, 0, 64});
    EXPECT_EQ(voice_master_volume(65), 0);
    play_shaped(mode, false, 20, bytes, sounds, events);
}

// Sixteen voices, asked for before mixer_open: plain and shaped, loops and
// one-shots, all sixteen busy at once.
std::vector<shaped_event> sixteen_events()
{
    std::vector<shaped_event> events;
    for (int v = 0; v < 16; ++v) {
        shaped_event e = {v / 4, START, static_cast<int16_t>(v), 0, v % 4, v % 3 != 0};
        if (v % 2 == 1) {
            e.volume = 20 + 2 * v;
            e.pan = static_cast<int16_t>(-60 + 8 * v);
            e.rate = 9000 + 1500 * v;
        }
        events.push_back(e);
    }
    events.push_back({6, SET_VOLUME, 4, 10});
    events.push_back({7, SET_RATE, 5, 30000});
    return events;
}

class MixerSixteen : public MixerWith<std::tuple<output_mode, bool>> {};

TEST_P(MixerSixteen, SixteenVoicesMatchAnIndependentMix)
{
    const output_mode mode = std::get<0>(GetParam());
    const bool stereo = std::get<1>(GetParam());
    open_card(mode);
    std::vector<std::vector<int8_t>> bytes = game_sounds();
    std::vector<sound_rec*> sounds;
    for (size_t i = 0; i < bytes.size(); ++i)
        sounds.push_back(make_sound(bytes[i], static_cast<int32_t>(i)));
    mixer_voices = 16;
    mixer_stereo = stereo;
    mixer_open();
    ASSERT_EQ(voice_limit, 16);
    ASSERT_EQ(output_stereo, stereo ? 1 : 0);
    play_shaped(mode, stereo, 14, bytes, sounds, sixteen_events(), 16);
    EXPECT_EQ(voice_count, 10);  // the six one-shots have ended
}
INSTANTIATE_TEST_SUITE_P(Sixteen, MixerSixteen,
                         ::testing::Values(std::make_tuple(MODE_16, false),
                                           std::make_tuple(MODE_16, true),
                                           std::make_tuple(MODE_8_AUTO, false),
                                           std::make_tuple(MODE_8_AUTO, true),
                                           std::make_tuple(MODE_8_SINGLE, false)));

// Stereo asked for with a little heap: every heap that holds the mono
// buffers opens the mixer, in stereo where the tables and the stereo buffers
// fit, else in mono (it used to take the tables, then fail the buffers).
// Sixteen voices the same way.
TEST_P(MixerEachMode, StereoOrSixteenVoicesWithLittleHeapOpenMono)
{
    const output_mode mode = GetParam();
    open_card(mode);
    for (int ask = 0; ask < 2; ++ask) {
        bool stereo_seen = false;
        for (int kb = 3; kb <= 24; ++kb) {
            std::vector<void*> taken;
            for (void* p; (p = seam_malloc(1024)) != nullptr;)
                taken.push_back(p);
            for (int i = 0; i < kb && !taken.empty(); ++i) {
                seam_free(taken.back());
                taken.pop_back();
            }
            mixer_stereo = static_cast<int16_t>(ask == 0);
            mixer_voices = static_cast<int16_t>(ask == 0 ? 8 : 16);
            mixer_open();
            EXPECT_EQ(mixer_ready, 1) << kb << " KB, " << (ask == 0 ? "stereo" : "16 voices");
            const bool full = ask == 0 ? output_stereo == 1 : voice_limit == 16;
            if (full) {
                stereo_seen = true;
            } else {
                EXPECT_FALSE(stereo_seen) << kb << " KB: less heap than a size that had room";
                EXPECT_EQ(output_stereo, 0);
                EXPECT_EQ(voice_limit, 8);
            }
            mixer_close();
            for (void* p : taken)
                seam_free(p);
        }
        if (mode != MODE_8_SINGLE || ask == 1) {
            EXPECT_TRUE(stereo_seen) << (ask == 0 ? "stereo" : "16 voices");
        }
    }
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}

INSTANTIATE_TEST_SUITE_P(Modes, MixerEachMode, ::testing::ValuesIn(ALL_OUTPUT_MODES),
                         output_mode_test_name);

}  // namespace
