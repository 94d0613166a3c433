// The mixing cycle for voices with settings of their own and for stereo
// output (shaped.cpp).
#ifndef MIXLIB_MIXER_SHAPED_H
#define MIXLIB_MIXER_SHAPED_H

// Fetches every playing voice, in the order of the table, then mixes and
// converts the block into half current_half.  Needs the tables
// (shaped_tables.h).
void shaped_mix_all();

#endif
