// The voice table, on its own (no card needed for these).
#include <gtest/gtest.h>

#include "mixlib/mixer/mixer.h"
#include "mixlib/test_support.h"
#include "platform/host/emu.h"

namespace {

class VoiceTable : public CardTest {
protected:
    // Every voice free, as mixer_open leaves the table.
    void SetUp() override
    {
        CardTest::SetUp();
        for (int i = 0; i < VOICE_PLAIN_MAX; ++i)
            voice_clear(i);
        voice_count = 0;
    }

    static int flags_set()
    {
        int n = 0;
        for (int i = 0; i < VOICE_PLAIN_MAX; ++i)
            n += voice_active[i] != 0;
        return n;
    }

    sound_rec sounds[10] = {};
};

TEST_F(VoiceTable, NineStartsFillEightVoicesInOrder)
{
    for (int16_t n = 0; n < 9; ++n)
        voice_start(&sounds[n], n, 0);
    EXPECT_EQ(voice_count, 8);
    EXPECT_EQ(flags_set(), 8);
    for (int i = 0; i < VOICE_PLAIN_MAX; ++i) {
        EXPECT_EQ(voice_table[i].sound, &sounds[i]);
        EXPECT_EQ(voice_table[i].id, i);
    }
    EXPECT_EQ(voice_playing(8), 0);  // the ninth was dropped
}

TEST_F(VoiceTable, AStoppedLowVoiceIsReusedFirst)
{
    for (int16_t n = 0; n < 8; ++n)
        voice_start(&sounds[n], n, 0);
    voice_stop(2);
    EXPECT_EQ(voice_count, 7);
    EXPECT_EQ(voice_active[2], 0);
    EXPECT_EQ(voice_table[2].sound, nullptr);
    EXPECT_EQ(voice_table[2].id, -1);

    sounds[9].length = 500;
    voice_start(&sounds[9], 42, 1);
    EXPECT_EQ(voice_count, 8);
    EXPECT_EQ(voice_table[2].sound, &sounds[9]);
    EXPECT_EQ(voice_table[2].id, 42);
    // Looped whole: 0 to the end, then from 0 again.
    EXPECT_EQ(voice_table[2].end, 500);
    EXPECT_EQ(voice_table[2].loop_start, 0);
    EXPECT_EQ(voice_table[2].loop_length, 500);
    EXPECT_EQ(voice_table[2].position, 0);
}

TEST_F(VoiceTable, StopFreesEveryVoiceWithTheIdentifierOnce)
{
    voice_start(&sounds[0], 7, 0);
    voice_start(&sounds[1], 3, 0);
    voice_start(&sounds[0], 7, 1);  // the same sound twice
    voice_start(&sounds[2], 7, 0);
    ASSERT_EQ(voice_count, 4);
    EXPECT_EQ(voice_playing(7), 1);

    voice_stop(7);
    EXPECT_EQ(voice_count, 1);
    EXPECT_EQ(flags_set(), 1);
    EXPECT_EQ(voice_playing(7), 0);
    EXPECT_EQ(voice_playing(3), 1);

    voice_stop(7);  // nothing left with it
    voice_stop(99);
    EXPECT_EQ(voice_count, 1);
}

TEST_F(VoiceTable, RetireFreesEndedVoicesAndLengthZeroLoops)
{
    sounds[0].length = 600;
    sounds[1].length = 0;
    sounds[2].length = 100;
    voice_start(&sounds[0], 0, 0);
    voice_start(&sounds[1], 1, 1);  // looping, length 0: freed before any mixing
    voice_start(&sounds[2], 2, 1);
    voice_table[0].position = 600;
    voice_table[2].position = 99;

    voices_retire();
    EXPECT_EQ(voice_count, 1);
    EXPECT_EQ(voice_active[0], 0);
    EXPECT_EQ(voice_active[1], 0);
    EXPECT_EQ(voice_active[2], 1);
    // A retired voice still read as playing until then, and not after.
    EXPECT_EQ(voice_playing(0), 0);

    // voice_stop for a voice the interrupt already freed changes nothing.
    voice_stop(0);
    EXPECT_EQ(voice_count, 1);
}

TEST_F(VoiceTable, TheFreeVoiceIdentifierIsNeverTakenForAPlayingOne)
{
    voice_start(&sounds[0], 1, 0);
    voice_start(&sounds[1], -1, 0);  // dropped: -1 marks free voices
    EXPECT_EQ(voice_count, 1);
    EXPECT_EQ(flags_set(), 1);
    EXPECT_EQ(voice_playing(-1), 0);  // the seven free voices carry -1
    voice_stop(-1);                   // and are not freed again
    EXPECT_EQ(voice_count, 1);
    EXPECT_EQ(voice_playing(1), 1);
}

}  // namespace

namespace {

// Out-of-range settings change nothing and start nothing; the setters reach
// every voice under the identifier and no other.
TEST_F(VoiceTable, SettingsOutOfRangeAreRefusedAndChangesReachEveryVoiceOfTheIdentifier)
{
    card_16bit = 1;  // output rate 22050
    EXPECT_EQ(voice_play(&sounds[0], 1, 0, 65, 0, 0), 0);
    EXPECT_EQ(voice_play(&sounds[0], 1, 0, 64, -65, 0), 0);
    EXPECT_EQ(voice_play(&sounds[0], 1, 0, 64, 65, 0), 0);
    EXPECT_EQ(voice_error, VOICE_BAD_SETTING);
    EXPECT_NE(voice_play(&sounds[0], 1, 0, 64, 0, 65535), 0);  // a step of 2.97
    EXPECT_EQ(voice_count, 1);
    // A rate that would hold a sample for blocks (the lowest is 1000 Hz) is
    // refused, as the setter refuses it.
    EXPECT_EQ(voice_play(&sounds[0], 1, 0, 0, -64, 1), 0);
    EXPECT_EQ(voice_play(&sounds[0], 1, 0, 0, -64, VOICE_RATE_MIN - 1), 0);
    EXPECT_EQ(voice_set_rate(1, 999), 0);
    EXPECT_EQ(voice_error, VOICE_BAD_SETTING);
    EXPECT_NE(voice_play(&sounds[0], 1, 0, 0, -64, VOICE_RATE_MIN), 0);  // silent and slow, but valid
    EXPECT_NE(voice_play(&sounds[1], 2, 1, 64, 0, 0), 0);
    EXPECT_EQ(voice_count, 3);
    EXPECT_EQ(voice_shaped, 0b011);  // the plain voice takes the plain cycle

    EXPECT_EQ(voice_set_volume(1, 65), 0);
    EXPECT_EQ(voice_set_pan(1, 100), 0);
    EXPECT_EQ(voice_set_rate(1, 0), 1);  // back to the output rate
    EXPECT_EQ(voice_set_volume(1, 20), 1);
    EXPECT_EQ(voice_set_volume(7, 20), 1);  // nothing plays under 7: nothing to do
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(voice_table[i].volume, 20);
        EXPECT_EQ(voice_table[i].step, VOICE_STEP_ONE);
    }
    EXPECT_EQ(voice_table[2].volume, 64);
    EXPECT_EQ(voice_set_rate(2, 11025), 1);
    EXPECT_EQ(voice_table[2].step, VOICE_STEP_ONE / 2);
    EXPECT_EQ(voice_shaped, 0b111);
    voice_stop(1);
    EXPECT_EQ(voice_shaped, 0b100);
}

TEST(VoiceLaw, GainsAndSteps)
{
    struct gain_case {
        uint16_t volume;
        int16_t pan;
        uint16_t left, right;
    } gains[] = {
        {64, 0, 64, 64}, {64, -64, 64, 0}, {64, 64, 0, 64},
        {32, 0, 32, 32}, {64, 16, 48, 64}, {50, -20, 50, 34},  // 50 * 44 / 64 = 34.4
        {1, 1, 0, 1},    {0, -64, 0, 0},
    };
    for (const gain_case& c : gains) {
        uint16_t left = 0, right = 0;
        voice_gains(c.volume, c.pan, &left, &right);
        EXPECT_EQ(left, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(right, c.right) << c.volume << " " << c.pan;
    }
    struct step_case {
        uint16_t rate, output;
        uint32_t step;
    } steps[] = {
        {0, 22050, 0x10000},     {22050, 22050, 0x10000}, {11025, 22050, 0x8000},
        {44100, 22050, 0x20000}, {22050, 22222, 65029},   {8000, 21739, 24117},
        {1, 22050, 0},           {999, 22050, 0},         {1000, 22050, 2972},
        {65535, 16383, 0},  // above 4.0
        {65535, 16384, 262140},  {1000, 65535, 1000},     {65535, 21739, 197567},
    };
    for (const step_case& c : steps)
        EXPECT_EQ(voice_step(c.rate, c.output), c.step) << c.rate << " at " << c.output;
}

}  // namespace
