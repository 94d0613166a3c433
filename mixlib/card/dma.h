// The AT's pair of 8237 DMA controllers, as the card's output needs them: the
// ports and values of one channel, programming a transfer, masking the channel.
#ifndef MIXLIB_CARD_DMA_H
#define MIXLIB_CARD_DMA_H

#include <stdint.h>

// The first controller serves the byte channels 0-3, the second the word
// channels 5-7 (4 is the cascade from the first).  Each has one mask, mode
// and flip-flop register for all its channels, and an address and a count
// register per channel; the page registers (address bits 16-23) sit apart.
constexpr uint16_t DMA8_MASK = 0x0A;
constexpr uint16_t DMA8_MODE = 0x0B;
constexpr uint16_t DMA8_CLEAR = 0x0C;
constexpr uint16_t DMA16_MASK = 0xD4;
constexpr uint16_t DMA16_MODE = 0xD6;
constexpr uint16_t DMA16_CLEAR = 0xD8;
constexpr uint16_t DMA16_ADDRESS_BASE = 0xB0;  // + 4 x channel
constexpr uint16_t DMA16_COUNT_BASE = 0xB2;    // + 4 x channel
// Mode byte: single transfer, address increment, read (memory to card); the
// auto-initialise bit is added for the repeating transfer.
constexpr uint16_t DMA_MODE_SINGLE = 0x48;
constexpr uint16_t DMA_MODE_AUTOINIT = 0x58;
// Mask register: this bit with the channel's number masks it, the number
// alone unmasks it.
constexpr uint16_t DMA_MASK_SET = 0x04;

// The card's channel, set by dma_channel_select (zero at program start).
extern uint16_t dma_mask_port;
extern uint16_t dma_clear_port;
extern uint16_t dma_mode_port;
extern uint16_t dma_address_port;
extern uint16_t dma_count_port;
extern uint16_t dma_page_port;
extern uint16_t dma_mask_on;   // written to dma_mask_port to mask the channel
extern uint16_t dma_mask_off;  // written to dma_mask_port to unmask it
extern uint16_t dma_mode;

// Sets the values above for channel 0-3 or 5-7, with the mode byte of a
// repeating (autoinit 1) or a single transfer.
void dma_channel_select(int16_t channel, int16_t autoinit);

// Programs the selected channel for count transfers (bytes on channels 0-3,
// words on 5-7) from address in page, and unmasks it.
void dma_program(uint16_t address, uint16_t count, uint8_t page);

// Masks the selected channel: it stops at once and keeps its registers.
void dma_channel_mask();

// The selected channel's current count (transfers left - 1; FFFFh once the
// last has been made).
uint16_t dma_count_read();

#endif
