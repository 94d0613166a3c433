// The mixing buffers and the clip table: the double buffer the card plays,
// its DMA addresses, and opening and closing the mixer.
#ifndef MIXLIB_MIXER_BUFFERS_H
#define MIXLIB_MIXER_BUFFERS_H

#include <stdint.h>

#include "platform/seam.h"

constexpr int BLOCK_SAMPLES = 256;

// Output rates in sample frames per second: 16-bit output at 22050 Hz; 8-bit
// at 1 000 000 / 45 (time constant D3h), in stereo at 1 000 000 / 23 / 2
// (time constant E9h, two samples per frame).
constexpr uint16_t OUTPUT_RATE_16 = 22050;
constexpr uint16_t OUTPUT_RATE_8 = 22222;
constexpr uint16_t OUTPUT_RATE_8_STEREO = 21739;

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
// Set to 1 before mixer_open to ask for stereo output.
extern int16_t mixer_stereo;
// 1 while the output is stereo: asked for, and the card has it (DSP 3.00 on).
// A block is then 256 sample frames of a left and a right sample each.
extern int16_t output_stereo;

// Sample frames per second of the output that card_open and mixer_stereo
// choose: 22050 (16-bit), 22222 (8-bit mono), 21739 (8-bit stereo).
uint16_t mixer_rate();

void mixer_open();
void mixer_close();
void half_select(uint16_t h);
void clip_table_build();

#endif
