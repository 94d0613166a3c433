// The mixing cycle for voices with settings of their own and for stereo
// output (shaped.cpp).
#ifndef MIXLIB_MIXER_SHAPED_H
#define MIXLIB_MIXER_SHAPED_H

#include <stdint.h>

// Fetches every playing voice, in the order of the table, then mixes and
// converts the block into half current_half.  Needs the tables.
void shaped_mix_all();

// The voices' tables (8 KB: shaped_pass.h) and the block's sums (1 KB), taken
// from the heap by the main flow when first needed (a voice with settings of
// its own, stereo output) and given back by mixer_close.  1 when they are
// there, 0 when the heap has no room for them.
int shaped_tables_get();
void shaped_tables_release();
// The heap block behind shaped_tables (null while there is none).
extern uint8_t* shaped_tables_block;

#endif
