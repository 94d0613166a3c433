// Host test support for the module player: modules written by the tests
// themselves, and the song rendered by the host renderer from a file.
#ifndef MIXLIB_MOD_HOST_TEST_MODULES_H
#define MIXLIB_MOD_HOST_TEST_MODULES_H

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "mixlib/mod/host/render.h"
#include "mixlib/mod/mod.h"
#include "mixlib/storage/xms.h"
#include "platform/host/emu.h"

struct test_sample {
    std::vector<int8_t> data;  // even length
    uint8_t volume = 64;
    uint8_t finetune = 0;      // the header's nibble
    uint16_t loop_start = 0;   // words
    uint16_t loop_length = 1;  // words; 1: none
};

struct test_cell {
    uint8_t row, channel, sample;
    uint16_t period;
    uint8_t effect, param;
};

struct test_module {
    std::vector<test_sample> samples;
    std::vector<uint8_t> orders{0};
    std::vector<std::vector<test_cell>> patterns{{}};
    std::string tag = "M.K.";  // "" for a 15-sample module
    int channels = 4;
};

// A looped wave (64 bytes, three harmonics) and a decaying chord with a
// little noise, played once: enough content that a sample off shows, and as
// smooth as instruments are, so that the 16.16 step's rounding alone (against
// a reference's finer steps) does not.
inline test_sample test_wave(uint8_t volume = 64)
{
    test_sample s;
    for (int i = 0; i < 64; ++i) {
        double t = i * 6.2831853 / 64;
        s.data.push_back(static_cast<int8_t>(70 * sin(t) + 30 * sin(2 * t) + 15 * sin(3 * t)));
    }
    s.volume = volume;
    s.loop_start = 0;
    s.loop_length = 32;
    return s;
}

inline test_sample test_burst(int length = 4000, uint32_t seed = 1)
{
    test_sample s;
    for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        int noise = static_cast<int>((seed >> 16) & 7) - 4;
        double t = i * 6.2831853 / 32;
        double chord = 50 * sin(t) + 30 * sin(t * 1.26) + 20 * sin(t * 1.5);
        s.data.push_back(static_cast<int8_t>((chord + noise) * (length - i) / length));
    }
    return s;
}

inline void test_put16(std::vector<uint8_t>* out, uint16_t v)
{
    out->push_back(static_cast<uint8_t>(v >> 8));
    out->push_back(static_cast<uint8_t>(v & 255));
}

inline std::vector<uint8_t> test_module_bytes(const test_module& m)
{
    std::vector<uint8_t> out(20, 0);
    memcpy(out.data(), "test", 4);
    size_t count = m.tag.empty() ? 15 : 31;
    for (size_t i = 0; i < count; ++i) {
        test_sample s;
        if (i < m.samples.size())
            s = m.samples[i];
        out.insert(out.end(), 22, 0);
        test_put16(&out, static_cast<uint16_t>(s.data.size() / 2));
        out.push_back(s.finetune);
        out.push_back(s.volume);
        test_put16(&out, s.loop_start);
        test_put16(&out, s.loop_length);
    }
    out.push_back(static_cast<uint8_t>(m.orders.size()));
    // ProTracker writes 127 here; in a 15-sample module the byte is the old
    // trackers' tempo, 120 for the usual one.
    out.push_back(m.tag.empty() ? 120 : 127);
    std::vector<uint8_t> orders(m.orders);
    orders.resize(128, 0);
    out.insert(out.end(), orders.begin(), orders.end());
    out.insert(out.end(), m.tag.begin(), m.tag.end());
    int stored = m.tag == "FLT8" ? 4 : m.channels;
    for (const std::vector<test_cell>& pattern : m.patterns) {
        std::vector<uint8_t> cells(64 * static_cast<size_t>(m.channels) * 4, 0);
        for (const test_cell& c : pattern) {
            size_t at;
            if (m.tag == "FLT8")
                at = (c.channel / 4) * 1024 + c.row * 16u + (c.channel % 4) * 4u;
            else
                at = (c.row * static_cast<size_t>(stored) + c.channel) * 4;
            cells[at] = static_cast<uint8_t>((c.sample & 0xF0) | (c.period >> 8));
            cells[at + 1] = static_cast<uint8_t>(c.period & 255);
            cells[at + 2] = static_cast<uint8_t>((c.sample & 15) << 4 | (c.effect & 15));
            cells[at + 3] = c.param;
        }
        out.insert(out.end(), cells.begin(), cells.end());
    }
    for (const test_sample& s : m.samples)
        for (int8_t b : s.data)
            out.push_back(static_cast<uint8_t>(b));
    return out;
}

inline bool test_write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

struct test_render {
    bool loaded = false;
    std::vector<int16_t> frames;  // interleaved when stereo
    std::vector<mod_render_start> starts;
    uint32_t length = 0;  // frames until the song ended
};

// The whole song (once) from a file through mod_load on a fresh emulated PC,
// at most max_frames.
inline test_render test_render_file(const std::string& path, uint16_t rate, int stereo,
                                    uint8_t separation, uint32_t max_frames = 22050u * 600)
{
    test_render r;
    emu_reset();
    soundlib_deselect();
    if (!xms_open())
        return r;
    mod_song* song = nullptr;
    if (!mod_load(&song, path.c_str()))
        return r;
    r.loaded = true;
    mod_render_open(rate, stereo);
    mod_set_separation(separation);
    mod_set_volume(64);
    mod_play(song, 0, 0);
    int channels = stereo ? 2 : 1;
    std::vector<int16_t> piece(4096 * 2);
    while (r.length < max_frames) {
        uint32_t n = mod_render(piece.data(), 4096);
        r.frames.insert(r.frames.end(), piece.begin(), piece.begin() + n * channels);
        r.length += n;
        if (n < 4096 || mod_ended())
            break;
    }
    r.starts = mod_render_starts();
    mod_release(&song);
    return r;
}

#endif
