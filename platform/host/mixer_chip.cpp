// The emulated card's mixer chip (cards with a 3.xx or 4.xx DSP): an index
// port at base+4 and a data port at base+5.  Of its registers only the
// output register 0Eh does anything here: on a 3.xx card its bit 1 makes
// 8-bit output stereo (left, right, left, ... in the DMA data).  A 4.xx
// card's chip also has the interrupt status register 82h, read-only: bit 0
// an 8-bit interrupt pending, bit 1 a 16-bit one.  Every write
// is kept for the tests, and a read or write on a card without the chip is a
// fault.
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/core.h"
#include "platform/host/dsp_internal.h"
#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"

namespace {

constexpr uint16_t CHIP_INDEX = 0x04;
constexpr uint8_t OUTPUT_REGISTER = 0x0E;
constexpr uint8_t OUTPUT_STEREO_BIT = 0x02;
// What the output register holds after power-on: mono, filter on.
constexpr uint8_t OUTPUT_REGISTER_START = 0x11;
constexpr uint8_t IRQ_STATUS_REGISTER = 0x82;

struct chip_state {
    bool present;
    bool irq_status;  // the chip has register 82h
    uint8_t index;
    uint8_t registers[256];
    std::vector<emu_mixer_write> writes;
};

chip_state chip;

}  // namespace

void emu_mixer_chip_reset(bool present, bool irq_status)
{
    chip = chip_state();
    chip.present = present;
    chip.irq_status = present && irq_status;
    chip.registers[OUTPUT_REGISTER] = OUTPUT_REGISTER_START;
}

uint8_t emu_mixer_chip_read(uint16_t offset)
{
    if (!chip.present) {
        emu_fault("mixer chip: read of base+" + emu_hex(offset, 2) + " on a card without one");
        return 0xFF;
    }
    if (offset == CHIP_INDEX)
        return chip.index;
    if (chip.index == IRQ_STATUS_REGISTER && chip.irq_status)
        return static_cast<uint8_t>((dsp_model::dsp.ack_pending_8 ? 0x01 : 0) |
                                    (dsp_model::dsp.ack_pending_16 ? 0x02 : 0));
    return chip.registers[chip.index];
}

void emu_mixer_chip_write(uint16_t offset, uint8_t value)
{
    if (!chip.present) {
        emu_fault("mixer chip: write to base+" + emu_hex(offset, 2) + " on a card without one");
        return;
    }
    if (offset == CHIP_INDEX) {
        chip.index = value;
        return;
    }
    if (chip.index == IRQ_STATUS_REGISTER && chip.irq_status)
        return;
    chip.registers[chip.index] = value;
    chip.writes.push_back({chip.index, value});
}

bool emu_mixer_chip_stereo()
{
    return chip.present && (chip.registers[OUTPUT_REGISTER] & OUTPUT_STEREO_BIT) != 0;
}

const std::vector<emu_mixer_write>& emu_mixer_chip_writes() { return chip.writes; }
