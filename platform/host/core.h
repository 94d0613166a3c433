// What the parts of the emulated PC's core share among themselves (host only).
//
// The core is split by chip: bus.cpp (port bus, trace, clock), cpu.cpp
// (interrupt flag, vector table, interrupt entry), pic.cpp (8259 pair),
// dma.cpp (8237 pair and page registers), memory.cpp (conventional memory,
// heap, windows), console.cpp (screen text and keys), timer.cpp (channel 0
// of the timer and the seam's waits), faults.cpp (the fault log), reset.cpp
// (emu_reset).  Devices outside the core use only emu.h and emu_internal.h.
#ifndef PLATFORM_HOST_CORE_H
#define PLATFORM_HOST_CORE_H

#include <stdint.h>

#include <string>

// Reset procedures, called by emu_reset() in this order.
void faults_reset();  // the fault log emptied
void memory_reset();
void bus_reset();  // device mappings, trace, clock
void cpu_reset();  // interrupt flag, vector table, entry counts
void pic_reset();
void dma_reset();
void console_reset();
void timer_reset();  // channel 0 at reload 65536, mode 3; the seam's clock

// Ports the core's own chips answer.  The bus asks a chip whether a port is
// its own before handing it the access.
bool pic_owns_port(uint16_t port);
uint8_t pic_port_read(uint16_t port);
void pic_port_write(uint16_t port, uint8_t value);
bool dma_owns_port(uint16_t port);
uint8_t dma_port_read(uint16_t port);
void dma_port_write(uint16_t port, uint8_t value);

// Interrupt acknowledge: the highest-priority request that the masks and the
// in-service registers let through is moved from IRR to ISR (on both
// controllers for a slave line) and its vector returned; -1 when none.
int pic_acknowledge();
// What a BIOS handler does at its end for an interrupt on vector v:
// non-specific EOI to the slave (for vectors 70h-77h), then to the master.
void pic_bios_eoi(uint8_t vector);

// "1234h": a value written the way fault messages write numbers, with at
// least `digits` hexadecimal digits ("0Fh" for 2).
std::string emu_hex(uint32_t value, int digits = 1);

#endif
