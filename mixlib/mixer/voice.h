// The voice table: eight voices shared by the main flow and the card's interrupt.
#ifndef MIXLIB_MIXER_VOICE_H
#define MIXLIB_MIXER_VOICE_H

#include <stdint.h>

#include "mixlib/mixer/format.h"
#include "mixlib/storage/sound.h"

// A voice's settings.  Volume 0 to 64 (64: the sound as recorded), pan -64
// (left) to 64 (right), rate in Hz (the rate the sound was recorded at; 0:
// the output rate, one sound sample per output sample).
constexpr uint16_t VOICE_VOLUME_FULL = 64;
constexpr int16_t VOICE_PAN_LEFT = -64;
constexpr int16_t VOICE_PAN_RIGHT = 64;
constexpr uint16_t VOICE_RATE_OUTPUT = 0;
// The step through the sound per output sample, 16.16 fixed point: 1.0 plays
// the sound at the output rate; at most 4.0.
constexpr uint32_t VOICE_STEP_ONE = 0x10000;
constexpr uint32_t VOICE_STEP_MAX = 4 * VOICE_STEP_ONE;

struct voice_rec {
    sound_rec* sound;
    int16_t id;
    // The key of the table its gains need in the shaped cycle
    // (shaped_table_key), set with the gains.
    uint16_t table_key;
    int32_t position;  // the sound's next sample
    uint16_t loop;
    // The settings as the cycle uses them, written with interrupts held off:
    // the gain of each output channel (0 to 64; on a mono output the left one
    // is used) and the step; fraction: the part of a sample the position has
    // gone past, in 1/65536.
    uint16_t gain_left;
    uint16_t gain_right;
    uint32_t step;
    uint16_t fraction;
    // The settings as given (what voice_set_volume and voice_set_pan combine).
    uint16_t volume;
    int16_t pan;
};

extern voice_rec voice_table[VOICE_COUNT];
extern volatile uint16_t voice_active[VOICE_COUNT];
extern volatile uint16_t voice_count;
// Bit i set: voice i has a setting other than full volume, centre and the
// output rate (or had one: its position may be between two samples); bit 15
// (VOICE_SHAPED_STEREO): the output is stereo.  While no bit is set, the
// cycle takes its plain passes.
extern volatile uint16_t voice_shaped;
constexpr uint16_t VOICE_SHAPED_STEREO = 0x8000;

void voice_start(sound_rec* sound, int16_t id, uint16_t loop);
void voice_stop(int16_t id);
uint16_t voice_playing(int16_t id);
void voice_clear(int index);
void voices_retire();
// Every voice free, none counted: what mixer_open starts from.
void voices_reset();

// voice_start with the settings given at once, so that no block is mixed
// with other ones.  0 (and nothing started) when a setting is out of range.
int voice_play(sound_rec* sound, int16_t id, uint16_t loop, uint16_t volume, int16_t pan,
               uint16_t rate);
// A new setting for every voice playing under id, heard from the next block
// on.  0 (and nothing changed) when the value is out of range, 1 otherwise
// (also when no voice plays under id).
int voice_set_volume(int16_t id, uint16_t volume);
int voice_set_pan(int16_t id, int16_t pan);
int voice_set_rate(int16_t id, uint16_t rate);

// The gains of the two output channels for a volume and pan (the pan law):
//   left  = volume * (64 - max(pan, 0)) / 64
//   right = volume * (64 + min(pan, 0)) / 64
// rounded down: centre leaves both at the volume, -64 silences the right.
void voice_gains(uint16_t volume, int16_t pan, uint16_t* left, uint16_t* right);
// The step for a sound recorded at rate Hz, played at output_rate Hz:
// round(rate * 65536 / output_rate); rate 0 gives 1.0.  0 when it would be
// 0 or above VOICE_STEP_MAX.
uint32_t voice_step(uint16_t rate, uint16_t output_rate);

#endif
