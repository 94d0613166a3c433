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

namespace {

class VoiceHandles : public VoiceTable {
protected:
    void SetUp() override
    {
        VoiceTable::SetUp();
        card_16bit = 1;  // output rate 22050
        for (sound_rec& s : sounds)
            s.length = 1000;
    }
};

// A start that finds every voice busy says so (it used to report success);
// so does the identifier of free voices.
TEST_F(VoiceHandles, AStartWithEveryVoiceBusyIsRefused)
{
    for (int16_t n = 0; n < 8; ++n)
        ASSERT_NE(voice_play(&sounds[n], n, 0, 64, 0, 0), 0);
    EXPECT_EQ(voice_play(&sounds[8], 8, 0, 64, 0, 0), 0);
    EXPECT_EQ(voice_error, VOICE_BUSY);
    EXPECT_EQ(voice_start(&sounds[8], 8, 1), 0);
    EXPECT_EQ(voice_count, 8);
    voice_stop(3);
    EXPECT_EQ(voice_play(&sounds[8], -1, 0, 64, 0, 0), 0);
    EXPECT_EQ(voice_error, VOICE_BAD_ID);
    EXPECT_NE(voice_play(&sounds[8], 8, 0, 64, 0, 0), 0);
    EXPECT_EQ(voice_error, VOICE_OK);
}

// A handle names its own sound only: once the sound has ended, been stopped
// or given its voice to another, every call with it is refused and touches
// nothing, though the voice plays on with another handle.
TEST_F(VoiceHandles, StaleHandlesAreRefused)
{
    voice_handle first = voice_start(&sounds[0], 1, 0);
    ASSERT_NE(first, 0);
    EXPECT_EQ(voice_handle_playing(first), 1);
    EXPECT_EQ(voice_handle_position(first), 0);
    voice_table[0].position = 123;
    EXPECT_EQ(voice_handle_position(first), 123);
    EXPECT_EQ(voice_handle_volume(first, 65), 0);
    EXPECT_EQ(voice_error, VOICE_BAD_SETTING);
    EXPECT_EQ(voice_handle_volume(first, 10), 1);
    EXPECT_EQ(voice_table[0].volume, 10);
    EXPECT_EQ(voice_handle_stop(first), 1);
    EXPECT_EQ(voice_count, 0);

    // The same voice, the same identifier, a new sound: the old handle is stale.
    voice_handle second = voice_start(&sounds[1], 1, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(voice_handle_playing(first), 0);
    EXPECT_EQ(voice_handle_volume(first, 20), 0);
    EXPECT_EQ(voice_error, VOICE_ENDED);
    EXPECT_EQ(voice_handle_pan(first, 20), 0);
    EXPECT_EQ(voice_handle_rate(first, 11025), 0);
    EXPECT_EQ(voice_handle_stop(first), 0);
    EXPECT_EQ(voice_handle_position(first), -1);
    EXPECT_EQ(voice_table[0].volume, 64);
    EXPECT_EQ(voice_count, 1);
    EXPECT_EQ(voice_handle_rate(second, 11025), 1);
    EXPECT_EQ(voice_table[0].step, VOICE_STEP_ONE / 2);

    // Ended by the interrupt.
    voice_table[0].position = 1000;
    voices_retire();
    EXPECT_EQ(voice_handle_playing(second), 0);
    EXPECT_EQ(voice_handle_position(second), -1);
    EXPECT_EQ(voice_handle_playing(0), 0);
    // Many starts later a voice's handles still differ from the first one's.
    for (int i = 0; i < 70000; ++i) {
        voice_handle h = voice_start(&sounds[2], 2, 0);
        ASSERT_NE(h, 0);
        ASSERT_NE(h, first) << i;
        voice_handle_stop(h);
    }
}

// The rule: a sound that finds every voice busy takes the voice of the
// lowest priority below its own, the oldest of them; reserved voices and
// voices of its own priority or above are never taken.
TEST_F(VoiceHandles, PriorityTakesTheOldestVoiceOfTheLowestPriority)
{
    ASSERT_EQ(voice_reserve(1), 1);
    ASSERT_EQ(voice_index_start(0, &sounds[9], 90, 0, 0, 1000), 1);
    const int16_t priorities[] = {2, 0, 1, 0, 1, 3, 0};  // voices 1 to 7, started in order
    voice_handle handles[7];
    for (int i = 0; i < 7; ++i) {
        handles[i] = voice_play_priority(&sounds[i], static_cast<int16_t>(10 + i), 1, 64, 0, 0,
                                         priorities[i]);
        ASSERT_NE(handles[i], 0);
    }
    // Voice 4 restarted: now the youngest of priority 0.
    voice_stop(13);
    handles[3] = voice_play_priority(&sounds[3], 13, 1, 64, 0, 0, 0);
    ASSERT_EQ(handles[3] & 0x0F, 4u);

    // Oldest first: voices 1, 2, 3, 5, 6, 7, 4; a voice taken gets the new
    // sound's priority and is then the youngest.
    struct take_case {
        int16_t priority;
        int voice;  // the voice taken, -1: none
    } takes[] = {
        {0, -1},  // nothing below 0
        {1, 2},   // priority 0: voices 2, 7 and 4, in age order
        {1, 7},
        {1, 4},
        {1, -1},  // nothing below 1 left
        {2, 3},   // priority 1: voice 3 is the oldest
        {4, 5},   // the lowest below 4 is 1 (voices 5, 2, 7, 4): voice 5
    };
    for (const take_case& t : takes) {
        voice_handle h = voice_play_priority(&sounds[8], 50, 0, 64, 0, 0, t.priority);
        if (t.voice < 0) {
            EXPECT_EQ(h, 0u) << t.priority;
            EXPECT_EQ(voice_error, VOICE_BUSY);
        } else {
            ASSERT_NE(h, 0u) << t.priority;
            EXPECT_EQ(static_cast<int>(h & 0x0F), t.voice) << t.priority;
            EXPECT_EQ(voice_table[t.voice].priority, t.priority);
        }
        EXPECT_EQ(voice_count, 8);
    }
    EXPECT_EQ(voice_handle_playing(handles[1]), 0);  // voice 2's first sound lost its voice
    EXPECT_EQ(voice_table[0].id, 90);                // the reserved voice was never taken
    voice_stop_all();
    EXPECT_EQ(voice_count, 0);
    EXPECT_EQ(flags_set(), 0);
}

}  // namespace
