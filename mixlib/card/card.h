// Sound Blaster driver: card set-up, interrupt hook, output transfer.
#ifndef MIXLIB_CARD_CARD_H
#define MIXLIB_CARD_CARD_H

#include <stdint.h>

#include "mixlib/card/dma.h"
#include "mixlib/card/dsp.h"
#include "mixlib/card/pic.h"
#include "platform/seam.h"

// Card set-up.  card_open checks the settings by what the card does: the
// DSP must answer at base; irq must be a line an ISA card can raise, and the
// DSP's forced interrupt must arrive on it twice, each acknowledged at the
// DSP (on a 4.xx card, shown pending in its interrupt status register);
// a one-sample transfer on the DMA channel the output will use (dma16 for
// 16-bit output, else dma8) must end with the DSP's end-of-transfer
// interrupt; and no other interrupt may come on the line meanwhile.  What
// the DMA controller reads back is not asked for: not every controller a
// card meets counts like a textbook 8237.  On 0 card_error says why and
// nothing is left hooked.
int card_open(uint16_t base, int16_t irq, int16_t dma8, int16_t dma16);
void card_close();
void card_exit_hook();

// Why the last card_open or card_detect failed; CARD_OK after one that worked.
enum card_error_code {
    CARD_OK = 0,
    CARD_BAD_SETTINGS,  // IRQ not 0-15, D not 0-3, or H not 0-3 or 5-7
    CARD_ALREADY_OPEN,  // card_open or card_detect while the card is open
    CARD_NO_DSP,        // no DSP answers at the base port (at none of 210h-280h)
    CARD_NO_INTERRUPT,  // the DSP's interrupt does not arrive on the IRQ (or not it alone)
    CARD_NO_DMA8,       // a transfer on the 8-bit channel does not complete
    CARD_NO_DMA16       // a transfer on the 16-bit channel does not complete
};
extern int16_t card_error;
// Text for an error line, e.g. "No sound card answers at the base port"; ""
// for CARD_OK.
const char* card_error_text(int16_t code);

// Looks for a card without knowing its settings: a DSP at 210h, 220h, ...
// 280h, its IRQ among 2 (served as 9), 3, 5, 7 and 10, its 8-bit channel
// among 0, 1 and 3, and on a 4.xx DSP its 16-bit channel among 5, 6 and 7
// (0 when none moves).  1 with the four settings written, ready for
// card_open; 0 with card_error set and the outputs untouched.  Every
// interrupt vector and mask bit it changes is put back; the DMA channels it
// tried are left masked, and the DSP is reset.  Takes a few milliseconds
// when it finds a card, up to about half a second for each wait that runs
// out.
int card_detect(uint16_t* base, int16_t* irq, int16_t* dma8, int16_t* dma16);

// Called by the interrupt service routine for an interrupt taken while no
// output runs: acknowledges it at the DSP and counts the ones the checks
// wait for.
void card_probe_interrupt();
// card_open's check of a card whose values are derived and whose interrupt
// is hooked, a DSP of version major: the interrupt, then a transfer on
// channel.  CARD_OK, or the error.  The DSP is left waiting when the
// transfer did not complete.
int16_t card_check(int16_t channel, uint8_t major);
// 1 for a line a card on the ISA bus can raise: 2-7, 9-12, 14 and 15.
int card_irq_possible(int16_t irq);
// One silent byte played single-cycle on the selected 8-bit channel, its
// interrupt waited for (at most the DSP-wait bound); the channel is left
// masked in its own mode.  8-bit stereo output starts with it.
void card_silent_byte();

// Interrupt hook and output transfer
void irq_hook_install();
void irq_hook_remove();
void output_start();
void output_stop();
void output_next_block();
// 1 when the card can play stereo: 16-bit output (4.xx), or 8-bit output on
// a 3.xx DSP.  (A 4.xx card without a 16-bit channel plays mono.)
int output_stereo_possible();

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
// Whether the card's line was masked when the hook was installed; the
// removal leaves it so.
extern uint16_t saved_irq_masked;

// 1 from output_start until output_stop: an interrupt taken while it is 0
// starts no block and writes no buffer.
extern volatile int16_t output_running;

#endif
