// The independent model of the mix for the mixer's tests: events between
// blocks (starts, settings, voices by index, the master volume), the stream
// they make worked out from the documented laws alone, and the run of the
// events on the emulated card compared with it.
#ifndef MIXLIB_MIXER_MIXER_MODEL_H
#define MIXLIB_MIXER_MIXER_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mixlib/mixer/mixer_fixture.h"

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
inline std::vector<int> shaped_model(output_mode mode, bool stereo, int blocks,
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
inline void play_shaped(output_mode mode, bool stereo, int blocks,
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
inline const std::vector<shaped_event> GAME_EVENTS = {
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

inline std::vector<std::vector<int8_t>> game_sounds()
{
    return {pattern(1000, 1, 90), pattern(701, 2, 120), pattern(300, 3, 100), pattern(257, 4, 127)};
}

#endif
