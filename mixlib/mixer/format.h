// The output format: the block, the voices, the output's rate and whether it
// is stereo.  The bottom of the mixer: every other part of it reads these.
#ifndef MIXLIB_MIXER_FORMAT_H
#define MIXLIB_MIXER_FORMAT_H

#include <stdint.h>

constexpr int BLOCK_SAMPLES = 256;
// The most voices (a program asks for up to this many with mixer_voices),
// and the most the plain cycle mixes: 8, the default.
constexpr int VOICE_MAX = 16;
constexpr int VOICE_PLAIN_MAX = 8;
// The voices in use: VOICE_PLAIN_MAX unless the program asked for more
// (mixer_voices), set by mixer_open.  With more than eight each voice adds
// half, and every block takes the shaped cycle.
extern int16_t voice_limit;

// Output rates in sample frames per second: 16-bit output at 22050 Hz; 8-bit
// at 1 000 000 / 45 (time constant D3h), in stereo at 1 000 000 / 23 / 2
// (time constant E9h, two samples per frame).
constexpr uint16_t OUTPUT_RATE_16 = 22050;
constexpr uint16_t OUTPUT_RATE_8 = 22222;
constexpr uint16_t OUTPUT_RATE_8_STEREO = 21739;

// 1 while the output is stereo: asked for, and the card has it (DSP 3.00 on).
// A block is then 256 sample frames of a left and a right sample each.  Set
// by mixer_open, cleared by mixer_close.
extern int16_t output_stereo;

// Sample frames per second of the output that card_open and mixer_stereo
// choose: 22050 (16-bit), 22222 (8-bit mono), 21739 (8-bit stereo).
uint16_t mixer_rate();

#endif
