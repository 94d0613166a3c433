// The mixer driven block by block through the emulated card.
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

namespace {

std::vector<int8_t> pattern(int length, unsigned seed, int amplitude = 100)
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
int output_sample(output_mode mode, int sum)
{
    if (mode == MODE_16)
        return sum * 32;
    return std::clamp(sum, -128, 127) + 128;
}

// --- the mixing cycle ---------------------------------------------------------------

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

// --- voices with settings of their own -----------------------------------------------

// What happens before a block: a start (with its settings) or a change of one
// setting of every voice under an identifier; by index: a start on voice
// `value` (its settings set first), a loop queued on it.
enum shaped_kind { START, SET_VOLUME, SET_PAN, SET_RATE, START_INDEX, SET_LOOP };
struct shaped_event {
    int after_blocks;
    shaped_kind kind;
    int16_t id;
    int value;  // SET_*: the new value; START_INDEX, SET_LOOP: the voice
    // START: the sound (index), loop, volume, pan, rate.
    int sound = 0;
    bool loop = false;
    int volume = 64, pan = 0, rate = 0;
    // START_INDEX: where it starts; START_INDEX and SET_LOOP: the loop.
    int offset = 0, loop_start = 0, loop_length = 0;
};

struct model_voice {
    int16_t id;
    int index;  // START_INDEX's voice, or -1
    const std::vector<int8_t>* samples;
    int volume, pan;
    uint64_t step;      // 16.16
    uint64_t position;  // 16.16, from the sound's start
    // Played up to end, then [loop_start, loop_start + loop_length) over and
    // over (loop_length 0: ends there).
    int64_t end, loop_start, loop_length;
};

// The stream the card plays, worked out from the sounds' bytes and the
// documented laws alone: the loop rules (a voice that reaches its end goes
// on at the loop's start by as much as it passed, the loop's end its end
// from then on), the pan law (left = v (64 - max(p, 0)) / 64, right
// = v (64 + min(p, 0)) / 64, rounded down; a mono output takes v), the step
// round(rate * 65536 / output rate), the sample at the floor of the
// position, each voice's contribution floor(s * gain / 2) (16-bit) or
// floor(s * gain / 64) (8-bit), and their sum as it is (16-bit) or
// clamp(sum) + 128 (8-bit).  Stereo frames are left, then right.
std::vector<int> shaped_model(output_mode mode, bool stereo, int blocks,
                              const std::vector<std::vector<int8_t>>& sounds,
                              const std::vector<shaped_event>& events)
{
    const int64_t output_rate = mode == MODE_16 ? 22050 : stereo ? 21739 : 22222;
    auto step_of = [&](int rate) -> uint64_t {
        return rate == 0 ? 65536
                         : (static_cast<uint64_t>(rate) * 65536 + output_rate / 2) / output_rate;
    };
    auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int64_t divisor = mode == MODE_16 ? 2 : 64;
    auto convert = [&](int64_t sum) {
        if (mode == MODE_16)
            return static_cast<int>(sum);
        return static_cast<int>(std::clamp<int64_t>(sum, -128, 127) + 128);
    };
    std::vector<model_voice> voices;
    std::vector<int> out;
    const int channels = stereo ? 2 : 1;
    for (int block = 0; block < blocks; ++block) {
        if (block < 2) {  // the silence mixer_open wrote
            out.insert(out.end(), BLOCK_SAMPLES * channels, convert(0));
            continue;
        }
        for (const shaped_event& e : events) {
            if (e.after_blocks != block - 2)
                continue;
            if (e.kind == START) {
                const int64_t size = static_cast<int64_t>(sounds[e.sound].size());
                voices.push_back({e.id, -1, &sounds[e.sound], e.volume, e.pan, step_of(e.rate), 0,
                                  size, 0, e.loop ? size : 0});
                continue;
            }
            if (e.kind == START_INDEX || e.kind == SET_LOOP) {
                auto at = std::find_if(voices.begin(), voices.end(),
                                       [&](const model_voice& v) { return v.index == e.value; });
                if (e.kind == SET_LOOP) {
                    at->loop_start = e.loop_start;
                    at->loop_length = e.loop_length;
                    continue;
                }
                if (at != voices.end())
                    voices.erase(at);
                const int64_t end = e.loop_length != 0 ? e.loop_start + e.loop_length
                                                       : static_cast<int64_t>(sounds[e.sound].size());
                voices.push_back({e.id, e.value, &sounds[e.sound], e.volume, e.pan, step_of(e.rate),
                                  static_cast<uint64_t>(e.offset) << 16, end, e.loop_start,
                                  e.loop_length});
                continue;
            }
            for (model_voice& v : voices) {
                if (v.id != e.id)
                    continue;
                if (e.kind == SET_VOLUME)
                    v.volume = e.value;
                else if (e.kind == SET_PAN)
                    v.pan = e.value;
                else
                    v.step = step_of(e.value);
            }
        }
        for (int i = 0; i < BLOCK_SAMPLES; ++i) {
            int64_t left = 0, right = 0;
            for (model_voice& v : voices) {
                const std::vector<int8_t>& s = *v.samples;
                int64_t index = static_cast<int64_t>(v.position >> 16);
                if (index >= v.end)
                    continue;  // ended
                v.position += v.step;
                while (static_cast<int64_t>(v.position >> 16) >= v.end && v.loop_length != 0) {
                    v.position -= static_cast<uint64_t>(v.end - v.loop_start) << 16;
                    v.end = v.loop_start + v.loop_length;
                }
                int gain_left = v.volume, gain_right = v.volume;
                if (stereo) {
                    gain_left = v.volume * (64 - std::max(v.pan, 0)) / 64;
                    gain_right = v.volume * (64 + std::min(v.pan, 0)) / 64;
                }
                left += floor_div(s[index] * gain_left, divisor);
                right += floor_div(s[index] * gain_right, divisor);
            }
            out.push_back(convert(left));
            if (stereo)
                out.push_back(convert(right));
        }
    }
    return out;
}

// Plays the events on the emulated card and compares the whole stream with
// the model's.
void play_shaped(output_mode mode, bool stereo, int blocks,
                 const std::vector<std::vector<int8_t>>& sound_bytes,
                 const std::vector<sound_rec*>& sounds, const std::vector<shaped_event>& events)
{
    for (int block = 0; block < blocks; ++block) {
        for (const shaped_event& e : events) {
            if (e.after_blocks != block)
                continue;
            switch (e.kind) {
                case START:
                    ASSERT_EQ(voice_play(sounds[e.sound], e.id, e.loop, e.volume, e.pan, e.rate),
                              1);
                    break;
                case SET_VOLUME:
                    ASSERT_EQ(voice_set_volume(e.id, e.value), 1);
                    break;
                case SET_PAN:
                    ASSERT_EQ(voice_set_pan(e.id, e.value), 1);
                    break;
                case SET_RATE:
                    ASSERT_EQ(voice_set_rate(e.id, e.value), 1);
                    break;
                case START_INDEX:
                    ASSERT_EQ(voice_index_volume(e.value, e.volume), 1);
                    ASSERT_EQ(voice_index_pan(e.value, e.pan), 1);
                    ASSERT_EQ(voice_index_step(e.value, voice_step(e.rate, mixer_rate())), 1);
                    ASSERT_EQ(voice_index_start(e.value, sounds[e.sound], e.id, e.offset,
                                                e.loop_start, e.loop_length),
                              1);
                    break;
                case SET_LOOP:
                    ASSERT_EQ(voice_index_loop(e.value, e.loop_start, e.loop_length), 1);
                    break;
            }
        }
        ASSERT_EQ(emu_play_block(), 1);
    }
    std::vector<int> expected = shaped_model(mode, stereo, blocks, sound_bytes, events);
    const std::vector<int>& played = emu_played();
    ASSERT_EQ(played.size(), expected.size());
    const int channels = stereo ? 2 : 1;
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(played[i], expected[i])
            << "block " << i / (BLOCK_SAMPLES * channels) << " frame "
            << i % (BLOCK_SAMPLES * channels) / channels << " channel " << i % channels;
    EXPECT_TRUE(emu_faults().empty()) << emu_faults().front();
}

// A game's mix: loops and one-shots at their own volumes, pans and rates,
// above and below the output rate, changed while they play; two voices under
// one identifier change together.
const std::vector<shaped_event> GAME_EVENTS = {
    {0, START, 1, 0, 0, true, 40, 0, 30000},     // a loop, faster than the output
    {3, START, 2, 0, 1, false, 50, 20, 8000},    // a one-shot, slower: ends in block 9
    {5, START, 3, 0, 2, true},                   // plain, until block 10
    {6, SET_RATE, 1, 11025},                     // the first loop slows down
    {7, START, 3, 0, 2, true, 64, 0, 22050},     // a second voice under 3
    {8, START, 4, 0, 3, false, 64, -30, 44100},  // a one-shot at about twice the rate
    {9, SET_VOLUME, 1, 64},
    {10, SET_VOLUME, 3, 10},
    {10, SET_PAN, 3, -64},
    {12, SET_PAN, 1, 64},
    {13, SET_RATE, 3, 16000},
};

std::vector<std::vector<int8_t>> game_sounds()
{
    return {pattern(1000, 1, 90), pattern(701, 2, 120), pattern(300, 3, 100), pattern(257, 4, 127)};
}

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
    EXPECT_EQ(voice_index_start(VOICE_COUNT, sound, 1, 0, 0, 0), 0);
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
    EXPECT_EQ(voice_reserve(VOICE_COUNT + 1), 0);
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
