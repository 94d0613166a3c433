// Fuzz target: the module loader and player on the host against the emulated
// PC, the input being the module file.  The player's channels are checked
// here instead of mixed (this file implements mod_chan.h).
//
// What must hold, for any input: mod_load refuses it (MOD_NOT_A_MODULE, no
// extended memory kept) or loads it; a loaded song's samples, loops and
// patterns lie inside the image; playing it once to its end (or for at most
// ten minutes of output) and then looping from an order named by the input
// starts every sample inside itself, gives volumes 0..64 and steps a mixer
// can take; every move the driver is asked for is accepted; the emulated PC
// reports no fault; releasing the song frees its block.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fuzz/fuzz_check.h"
#include "mixlib/mod/mod.h"
#include "mixlib/mod/mod_chan.h"
#include "mixlib/storage/xms.h"
#include "platform/host/emu.h"

const char* const FUZZ_TARGET = "mod_fuzz";

namespace {

constexpr uint16_t RATE = 11025;
constexpr uint32_t MAX_FRAMES = RATE * 600u;

const char* module_name;
const mod_song* playing;
uint8_t channel_playing[MOD_MAX_CHANNELS];

void check_sample(const mod_sample* s)
{
    CHECK(playing != nullptr, 0);
    CHECK(s >= playing->samples && s < playing->samples + playing->sample_count,
          s - playing->samples);
    uint32_t image = static_cast<uint32_t>(playing->image->length);
    CHECK(s->length <= image && s->start <= image - s->length, s->start);
    CHECK(
        s->loop_length == 0 || (s->loop_length > 2 && s->loop_start + s->loop_length == s->length),
        s->loop_start);
    CHECK(s->volume <= 64 && s->finetune < 16, s->volume);
}

}  // namespace

void mod_chan_reset(const mod_song* song)
{
    playing = song;
    memset(channel_playing, 0, sizeof channel_playing);
}

void mod_chan_start(uint8_t channel, const mod_sample* sample, uint32_t offset)
{
    CHECK(channel < playing->channels, channel);
    check_sample(sample);
    CHECK(offset < sample->length, offset);
    channel_playing[channel] = 1;
}

void mod_chan_queue(uint8_t channel, const mod_sample* sample, uint8_t volume)
{
    CHECK(channel < playing->channels, channel);
    check_sample(sample);
    CHECK(volume <= 64, volume);
}

void mod_chan_step(uint8_t channel, uint32_t step)
{
    CHECK(channel < playing->channels, channel);
    // Up to period 1: no period a slide or vibrato reaches goes lower.
    CHECK(step <= 3546895ull * 65536 / RATE + 65536, step);
}

void mod_chan_volume(uint8_t channel, uint8_t volume)
{
    CHECK(channel < playing->channels, channel);
    CHECK(volume <= 64, volume);
}

void mod_chan_pan(uint8_t channel, int8_t pan)
{
    CHECK(channel < playing->channels, channel);
    CHECK(pan >= -64 && pan <= 64, pan);
}

void mod_chan_stop(uint8_t channel)
{
    CHECK(channel < playing->channels, channel);
    channel_playing[channel] = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    module_name = fuzz_input_file("m.mod", data, size);
    emu_reset();
    soundlib_deselect();
    CHECK(xms_open() == 1, 0);

    mod_song* song = nullptr;
    int loaded = mod_load(&song, module_name);
    if (!loaded) {
        CHECK(song == nullptr && mod_error == MOD_NOT_A_MODULE, mod_error);
        CHECK(emu_xms_handles_in_use() == 0, emu_xms_handles_in_use());
        return 0;
    }
    CHECK(song->image->length == static_cast<int32_t>(size), song->image->length);
    CHECK(song->channels == 4 || song->channels == 6 || song->channels == 8, song->channels);
    CHECK(song->song_length >= 1 && song->song_length <= 128, song->song_length);
    for (uint8_t i = 0; i < song->sample_count; ++i) {
        playing = song;
        check_sample(&song->samples[i]);
    }

    // Once to the end: ticks are due at once or later, never in the past.
    mod_set_rate(RATE);
    mod_play(song, 0, 0);
    uint32_t frames = 0;
    while (!mod_ended() && frames < MAX_FRAMES) {
        if (mod_frames_to_tick() == 0)
            mod_tick();
        uint16_t n = mod_frames_to_tick();
        if (mod_ended())
            break;
        CHECK(n > 0 && n != 0xFFFF, n);
        mod_advance(n);
        frames += n;
        uint8_t order, row;
        mod_position(&order, &row);
        CHECK(order < song->song_length && row < MOD_ROWS, order);
    }

    // Looping from an order the input names, for a while; then paused, stopped.
    mod_play(song, size > 0 ? data[size - 1] : 0, 1);
    for (int i = 0; i < 2000 && !mod_ended(); ++i) {
        if (mod_frames_to_tick() == 0)
            mod_tick();
        mod_advance(mod_frames_to_tick());
    }
    CHECK(!mod_ended(), 0);
    mod_pause(1);
    CHECK(mod_frames_to_tick() == 0xFFFF, 0);
    mod_pause(0);
    mod_stop();
    CHECK(mod_ended(), 0);

    const std::vector<emu_xms_move>& moves = emu_xms_moves();
    for (const emu_xms_move& m : moves)
        CHECK(m.status == 1, m.status);
    mod_release(&song);
    CHECK(song == nullptr && emu_xms_handles_in_use() == 0, emu_xms_handles_in_use());
    CHECK(emu_faults().empty(), emu_faults().size());
    return 0;
}
