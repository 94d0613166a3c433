// The mixing cycle: what the card's interrupt runs once per block.
//
// Every playing voice is fetched into a chunk of its own (the n-th playing
// voice of a cycle into chunk n: buffers.h); each output sample is then the
// sum of the chunks' samples at its place, converted at once into the half.
#ifndef MIXLIB_MIXER_CYCLE_H
#define MIXLIB_MIXER_CYCLE_H

#include <stdint.h>

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/voice.h"

extern volatile uint32_t interrupt_count;
// Set by a cycle that ran past the end of the next block: the next cycle
// leaves the mixing out (mixer_isr), unless its half was the one left out
// last (cycle_left_out; 2: none yet).  Set up by mixer_open.
extern int16_t cycle_overran;
extern uint16_t cycle_left_out;

// mixer_isr(), the card interrupt's handler: declared in platform/seam.h.
void voices_mix_all();
// The main flow's view of interrupt_count, read as one 32-bit value.
uint32_t mixer_interrupt_count();

#endif
