// The mixer driven block by block through the emulated card: the plain
// cycle, the buffers, opening and closing.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "mixlib/mixer/mixer_fixture.h"

namespace {

struct fetch_case {
    int length;
    std::vector<uint32_t> moves;  // move lengths, one per cycle
    std::vector<int> mixed;       // samples mixed per cycle
};
const fetch_case fetch_cases[] = {
    {600, {256, 256, 88}, {256, 256, 88}},
    {301, {256, 46}, {256, 45}},
};
void PrintTo(const fetch_case& c, std::ostream* os) { *os << "length " << c.length; }
class MixerFetch : public MixerWith<fetch_case> {};

TEST_P(MixerFetch, NonLoopingSoundsAreFetchedBlockByBlockThenFreed)
{
    const fetch_case& c = GetParam();
    SCOPED_TRACE(c.length);
    open_card(MODE_16);
    std::vector<int8_t> samples = pattern(c.length, 5);
    sound_rec* sound = make_sound(samples, 3);  // odd start in its block
    mixer_open();
    voice_start(sound, 1, 0);

    std::vector<emu_xms_move> moves = play_moves(static_cast<int>(c.moves.size()) + 1);
    ASSERT_EQ(moves.size(), c.moves.size());
    uint32_t offset = 3;
    for (size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(moves[i].length, c.moves[i]);
        EXPECT_EQ(moves[i].source_handle, sound->xms_handle);
        EXPECT_EQ(moves[i].source_offset, offset);
        EXPECT_EQ(moves[i].dest_handle, 0);
        EXPECT_EQ(moves[i].status, 1);
        offset += c.mixed[i];
    }
    // Freed by the cycle after its last samples.
    EXPECT_EQ(voice_count, 0);
    EXPECT_EQ(voice_playing(1), 0);

    // Cycle k is heard in block k + 1 (blocks counted from 0).
    emu_play_block();
    int at = 0;
    for (size_t k = 0; k < c.mixed.size(); ++k) {
        std::vector<int> block = played_block(static_cast<int>(k) + 2);
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            int expected = i < c.mixed[k] ? samples[at + i] : 0;
            ASSERT_EQ(block[i], output_sample(MODE_16, expected))
                << "cycle " << k << " sample " << i;
        }
        at += c.mixed[k];
    }
}
INSTANTIATE_TEST_SUITE_P(Fetch, MixerFetch, ::testing::ValuesIn(fetch_cases));

struct loop_case {
    int length;
    std::vector<std::vector<uint32_t>> moves;  // move lengths per cycle
    std::vector<int32_t> position;             // position after each cycle
};
const loop_case loop_cases[] = {
    {100, {{100, 100, 56}, {44, 100, 100, 12}}, {56, 12}},
    {101, {{102, 102, 54}}, {54}},
    // A whole number of blocks: the one move of a block ends on the sound's
    // end and wraps the position.
    {256, {{256}, {256}}, {0, 0}},
    {512, {{256}, {256}, {256}}, {256, 0, 256}},
};
void PrintTo(const loop_case& c, std::ostream* os) { *os << "length " << c.length; }
class MixerLoop : public MixerWith<loop_case> {};

TEST_P(MixerLoop, ShortLoopsRepeatInsideOneBlock)
{
    const loop_case& c = GetParam();
    SCOPED_TRACE(c.length);
    open_card(MODE_8_AUTO);
    std::vector<int8_t> samples = pattern(c.length, 9);
    sound_rec* sound = make_sound(samples);
    mixer_open();
    voice_start(sound, 0, 1);
    for (size_t k = 0; k < c.moves.size(); ++k) {
        std::vector<emu_xms_move> moves = play_moves(1);
        ASSERT_EQ(moves.size(), c.moves[k].size());
        for (size_t i = 0; i < moves.size(); ++i)
            EXPECT_EQ(moves[i].length, c.moves[k][i]) << "cycle " << k << " move " << i;
        EXPECT_EQ(voice_table[0].position, c.position[k]);
    }
    EXPECT_EQ(voice_count, 1);  // a loop is never retired

    emu_play_block();
    emu_play_block();
    std::vector<int> block = played_block(2);
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        ASSERT_EQ(block[i], output_sample(MODE_8_AUTO, samples[i % c.length])) << i;
}
INSTANTIATE_TEST_SUITE_P(Loop, MixerLoop, ::testing::ValuesIn(loop_cases));

struct sum_case {
    output_mode mode;
    std::vector<int8_t> voices;  // one constant sound per voice
    int expected;
};
const sum_case sum_cases[] = {
    {MODE_8_AUTO, {100, 100}, 255},
    {MODE_8_AUTO, {-100, -100}, 0},
    {MODE_8_AUTO, {-128}, 0},
    {MODE_8_AUTO, {127}, 255},
    {MODE_8_AUTO, {127, 127, 127, 127, 127, 127, 127, 127}, 255},
    {MODE_8_AUTO, {-128, -128, -128, -128, -128, -128, -128, -128}, 0},
    {MODE_8_SINGLE, {50, -20}, 158},
    {MODE_16, {-128, -128, -128, -128, -128, -128, -128, -128}, -32768},
    {MODE_16, {127}, 4064},
    {MODE_16, {127, 127, 127, 127, 127, 127, 127, 127}, 32512},
};
void PrintTo(const sum_case& c, std::ostream* os)
{
    *os << c.mode << ", " << c.voices.size() << " voices, first " << int(c.voices[0]);
}
class MixerSum : public MixerWith<sum_case> {};

TEST_P(MixerSum, SumsAreClippedIn8BitAndScaledIn16Bit)
{
    const sum_case& c = GetParam();
    SCOPED_TRACE(std::string(mode_name(c.mode)) + " voices " + std::to_string(c.voices.size()) +
                 " first " + std::to_string(c.voices[0]));
    open_card(c.mode);
    std::vector<sound_rec*> sounds;
    for (int8_t v : c.voices)
        sounds.push_back(make_sound(std::vector<int8_t>(300, v)));
    mixer_open();
    for (size_t i = 0; i < sounds.size(); ++i)
        voice_start(sounds[i], static_cast<int16_t>(i), 1);
    for (int i = 0; i < 3; ++i)
        emu_play_block();
    for (int sample : played_block(2))
        ASSERT_EQ(sample, c.expected);
}
INSTANTIATE_TEST_SUITE_P(Sum, MixerSum, ::testing::ValuesIn(sum_cases));

TEST_P(MixerEachMode, SilenceWithoutVoicesAndCountingInterrupts)
{
    const output_mode mode = GetParam();
    open_card(mode);
    mixer_open();
    EXPECT_EQ(mixer_ready, 1);
    EXPECT_EQ(current_half, 0);
    EXPECT_EQ(mixer_interrupt_count(), 0u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(emu_play_block(), 1) << i;
    EXPECT_EQ(mixer_interrupt_count(), 1000u);
    EXPECT_EQ(interrupt_count, 1000u);
    const std::vector<int>& played = emu_played();
    ASSERT_EQ(played.size(), 1000u * BLOCK_SAMPLES);
    int silence = mode == MODE_16 ? 0 : 128;
    EXPECT_TRUE(std::all_of(played.begin(), played.end(), [&](int s) { return s == silence; }));
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}

TEST_P(MixerEachMode, AVoiceStartedBetweenInterruptsIsHeardOneBlockAfterItsFirstMix)
{
    const output_mode mode = GetParam();
    open_card(mode);
    std::vector<int8_t> samples(2000, 40);
    sound_rec* sound = make_sound(samples);
    mixer_open();
    for (int i = 0; i < 3; ++i)
        emu_play_block();
    voice_start(sound, 5, 0);  // between interrupts 3 and 4: first mixed at 4
    for (int i = 0; i < 3; ++i)
        emu_play_block();
    int silence = output_sample(mode, 0);
    for (int block = 0; block < 5; ++block)
        EXPECT_EQ(played_block(block)[0], silence) << "block " << block;
    EXPECT_EQ(played_block(5)[0], output_sample(mode, 40));
}

// A cycle that takes longer than a block (a slow machine with many voices):
// the block after it ends while it still runs.  That block's interrupt is
// held by the 8259 and taken after the end of interrupt, in every mode; the
// cycle it starts keeps the card playing but mixes nothing, so that the main
// flow gets that block's time; then mixing goes on as before.  (Single-cycle
// output stopped for good here while the DSP was acknowledged last.)
TEST_P(MixerEachMode, OutputGoesOnAfterACycleLongerThanABlock)
{
    const output_mode mode = GetParam();
    open_card(mode);
    sound_rec* sound = make_sound(pattern(40 * BLOCK_SAMPLES, 7));
    mixer_open();
    voice_start(sound, 1, 0);
    ASSERT_EQ(emu_play_block(), 1);
    EXPECT_EQ(voice_table[0].position, BLOCK_SAMPLES);

    // Where the cycle's time runs past the end of the next block: after the
    // restart in single-cycle output, after the acknowledge in the others.
    emu_dsp_on(mode == MODE_8_SINGLE ? EMU_DSP_TRANSFER_STARTED : EMU_DSP_ACKNOWLEDGED,
               [] { EXPECT_EQ(emu_play_block(), 1); });
    ASSERT_EQ(emu_play_block(), 1);
    EXPECT_EQ(mixer_interrupt_count(), 3u);
    EXPECT_EQ(voice_table[0].position, 2 * BLOCK_SAMPLES);  // the third cycle mixed nothing

    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(emu_play_block(), 1) << i;
    EXPECT_EQ(mixer_interrupt_count(), 9u);
    EXPECT_EQ(voice_table[0].position, 8 * BLOCK_SAMPLES);
    EXPECT_EQ(emu_played().size(), 9u * BLOCK_SAMPLES);
    EXPECT_EQ(emu_pic_in_service(0), 0);
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}

// The whole stream the card plays for a fixed scenario, against a stream
// computed here from the sounds' bytes alone.
TEST_P(MixerEachMode, PlayedStreamMatchesAnIndependentMix)
{
    struct start_event {
        int after_blocks;  // started when this many blocks have been played
        int sound;
        bool loop;
    };
    const std::vector<std::vector<int8_t>> sound_bytes = {pattern(1000, 1, 90),
                                                          pattern(701, 2, 120)};
    // The voice started after 5 blocks plays on after the one started after
    // 3 has ended below it in the table.
    const std::vector<start_event> events = {
        {0, 0, true}, {3, 1, false}, {5, 0, true}, {9, 1, false}};
    const int blocks = 16;

    const output_mode mode = GetParam();
    open_card(mode);
    std::vector<sound_rec*> sounds = {make_sound(sound_bytes[0], 1), make_sound(sound_bytes[1], 0)};
    mixer_open();
    for (int block = 0; block < blocks; ++block) {
        for (const start_event& e : events) {
            if (e.after_blocks == block)
                voice_start(sounds[e.sound], static_cast<int16_t>(e.sound), e.loop);
        }
        ASSERT_EQ(emu_play_block(), 1);
    }

    // Block j (from 0) is what cycle j - 1 mixed; blocks 0 and 1 are the
    // silence mixer_open wrote.  Cycle k mixes a voice started after e
    // blocks from its sample 256 * (k - e - 1) on.
    std::vector<int> expected;
    for (int block = 0; block < blocks; ++block) {
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            int sum = 0;
            int cycle = block - 1;
            for (const start_event& e : events) {
                if (block < 2 || cycle < e.after_blocks + 1)
                    continue;
                const std::vector<int8_t>& s = sound_bytes[e.sound];
                int index = BLOCK_SAMPLES * (cycle - e.after_blocks - 1) + i;
                if (e.loop)
                    sum += s[index % s.size()];
                else if (index < static_cast<int>(s.size()))
                    sum += s[index];
            }
            expected.push_back(output_sample(mode, sum));
        }
    }
    ASSERT_EQ(emu_played().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(emu_played()[i], expected[i])
            << "block " << i / BLOCK_SAMPLES << " sample " << i % BLOCK_SAMPLES;
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}
INSTANTIATE_TEST_SUITE_P(Modes, MixerEachMode, ::testing::ValuesIn(ALL_OUTPUT_MODES),
                         output_mode_test_name);

// --- buffers ---------------------------------------------------------------------------

TEST_F(Mixer, ClipTableCoversEverySum)
{
    open_card(MODE_8_AUTO);
    mixer_open();
    const int entries[][2] = {{-1024, 0}, {-129, 0},  {-128, 0},   {-127, 1},
                              {-1, 127},  {0, 128},   {1, 129},    {126, 254},
                              {127, 255}, {128, 255}, {1016, 255}, {1023, 255}};
    for (const auto& e : entries)
        EXPECT_EQ(clip_table[e[0]], e[1]) << e[0];
}

struct place_case {
    output_mode mode;
    uint32_t heap;    // where the heap puts buffer_alloc
    uint32_t buffer;  // where the double buffer must lie
    uint8_t page;
    uint16_t address;
};
const place_case place_cases[] = {
    {MODE_8_AUTO, 0x12350, 0x12350, 0x01, 0x2350},
    {MODE_16, 0x12350, 0x12350, 0x01, 0x91A8},
    {MODE_8_AUTO, 0x1FE00, 0x1FE00, 0x01, 0xFE00},  // ends exactly at 20000h
    {MODE_8_AUTO, 0x1FF00, 0x20000, 0x02, 0x0000},  // would cross 20000h
    {MODE_8_SINGLE, 0x2FF80, 0x30000, 0x03, 0x0000},
    {MODE_16, 0x3FC00, 0x3FC00, 0x03, 0xFE00},  // ends exactly at 40000h
    {MODE_16, 0x3FE00, 0x40000, 0x04, 0x0000},  // would cross 40000h
    {MODE_16, 0x3FBFF, 0x3FC00, 0x03, 0xFE00},  // odd: moved up to a word
};
void PrintTo(const place_case& c, std::ostream* os)
{
    *os << c.mode << " at " << std::hex << c.heap;
}
class MixerPlace : public MixerWith<place_case> {};

TEST_F(Mixer, LinearAddressesOfFarAddresses)
{
    EXPECT_EQ(linear_address(far_make(0x1234, 0x0010)), 0x12350u);
    EXPECT_EQ(linear_address(far_make(0xFFFF, 0xFFFF)), 0x10FFEFu);
}

TEST_P(MixerPlace, DmaAddressesOfTheDoubleBuffer)
{
    const place_case& c = GetParam();
    SCOPED_TRACE(std::string(mode_name(c.mode)) + " at " + std::to_string(c.heap));
    open_card(c.mode);
    std::vector<int8_t> samples = pattern(3000, 4);
    sound_rec* sound = make_sound(samples);
    emu_heap_place_next(c.heap);
    mixer_open();
    ASSERT_EQ(linear_address(seam_far_address(buffer_alloc)), c.heap);
    EXPECT_EQ(linear_address(seam_far_address(double_buffer)), c.buffer);
    EXPECT_EQ(dma_buffer_page, c.page);
    EXPECT_EQ(dma_buffer_address, c.address);
    if (c.mode != MODE_16) {
        EXPECT_EQ(half_dma_page[0], c.page);
        EXPECT_EQ(half_dma_address[0], c.address);
        EXPECT_EQ(half_dma_address[1], c.address + 256);
    }

    // The card plays exactly what was mixed, with no DMA fault.
    voice_start(sound, 1, 0);
    for (int i = 0; i < 8; ++i)
        emu_play_block();
    for (int block = 2; block < 8; ++block) {
        std::vector<int> played = played_block(block);
        for (int i = 0; i < BLOCK_SAMPLES; ++i)
            ASSERT_EQ(played[i], output_sample(c.mode, samples[(block - 2) * BLOCK_SAMPLES + i]));
    }
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}
INSTANTIATE_TEST_SUITE_P(Place, MixerPlace, ::testing::ValuesIn(place_cases));

TEST_P(MixerOpenClose, OpenStartsFromSilenceAndCloseStopsOutput)
{
    const output_mode mode = GetParam();
    open_card(mode);
    voice_table[3].id = 9;  // leftovers from before are cleared
    voice_active[3] = 1;
    voice_count = 5;
    mixer_open();
    EXPECT_EQ(voice_count, 0);
    EXPECT_EQ(voice_active[3], 0);
    EXPECT_EQ(voice_table[3].id, -1);
    int size = mode == MODE_16 ? 1024 : 512;
    uint8_t fill = mode == MODE_16 ? 0 : 128;
    for (int i = 0; i < size; ++i)
        ASSERT_EQ(double_buffer[i], fill) << i;
    EXPECT_EQ(clip_alloc != nullptr, mode != MODE_16);

    emu_play_block();
    mixer_close();
    EXPECT_FALSE(emu_dsp_running());
    EXPECT_EQ(buffer_alloc, nullptr);
    EXPECT_EQ(clip_alloc, nullptr);
}
INSTANTIATE_TEST_SUITE_P(OpenClose, MixerOpenClose, ::testing::Values(MODE_16, MODE_8_AUTO),
                         output_mode_test_name);

void play_one_block() { emu_play_block(); }

// The interrupt comes in the middle of voice_stop, where it lets interrupts in
// again after freeing the first voice, and retires the second voice that
// voice_stop is about to free: the count falls once per voice, not twice.
TEST_F(Mixer, AVoiceRetiredDuringStopIsCountedDownOnce)
{
    open_card(MODE_16);
    sound_rec* once = make_sound(pattern(256, 6));
    sound_rec* loop = make_sound(pattern(300, 7));
    mixer_open();
    voice_start(once, 1, 0);
    voice_start(once, 1, 0);
    voice_start(loop, 2, 1);
    emu_play_block();  // both voices with identifier 1 have now been mixed to their end
    ASSERT_EQ(voice_count, 3);
    ASSERT_EQ(voice_active[1], 1);
    uint32_t interrupts = interrupt_count;

    emu_on_interrupts_enabled(play_one_block);
    voice_stop(1);
    EXPECT_EQ(interrupt_count, interrupts + 1);  // the interrupt did come inside
    EXPECT_EQ(voice_count, 1);
    EXPECT_EQ(voice_active[0] + voice_active[1] + voice_active[2], 1);
    EXPECT_EQ(voice_playing(2), 1);
}

TEST_F(Mixer, AnInterruptPendingAfterCloseStartsNothing)
{
    open_card(MODE_8_SINGLE);
    sound_rec* sound = make_sound(pattern(5000, 3));
    mixer_open();
    voice_start(sound, 1, 0);
    emu_play_block();
    emu_play_block();
    mixer_close();
    size_t dsp_bytes = emu_dsp_bytes().size();
    uint32_t count = interrupt_count;
    int entries = emu_vector_entries(0x0D);

    emu_raise_irq(5);  // the card's last interrupt, taken after the stop
    EXPECT_EQ(emu_vector_entries(0x0D), entries + 1);
    EXPECT_EQ(interrupt_count, count);
    EXPECT_EQ(emu_dsp_bytes().size(), dsp_bytes);  // no new block started
    EXPECT_TRUE(emu_dma(1).masked);
    EXPECT_EQ(emu_pic_in_service(0), 0);  // still acknowledged
    EXPECT_EQ(emu_play_block(), 0);
}

}  // namespace
