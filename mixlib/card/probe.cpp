// Checking the card's settings on the card itself, and finding a card whose
// settings are not known: the DSP raises its interrupt on command, and a
// transfer of one sample shows which DMA channel it uses.
#include <stdint.h>

#include "mixlib/card/card.h"

namespace {

// What the interrupt service routine does with an interrupt taken while no
// output runs.
enum probe_mode { PROBE_OFF, PROBE_COUNT, PROBE_FIND_LINE };

// The two kinds of interrupt a DSP raises, as a 4.xx card's interrupt status
// register shows them pending.
constexpr uint8_t PROBE_KIND_8 = 0x01;
constexpr uint8_t PROBE_KIND_16 = 0x02;

volatile int16_t probe_mode_now;
// Interrupts that were the card's answer to a command: each one came while
// its command was outstanding (probe_expect the kind it must be), was of that
// kind and was acknowledged at the DSP.
volatile uint16_t probe_hits;
// Interrupts on the line that were not: another device's, or the card's
// arriving when nothing was asked of it.
volatile uint16_t probe_foreign;
volatile uint8_t probe_expect;
volatile int16_t probe_line;
// The longest a probe's answer took, in microseconds.
uint32_t probe_slowest_us;

// The card being probed: its base port, and whether it has the interrupt
// status register (a 4.xx DSP's mixer chip, register 82h).  Read inside the
// interrupt.
uint16_t probe_base;
int16_t probe_status_register;

// The sample the probe transfers read: one word, silence in either width
// (the 8-bit transfer takes its low byte).  A single transfer never crosses a
// DMA page.
alignas(2) uint16_t probe_sample;

constexpr uint8_t PROBE_FORCE_8[] = {DSP_IRQ_8};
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

void probe_select(uint16_t base, int16_t status_register)
{
    probe_base = base;
    probe_status_register = status_register;
    probe_hits = 0;
    probe_foreign = 0;
    probe_expect = 0;
    probe_slowest_us = 0;
}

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

// Sends the command bytes and waits for the card's answer, an interrupt of
// the kind: 1 when it came within the bound.
int probe_ask(const uint8_t* bytes, int count, uint8_t kind)
{
    uint16_t before = probe_hits;
    probe_expect = kind;
    dsp_write_bytes(bytes, count);
    uint32_t start = seam_clock_us();
    int came = probe_wait_interrupt(before);
    uint32_t took = seam_clock_us() - start;
    if (took > probe_slowest_us)
        probe_slowest_us = took;
    probe_expect = 0;
    return came;
}

// 1 when no interrupt but the card's answers came on the line: another
// device interrupting there would have each of its interrupts taken for a
// block's end.  A 4.xx card's status register shows an interrupt of its own
// pending, but not on which line: a card wired elsewhere has its answer
// pending there when another device interrupts on this line.  So the line
// must also stay quiet while nothing is asked of it, for twice as long as the
// slowest answer took and a millisecond more: a device that interrupts
// regularly made each answer wait for it and comes again in that time.
int probe_line_quiet()
{
    uint32_t quiet = 2 * probe_slowest_us + 1000;
    uint32_t start = seam_clock_us();
    while (seam_clock_us() - start < quiet) {
    }
    return probe_foreign == 0;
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
// wired to, and waits for its end-of-transfer interrupt: the DSP raises it
// only once the channel has delivered the sample, and a channel the card is
// not wired to never does.  A 16-bit transfer's interrupt is taken in either
// kind: DOSBox's card shows a one-sample 16-bit transfer's end as an 8-bit
// interrupt.  The speaker stays as it is (off after a reset on cards that
// have one).
int probe_transfer(int16_t wide)
{
    if (wide)
        return probe_ask(PROBE_START_16, sizeof PROBE_START_16, PROBE_KIND_16 | PROBE_KIND_8);
    return probe_ask(PROBE_START_8, sizeof PROBE_START_8, PROBE_KIND_8);
}

// Which channel of list the card transfers on, or -1; every channel of list
// is left masked.  All of them are programmed for the first transfer; when it
// completes and the controller shows exactly one channel's count run out,
// that is the one.  A controller that does not count where it can be read
// (not every one is a textbook 8237) gets each channel alone.  A transfer on
// no channel leaves the DSP waiting: it is reset.
int16_t probe_find_channel(const int16_t* list, int count, int16_t wide)
{
    for (int i = 0; i < count; ++i) {
        dma_channel_select(list[i], 0);
        probe_program(wide);
    }
    int came = probe_transfer(wide);
    int16_t moved = -1;
    int moved_count = 0;
    for (int i = 0; i < count; ++i) {
        dma_channel_select(list[i], 0);
        if (came && dma_count_read() != 0) {
            moved = list[i];
            ++moved_count;
        }
        dma_channel_mask();
    }
    if (!came) {
        dsp_reset();
        return -1;
    }
    if (moved_count == 1)
        return moved;
    for (int i = 0; i < count; ++i) {
        dma_channel_select(list[i], 0);
        probe_program(wide);
        came = probe_transfer(wide);
        dma_channel_mask();
        if (came)
            return list[i];
        dsp_reset();
    }
    return -1;
}

// What card_open derives and card_detect must leave as it found it: the
// selected line, channel and DSP ports.
struct probe_saved_state {
    uint16_t irq_vector, pic_mask_port, irq_bit, irq_unmask;
    uint16_t dma_mask_port, dma_clear_port, dma_mode_port, dma_address_port, dma_count_port,
        dma_page_port, dma_mask_on, dma_mask_off, dma_mode;
    uint16_t dsp_reset_port, dsp_read_port, dsp_write_port, dsp_read_status_port, dsp_ack_port;
};

void probe_save(probe_saved_state* s)
{
    *s = {irq_vector,       pic_mask_port,  irq_bit,        irq_unmask,    dma_mask_port,
          dma_clear_port,   dma_mode_port,  dma_address_port, dma_count_port, dma_page_port,
          dma_mask_on,      dma_mask_off,   dma_mode,       dsp_reset_port, dsp_read_port,
          dsp_write_port,   dsp_read_status_port, dsp_ack_port};
}

void probe_restore(const probe_saved_state& s)
{
    irq_vector = s.irq_vector;
    pic_mask_port = s.pic_mask_port;
    irq_bit = s.irq_bit;
    irq_unmask = s.irq_unmask;
    dma_mask_port = s.dma_mask_port;
    dma_clear_port = s.dma_clear_port;
    dma_mode_port = s.dma_mode_port;
    dma_address_port = s.dma_address_port;
    dma_count_port = s.dma_count_port;
    dma_page_port = s.dma_page_port;
    dma_mask_on = s.dma_mask_on;
    dma_mask_off = s.dma_mask_off;
    dma_mode = s.dma_mode;
    dsp_reset_port = s.dsp_reset_port;
    dsp_read_port = s.dsp_read_port;
    dsp_write_port = s.dsp_write_port;
    dsp_read_status_port = s.dsp_read_status_port;
    dsp_ack_port = s.dsp_ack_port;
}

}  // namespace

// The lines a card on the ISA bus can raise: the bus has no pin for 0 (the
// timer), 1 (the keyboard), 8 (the clock) or 13 (the coprocessor).
int card_irq_possible(int16_t irq)
{
    return irq >= 2 && irq <= 15 && irq != 8 && irq != 13;
}

// Every interrupt taken while no output runs is acknowledged here.  During a
// probe it is the card's answer only when it is of the kind asked for: on a
// 4.xx card the interrupt status register must show that kind pending (each
// kind is then acknowledged at its own port); an older card has only the
// 8-bit kind, acknowledged by reading the read status port, and one that
// cannot tell is taken to be of the kind awaited.
void card_probe_interrupt()
{
    if (probe_mode_now == PROBE_OFF) {
        (void)seam_inb(dsp_ack_port);
        return;
    }
    uint8_t kinds = probe_expect != 0 ? probe_expect : PROBE_KIND_8;
    if (probe_status_register) {
        seam_outb(static_cast<uint16_t>(probe_base + MIXER_CHIP_INDEX), MIXER_CHIP_IRQ_STATUS);
        kinds = static_cast<uint8_t>(seam_inb(static_cast<uint16_t>(probe_base + MIXER_CHIP_DATA)) &
                                     (PROBE_KIND_8 | PROBE_KIND_16));
    }
    if (kinds & PROBE_KIND_16)
        (void)seam_inb(static_cast<uint16_t>(probe_base + DSP_ACK_16));
    if (kinds & PROBE_KIND_8)
        (void)seam_inb(static_cast<uint16_t>(probe_base + DSP_READ_STATUS));

    // A spurious interrupt (a request that went away before it was taken)
    // has no line in service: it is nobody's.
    int16_t line = pic_irq_in_service();
    if (line < 0)
        return;
    if (probe_expect != 0 && (kinds & probe_expect) != 0) {
        probe_expect = 0;
        if (probe_mode_now == PROBE_FIND_LINE && probe_line < 0)
            probe_line = line;
        probe_hits = static_cast<uint16_t>(probe_hits + 1);
    } else {
        probe_foreign = static_cast<uint16_t>(probe_foreign + 1);
    }
}

// The line: the forced 8-bit interrupt twice.  A card holds its line up until
// the interrupt is acknowledged at the DSP, so the second one arrives only if
// the first was the card's and its acknowledgement reached it.  (The 16-bit
// command F3h is left alone: not every emulated card raises anything for
// it; the 16-bit transfer's own interrupt shows that kind arriving.)  The
// channel: a one-sample transfer whose end-of-transfer interrupt comes.  Any
// interrupt on the line that was not such an answer refuses the line.
int16_t card_check(int16_t channel, uint8_t major)
{
    probe_select(static_cast<uint16_t>(dsp_reset_port - DSP_RESET), major >= 4 || card_16bit);
    probe_mode_now = PROBE_COUNT;
    int16_t error = CARD_OK;
    if (!probe_ask(PROBE_FORCE_8, sizeof PROBE_FORCE_8, PROBE_KIND_8) ||
        !probe_ask(PROBE_FORCE_8, sizeof PROBE_FORCE_8, PROBE_KIND_8)) {
        error = CARD_NO_INTERRUPT;
    } else {
        dma_channel_select(channel, 0);
        probe_program(card_16bit);
        if (!probe_transfer(card_16bit))
            error = card_16bit ? CARD_NO_DMA16 : CARD_NO_DMA8;
        dma_channel_mask();
        dma_channel_select(channel, card_autoinit);
    }
    if (error == CARD_OK && !probe_line_quiet())
        error = CARD_NO_INTERRUPT;
    probe_mode_now = PROBE_OFF;
    return error;
}

// Only 8-bit stereo output on a 3.xx DSP starts with it: no status register.
void card_silent_byte()
{
    probe_select(static_cast<uint16_t>(dsp_reset_port - DSP_RESET), 0);
    probe_mode_now = PROBE_COUNT;
    uint16_t mode = dma_mode;
    dma_mode = static_cast<uint16_t>(mode & ~(DMA_MODE_AUTOINIT ^ DMA_MODE_SINGLE));
    probe_program(0);
    probe_transfer(0);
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
    probe_saved_state saved;
    probe_save(&saved);
    card_error = CARD_NO_DSP;
    uint16_t found = 0;
    for (uint16_t b = PROBE_BASE_FIRST; b <= PROBE_BASE_LAST && found == 0; b += 0x10) {
        dsp_ports_select(b);
        if (dsp_reset())
            found = b;
    }
    uint8_t major = 0, minor = 0;
    if (found == 0 || !dsp_version_read(&major, &minor)) {
        probe_restore(saved);
        return 0;
    }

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
    probe_select(found, major >= 4);
    probe_line = -1;
    probe_mode_now = PROBE_FIND_LINE;
    seam_irq_restore(flags);

    int16_t line = -1;
    if (probe_ask(PROBE_FORCE_8, sizeof PROBE_FORCE_8, PROBE_KIND_8))
        line = probe_line;
    int16_t d8 = -1, d16 = 0;
    if (line >= 0) {
        d8 = probe_find_channel(PROBE_DMA8, PROBE_DMA_COUNT, 0);
        if (d8 >= 0 && major >= 4) {
            d16 = probe_find_channel(PROBE_DMA16, PROBE_DMA_COUNT, 1);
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
    // The DSP as a reset leaves it, whatever the probe left running.
    dsp_reset();
    probe_restore(saved);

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
