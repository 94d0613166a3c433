// The card's interrupt hook and the output transfer: the channel programmed
// (mixlib/card/dma.h) and the DSP playback commands for the three output modes.
#include <stdint.h>
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/card/dsp.h"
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
constexpr uint8_t MODE_STEREO_SIGNED = 0x30;
// One DSP block is 256 samples: its length - 1, low byte first.
constexpr uint8_t BLOCK_LENGTH_LOW = 0xFF;
constexpr uint8_t BLOCK_LENGTH_HIGH = 0x00;
// A stereo block is 256 frames, 512 samples.
constexpr uint8_t STEREO_BLOCK_LENGTH_LOW = 0xFF;
constexpr uint8_t STEREO_BLOCK_LENGTH_HIGH = 0x01;
// 8-bit stereo: 1 000 000 / (256 - 233) = 43 478 bytes a second, 21 739
// frames; above the normal mode's limit, so in high-speed mode.
constexpr uint8_t TIME_CONSTANT_43478 = 0xE9;

// dsp_version's bits for 3.00 and 4.00: a positive float orders as its bits do.
constexpr uint32_t FLOAT_3_BITS = 0x40400000;
constexpr uint32_t FLOAT_4_BITS = 0x40800000;

// The mixer chip's output register as it was before stereo output set its
// stereo bit; put back when output stops.
uint8_t saved_mixer_output;

uint16_t mixer_chip_port(uint16_t offset)
{
    return static_cast<uint16_t>(dsp_reset_port - DSP_RESET + offset);
}

void mixer_chip_write(uint8_t index, uint8_t value)
{
    seam_outb(mixer_chip_port(MIXER_CHIP_INDEX), index);
    seam_outb(mixer_chip_port(MIXER_CHIP_DATA), value);
}

// 8-bit stereo (3.xx): the mixer chip's stereo bit, then high-speed
// auto-initialised output of 512-byte blocks.
void output_start_8_stereo()
{
    seam_outb(mixer_chip_port(MIXER_CHIP_INDEX), MIXER_CHIP_OUTPUT);
    saved_mixer_output = seam_inb(mixer_chip_port(MIXER_CHIP_DATA));
    mixer_chip_write(MIXER_CHIP_OUTPUT,
                     static_cast<uint8_t>(saved_mixer_output | MIXER_CHIP_STEREO));
    dsp_write(DSP_SPEAKER_ON);
    dsp_write(DSP_TIME_CONSTANT);
    dsp_write(TIME_CONSTANT_43478);
    dsp_write(DSP_BLOCK_SIZE);
    dsp_write(STEREO_BLOCK_LENGTH_LOW);
    dsp_write(STEREO_BLOCK_LENGTH_HIGH);
    dsp_write(DSP_OUTPUT_8_HIGH_SPEED);
}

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
    // Stereo: twice the transfers for the same 256 frames a block.
    uint16_t length = output_stereo ? static_cast<uint16_t>(2 * dma_length) : dma_length;
    dma_program(dma_buffer_address, length, dma_buffer_page);
    if (card_16bit && output_stereo) {
        dsp_write(DSP_OUTPUT_RATE);
        dsp_write(RATE_22050_HIGH);
        dsp_write(RATE_22050_LOW);
        dsp_write(DSP_OUTPUT_16_AUTOINIT_FIFO);
        dsp_write(MODE_STEREO_SIGNED);
        dsp_write(STEREO_BLOCK_LENGTH_LOW);
        dsp_write(STEREO_BLOCK_LENGTH_HIGH);
    } else if (output_stereo) {
        output_start_8_stereo();
    } else if (card_16bit) {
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
    } else if (output_stereo) {
        // High-speed output takes no command: a reset ends it.
        dsp_reset();
        dsp_write(DSP_SPEAKER_OFF);
        mixer_chip_write(MIXER_CHIP_OUTPUT, saved_mixer_output);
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

int output_stereo_possible()
{
    if (card_16bit)
        return 1;
    uint32_t bits;
    memcpy(&bits, &dsp_version, sizeof bits);
    return card_autoinit && bits >= FLOAT_3_BITS && bits < FLOAT_4_BITS;
}
