// The mixer as a program sees it: opening and closing it (below), the voice
// table (voice.h), the mixing buffers and clip table (buffers.h), the output
// format (format.h) and the mixing cycle (cycle.h).
#ifndef MIXLIB_MIXER_MIXER_H
#define MIXLIB_MIXER_MIXER_H

#include <stdint.h>

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/cycle.h"
#include "mixlib/mixer/format.h"
#include "mixlib/mixer/voice.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

// 1 after a mixer_open that got its buffers and started output.
extern int16_t mixer_ready;
// Set to 1 before mixer_open to ask for stereo output.
extern int16_t mixer_stereo;
// Set before mixer_open to the voices wanted, 8 (the default) to 16
// (VOICE_MAX); voice_limit says how many there are after it.  More than 8
// take the shaped cycle for every block and its tables (1 KB of heap a
// voice), and each voice adds half of what it adds among 8 (so that sixteen
// full-scale voices fit as eight do).
extern int16_t mixer_voices;

// Every voice freed, the output format chosen, the buffers taken and output
// started on the open card.  Without heap for stereo or more than 8 voices
// (their tables and buffers) it opens mono with 8 voices; when the heap
// cannot supply even those buffers, output is not started and mixer_ready
// stays 0: the caller reports it.
void mixer_open();
// Output stopped and every heap block of the mixer given back.
void mixer_close();

#endif
