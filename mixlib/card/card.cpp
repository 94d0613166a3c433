// Sound Blaster DSP access and card set-up: byte-level DSP I/O, reset and
// version, and every port, vector, mask and DMA value the card's settings
// imply.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "mixlib/card/card.h"

uint16_t dsp_reset_port;
uint16_t dsp_read_port;
uint16_t dsp_write_port;
uint16_t dsp_read_status_port;
uint16_t dsp_ack_port;
float dsp_version;

int16_t card_autoinit;
int16_t card_16bit;

uint16_t irq_vector;
uint16_t pic_mask_port;
uint16_t irq_bit;
uint16_t irq_unmask;

uint16_t dma_mask_port;
uint16_t dma_clear_port;
uint16_t dma_mode_port;
uint16_t dma_address_port;
uint16_t dma_count_port;
uint16_t dma_page_port;
uint16_t dma_mask_on;
uint16_t dma_mask_off;
uint16_t dma_mode;
uint16_t dma_length;

namespace {

// Offsets of the DSP's ports from the card's base port.
constexpr uint16_t DSP_RESET = 0x06;
constexpr uint16_t DSP_READ = 0x0A;
constexpr uint16_t DSP_WRITE = 0x0C;
constexpr uint16_t DSP_READ_STATUS = 0x0E;
constexpr uint16_t DSP_ACK_16 = 0x0F;

constexpr uint8_t DSP_STATUS_BIT = 0x80;
constexpr uint8_t DSP_RESET_ANSWER = 0xAA;
constexpr uint8_t DSP_GET_VERSION = 0xE1;
constexpr int DSP_RESET_READS = 100;

// Most DSPs take a byte or have an answer within microseconds, but old ones
// stay busy for up to about 200 ms after some commands.  One that keeps its
// status bit unchanged for twice that is taken as dead.  Measured in time, not
// in polls, so the bound does not depend on the processor's speed.
constexpr uint32_t DSP_WAIT_US = 400000;

// The 8237 registers: first controller (byte channels 0-3), second (word
// channels 5-7).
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
constexpr uint16_t DMA_MASK_SET = 0x04;

// Page registers by channel; 4 is the cascade and has none.
constexpr uint16_t dma_page_ports[8] = {0x87, 0x83, 0x81, 0x82, 0, 0x8B, 0x89, 0x8A};

constexpr uint16_t PIC_MASTER_MASK = 0x21;
constexpr uint16_t PIC_SLAVE_MASK = 0xA1;
constexpr uint16_t PIC_MASTER_VECTORS = 0x08;
constexpr uint16_t PIC_SLAVE_VECTORS = 0x70;

// Set by a DSP wait that ran out; cleared by dsp_reset.  A working DSP never
// runs a wait out, however slow it is, so once one has the DSP is dead and is
// not waited for again: a dead card costs one bound, not one per byte (this
// matters inside the interrupt).
int16_t dsp_timed_out;
// card_exit_hook is handed to atexit once per run, however often the card is
// opened.
int16_t card_exit_registered;

// 1 when bit 7 of port reads as want (0 or 80h) within the bound.  A 4.xx
// DSP toggles its busy bit by itself while idle, so one reading of 0 is all
// it takes; a DSP busy with a command keeps the bit at 1 throughout.
int dsp_wait(uint16_t port, uint8_t want)
{
    if ((seam_inb(port) & DSP_STATUS_BIT) == want)
        return 1;
    if (dsp_timed_out)
        return 0;
    uint32_t start = seam_clock_us();
    for (;;) {
        if ((seam_inb(port) & DSP_STATUS_BIT) == want)
            return 1;
        if (seam_clock_us() - start >= DSP_WAIT_US) {
            dsp_timed_out = 1;
            return 0;
        }
    }
}

// The version as the formula major + minor / 100.0, rounded to a 32-bit float,
// gives it, worked out with integers (no coprocessor needed).  The value is
// n / 100 with n = 100 x major + minor; rounding it once to 24 bits gives the
// same float as the formula's roundings to double and then to float, because
// n / 100 is never close enough to a point halfway between two floats for the
// double rounding to matter (the host test compares all 65536 pairs).
uint32_t dsp_version_bits(uint8_t major, uint8_t minor)
{
    uint32_t n = major * 100u + minor;
    if (n == 0)
        return 0;
    // n x 2^k / 100 in [2^23, 2^24): the 24-bit significand, exponent -k.
    int k = 0;
    uint32_t scaled = n;
    while (scaled < (100u << 23)) {
        scaled <<= 1;
        ++k;
    }
    uint32_t m = scaled / 100;
    uint32_t rest = scaled % 100;
    if (rest > 50 || (rest == 50 && (m & 1)))  // to nearest, ties to even
        ++m;
    if (m == (1u << 24)) {
        m >>= 1;
        --k;
    }
    return (static_cast<uint32_t>(127 + 23 - k) << 23) | (m & 0x7FFFFFu);
}

// Bit patterns of 2.0f and 4.0f.  Positive floats compare as their patterns do.
constexpr uint32_t FLOAT_2_BITS = 0x40000000u;
constexpr uint32_t FLOAT_4_BITS = 0x40800000u;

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
    // On an AT the master's line 2 is the cascade that carries IRQ 8-15, and
    // the bus's IRQ 2 pin is wired to the slave's line 1: a card set to IRQ 2
    // interrupts as IRQ 9.  Masking master line 2 would cut off the hard disk
    // and everything else on the slave.  The cycle's EOIs go to both
    // controllers, as IRQ 9 needs.
    if (irq == 2)
        irq = 9;
    if (irq < 8) {
        irq_vector = static_cast<uint16_t>(irq + PIC_MASTER_VECTORS);
        pic_mask_port = PIC_MASTER_MASK;
    } else {
        irq_vector = static_cast<uint16_t>(irq - 8 + PIC_SLAVE_VECTORS);
        pic_mask_port = PIC_SLAVE_MASK;
    }
    irq_bit = static_cast<uint16_t>(1u << (irq % 8));
    irq_unmask = static_cast<uint16_t>(~irq_bit);

    if (card_16bit) {
        uint16_t n = static_cast<uint16_t>(dma16 - 4);
        dma_mask_port = DMA16_MASK;
        dma_clear_port = DMA16_CLEAR;
        dma_mode_port = DMA16_MODE;
        dma_address_port = static_cast<uint16_t>(DMA16_ADDRESS_BASE + 4 * dma16);
        dma_count_port = static_cast<uint16_t>(DMA16_COUNT_BASE + 4 * dma16);
        dma_page_port = dma_page_ports[dma16];
        dma_mask_on = static_cast<uint16_t>(DMA_MASK_SET + n);
        dma_mask_off = n;
        dma_mode = static_cast<uint16_t>(DMA_MODE_AUTOINIT + n);
        dsp_ack_port = static_cast<uint16_t>(base + DSP_ACK_16);
    } else {
        uint16_t n = static_cast<uint16_t>(dma8);
        dma_mask_port = DMA8_MASK;
        dma_clear_port = DMA8_CLEAR;
        dma_mode_port = DMA8_MODE;
        dma_address_port = static_cast<uint16_t>(2 * n);
        dma_count_port = static_cast<uint16_t>(2 * n + 1);
        dma_page_port = dma_page_ports[n];
        dma_mask_on = static_cast<uint16_t>(DMA_MASK_SET + n);
        dma_mask_off = n;
        dma_mode = static_cast<uint16_t>((card_autoinit ? DMA_MODE_AUTOINIT : DMA_MODE_SINGLE) + n);
        dsp_ack_port = static_cast<uint16_t>(base + DSP_READ_STATUS);
    }
    dma_length = card_autoinit ? 512 : 256;
}

}  // namespace

void dsp_write(uint8_t value)
{
    // A byte for a DSP that never got ready is still sent: it is lost either way.
    dsp_wait(dsp_write_port, 0);
    seam_outb(dsp_write_port, value);
}

uint8_t dsp_read()
{
    if (!dsp_wait(dsp_read_status_port, DSP_STATUS_BIT))
        return 0xFF;
    return seam_inb(dsp_read_port);
}

int dsp_reset()
{
    dsp_timed_out = 0;
    seam_outb(dsp_reset_port, 1);
    seam_wait_ms(1);
    seam_outb(dsp_reset_port, 0);
    for (int i = 0; i < DSP_RESET_READS; ++i) {
        if (dsp_read() == DSP_RESET_ANSWER)
            return 1;
        if (dsp_timed_out)
            return 0;
    }
    return 0;
}

// Refuses (0, nothing touched) settings outside the tables and a second open
// while the card is open; 0 with only the DSP ports set when no DSP answers.
int card_open(uint16_t base, int16_t irq, int16_t dma8, int16_t dma16)
{
    if (irq_hook_installed)
        return 0;
    if (!card_settings_valid(irq, dma8, dma16))
        return 0;

    dsp_reset_port = static_cast<uint16_t>(base + DSP_RESET);
    dsp_read_port = static_cast<uint16_t>(base + DSP_READ);
    dsp_write_port = static_cast<uint16_t>(base + DSP_WRITE);
    dsp_read_status_port = static_cast<uint16_t>(base + DSP_READ_STATUS);
    if (!dsp_reset())
        return 0;

    dsp_write(DSP_GET_VERSION);
    uint8_t major = dsp_read();
    uint8_t minor = dsp_read();
    if (dsp_timed_out)
        return 0;
    // dsp_version = major + minor / 100.0 as a float, and the two tests of it
    // (> 2.0 and > 4.0), without floating-point instructions.
    uint32_t version = dsp_version_bits(major, minor);
    memcpy(&dsp_version, &version, sizeof version);
    static_assert(sizeof version == sizeof dsp_version, "float is 32 bits");

    card_autoinit = version > FLOAT_2_BITS ? 1 : 0;
    card_16bit = (version > FLOAT_4_BITS && dma16 > 3) ? 1 : 0;
    card_derive(base, irq, dma8, dma16);

    irq_hook_install();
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
