// Sound Blaster driver: card set-up, interrupt hook, output transfer.
#ifndef MIXLIB_CARD_CARD_H
#define MIXLIB_CARD_CARD_H

#include <stdint.h>

#include "mixlib/card/dma.h"
#include "mixlib/card/dsp.h"
#include "mixlib/card/pic.h"
#include "platform/seam.h"

// Card set-up
int card_open(uint16_t base, int16_t irq, int16_t dma8, int16_t dma16);
void card_close();
void card_exit_hook();

// Interrupt hook and output transfer
void irq_hook_install();
void irq_hook_remove();
void output_start();
void output_stop();
void output_next_block();

// Values derived by card_open (zero at program start, kept after card_close).
// The DSP's ports and version: in mixlib/card/dsp.h.
extern int16_t card_autoinit;
extern int16_t card_16bit;

// irq_vector, pic_mask_port, irq_bit and irq_unmask: in mixlib/card/pic.h.

// dma_mask_port, dma_clear_port, dma_mode_port, dma_address_port,
// dma_count_port, dma_page_port, dma_mask_on, dma_mask_off and dma_mode: in
// mixlib/card/dma.h.  Transfers per programming of the channel: both halves
// (auto-initialised output) or one (single-cycle).
extern uint16_t dma_length;

// Interrupt hook state
extern volatile int16_t irq_hook_installed;
extern far_addr saved_irq_vector;

// 1 from output_start until output_stop: an interrupt taken while it is 0
// starts no block and writes no buffer.
extern volatile int16_t output_running;

#endif
