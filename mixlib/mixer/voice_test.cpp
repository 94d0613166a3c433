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
        for (int i = 0; i < VOICE_COUNT; ++i)
            voice_clear(i);
        voice_count = 0;
    }

    static int flags_set()
    {
        int n = 0;
        for (int i = 0; i < VOICE_COUNT; ++i)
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
    for (int i = 0; i < VOICE_COUNT; ++i) {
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

    voice_start(&sounds[9], 42, 1);
    EXPECT_EQ(voice_count, 8);
    EXPECT_EQ(voice_table[2].sound, &sounds[9]);
    EXPECT_EQ(voice_table[2].id, 42);
    EXPECT_EQ(voice_table[2].loop, 1);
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
