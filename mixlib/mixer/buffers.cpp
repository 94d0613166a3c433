// Mixing buffers and clip table.
#include "mixlib/mixer/mixer.h"

uint8_t* buffer_alloc;
uint8_t* double_buffer;
uint8_t* half_buffer[2];
volatile uint16_t current_half;
uint16_t dma_buffer_address;
uint8_t dma_buffer_page;
uint16_t half_dma_address[2];
uint8_t half_dma_page[2];
int16_t mix_accumulator[BLOCK_SAMPLES];
uint8_t* clip_alloc;
uint8_t* clip_table;
