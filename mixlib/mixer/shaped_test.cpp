// The mixer driven block by block through the emulated card: voices with
// settings of their own, voices by index and stereo output, against the
// independent model of the mix.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "mixlib/mixer/mixer_model.h"

namespace {

TEST_P(MixerEachMode, VoicesWithTheirOwnVolumePanAndRateMatchAnIndependentMix)
{
    const output_mode mode = GetParam();
    open_card(mode);
    std::vector<std::vector<int8_t>> bytes = game_sounds();
    std::vector<sound_rec*> sounds;
    for (size_t i = 0; i < bytes.size(); ++i)
        sounds.push_back(make_sound(bytes[i], static_cast<int32_t>(i)));
    mixer_open();
    ASSERT_EQ(output_stereo, 0);
    play_shaped(mode, false, 20, bytes, sounds, GAME_EVENTS);
}

// A player's voices by index beside a game's: loops from the middle of a
// sound (the plain cycle alone for the first blocks, then the shaped one), a
// loop queued while the voice is inside its loop and one that ends it, a
// voice struck anew with a one-shot from an offset, and a one-sample loop
// at twice the output rate.
const std::vector<shaped_event> INDEX_EVENTS = {
    {0, START_INDEX, 10, 0, 0, false, 64, 0, 0, 0, 300, 200},  // plays 0-499, then 300-499
    {2, START, 2, 0, 2, true},                                 // the game's, looped whole
    {3, START_INDEX, 11, 1, 1, false, 50, 20, 30000, 50, 600, 101},
    {4, SET_LOOP, 10, 0, 0, false, 64, 0, 0, 0, 100, 37},      // taken at the lap's end
    {6, SET_LOOP, 11, 1, 0, false, 64, 0, 0, 0, 0, 0},         // ends at the loop's end
    {7, START_INDEX, 12, 0, 3, false, 40, -10, 16000, 10, 0, 0},
    {9, START_INDEX, 13, 1, 0, false, 64, 0, 44100, 990, 999, 1},
    {11, SET_LOOP, 13, 1, 0, false, 64, 0, 0, 0, 700, 300},
};

TEST_P(MixerEachMode, VoicesByIndexWithLoopsFromTheMiddleMatchAnIndependentMix)
{
    const output_mode mode = GetParam();
    open_card(mode);
    std::vector<std::vector<int8_t>> bytes = game_sounds();
    std::vector<sound_rec*> sounds;
    for (size_t i = 0; i < bytes.size(); ++i)
        sounds.push_back(make_sound(bytes[i], static_cast<int32_t>(i)));
    mixer_open();
    ASSERT_EQ(voice_reserve(2), 1);
    play_shaped(mode, false, 18, bytes, sounds, INDEX_EVENTS);
    EXPECT_EQ(voice_table[2].id, 2);  // the game's voice above the reserved ones
}

TEST_F(Mixer, VoicesByIndexRefuseWhatTheyCannotPlay)
{
    open_card(MODE_16);
    sound_rec* sound = make_sound(pattern(500, 9));
    mixer_open();
    EXPECT_EQ(voice_index_start(VOICE_PLAIN_MAX, sound, 1, 0, 0, 0), 0);
    EXPECT_EQ(voice_index_start(0, sound, -1, 0, 0, 0), 0);        // the free voice's identifier
    EXPECT_EQ(voice_index_start(0, sound, 1, 0, 400, 101), 0);     // the loop beyond the sound
    EXPECT_EQ(voice_index_start(0, sound, 1, 300, 100, 200), 0);   // the start beyond the loop
    EXPECT_EQ(voice_index_start(0, sound, 1, 500, 0, 0), 0);       // the start at the end
    EXPECT_EQ(voice_index_loop(0, 0, 10), 0);                      // nothing plays on it
    EXPECT_EQ(voice_count, 0);
    EXPECT_EQ(voice_index_step(0, 0), 0);
    EXPECT_EQ(voice_index_step(0, VOICE_STEP_MAX + 1), 0);
    EXPECT_EQ(voice_index_volume(0, 65), 0);
    EXPECT_EQ(voice_index_pan(0, -65), 0);
    EXPECT_EQ(voice_reserve(VOICE_PLAIN_MAX + 1), 0);
    ASSERT_EQ(voice_index_start(0, sound, 1, 299, 100, 200), 1);
    EXPECT_EQ(voice_index_loop(0, 499, 2), 0);
    EXPECT_EQ(voice_index_playing(0), 1);
    ASSERT_EQ(voice_index_start(0, sound, 1, 0, 0, 0), 1);  // struck anew: still one voice
    EXPECT_EQ(voice_count, 1);
    voice_index_stop(0);
    voice_index_stop(0);
    EXPECT_EQ(voice_count, 0);
    EXPECT_EQ(voice_index_playing(0), 0);
}

// Stereo where the card has it: 16-bit on a 4.xx DSP, 8-bit in high-speed
// mode with the mixer chip's stereo bit on a 3.xx DSP; the frames as the
// model mixes them, and the card as it was after close.
TEST_P(MixerEachMode, StereoWhereTheCardHasItMatchesAnIndependentMix)
{
    const output_mode mode = GetParam();
    open_card(mode);
    std::vector<std::vector<int8_t>> bytes = game_sounds();
    std::vector<sound_rec*> sounds;
    for (size_t i = 0; i < bytes.size(); ++i)
        sounds.push_back(make_sound(bytes[i], static_cast<int32_t>(i)));
    mixer_stereo = 1;
    emu_trace_start();
    mixer_open();
    emu_trace_stop();
    const bool stereo = mode != MODE_8_SINGLE;  // a 2.00 DSP has no stereo
    ASSERT_EQ(output_stereo, stereo ? 1 : 0);
    EXPECT_EQ(emu_dsp_stereo(), stereo);
    const std::vector<uint8_t> start_16 = {0x41, 0x56, 0x22, 0xB6, 0x30, 0xFF, 0x01};
    // One silent byte single-cycle (its interrupt waited for), then the
    // high-speed transfer.
    const std::vector<uint8_t> start_8 = {0x40, 0xA5, 0x14, 0x00, 0x00, 0xD1,
                                          0x40, 0xE9, 0x48, 0xFF, 0x01, 0x90};
    std::vector<uint8_t> sent = emu_dsp_bytes();
    if (mode == MODE_16) {
        ASSERT_GE(sent.size(), start_16.size());
        EXPECT_EQ(std::vector<uint8_t>(sent.end() - start_16.size(), sent.end()), start_16);
        EXPECT_TRUE(emu_mixer_chip_writes().empty());
    } else if (mode == MODE_8_AUTO) {
        ASSERT_GE(sent.size(), start_8.size());
        EXPECT_EQ(std::vector<uint8_t>(sent.end() - start_8.size(), sent.end()), start_8);
        EXPECT_TRUE(emu_dsp_high_speed());
        ASSERT_EQ(emu_mixer_chip_writes().size(), 1u);
        EXPECT_EQ(emu_mixer_chip_writes()[0].index, 0x0E);
        EXPECT_EQ(emu_mixer_chip_writes()[0].value, 0x13);  // the stereo bit added to 11h
        // The stereo bit is set before the silent byte goes out, the byte
        // has played and been acknowledged before the channel is programmed
        // for the buffer, and its interrupt counts as no block.
        const std::vector<emu_port_access>& trace = emu_trace();
        const uint16_t base = TEST_BASE;
        auto first = [&](uint16_t port, uint8_t value) {
            for (size_t i = 0; i < trace.size(); ++i)
                if (trace[i].write && trace[i].port == port && trace[i].value == value)
                    return i;
            return trace.size();
        };
        const size_t stereo_bit = first(base + 5, 0x13);
        const size_t silent = first(base + 0x0C, 0x14);
        const size_t autoinit_mode = first(0x0B, 0x59);  // channel 1, auto-initialised
        ASSERT_LT(autoinit_mode, trace.size());
        EXPECT_LT(stereo_bit, silent);
        EXPECT_LT(silent, autoinit_mode);
        size_t acknowledged = trace.size();
        for (size_t i = silent; i < trace.size() && acknowledged == trace.size(); ++i)
            if (!trace[i].write && trace[i].port == base + 0x0E)
                acknowledged = i;
        EXPECT_LT(acknowledged, autoinit_mode);
        EXPECT_EQ(mixer_interrupt_count(), 0u);
    }
    play_shaped(mode, stereo, 20, bytes, sounds, GAME_EVENTS);

    mixer_close();
    EXPECT_FALSE(emu_dsp_running());
    EXPECT_FALSE(emu_mixer_chip_stereo());
    if (mode == MODE_8_AUTO) {
        ASSERT_EQ(emu_mixer_chip_writes().size(), 2u);
        EXPECT_EQ(emu_mixer_chip_writes()[1].value, 0x11);
    }
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}

// A 4.xx card on an 8-bit channel only plays mono, as does a 2.01 card.
TEST_F(Mixer, StereoAskedForOnCardsWithoutItPlaysMono)
{
    for (uint8_t major : {4, 2}) {
        library_state_reset();
        install(major, major == 4 ? 5 : 1);
        ASSERT_EQ(card_open(TEST_BASE, 5, 1, 0), 1);
        ASSERT_EQ(xms_open(), 1);
        mixer_stereo = 1;
        mixer_open();
        EXPECT_EQ(output_stereo, 0) << int(major);
        EXPECT_FALSE(emu_dsp_stereo());
        EXPECT_EQ(mixer_rate(), 22222);
        EXPECT_TRUE(emu_mixer_chip_writes().empty());
        mixer_close();
        card_close();
        EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
    }
}

// Without heap for the shaped cycle's tables, settings of their own are
// refused (nothing changes, plain voices play on) and stereo falls back to
// mono.
TEST_F(Mixer, WithoutRoomForTheTablesSettingsAreRefusedAndStereoIsMono)
{
    open_card(MODE_16);
    sound_rec* sound = make_sound(std::vector<int8_t>(3000, 40));
    std::vector<void*> taken;
    for (void* p; (p = seam_malloc(1024)) != nullptr;)
        taken.push_back(p);
    seam_free(taken.back());  // room for the double buffer, not for the tables
    seam_free(taken[taken.size() - 2]);
    seam_free(taken[taken.size() - 3]);
    seam_free(taken[taken.size() - 4]);
    taken.resize(taken.size() - 4);
    mixer_stereo = 1;
    mixer_open();
    ASSERT_EQ(mixer_ready, 1);
    EXPECT_EQ(output_stereo, 0);
    EXPECT_EQ(voice_play(sound, 1, 1, 32, 0, 0), 0);
    EXPECT_EQ(voice_count, 0);
    voice_start(sound, 1, 1);
    EXPECT_EQ(voice_set_volume(1, 32), 0);
    EXPECT_EQ(voice_set_rate(1, 11025), 0);
    EXPECT_EQ(voice_set_pan(1, 64), 1);  // mono: the pan changes nothing
    EXPECT_EQ(voice_shaped, 0);
    for (int i = 0; i < 3; ++i)
        emu_play_block();
    EXPECT_EQ(played_block(2)[0], 40 * 32);
    mixer_close();
    for (void* p : taken)
        seam_free(p);
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}

INSTANTIATE_TEST_SUITE_P(Modes, MixerEachMode, ::testing::ValuesIn(ALL_OUTPUT_MODES),
                         output_mode_test_name);

}  // namespace
