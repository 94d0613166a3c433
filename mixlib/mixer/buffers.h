// The mixing buffers and the clip table: the double buffer the card plays
// and its DMA addresses, and the chunks the cycles fetch the voices into.
#ifndef MIXLIB_MIXER_BUFFERS_H
#define MIXLIB_MIXER_BUFFERS_H

#include <stdint.h>

#include "mixlib/mixer/format.h"
#include "platform/seam.h"

// A voice's samples for the block: the plain cycle puts the n-th playing
// voice into chunk n, the shaped cycle uses them all as one fetch area.  A
// chunk's bytes behind the 256 samples take the extra byte of an odd-length
// move.  The DOS passes (mix_pass.h, shaped_pass.h) address them by name.
constexpr int CHUNK_BYTES = BLOCK_SAMPLES + 2;
extern uint8_t chunk_buffer[VOICE_PLAIN_MAX][CHUNK_BYTES];
// The plain cycle's chunks lie 256 bytes apart, from chunk_buffer on (which
// is dword aligned), so that the DOS passes read four samples a dword from an
// aligned place.  A chunk's extra byte of an odd-length move lands on the
// next chunk's first sample, which the next fetch (made after this one)
// writes over; the last chunk's lands in the spare bytes at the end.
constexpr int PLAIN_STRIDE = BLOCK_SAMPLES;
static_assert(VOICE_PLAIN_MAX * PLAIN_STRIDE + 2 <= VOICE_PLAIN_MAX * CHUNK_BYTES,
              "the last plain chunk's extra byte lies inside chunk_buffer");

extern uint8_t* buffer_alloc;
extern uint8_t* double_buffer;
extern uint8_t* half_buffer[2];
extern volatile uint16_t current_half;
extern uint16_t dma_buffer_address;
extern uint8_t dma_buffer_page;
extern uint16_t half_dma_address[2];
extern uint8_t half_dma_page[2];
extern uint8_t* clip_alloc;
extern uint8_t* clip_table;

// The double buffer for the output format (card_16bit, output_stereo) from
// the heap, silent, with its DMA addresses, and for 8-bit output the clip
// table: 1, or 0 (and nothing kept) when the heap has no room.
int buffers_open();
// Gives the double buffer and the clip table back (also when there is none).
void buffers_close();
void half_select(uint16_t h);
void clip_table_build();

#endif
