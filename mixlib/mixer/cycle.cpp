// The mixing cycle: one run of mixer_isr per block the card has played.
//
// Every playing voice's next 256 samples are moved out of extended memory
// into a chunk of its own; then one pass over the block sums, for each
// sample, the chunks of all playing voices in a register and writes the
// converted sum straight into the half.  No accumulator is cleared, stored
// or read back, and the pass has one version per number of voices (0 to 8)
// and output size, so that its inner step is a load and an add per voice.
// The passes are in mix_pass.h: templates on the host, the same passes in
// assembly on DOS.
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/card/pic.h"
#include "mixlib/mixer/cycle.h"
#include "mixlib/mixer/fetch.h"
#include "mixlib/mixer/mix_pass.h"
#include "mixlib/mixer/shaped.h"

volatile uint32_t interrupt_count;
int16_t cycle_overran;
uint16_t cycle_left_out;
volatile int16_t mixer_music;

namespace {

// The pass for N playing voices in the output size (16 or 8 bits).
template <int BITS, int N>
inline void mix_pass(uint8_t* half)
{
    if constexpr (BITS == 16)
        mix_pass_16<N>(half);
    else
        mix_pass_8<N>(half);
}

// The pass for n playing voices, called directly (a switch, not a table of
// functions); all voices playing, the costliest cycle, is tested first.  No
// voice: silence.
template <int BITS>
void mix_block(int n, uint8_t* half)
{
    if (n == VOICE_PLAIN_MAX) {
        mix_pass<BITS, VOICE_PLAIN_MAX>(half);
        return;
    }
    switch (n) {
        case 0:
            if constexpr (BITS == 16)
                memset(half, 0, 2 * BLOCK_SAMPLES);
            else
                memset(half, 128, BLOCK_SAMPLES);
            break;
        case 1:
            mix_pass<BITS, 1>(half);
            break;
        case 2:
            mix_pass<BITS, 2>(half);
            break;
        case 3:
            mix_pass<BITS, 3>(half);
            break;
        case 4:
            mix_pass<BITS, 4>(half);
            break;
        case 5:
            mix_pass<BITS, 5>(half);
            break;
        case 6:
            mix_pass<BITS, 6>(half);
            break;
        case 7:
            mix_pass<BITS, 7>(half);
            break;
        default:
            mix_pass<BITS, 8>(half);
            break;
    }
}

}  // namespace

uint32_t mixer_interrupt_count()
{
    uint16_t flags = seam_irq_save();
    uint32_t count = interrupt_count;
    seam_irq_restore(flags);
    return count;
}

// A program short of room may build without the plain cycle
// (MIXLIB_PLAIN_CYCLE 0): the shaped cycle then mixes every block, the same
// sums at about twice the time, and the plain passes (6 KB) are not linked.
#ifndef MIXLIB_PLAIN_CYCLE
#define MIXLIB_PLAIN_CYCLE 1
#endif

// Fetches every playing voice, in the order of the table, then mixes and
// converts the block into half current_half.
void voices_mix_all()
{
    if (mixer_music)
        mod_mix_block();
    if (!MIXLIB_PLAIN_CYCLE || voice_shaped != 0 || output_stereo ||
        voice_limit > VOICE_PLAIN_MAX) {
        shaped_mix_all();
        return;
    }
    int n = plain_gather(seam_far_address(chunk_buffer), VOICE_PLAIN_MAX);
    uint8_t* half = half_buffer[current_half];
    if (card_16bit)
        mix_block<16>(n, half);
    else
        mix_block<8>(n, half);
}

// Entered with interrupts disabled (through the platform's interrupt entry,
// which saved the registers and set up the program's segments) and left with
// them disabled; the entry returns with IRET.  C linkage, as platform/seam.h
// declares it: the entry calls it by its plain name.
//
// Both output modes write the block mixed at interrupt k into the half that
// the card plays from interrupt k + 1.  In single-cycle output the card is
// restarted on half current_half first, which the previous cycle filled; the
// new block goes into the other half, which the card has just finished.
//
// A machine too slow for its voices takes longer than a block for a cycle.
// The DSP is acknowledged first, before the restart and the mixing: its
// interrupt line stays raised until it is, so a block that ended while the
// cycle still ran would raise no new edge and its interrupt would be lost,
// and in single-cycle output with it every later block.  Acknowledged first,
// the end of that block raises the line again, the 8259 holds the request
// while this interrupt is in service, and the next cycle follows the end of
// interrupt at once.  That cycle keeps the card playing but mixes nothing
// (its half plays what it held before): otherwise cycle would follow cycle
// and the main flow would never run again.  The halves take turns at being
// left out: under a steady load every mixing cycle runs over, and leaving
// out the cycle after each would leave out the same half every time, which
// would play one stale block (or the silence of the start) for as long as
// the load lasts; a half left out last time is mixed, and the next cycle
// left out instead.  So the sound breaks up while the load lasts (each half
// repeats a block now and then), and comes back by itself when it drops.
void mixer_isr()
{
    // An interrupt that was already pending when output stopped starts no
    // block and writes no buffer: the buffers may be gone.  The probe's
    // handler acknowledges those itself.
    if (output_running) {
        (void)seam_inb(dsp_ack_port);
        interrupt_count = interrupt_count + 1;

        if (!card_autoinit) {
            output_next_block();
            half_select(static_cast<uint16_t>(1 - current_half));
        }

        if (cycle_overran && current_half != cycle_left_out) {
            cycle_overran = 0;
            cycle_left_out = current_half;
        } else {
            voices_retire();
            voices_mix_all();
            cycle_overran = static_cast<int16_t>(pic_irq_requested());
        }

        if (card_autoinit)
            half_select(static_cast<uint16_t>(1 - current_half));
    } else {
        card_probe_interrupt();
    }

    pic_eoi();
}
