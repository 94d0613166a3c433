// The mixing buffers and the clip table: the double buffer the card plays,
// its DMA addresses, and opening and closing the mixer.
#ifndef MIXLIB_MIXER_BUFFERS_H
#define MIXLIB_MIXER_BUFFERS_H

#include <stdint.h>

#include "platform/seam.h"

constexpr int BLOCK_SAMPLES = 256;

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

// 1 after a mixer_open that got its buffers and started output.
extern int16_t mixer_ready;

void mixer_open();
void mixer_close();
void half_select(uint16_t h);
void clip_table_build();

#endif
