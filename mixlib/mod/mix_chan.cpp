// The module player's channels on the mixer's voices: the same player on DOS
// and on the host's emulated PC.
//
// Each channel owns two voices of the lowest ones (voice_reserve): channel c
// the voices 2c and 2c + 1, one of them playing it at a time.  The mixer
// calls mod_mix_block before each block it mixes; that runs the ticks that
// fall in the block.  A tick at the block's first frame changes the playing
// voice itself.  A tick at frame k inside it changes the other voice, which
// first takes over what the playing one will be doing at k
// (voice_index_follow): the old voice is heard for frames [0, k) and the new
// one for [k, 256) (voice_index_span), so every tick falls on its own frame
// while the mixer mixes whole blocks.  The same is done where a queued sample
// takes over with a volume of its own inside a block.  A tick that changes
// only a channel's step (vibrato, slides, arpeggio) needs no split: the
// playing voice turns to the new step at the tick's frame
// (voice_index_step_at).
//
// Where two ticks fall in one block (ticks shorter than a block: a tempo
// above 215 at 22,050 Hz) a channel splits once: at the first tick that
// changes it, or at a later one that strikes a note, with its settings as
// the block's last tick leaves them; and where a queued sample takes over
// with a volume of its own in a block that split the channel before, its
// volume is heard from the split on.
#include <string.h>

#include "mixlib/mixer/fetch.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/mod/mod.h"
#include "mixlib/mod/mod_chan.h"

namespace {

// The identifier of the music's voices (voice_stop and voice_playing see it).
constexpr int16_t MIX_VOICE_ID = -2;
constexpr uint16_t NO_SPLIT = 0xFFFF;

struct mix_channel {
    uint32_t step;          // as the player set it (0: held)
    uint8_t volume;         // 0..64
    uint8_t queued_volume;  // the volume a queued sample takes over with
    uint8_t queued;         // 1: a sample waits for the playing one's end
    int8_t pan;
    uint8_t voice;   // the voice that plays it
    uint16_t split;  // the frame of this block the other voice takes over at
    uint16_t turn;   // the frame of this block its step alone changes at
};

mix_channel channels[MOD_MAX_CHANNELS];
uint8_t channel_count;    // channels with voices of their own
sound_rec* image;         // the song's module
int16_t tick_frame = -1;  // in mod_mix_block: the frame of the tick running
uint8_t span_scratch[FETCH_SPAN_SCRATCH];

uint32_t voice_step_of(uint32_t step)
{
    // A held channel moves a 65536th of a sample a frame: the mixer's
    // slowest step (the player silences it as well).
    if (step == 0)
        return 1;
    return step > VOICE_STEP_MAX ? VOICE_STEP_MAX : step;
}

void voice_settings(int voice, const mix_channel* c)
{
    voice_index_step(voice, voice_step_of(c->step));
    voice_index_volume(voice, c->volume);
    voice_index_pan(voice, c->pan);
}

// The voice a change of channel ch goes to: the playing one outside a block
// or at its first frame, else the other one, which then takes over from the
// tick's frame on.  strike: the change starts a sample (it needs nothing of
// what played before, and moves a split made earlier in the block to it).
int voice_for(uint8_t ch, int strike)
{
    mix_channel* c = &channels[ch];
    if (tick_frame <= 0)
        return c->voice;
    int other = c->voice ^ 1;
    if (c->split == NO_SPLIT) {
        // A step changed alone earlier in the block: the split goes there.
        c->split = c->turn != NO_SPLIT && !strike ? c->turn : static_cast<uint16_t>(tick_frame);
        if (!strike) {
            voice_index_follow(other, c->voice, c->split);
            if (c->turn != NO_SPLIT)
                voice_index_step(other, voice_step_of(c->step));
        }
        c->turn = NO_SPLIT;
    } else if (strike) {
        c->split = static_cast<uint16_t>(tick_frame);
    }
    return other;
}

// Frames of this block until the playing voice passes its end (where a
// queued sample takes over); 0xFFFF past the block.
uint16_t frames_to_end(int voice)
{
    if (!voice_index_playing(voice))
        return NO_SPLIT;
    const voice_rec* v = &voice_table[voice];
    int64_t left = (static_cast<int64_t>(v->end - v->position) << 16) - v->fraction;
    int64_t frames = (left + v->step - 1) / v->step;
    return frames < BLOCK_SAMPLES ? static_cast<uint16_t>(frames) : NO_SPLIT;
}

}  // namespace

void mod_chan_reset(const mod_song* song)
{
    image = song->image;
    fetch_span_scratch = span_scratch;
    int count = song->channels;
    if (count > voice_limit / 2)
        count = voice_limit / 2;
    channel_count = static_cast<uint8_t>(count);
    for (int voice = 0; voice < 2 * MOD_MAX_CHANNELS && voice < voice_limit; ++voice)
        if (voice < 2 * count)
            voice_index_stop(voice);
    voice_reserve(2 * count);
    memset(channels, 0, sizeof channels);
    for (uint8_t ch = 0; ch < MOD_MAX_CHANNELS; ++ch) {
        channels[ch].voice = static_cast<uint8_t>(2 * ch);
        channels[ch].split = NO_SPLIT;
    }
    if (mixer_ready)
        mod_set_rate(mixer_rate());
    mixer_music = 1;
}

void mod_chan_start(uint8_t channel, const mod_sample* sample, uint32_t offset)
{
    if (channel >= channel_count)
        return;
    mix_channel* c = &channels[channel];
    int voice = voice_for(channel, 1);
    voice_index_stop(voice);
    voice_settings(voice, c);
    int32_t start = static_cast<int32_t>(sample->start);
    // To the sample's end first, then its loop (or its end).
    if (voice_index_start(voice, image, MIX_VOICE_ID, start + static_cast<int32_t>(offset), start,
                          static_cast<int32_t>(sample->length)))
        voice_index_loop(voice, start + static_cast<int32_t>(sample->loop_start),
                         static_cast<int32_t>(sample->loop_length));
    c->queued = 0;
}

void mod_chan_queue(uint8_t channel, const mod_sample* sample, uint8_t volume)
{
    if (channel >= channel_count)
        return;
    mix_channel* c = &channels[channel];
    int voice = voice_for(channel, 0);
    if (voice_index_playing(voice)) {
        voice_index_loop(voice, static_cast<int32_t>(sample->start + sample->loop_start),
                         static_cast<int32_t>(sample->loop_length));
        c->queued = 1;
        c->queued_volume = volume;
    } else {
        c->volume = c->queued_volume = volume;
        voice_index_volume(voice, volume);
    }
}

void mod_chan_step(uint8_t channel, uint32_t step)
{
    if (channel >= channel_count)
        return;
    mix_channel* c = &channels[channel];
    c->step = step;
    // A step changed alone inside a block is heard from its frame on without
    // a split: the playing voice turns to it there (voice_index_step_at).
    if (tick_frame > 0 && c->split == NO_SPLIT) {
        if (c->turn == NO_SPLIT)
            c->turn = static_cast<uint16_t>(tick_frame);
        return;
    }
    voice_index_step(voice_for(channel, 0), voice_step_of(step));
}

void mod_chan_volume(uint8_t channel, uint8_t volume)
{
    if (channel >= channel_count)
        return;
    channels[channel].volume = channels[channel].queued_volume = volume;
    voice_index_volume(voice_for(channel, 0), volume);
}

void mod_chan_pan(uint8_t channel, int8_t pan)
{
    if (channel >= channel_count)
        return;
    channels[channel].pan = pan;
    voice_index_pan(voice_for(channel, 0), pan);
}

void mod_chan_stop(uint8_t channel)
{
    if (channel >= channel_count)
        return;
    voice_index_stop(voice_for(channel, 1));
    channels[channel].queued = 0;
}

// The mixer's call before each block (cycle.cpp): the ticks that fall in it,
// each on its own frame, and the channels' voices set for it.
void mod_mix_block()
{
    for (uint8_t ch = 0; ch < channel_count; ++ch)
        channels[ch].split = channels[ch].turn = NO_SPLIT;
    uint16_t frame = 0;
    for (;;) {
        uint16_t due = mod_frames_to_tick();
        if (due == 0) {
            tick_frame = static_cast<int16_t>(frame);
            mod_tick();
            tick_frame = -1;
            due = mod_frames_to_tick();
        }
        if (due == 0xFFFF)
            break;
        uint16_t left = static_cast<uint16_t>(BLOCK_SAMPLES - frame);
        if (due >= left) {
            mod_advance(left);
            break;
        }
        mod_advance(due);
        frame = static_cast<uint16_t>(frame + due);
    }
    for (uint8_t ch = 0; ch < channel_count; ++ch) {
        mix_channel* c = &channels[ch];
        // A queued sample taking over in this block with a volume of its own.
        if (c->queued && c->queued_volume != c->volume) {
            if (c->turn != NO_SPLIT && frames_to_end(c->voice) != NO_SPLIT) {
                // With the step's turn: split there, as for a tick.
                tick_frame = static_cast<int16_t>(c->turn);
                voice_for(ch, 0);
                tick_frame = -1;
            }
            if (c->split == NO_SPLIT) {
                uint16_t at = frames_to_end(c->voice);
                if (at != NO_SPLIT) {
                    tick_frame = static_cast<int16_t>(at);
                    int voice = voice_for(ch, 0);
                    tick_frame = -1;
                    c->volume = c->queued_volume;
                    voice_index_volume(voice, c->volume);
                    c->queued = 0;
                }
            } else if (frames_to_end(c->voice ^ 1) < BLOCK_SAMPLES - c->split) {
                // It takes over behind the block's split: heard from the
                // split on (a channel splits once a block).
                c->volume = c->queued_volume;
                voice_index_volume(c->voice ^ 1, c->volume);
                c->queued = 0;
            }
        }
        if (c->turn != NO_SPLIT) {
            if (!voice_index_step_at(c->voice, c->turn, voice_step_of(c->step)))
                voice_index_step(c->voice, voice_step_of(c->step));
            continue;
        }
        if (c->split == NO_SPLIT)
            continue;
        voice_index_span(c->voice, 0, c->split);
        c->voice ^= 1;
        voice_index_span(c->voice, c->split, BLOCK_SAMPLES);
    }
}
