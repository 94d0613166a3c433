// Host-only: the module player's channels mixed in memory, nearest sample and
// no interpolation, in the mixer's own laws (mixlib/mixer/shaped.cpp): the
// step per output frame in 16.16, the sample at the floor of the position, a
// loop wrapping with its fraction kept, gains from volume and pan, each
// channel adding floor(s x gain / 2) to a 16-bit frame.  The tests compare its
// output with reference renderers; the DOS build plays the same player through
// the mixer's voices.
#ifndef MIXLIB_MOD_HOST_RENDER_H
#define MIXLIB_MOD_HOST_RENDER_H

#include <stdint.h>

#include <vector>

struct mod_render_start {
    uint32_t frame;  // output frame at which the channel started a sample
    uint8_t channel;
};

// Output of the renders that follow: rate (also the player's, mod_set_rate)
// and 1 or 2 channels.
void mod_render_open(uint16_t rate, int stereo);
// Renders up to frames frames of the song playing into out (interleaved
// left, right in stereo): fewer when a song played once ends.  Silence while
// none plays.
uint32_t mod_render(int16_t* out, uint32_t frames);
// Frames rendered since mod_render_open.
uint32_t mod_render_frames();
// Every sample start since mod_render_open, in order.
const std::vector<mod_render_start>& mod_render_starts();

#endif
