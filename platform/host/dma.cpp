// The two 8237 DMA controllers of a PC/AT and their page registers.
//
// Controller 1 has the byte channels 0-3 at ports 00h-0Fh; controller 2 the
// word channels 4-7 at the even ports C0h-DEh (channel 4 cascades controller
// 1 and moves nothing itself).  Each controller has one byte-pointer
// flip-flop shared by all its 16-bit registers: every access to an address or
// count register takes the low byte when the flip-flop is clear and the high
// byte when it is set, and toggles it; the clear port (0Ch / D8h) and master
// clear reset it.  Writing an address or count sets both the base and the
// current register; reading gives the current one.
//
// The address register counts bytes on controller 1 and words on controller
// 2.  The page register supplies the bits above it and is never carried
// into: the address wraps inside its 64 KB page (128 KB for words), exactly
// as the chips do, so a buffer laid across a page boundary is read from the
// start of the same page.
//
// Emulated registers: address, count, page, single mask, mode, flip-flop
// clear, master clear, clear all masks, write all masks, status (terminal
// count bits, cleared by the read).  Command and request registers are
// accepted and ignored.
#include <stdint.h>
#include <string.h>

#include <string>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"

namespace {

struct dma_controller {
    bool flip_flop;     // next address/count access is the high byte
    uint8_t tc_status;  // terminal count reached, one bit per channel
};

emu_dma_channel dma_channels[8];
dma_controller dma_controllers[2];
// emu_dma_freeze_readback: the current address and count read back as
// programmed and the status shows no terminal count, while transfers run.
bool readback_frozen;

// Page register port of each channel.
constexpr uint16_t PAGE_PORTS[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};

constexpr uint8_t MODE_AUTO_INIT = 0x10;
constexpr uint8_t MODE_DECREMENT = 0x20;
constexpr uint8_t MODE_TRANSFER_MASK = 0x0C;
constexpr uint8_t MODE_READ = 0x08;  // memory to device

// Register index of a controller port: controller 1 uses ports 00h-0Fh one
// by one, controller 2 the even ports C0h-DEh.  -1 when not a controller port.
int dma_register(uint16_t port, int* controller)
{
    if (port <= 0x0F) {
        *controller = 0;
        return port;
    }
    if (port >= 0xC0 && port <= 0xDE && (port & 1) == 0) {
        *controller = 1;
        return (port - 0xC0) >> 1;
    }
    return -1;
}

int dma_page_channel(uint16_t port)
{
    for (int ch = 0; ch < 8; ++ch)
        if (PAGE_PORTS[ch] == port)
            return ch;
    return -1;
}

// One byte of a 16-bit register, through the controller's flip-flop.
void dma_write_half(dma_controller& c, uint16_t* base, uint16_t* current, uint8_t value)
{
    if (c.flip_flop)
        *base = static_cast<uint16_t>((*base & 0x00FF) | (value << 8));
    else
        *base = static_cast<uint16_t>((*base & 0xFF00) | value);
    *current = *base;
    c.flip_flop = !c.flip_flop;
}

uint8_t dma_read_half(dma_controller& c, uint16_t current)
{
    uint8_t value =
        c.flip_flop ? static_cast<uint8_t>(current >> 8) : static_cast<uint8_t>(current);
    c.flip_flop = !c.flip_flop;
    return value;
}

void dma_master_clear(int controller)
{
    dma_controllers[controller].flip_flop = false;
    dma_controllers[controller].tc_status = 0;
    for (int i = 0; i < 4; ++i)
        dma_channels[controller * 4 + i].masked = true;
}

bool dma_valid_channel(int channel, const char* who)
{
    if (channel >= 0 && channel < 8)
        return true;
    emu_fault(std::string(who) + ": no such DMA channel " + std::to_string(channel));
    return false;
}

}  // namespace

void dma_reset()
{
    memset(dma_channels, 0, sizeof dma_channels);
    for (emu_dma_channel& ch : dma_channels)
        ch.masked = true;
    memset(dma_controllers, 0, sizeof dma_controllers);
    readback_frozen = false;
}

void emu_dma_freeze_readback(bool frozen) { readback_frozen = frozen; }

bool dma_owns_port(uint16_t port)
{
    int controller = 0;
    return dma_register(port, &controller) >= 0 || dma_page_channel(port) >= 0;
}

uint8_t dma_port_read(uint16_t port)
{
    int page_channel = dma_page_channel(port);
    if (page_channel >= 0)
        return dma_channels[page_channel].page;
    int controller = 0;
    int reg = dma_register(port, &controller);
    if (reg < 0)
        return 0xFF;
    dma_controller& c = dma_controllers[controller];
    if (reg < 8) {
        emu_dma_channel& ch = dma_channels[controller * 4 + reg / 2];
        if (readback_frozen)
            return dma_read_half(c, (reg & 1) ? ch.base_count : ch.base_address);
        return dma_read_half(c, (reg & 1) ? ch.count : ch.address);
    }
    if (reg == 8) {  // status: terminal count bits, cleared by this read
        uint8_t status = readback_frozen ? 0 : c.tc_status;
        c.tc_status = 0;
        return status;
    }
    return 0xFF;
}

void dma_port_write(uint16_t port, uint8_t value)
{
    int page_channel = dma_page_channel(port);
    if (page_channel >= 0) {
        dma_channels[page_channel].page = value;
        return;
    }
    int controller = 0;
    int reg = dma_register(port, &controller);
    if (reg < 0)
        return;
    dma_controller& c = dma_controllers[controller];
    if (reg < 8) {
        emu_dma_channel& ch = dma_channels[controller * 4 + reg / 2];
        if (reg & 1)
            dma_write_half(c, &ch.base_count, &ch.count, value);
        else
            dma_write_half(c, &ch.base_address, &ch.address, value);
        return;
    }
    emu_dma_channel& sel = dma_channels[controller * 4 + (value & 3)];
    switch (reg) {
        case 0x0A:  // single mask
            sel.masked = (value & 0x04) != 0;
            break;
        case 0x0B:  // mode
            sel.mode = value;
            break;
        case 0x0C:  // clear byte-pointer flip-flop
            c.flip_flop = false;
            break;
        case 0x0D:  // master clear
            dma_master_clear(controller);
            break;
        case 0x0E:  // clear all masks
            for (int i = 0; i < 4; ++i)
                dma_channels[controller * 4 + i].masked = false;
            break;
        case 0x0F:  // write all masks
            for (int i = 0; i < 4; ++i)
                dma_channels[controller * 4 + i].masked = (value >> i) & 1;
            break;
        default:  // command (08h) and request (09h) registers
            break;
    }
}

emu_dma_channel emu_dma(int channel)
{
    if (!dma_valid_channel(channel, "emu_dma"))
        return emu_dma_channel{};
    return dma_channels[channel];
}

uint32_t emu_dma_linear(int channel)
{
    if (!dma_valid_channel(channel, "emu_dma_linear"))
        return 0;
    const emu_dma_channel& ch = dma_channels[channel];
    if (channel < 4)
        return (static_cast<uint32_t>(ch.page) << 16) | ch.address;
    return (static_cast<uint32_t>(ch.page & 0xFE) << 16) | (static_cast<uint32_t>(ch.address) << 1);
}

int emu_dma_transfer(int channel, uint8_t* out, int transfers, bool* terminal_count)
{
    if (terminal_count)
        *terminal_count = false;
    if (!dma_valid_channel(channel, "emu_dma_transfer"))
        return 0;
    if (channel == 4) {
        emu_fault("emu_dma_transfer: channel 4 is the cascade channel");
        return 0;
    }
    emu_dma_channel& ch = dma_channels[channel];
    if (ch.masked || transfers <= 0)
        return 0;
    if ((ch.mode & MODE_TRANSFER_MASK) != MODE_READ) {
        emu_fault("DMA channel " + std::to_string(channel) + ": mode " + emu_hex(ch.mode) +
                  " is not a memory-to-device transfer");
        return 0;
    }
    const uint32_t width = channel < 4 ? 1 : 2;
    bool unmapped_reported = false;
    int done = 0;
    while (done < transfers) {
        uint32_t linear = emu_dma_linear(channel);
        const uint8_t* src = emu_memory(linear, width);
        if (src) {
            memcpy(out, src, width);
        } else {
            memset(out, 0, width);
            if (!unmapped_reported) {
                emu_fault("DMA channel " + std::to_string(channel) +
                          ": read of unmapped memory at linear " + emu_hex(linear));
                unmapped_reported = true;
            }
        }
        out += width;
        ++done;
        ch.address =
            static_cast<uint16_t>((ch.mode & MODE_DECREMENT) ? ch.address - 1 : ch.address + 1);
        bool tc = ch.count == 0;
        ch.count = static_cast<uint16_t>(ch.count - 1);
        if (!tc)
            continue;
        if (terminal_count)
            *terminal_count = true;
        dma_controllers[channel / 4].tc_status |= static_cast<uint8_t>(1u << (channel & 3));
        if (ch.mode & MODE_AUTO_INIT) {
            ch.address = ch.base_address;
            ch.count = ch.base_count;
        } else {
            ch.masked = true;
            break;
        }
    }
    return done;
}
