// The card's channel at the 8237 pair.
#include "mixlib/card/dma.h"

#include "platform/seam.h"

uint16_t dma_mask_port;
uint16_t dma_clear_port;
uint16_t dma_mode_port;
uint16_t dma_address_port;
uint16_t dma_count_port;
uint16_t dma_page_port;
uint16_t dma_mask_on;
uint16_t dma_mask_off;
uint16_t dma_mode;

namespace {

// Page registers by channel; 4 is the cascade and has none.
constexpr uint16_t dma_page_ports[8] = {0x87, 0x83, 0x81, 0x82, 0, 0x8B, 0x89, 0x8A};

}  // namespace

void dma_channel_select(int16_t channel, int16_t autoinit)
{
    uint16_t n;  // the channel's number on its own controller
    if (channel > 3) {
        n = static_cast<uint16_t>(channel - 4);
        dma_mask_port = DMA16_MASK;
        dma_clear_port = DMA16_CLEAR;
        dma_mode_port = DMA16_MODE;
        dma_address_port = static_cast<uint16_t>(DMA16_ADDRESS_BASE + 4 * channel);
        dma_count_port = static_cast<uint16_t>(DMA16_COUNT_BASE + 4 * channel);
    } else {
        n = static_cast<uint16_t>(channel);
        dma_mask_port = DMA8_MASK;
        dma_clear_port = DMA8_CLEAR;
        dma_mode_port = DMA8_MODE;
        dma_address_port = static_cast<uint16_t>(2 * n);
        dma_count_port = static_cast<uint16_t>(2 * n + 1);
    }
    dma_page_port = dma_page_ports[channel];
    dma_mask_on = static_cast<uint16_t>(DMA_MASK_SET + n);
    dma_mask_off = n;
    dma_mode = static_cast<uint16_t>((autoinit ? DMA_MODE_AUTOINIT : DMA_MODE_SINGLE) + n);
}

void dma_program(uint16_t address, uint16_t count, uint8_t page)
{
    uint16_t last = static_cast<uint16_t>(count - 1);
    // Masked first: a channel is never left running on half-written registers.
    seam_outb(dma_mask_port, static_cast<uint8_t>(dma_mask_on));
    // The address and count registers are 16 bits wide behind an 8-bit port;
    // a flip-flop decides which byte the next access takes.  Any write here
    // resets it, so that the next access is a low byte whatever came before.
    seam_outb(dma_clear_port, 0x00);
    seam_outb(dma_mode_port, static_cast<uint8_t>(dma_mode));
    // Low byte first, then high; the flip-flop toggles after each.
    seam_outb(dma_address_port, static_cast<uint8_t>(address & 0xFF));
    seam_outb(dma_address_port, static_cast<uint8_t>(address >> 8));
    // The count is the number of transfers - 1.
    seam_outb(dma_count_port, static_cast<uint8_t>(last & 0xFF));
    seam_outb(dma_count_port, static_cast<uint8_t>(last >> 8));
    // The controller counts only 16 address bits and never carries into the
    // page: the buffer must not cross a page (64 KB for channels 0-3, 128 KB
    // of words for 5-7), which the mixing buffers see to.
    seam_outb(dma_page_port, page);
    seam_outb(dma_mask_port, static_cast<uint8_t>(dma_mask_off));
}

void dma_channel_mask() { seam_outb(dma_mask_port, static_cast<uint8_t>(dma_mask_on)); }

uint16_t dma_count_read()
{
    // Taken while the channel may be counting: the low byte first, as the
    // flip-flop, cleared here, wants it.
    seam_outb(dma_clear_port, 0x00);
    uint8_t low = seam_inb(dma_count_port);
    uint8_t high = seam_inb(dma_count_port);
    return static_cast<uint16_t>(low | (high << 8));
}
