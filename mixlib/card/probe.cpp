// Checking the card's settings on the card itself, and finding a card whose
// settings are not known: the DSP raises its interrupt on command, and a
// transfer of one sample shows which DMA channel it uses.
#include <stdint.h>

#include "mixlib/card/card.h"

namespace {

// What the interrupt service routine does with an interrupt taken while no
// output runs.
enum probe_mode { PROBE_OFF, PROBE_COUNT, PROBE_FIND_LINE };

volatile int16_t probe_mode_now;
volatile uint16_t probe_hits;
volatile int16_t probe_line;

// The sample the probe transfers read: one word, silence in either width
// (the 8-bit transfer takes its low byte).  A single transfer never crosses a
// DMA page.
alignas(2) uint16_t probe_sample;

// The commands of a one-sample transfer, single-cycle, at 11025 Hz (any
// rate will do): 256 - 1 000 000 / 11025 as the 8-bit time constant, the
// rate high byte first and mono signed samples for 16 bits; the length - 1
// last.
constexpr uint8_t PROBE_START_8[] = {DSP_TIME_CONSTANT, 0xA5, DSP_OUTPUT_8_SINGLE, 0x00, 0x00};
constexpr uint8_t PROBE_START_16[] = {DSP_OUTPUT_RATE, 0x2B, 0x11, DSP_OUTPUT_16_SINGLE,
                                      0x10, 0x00, 0x00};

// The IRQs a card can be set to, as detection reports them (2 is served as
// 9; all are hooked at once), and the DMA channels, the most used first.
constexpr int16_t PROBE_IRQS[] = {5, 7, 2, 10, 3};
constexpr int16_t PROBE_DMA8[] = {1, 3, 0};
constexpr int16_t PROBE_DMA16[] = {5, 6, 7};
constexpr int PROBE_IRQ_COUNT = sizeof PROBE_IRQS / sizeof PROBE_IRQS[0];
constexpr int PROBE_DMA_COUNT = 3;

constexpr uint16_t PROBE_BASE_FIRST = 0x210;
constexpr uint16_t PROBE_BASE_LAST = 0x280;

// 1 once probe_hits differs from before, 0 when the DSP-wait bound ran out.
int probe_wait_interrupt(uint16_t before)
{
    uint32_t start = seam_clock_us();
    while (probe_hits == before) {
        if (seam_clock_us() - start >= DSP_WAIT_US)
            return 0;
    }
    return 1;
}

// Programs the selected channel for one transfer from probe_sample.
void probe_program(int16_t wide)
{
    probe_sample = wide ? 0 : 0x8080;
    uint32_t p = linear_address(seam_far_address(&probe_sample));
    dma_program(static_cast<uint16_t>((wide ? p >> 1 : p) & 0xFFFF), 1,
                static_cast<uint8_t>((p >> 16) & 0xFF));
}

// Has the DSP play one sample, single-cycle, from whichever channel it is
// wired to.  The speaker stays as it is (off after a reset on cards that
// have one).
void probe_transfer_start(int16_t wide)
{
    if (wide)
        dsp_write_bytes(PROBE_START_16, sizeof PROBE_START_16);
    else
        dsp_write_bytes(PROBE_START_8, sizeof PROBE_START_8);
}

// The channels of list programmed, the transfer started: the channel whose
// count moved within the bound, or -1.  The transfer's interrupt is waited
// for as well, so that none is still to come (*interrupted: whether it
// came); every channel of list is left masked.
int16_t probe_transfer(const int16_t* list, int count, int16_t wide, int* interrupted)
{
    for (int i = 0; i < count; ++i) {
        dma_channel_select(list[i], 0);
        probe_program(wide);
    }
    uint16_t before = probe_hits;
    probe_transfer_start(wide);
    int16_t moved = -1;
    uint32_t start = seam_clock_us();
    while (moved < 0 && seam_clock_us() - start < DSP_WAIT_US) {
        for (int i = 0; i < count && moved < 0; ++i) {
            dma_channel_select(list[i], 0);
            if (dma_count_read() != 0)
                moved = list[i];
        }
    }
    *interrupted = moved >= 0 && probe_wait_interrupt(before);
    for (int i = 0; i < count; ++i) {
        dma_channel_select(list[i], 0);
        dma_channel_mask();
    }
    return moved;
}

}  // namespace

void card_probe_interrupt()
{
    if (probe_mode_now == PROBE_OFF)
        return;
    if (probe_mode_now == PROBE_FIND_LINE) {
        // A spurious interrupt (a request that went away before it was
        // taken) has no line in service: it is not the card's.
        int16_t line = pic_irq_in_service();
        if (line < 0)
            return;
        if (probe_line < 0)
            probe_line = line;
    }
    probe_hits = static_cast<uint16_t>(probe_hits + 1);
}

// The line is checked with the 8-bit interrupt whatever the output mode: a
// 4.xx DSP raises both kinds on the same line, and the 16-bit transfer's own
// interrupt then shows that kind arriving too.  (The 16-bit command F3h is
// left alone: not every emulated card raises anything for it.)  The 8-bit
// interrupt is acknowledged at the read status port, the 16-bit one at
// dsp_ack_port as card_open set it.
int16_t card_check(int16_t channel)
{
    probe_mode_now = PROBE_COUNT;
    uint16_t ack_port = dsp_ack_port;
    dsp_ack_port = dsp_read_status_port;
    uint16_t before = probe_hits;
    dsp_write(DSP_IRQ_8);
    int arrived = probe_wait_interrupt(before);
    dsp_ack_port = ack_port;
    int16_t error = CARD_OK;
    if (!arrived) {
        error = CARD_NO_INTERRUPT;
    } else {
        int16_t list[1] = {channel};
        int interrupted = 0;
        if (probe_transfer(list, 1, card_16bit, &interrupted) < 0)
            error = card_16bit ? CARD_NO_DMA16 : CARD_NO_DMA8;
        else if (!interrupted)
            error = CARD_NO_INTERRUPT;
        dma_channel_select(channel, card_autoinit);
    }
    probe_mode_now = PROBE_OFF;
    return error;
}

void card_silent_byte()
{
    probe_mode_now = PROBE_COUNT;
    uint16_t mode = dma_mode;
    dma_mode = static_cast<uint16_t>(mode & ~(DMA_MODE_AUTOINIT ^ DMA_MODE_SINGLE));
    uint16_t before = probe_hits;
    probe_program(0);
    probe_transfer_start(0);
    probe_wait_interrupt(before);
    dma_channel_mask();
    dma_mode = mode;
    probe_mode_now = PROBE_OFF;
}

int card_detect(uint16_t* base, int16_t* irq, int16_t* dma8, int16_t* dma16)
{
    if (irq_hook_installed) {
        card_error = CARD_ALREADY_OPEN;
        return 0;
    }
    card_error = CARD_NO_DSP;
    uint16_t found = 0;
    for (uint16_t b = PROBE_BASE_FIRST; b <= PROBE_BASE_LAST && found == 0; b += 0x10) {
        dsp_ports_select(b);
        if (dsp_reset())
            found = b;
    }
    if (found == 0)
        return 0;
    dsp_write(DSP_GET_VERSION);
    uint8_t major = dsp_read();
    dsp_read();
    if (dsp_timed_out)
        return 0;

    // Every candidate line hooked and open at once; the handler tells which
    // one the interrupt came on.  The lines' vectors and mask bits are saved
    // first and put back at the end.
    far_addr saved_vectors[PROBE_IRQ_COUNT];
    uint8_t master_bits = 0, slave_bits = 0;
    uint16_t flags = seam_irq_save();
    for (int i = 0; i < PROBE_IRQ_COUNT; ++i) {
        pic_irq_select(PROBE_IRQS[i]);
        saved_vectors[i] = seam_get_vector(static_cast<uint8_t>(irq_vector));
        seam_set_vector(static_cast<uint8_t>(irq_vector), seam_isr_entry());
        if (pic_mask_port == PIC_MASTER_MASK)
            master_bits = static_cast<uint8_t>(master_bits | irq_bit);
        else
            slave_bits = static_cast<uint8_t>(slave_bits | irq_bit);
    }
    uint8_t master_mask = seam_inb(PIC_MASTER_MASK);
    uint8_t slave_mask = seam_inb(PIC_SLAVE_MASK);
    seam_outb(PIC_MASTER_MASK, static_cast<uint8_t>(master_mask & ~master_bits));
    seam_outb(PIC_SLAVE_MASK, static_cast<uint8_t>(slave_mask & ~slave_bits));
    dsp_ack_port = static_cast<uint16_t>(found + DSP_READ_STATUS);
    // A request latched on a line while it was masked comes in as soon as
    // the line opens, before the card is asked for anything: those are let
    // in (and ended) uncounted first.
    seam_irq_restore(flags);
    seam_inb(PIC_MASTER_MASK);
    flags = seam_irq_save();
    probe_line = -1;
    probe_mode_now = PROBE_FIND_LINE;
    seam_irq_restore(flags);

    uint16_t before = probe_hits;
    dsp_write(DSP_IRQ_8);
    probe_wait_interrupt(before);
    int16_t line = probe_line;
    int16_t d8 = -1, d16 = 0;
    if (line >= 0) {
        int interrupted = 0;
        d8 = probe_transfer(PROBE_DMA8, PROBE_DMA_COUNT, 0, &interrupted);
        if (d8 >= 0 && major >= 4) {
            dsp_ack_port = static_cast<uint16_t>(found + DSP_ACK_16);
            d16 = probe_transfer(PROBE_DMA16, PROBE_DMA_COUNT, 1, &interrupted);
            if (d16 < 0)
                d16 = 0;
        }
    }

    flags = seam_irq_save();
    probe_mode_now = PROBE_OFF;
    // Only the candidates' bits go back: any other line keeps what it has now.
    uint8_t now = seam_inb(PIC_MASTER_MASK);
    seam_outb(PIC_MASTER_MASK,
              static_cast<uint8_t>((now & ~master_bits) | (master_mask & master_bits)));
    now = seam_inb(PIC_SLAVE_MASK);
    seam_outb(PIC_SLAVE_MASK,
              static_cast<uint8_t>((now & ~slave_bits) | (slave_mask & slave_bits)));
    for (int i = 0; i < PROBE_IRQ_COUNT; ++i) {
        pic_irq_select(PROBE_IRQS[i]);
        seam_set_vector(static_cast<uint8_t>(irq_vector), saved_vectors[i]);
    }
    seam_irq_restore(flags);
    // A transfer that found no channel leaves the DSP waiting for one.
    dsp_reset();

    if (line < 0) {
        card_error = CARD_NO_INTERRUPT;
        return 0;
    }
    if (d8 < 0) {
        card_error = CARD_NO_DMA8;
        return 0;
    }
    *base = found;
    *irq = line == 9 ? 2 : line;
    *dma8 = d8;
    *dma16 = d16;
    card_error = CARD_OK;
    return 1;
}
