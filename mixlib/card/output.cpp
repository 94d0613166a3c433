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

// The playback commands of each output mode (mixlib/card/dsp.h), with their
// data bytes, as they go out.  A block is 256 samples (256 frames, 512
// samples, in stereo); the lengths are less one, low byte first.
// 16-bit output: 22050 Hz, high byte first, signed samples.
constexpr uint8_t START_16_MONO[] = {DSP_OUTPUT_RATE, 0x56, 0x22, DSP_OUTPUT_16_AUTOINIT_FIFO,
                                     0x10, 0xFF, 0x00};
constexpr uint8_t START_16_STEREO[] = {DSP_OUTPUT_RATE, 0x56, 0x22, DSP_OUTPUT_16_AUTOINIT_FIFO,
                                       0x30, 0xFF, 0x01};
static_assert(sizeof START_16_STEREO == sizeof START_16_MONO, "one count for both");
// 8-bit output: 1 000 000 / (256 - 211) = 22 222 Hz.  The single-cycle
// command and its length, the last three bytes, start every later block too.
constexpr uint8_t START_8_AUTOINIT[] = {DSP_SPEAKER_ON, DSP_TIME_CONSTANT, 0xD3, DSP_BLOCK_SIZE,
                                        0xFF, 0x00, DSP_OUTPUT_8_AUTOINIT};
constexpr uint8_t START_8_SINGLE[] = {DSP_SPEAKER_ON, DSP_TIME_CONSTANT, 0xD3,
                                      DSP_OUTPUT_8_SINGLE, 0xFF, 0x00};
// 8-bit stereo: 1 000 000 / (256 - 233) = 43 478 bytes a second, 21 739
// frames; above the normal mode's limit, so in high-speed mode.
constexpr uint8_t START_8_STEREO[] = {DSP_SPEAKER_ON, DSP_TIME_CONSTANT, 0xE9, DSP_BLOCK_SIZE,
                                      0xFF, 0x01, DSP_OUTPUT_8_HIGH_SPEED};
constexpr uint8_t STOP_8[] = {DSP_PAUSE_8, DSP_SPEAKER_OFF};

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

// 8-bit stereo (3.xx), before the transfer is programmed: the mixer chip's
// stereo bit, then one silent byte played single-cycle.  A 3.xx DSP hands
// the bytes of stereo output to left and right in turn and may take the first
// one for the right channel, swapping the two for the whole output; the
// card's programming documentation has this byte played first so that the
// block's first byte goes left.
void output_prepare_8_stereo()
{
    seam_outb(mixer_chip_port(MIXER_CHIP_INDEX), MIXER_CHIP_OUTPUT);
    saved_mixer_output = seam_inb(mixer_chip_port(MIXER_CHIP_DATA));
    mixer_chip_write(MIXER_CHIP_OUTPUT,
                     static_cast<uint8_t>(saved_mixer_output | MIXER_CHIP_STEREO));
    card_silent_byte();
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
    if (output_stereo && !card_16bit)
        output_prepare_8_stereo();
    dma_program(dma_buffer_address, length, dma_buffer_page);
    const uint8_t* start = START_8_SINGLE;
    int count = sizeof START_8_SINGLE;
    if (card_16bit) {
        start = output_stereo ? START_16_STEREO : START_16_MONO;
        count = sizeof START_16_MONO;
    } else if (output_stereo) {
        start = START_8_STEREO;
        count = sizeof START_8_STEREO;
    } else if (card_autoinit) {
        start = START_8_AUTOINIT;
        count = sizeof START_8_AUTOINIT;
    }
    dsp_write_bytes(start, count);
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
        dsp_write_bytes(STOP_8, sizeof STOP_8);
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
    dsp_write_bytes(START_8_SINGLE + 3, 3);
}

int output_stereo_possible()
{
    if (card_16bit)
        return 1;
    uint32_t bits;
    memcpy(&bits, &dsp_version, sizeof bits);
    return card_autoinit && bits >= FLOAT_3_BITS && bits < FLOAT_4_BITS;
}
