// The fixture of the mixer's tests: the mixer driven block by block through
// the emulated card, with sounds put into extended memory.
#ifndef MIXLIB_MIXER_MIXER_FIXTURE_H
#define MIXLIB_MIXER_MIXER_FIXTURE_H

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/storage/xms.h"
#include "mixlib/test_support.h"
#include "platform/host/emu.h"

inline std::vector<int8_t> pattern(int length, unsigned seed, int amplitude = 100)
{
    std::vector<int8_t> samples(length);
    unsigned x = seed * 2654435761u + 12345u;
    for (int8_t& s : samples) {
        x = x * 1103515245u + 12345u;
        s = static_cast<int8_t>(static_cast<int>((x >> 16) % (2 * amplitude + 1)) - amplitude);
    }
    return samples;
}

class Mixer : public CardTest {
protected:
    void TearDown() override { finish(); }

    // Ends a test: output stopped, card closed, sounds gone.
    void finish()
    {
        if (mixer_ready)
            mixer_close();
        if (irq_hook_installed)
            card_close();
        for (sound_rec* s : owned)
            delete s;
        owned.clear();
    }

    // The card opened for the mode, and the XMS driver.
    void open_card(output_mode mode)
    {
        CardTest::open_card(mode);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(xms_open(), 1);
    }

    // Puts the samples into a new extended memory block, behind `lead` bytes
    // of other data, with the spare byte behind the sound that the loader gives.
    sound_rec* make_sound(const std::vector<int8_t>& samples, int32_t lead = 0)
    {
        sound_rec* sound = new sound_rec{};
        owned.push_back(sound);
        sound->length = static_cast<int32_t>(samples.size());
        sound->xms_start = lead;
        uint32_t bytes = lead + samples.size() + 1;
        EXPECT_EQ(xms_alloc(&sound->xms_handle, static_cast<uint16_t>((bytes + 1023) / 1024)), 1);

        std::vector<uint8_t> image(bytes + 1, 0x77);
        memcpy(image.data() + lead, samples.data(), samples.size());
        uint8_t* piece = static_cast<uint8_t*>(seam_malloc(2048));
        xms_move_rec rec{};
        for (uint32_t done = 0; done < bytes; done += 2048) {
            uint32_t n = std::min<uint32_t>(2048, bytes - done);
            n = (n + 1) & ~1u;
            memcpy(piece, image.data() + done, n);
            rec = {n, 0, seam_far_address(piece), sound->xms_handle, done};
            EXPECT_EQ(xms_move(&rec), 1);
        }
        seam_free(piece);
        return sound;
    }

    // Fetch moves made while playing the next `blocks` blocks.
    std::vector<emu_xms_move> play_moves(int blocks)
    {
        size_t first = emu_xms_moves().size();
        for (int i = 0; i < blocks; ++i)
            EXPECT_EQ(emu_play_block(), 1);
        const std::vector<emu_xms_move>& all = emu_xms_moves();
        return std::vector<emu_xms_move>(all.begin() + first, all.end());
    }

    std::vector<int> played_block(int block)
    {
        const std::vector<int>& played = emu_played();
        EXPECT_GE(played.size(), static_cast<size_t>(block + 1) * BLOCK_SAMPLES);
        return std::vector<int>(played.begin() + block * BLOCK_SAMPLES,
                                played.begin() + (block + 1) * BLOCK_SAMPLES);
    }

    std::vector<sound_rec*> owned;
};

// The parameterised tests: a fixture per table of cases.
template <typename P>
class MixerWith : public Mixer, public ::testing::WithParamInterface<P> {
};
class MixerEachMode : public MixerWith<output_mode> {};
class MixerOpenClose : public MixerWith<output_mode> {};

// What the card plays when sums of voices come in: 8-bit clipped and offset,
// 16-bit scaled by 32.
inline int output_sample(output_mode mode, int sum)
{
    if (mode == MODE_16)
        return sum * 32;
    return std::clamp(sum, -128, 127) + 128;
}

#endif
