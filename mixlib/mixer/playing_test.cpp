// The mixer driven block by block through the emulated card while the
// machine is too slow for it, and while sounds are loaded and released.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "mixlib/mixer/mixer_fixture.h"

namespace {

// A machine too slow for its voices all the time: every cycle runs past the
// end of the next block.  The halves take turns at being left out, so that
// each one plays fresh blocks between its repeats; left out every time (it
// was), the second half played the silence mixer_open wrote for as long as
// the load lasted.
int long_cycles_left;
emu_dsp_event long_cycle_event;
void long_cycle()
{
    if (--long_cycles_left > 0)
        emu_dsp_on(long_cycle_event, long_cycle);
    EXPECT_EQ(emu_play_block(), 1);
}

TEST_P(MixerEachMode, UnderSteadyOverloadBothHalvesPlayFreshBlocks)
{
    const output_mode mode = GetParam();
    open_card(mode);
    std::vector<int8_t> samples(40 * BLOCK_SAMPLES, 0);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int8_t>(1 + i / BLOCK_SAMPLES);  // block k: k + 1
    sound_rec* sound = make_sound(samples);
    mixer_open();
    voice_start(sound, 1, 0);
    ASSERT_EQ(emu_play_block(), 1);
    // Where the cycle's time runs past the end of the next block: after the
    // restart in single-cycle output, after the acknowledge in the others.
    long_cycles_left = 16;
    long_cycle_event = mode == MODE_8_SINGLE ? EMU_DSP_TRANSFER_STARTED : EMU_DSP_ACKNOWLEDGED;
    emu_dsp_on(long_cycle_event, long_cycle);
    ASSERT_EQ(emu_play_block(), 1);
    const int blocks = static_cast<int>(emu_played().size()) / BLOCK_SAMPLES;
    ASSERT_GE(blocks, 16);
    // Each block played holds one block of the sound: the newest one mixed
    // into that half.  After the silence of the start, none is silent, and
    // each half moves on at least every fourth block it plays.
    std::vector<int> heard;
    for (int b = 0; b < blocks; ++b)
        heard.push_back(played_block(b)[0]);
    const int silence = output_sample(mode, 0);
    for (int b = 3; b < blocks; ++b) {
        EXPECT_NE(heard[b], silence) << "block " << b;
        if (b >= 8) {
            EXPECT_NE(heard[b], heard[b - 8]) << "block " << b << ": its half is stale";
        }
    }
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}

// Sounds loaded and released while output runs, in a shared block that has
// to move to a bigger one: the copy goes in pieces of 2 KB, the playing
// sound follows it to the new block without a wrong sample, the card's line
// is unmasked after each call, and a sound stopped and released goes.
TEST_F(Mixer, SoundsLoadAndReleaseWhileOthersPlay)
{
    open_card(MODE_16);
    char dir[] = "/tmp/mixer_load_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string first = std::string(dir) + "/FIRST.RAW";
    const std::string second = std::string(dir) + "/SECOND.RAW";
    const std::vector<int8_t> a = pattern(3000, 3), b = pattern(5000, 4);
    for (const auto& f : {std::make_pair(first, &a), std::make_pair(second, &b)}) {
        FILE* out = fopen(f.first.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fwrite(f.second->data(), 1, f.second->size(), out);
        fclose(out);
    }
    sounds_share_begin();
    sound_rec* sa = nullptr;
    sound_rec* sb = nullptr;
    sound_load(&sa, first.c_str());
    ASSERT_NE(sa, nullptr);
    mixer_open();
    ASSERT_NE(voice_start(sa, 1, 1), 0u);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(emu_play_block(), 1);
    const uint16_t handle_before = sa->xms_handle;
    const size_t moves_before = emu_xms_moves().size();
    sound_load(&sb, second.c_str());  // grows the block: 3 KB to 8 KB
    ASSERT_NE(sb, nullptr);
    EXPECT_NE(sa->xms_handle, handle_before);
    EXPECT_EQ(sb->xms_handle, sa->xms_handle);
    EXPECT_EQ(emu_xms_block_size(handle_before), 0u);  // the old block is freed
    for (size_t i = moves_before; i < emu_xms_moves().size(); ++i)
        EXPECT_LE(emu_xms_moves()[i].length, 2048u) << i;
    EXPECT_EQ(emu_pic_mask(0) & (1 << 5), 0);
    ASSERT_NE(voice_start(sb, 2, 0), 0u);
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(emu_play_block(), 1);
    voice_stop_sound(sb);
    EXPECT_EQ(voice_playing(2), 0);
    sound_release(&sb);
    EXPECT_EQ(emu_pic_mask(0) & (1 << 5), 0);
    ASSERT_EQ(emu_play_block(), 1);

    // Blocks 0 and 1: the silence of the start; A loops from block 2 on, B
    // joins at block 5.
    for (int block = 2; block < 10; ++block) {
        std::vector<int> heard = played_block(block);
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            int at = (block - 2) * BLOCK_SAMPLES + i;
            int sum = a[at % a.size()];
            if (block >= 5)
                sum += b[(block - 5) * BLOCK_SAMPLES + i];
            ASSERT_EQ(heard[i], output_sample(MODE_16, sum)) << "block " << block << " sample " << i;
        }
    }
    mixer_close();
    sound_release(&sa);
    sounds_share_end();
    remove(first.c_str());
    remove(second.c_str());
    rmdir(dir);
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}

INSTANTIATE_TEST_SUITE_P(Modes, MixerEachMode, ::testing::ValuesIn(ALL_OUTPUT_MODES),
                         output_mode_test_name);

}  // namespace
