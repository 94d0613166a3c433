// What the loader and the player share inside mixlib/mod/.
#ifndef MIXLIB_MOD_MOD_INTERNAL_H
#define MIXLIB_MOD_MOD_INTERNAL_H

#include <stdint.h>

#include "mixlib/storage/sound.h"

// ProTracker's periods: 16 rows (finetune 0..7, then -8..-1) of 36 notes,
// C-1 to B-3.
constexpr uint8_t MOD_NOTES = 36;
extern const uint16_t mod_periods[16][MOD_NOTES];
// The vibrato and tremolo half sine: 32 steps of a half cycle, 0 to 255.
extern const uint8_t mod_sine[32];

// Copies count bytes of the image from offset at into dest, which has room
// for count + 1 (the driver moves even lengths); bytes past the image, or a
// move the driver refuses, read as 0.  dest must be static data, so that one
// address window serves every read.
void mod_image_read(const sound_rec* image, uint32_t at, uint8_t* dest, uint16_t count);

#endif
