// Card set-up: opening the card (the DSP reset and its version, and every
// port, vector, mask and DMA value the card's settings imply), closing it,
// and the exit hook that releases it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mixlib/card/card.h"

int16_t card_autoinit;
int16_t card_16bit;
int16_t card_error;

uint16_t dma_length;

namespace {

// card_exit_hook is handed to atexit once per run, however often the card is
// opened.
int16_t card_exit_registered;

// The tables cover 8-bit channels 0-3, 16-bit channels 5-7 (0-3 mean the
// card has no 16-bit channel) and IRQs 0-15; anything else would give ports
// of other registers.
int card_settings_valid(int16_t irq, int16_t dma8, int16_t dma16)
{
    if (irq < 0 || irq > 15)
        return 0;
    if (dma8 < 0 || dma8 > 3)
        return 0;
    if (dma16 < 0 || dma16 == 4 || dma16 > 7)
        return 0;
    return 1;
}

void card_derive(uint16_t base, int16_t irq, int16_t dma8, int16_t dma16)
{
    pic_irq_select(irq);

    // 16-bit output takes the word channel and is always auto-initialised.
    if (card_16bit) {
        dma_channel_select(dma16, card_autoinit);
        dsp_ack_port = static_cast<uint16_t>(base + DSP_ACK_16);
    } else {
        dma_channel_select(dma8, card_autoinit);
        dsp_ack_port = static_cast<uint16_t>(base + DSP_READ_STATUS);
    }
    dma_length = card_autoinit ? 512 : 256;
}

}  // namespace

// Refuses (0, nothing touched) settings outside the tables and a second open
// while the card is open; 0 with only the DSP ports set when no DSP answers;
// 0 with everything derived but nothing hooked when the card's interrupt or
// transfer does not come through.
int card_open(uint16_t base, int16_t irq, int16_t dma8, int16_t dma16)
{
    if (irq_hook_installed) {
        card_error = CARD_ALREADY_OPEN;
        return 0;
    }
    if (!card_settings_valid(irq, dma8, dma16)) {
        card_error = CARD_BAD_SETTINGS;
        return 0;
    }
    card_error = CARD_NO_DSP;

    dsp_ports_select(base);
    if (!dsp_reset())
        return 0;

    uint8_t major = 0, minor = 0;
    if (!dsp_version_read(&major, &minor))
        return 0;
    // dsp_version = major + minor / 100.0 as a float, and the two tests of it
    // (> 2.0 and > 4.0), without floating-point instructions.
    uint32_t version = dsp_version_bits(major, minor);
    memcpy(&dsp_version, &version, sizeof version);
    static_assert(sizeof version == sizeof dsp_version, "float is 32 bits");

    card_autoinit = version > FLOAT_2_BITS ? 1 : 0;
    card_16bit = (version > FLOAT_4_BITS && dma16 > 3) ? 1 : 0;
    card_derive(base, irq, dma8, dma16);
    if (!card_irq_possible(irq)) {
        card_error = CARD_NO_INTERRUPT;
        dsp_reset();
        return 0;
    }

    irq_hook_install();
    card_error = card_check(card_16bit ? dma16 : dma8, major);
    if (card_error != CARD_OK) {
        irq_hook_remove();
        dsp_reset();
        return 0;
    }
    if (!card_exit_registered) {
        card_exit_registered = 1;
        atexit(card_exit_hook);
    }
    return 1;
}

void card_close()
{
    if (irq_hook_installed)
        irq_hook_remove();
    dsp_reset();
}

void card_exit_hook()
{
    output_stop();
    card_close();
}

const char* card_error_text(int16_t code)
{
    switch (code) {
        case CARD_OK:
            return "";
        case CARD_BAD_SETTINGS:
            return "Sound card settings out of range (I 0-15, D 0-3, H 0 or 5-7)";
        case CARD_ALREADY_OPEN:
            return "Sound card already open";
        case CARD_NO_DSP:
            return "No sound card answers at the base port";
        case CARD_NO_INTERRUPT:
            return "The sound card does not interrupt on that IRQ";
        case CARD_NO_DMA8:
            return "The sound card does not transfer on that 8-bit DMA channel";
        case CARD_NO_DMA16:
            return "The sound card does not transfer on that 16-bit DMA channel";
        default:
            return "Unknown sound card error";
    }
}
