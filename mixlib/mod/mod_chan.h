// The seam between the module player and whatever sounds its channels: a voice
// of the mixer per channel through a small adapter, or the host renderer
// (mixlib/mod/host/).  The calls follow the Amiga's sound channels: a sample
// plays from where it is started to its end, then repeats its loop (or falls
// silent); a sample queued while another plays takes over where the playing
// one reaches the end of its loop (or its end), with its own loop.
#ifndef MIXLIB_MOD_MOD_CHAN_H
#define MIXLIB_MOD_MOD_CHAN_H

#include <stdint.h>

#include "mixlib/mod/mod.h"

// Sets up the channels for song: all silent, none playing.
void mod_chan_reset(const mod_song* song);
// Plays sample from byte offset (below its length) on, now.
void mod_chan_start(uint8_t channel, const mod_sample* sample, uint32_t offset);
// The sample that takes over when the playing one reaches its loop's end (or
// its end), and the volume (0..64) it takes over with; when the channel plays
// nothing, only the volume is taken, now.  A volume set while the sample waits
// is the one it takes over with.
void mod_chan_queue(uint8_t channel, const mod_sample* sample, uint8_t volume);
// The pitch as the step through the sample per output frame, 16.16 fixed point
// (0: the channel holds where it is).
void mod_chan_step(uint8_t channel, uint32_t step);
// 0..64.
void mod_chan_volume(uint8_t channel, uint8_t volume);
// -64 (left) .. 64 (right), in the mixer's law.
void mod_chan_pan(uint8_t channel, int8_t pan);
void mod_chan_stop(uint8_t channel);

#endif
