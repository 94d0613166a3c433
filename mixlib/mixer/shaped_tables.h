// The tables of the cycle for voices with settings of their own: a table
// per voice of each sample's contribution to both output channels, what
// each table was built for, and the block's sums beside them.
#ifndef MIXLIB_MIXER_SHAPED_TABLES_H
#define MIXLIB_MIXER_SHAPED_TABLES_H

#include <stdint.h>

#include "mixlib/mixer/format.h"

// Entry b of voice k's table, shaped_tables[256 * k + b]: the contribution of
// sample (int8_t) b, the right channel's times 65536 plus the left channel's
// (both signed).  The sums of eight voices' contributions fit 16 bits in each
// channel, so the left one is the low 16 bits of the 32-bit sum and the right
// one what is above it.  The tables and behind them the block's sums
// (BLOCK_SAMPLES of them) lie on the heap.
extern uint32_t* shaped_tables;
extern uint32_t* shaped_sums;

// The tables (1 KB for each voice in use: 8 KB for 8 voices) and the sums
// (1 KB), taken from the heap by the main flow when first needed (a voice
// with settings of its own, stereo output, more than 8 voices) and given
// back by mixer_close.  1 when they are there, 0 when the heap has no room
// for them.
int shaped_tables_get();
void shaped_tables_release();
// Every table unbuilt, and the tables given back when they were taken for
// another number of voices than voice_limit (mixer_open).
void shaped_tables_renew();
// The heap block behind shaped_tables (null while there is none).
extern uint8_t* shaped_tables_block;

// A table's key: its gains (0 to 64; on a mono output the volume and 0) and
// the output size, bit 15 always set, so that 0 is no table.  Computed once
// per change of a voice's settings (voice_rec::table_key).
inline uint16_t shaped_table_key(uint16_t gain_left, uint16_t gain_right, int sixteen)
{
    return static_cast<uint16_t>(0x8000 | sixteen << 14 | gain_right << 7 | gain_left);
}
// What each voice's table was built for (0: nothing yet).
extern uint16_t shaped_keys[VOICE_MAX];
// Voice k's table built for the key, unless it was built for it already.
// With more than 8 voices in use each voice adds half (shift one more), so
// that sixteen voices fit the sums as eight do.
// C linkage: the assembly of the shaped pass calls it.
extern "C" void shaped_table_update(int k, uint16_t key);

// A voice's table for the gains (0 to 64): entry b is the contribution of
// sample (int8_t) b, (s * gain >> shift) for each channel, the right one
// times 65536 plus the left one; shift 1 for 16-bit output, 6 for 8-bit.  In
// assembly on DOS (platform/dos/shaped_fill.S), compiled on the host.
extern "C" void shaped_table_fill(uint32_t* table, int gain_left, int gain_right, int shift);

#endif
