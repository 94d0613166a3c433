// The card's interrupt hook and the output transfer: the channel programmed
// (mixlib/card/dma.h) and the DSP playback commands for the three output modes.
#include <stdint.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/buffers.h"

volatile int16_t irq_hook_installed;
far_addr saved_irq_vector;
uint16_t saved_irq_masked;
volatile int16_t output_running;

namespace {

// The data bytes of the playback commands (mixlib/card/dsp.h).
// 1 000 000 / (256 - 211) = 22 222 Hz for 8-bit output.
constexpr uint8_t TIME_CONSTANT_22222 = 0xD3;
// 22050 Hz for 16-bit output, high byte first.
constexpr uint8_t RATE_22050_HIGH = 0x56;
constexpr uint8_t RATE_22050_LOW = 0x22;
constexpr uint8_t MODE_MONO_SIGNED = 0x10;
// One DSP block is 256 samples: its length - 1, low byte first.
constexpr uint8_t BLOCK_LENGTH_LOW = 0xFF;
constexpr uint8_t BLOCK_LENGTH_HIGH = 0x00;

}  // namespace

// A second install without a remove in between would save mixer_isr as the
// vector to put back; it leaves the installed hook as it is.
void irq_hook_install()
{
    if (irq_hook_installed)
        return;
    seam_cli();
    saved_irq_masked = pic_irq_mask();
    saved_irq_vector = seam_get_vector(static_cast<uint8_t>(irq_vector));
    seam_set_vector(static_cast<uint8_t>(irq_vector), seam_isr_entry());
    pic_irq_unmask();
    seam_sti();
    irq_hook_installed = 1;
}

// The line is masked while the vector goes back, and opened again only if
// it was open before the install (another program's handler then has it).
// Without an install there is no saved vector to put back.
void irq_hook_remove()
{
    if (!irq_hook_installed)
        return;
    seam_cli();
    pic_irq_mask();
    seam_set_vector(static_cast<uint8_t>(irq_vector), saved_irq_vector);
    if (!saved_irq_masked)
        pic_irq_unmask();
    seam_sti();
    irq_hook_installed = 0;
}

// The running flag is set last: no interrupt can be for this transfer before
// its first block has played, and the main flow's command bytes must not be
// interleaved with a restart from the interrupt.
void output_start()
{
    dma_program(dma_buffer_address, dma_length, dma_buffer_page);
    if (card_16bit) {
        dsp_write(DSP_OUTPUT_RATE);
        dsp_write(RATE_22050_HIGH);
        dsp_write(RATE_22050_LOW);
        dsp_write(DSP_OUTPUT_16_AUTOINIT_FIFO);
        dsp_write(MODE_MONO_SIGNED);
        dsp_write(BLOCK_LENGTH_LOW);
        dsp_write(BLOCK_LENGTH_HIGH);
    } else {
        dsp_write(DSP_SPEAKER_ON);
        dsp_write(DSP_TIME_CONSTANT);
        dsp_write(TIME_CONSTANT_22222);
        if (card_autoinit) {
            dsp_write(DSP_BLOCK_SIZE);
            dsp_write(BLOCK_LENGTH_LOW);
            dsp_write(BLOCK_LENGTH_HIGH);
            dsp_write(DSP_OUTPUT_8_AUTOINIT);
        } else {
            dsp_write(DSP_OUTPUT_8_SINGLE);
            dsp_write(BLOCK_LENGTH_LOW);
            dsp_write(BLOCK_LENGTH_HIGH);
        }
    }
    output_running = 1;
}

// Cleared first: an interrupt that is already pending, or comes while the
// halt commands go out, then starts no block and writes no buffer.
void output_stop()
{
    output_running = 0;
    if (card_16bit) {
        dsp_write(DSP_PAUSE_16);
    } else {
        dsp_write(DSP_PAUSE_8);
        dsp_write(DSP_SPEAKER_OFF);
    }
    dma_channel_mask();
}

// Single-cycle output: the next 256-byte block, from the half that
// current_half names now.
void output_next_block()
{
    if (!output_running)
        return;
    dma_program(half_dma_address[current_half], 256, half_dma_page[current_half]);
    dsp_write(DSP_OUTPUT_8_SINGLE);
    dsp_write(BLOCK_LENGTH_LOW);
    dsp_write(BLOCK_LENGTH_HIGH);
}
