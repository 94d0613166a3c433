// The emulated card's mixer chip (cards with a 3.xx or 4.xx DSP): an index
// port at base+4 and a data port at base+5.  Of its registers only the
// output register 0Eh does anything here: on a 3.xx card its bit 1 makes
// 8-bit output stereo (left, right, left, ... in the DMA data).  Every write
// is kept for the tests, and a read or write on a card without the chip is a
// fault.
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/core.h"
#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"

namespace {

constexpr uint16_t CHIP_INDEX = 0x04;
constexpr uint8_t OUTPUT_REGISTER = 0x0E;
constexpr uint8_t OUTPUT_STEREO_BIT = 0x02;
// What the output register holds after power-on: mono, filter on.
constexpr uint8_t OUTPUT_REGISTER_START = 0x11;

struct chip_state {
    bool present;
    uint8_t index;
    uint8_t registers[256];
    std::vector<emu_mixer_write> writes;
};

chip_state chip;

}  // namespace

void emu_mixer_chip_reset(bool present)
{
    chip = chip_state();
    chip.present = present;
    chip.registers[OUTPUT_REGISTER] = OUTPUT_REGISTER_START;
}

uint8_t emu_mixer_chip_read(uint16_t offset)
{
    if (!chip.present) {
        emu_fault("mixer chip: read of base+" + emu_hex(offset, 2) + " on a card without one");
        return 0xFF;
    }
    return offset == CHIP_INDEX ? chip.index : chip.registers[chip.index];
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
    chip.registers[chip.index] = value;
    chip.writes.push_back({chip.index, value});
}

bool emu_mixer_chip_stereo()
{
    return chip.present && (chip.registers[OUTPUT_REGISTER] & OUTPUT_STEREO_BIT) != 0;
}

const std::vector<emu_mixer_write>& emu_mixer_chip_writes() { return chip.writes; }
