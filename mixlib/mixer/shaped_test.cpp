// The mixer driven block by block through the emulated card: voices with
// settings of their own, voices by index and stereo output, against an
// independent model of the mix.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "mixlib/mixer/mixer_fixture.h"

namespace {

// What happens before a block: a start (with its settings) or a change of one
// setting of every voice under an identifier; by index: a start on voice
// `value` (its settings set first), a loop queued on it.
enum shaped_kind { START, SET_VOLUME, SET_PAN, SET_RATE, START_INDEX, SET_LOOP, SET_MASTER };
struct shaped_event {
    int after_blocks;
    shaped_kind kind;
    int16_t id;
    int value;  // SET_*: the new value (SET_MASTER: the master volume); START_INDEX, SET_LOOP: the voice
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
// position, the volume times master / 64 rounded down, each voice's
// contribution floor(s * gain / 2) (16-bit) or floor(s * gain / 64) (8-bit),
// half that with more than 8 voices, and their sum as it is (16-bit) or
// clamp(sum) + 128 (8-bit).  Stereo frames are left, then right.
std::vector<int> shaped_model(output_mode mode, bool stereo, int blocks,
                              const std::vector<std::vector<int8_t>>& sounds,
                              const std::vector<shaped_event>& events, int voice_limit)
{
    int master = 64;
    const int64_t output_rate = mode == MODE_16 ? 22050 : stereo ? 21739 : 22222;
    auto step_of = [&](int rate) -> uint64_t {
        return rate == 0 ? 65536
                         : (static_cast<uint64_t>(rate) * 65536 + output_rate / 2) / output_rate;
    };
    auto floor_div = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int64_t divisor = (mode == MODE_16 ? 2 : 64) * (voice_limit > 8 ? 2 : 1);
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
            if (e.kind == SET_MASTER) {
                master = e.value;
                continue;
            }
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
                const int volume = v.volume * master / 64;
                int gain_left = volume, gain_right = volume;
                if (stereo) {
                    gain_left = volume * (64 - std::max(v.pan, 0)) / 64;
                    gain_right = volume * (64 + std::min(v.pan, 0)) / 64;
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
                 const std::vector<sound_rec*>& sounds, const std::vector<shaped_event>& events,
                 int voices = 8)
{
    for (int block = 0; block < blocks; ++block) {
        for (const shaped_event& e : events) {
            if (e.after_blocks != block)
                continue;
            switch (e.kind) {
                case START:
                    ASSERT_NE(voice_play(sounds[e.sound], e.id, e.loop, e.volume, e.pan, e.rate),
                              0);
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
                case SET_MASTER:
                    ASSERT_EQ(voice_master_volume(e.value), 1);
                    break;
            }
        }
        ASSERT_EQ(emu_play_block(), 1);
    }
    std::vector<int> expected = shaped_model(mode, stereo, blocks, sound_bytes, events, voices);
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
