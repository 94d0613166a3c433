// How the emulated devices plug into the emulated PC's core (host only).
//
// The core (bus, processor flag, 8259 pair, 8237 pair, vector table, memory,
// clock, console) lives in its own files; the DSP and the XMS driver are
// separate devices that use only what is declared here and in emu.h.
#ifndef PLATFORM_HOST_EMU_INTERNAL_H
#define PLATFORM_HOST_EMU_INTERNAL_H

#include <stdint.h>

#include <string>

#include "platform/host/emu.h"

// --- port bus ----------------------------------------------------------------
typedef uint8_t (*emu_port_read_fn)(uint16_t port);
typedef void (*emu_port_write_fn)(uint16_t port, uint8_t value);
// Route ports first..last to a device.  A later mapping of a port replaces an
// earlier one; emu_reset() removes all device mappings.  Reads of an unmapped
// port give FFh, writes to one are dropped (both still appear in the trace).
void emu_bus_map(uint16_t first, uint16_t last, emu_port_read_fn read, emu_port_write_fn write);

// --- 8259 pair, the device side -------------------------------------------------
// A device lowers its IRQ line (0-15): a request not yet taken by the
// processor goes away, as the 8259's request latch follows its input.
void emu_lower_irq(int line);

// --- 8237 pair, the device side --------------------------------------------------
// Let the device on a channel (0-3 byte channels, 5-7 word channels) take up to
// `transfers` transfers.  Bytes land in out (two bytes, little-endian, per word
// transfer).  The channel stops at terminal count unless its mode has the
// auto-initialise bit, in which case address and count reload and it goes on.
// A masked channel transfers nothing.  Returns the number of transfers made;
// *terminal_count (may be null) tells whether terminal count was reached.
int emu_dma_transfer(int channel, uint8_t* out, int transfers, bool* terminal_count);

// --- faults --------------------------------------------------------------------------
void emu_fault(const std::string& what);  // recorded for emu_faults()

// --- clock ---------------------------------------------------------------------------
void emu_clock_advance(uint64_t us);

// --- the card's mixer chip (mixer_chip.cpp), reached through the DSP's ports --------
// irq_status: the chip has the interrupt status register 82h (4.xx cards).
void emu_mixer_chip_reset(bool present, bool irq_status);
uint8_t emu_mixer_chip_read(uint16_t offset);  // offset 4 (index) or 5 (data)
void emu_mixer_chip_write(uint16_t offset, uint8_t value);

// --- devices' reset hooks, called by emu_reset() (defined by each device) --------
// Declared weak in the core so that the core links without the devices.
void emu_dsp_reset_state();
void emu_xms_reset_state();

#endif
