// The Sound Blaster's DSP: its ports as offsets from the card's base port, the
// command bytes the driver sends, byte-level I/O with bounded waits, the
// reset, and the version as the driver keeps it.
#ifndef MIXLIB_CARD_DSP_H
#define MIXLIB_CARD_DSP_H

#include <stdint.h>

// Offsets of the DSP's ports from the card's base port.  Reading the read
// status port also acknowledges an 8-bit interrupt; the 16-bit one is
// acknowledged at its own port.
constexpr uint16_t DSP_RESET = 0x06;
constexpr uint16_t DSP_READ = 0x0A;
constexpr uint16_t DSP_WRITE = 0x0C;
constexpr uint16_t DSP_READ_STATUS = 0x0E;
constexpr uint16_t DSP_ACK_16 = 0x0F;

// Bit 7 of the write status (busy) and of the read status (data waiting).
constexpr uint8_t DSP_STATUS_BIT = 0x80;
// The byte a DSP has to read after a reset, and how many reads it gets.
constexpr uint8_t DSP_RESET_ANSWER = 0xAA;
constexpr int DSP_RESET_READS = 100;

// Command bytes.
constexpr uint8_t DSP_OUTPUT_8_SINGLE = 0x14;  // length - 1, low byte first
constexpr uint8_t DSP_OUTPUT_8_AUTOINIT = 0x1C;
constexpr uint8_t DSP_TIME_CONSTANT = 0x40;            // 256 - 1 000 000 / rate
constexpr uint8_t DSP_OUTPUT_RATE = 0x41;              // rate, high byte first (4.xx)
constexpr uint8_t DSP_BLOCK_SIZE = 0x48;               // length - 1, low byte first
constexpr uint8_t DSP_OUTPUT_16_SINGLE = 0xB0;         // mode, length - 1 (4.xx)
constexpr uint8_t DSP_OUTPUT_16_AUTOINIT_FIFO = 0xB6;  // mode, length - 1 (4.xx)
constexpr uint8_t DSP_PAUSE_8 = 0xD0;
constexpr uint8_t DSP_SPEAKER_ON = 0xD1;
constexpr uint8_t DSP_SPEAKER_OFF = 0xD3;
constexpr uint8_t DSP_PAUSE_16 = 0xD5;             // 4.xx
constexpr uint8_t DSP_GET_VERSION = 0xE1;          // answers major, then minor
constexpr uint8_t DSP_OUTPUT_8_HIGH_SPEED = 0x90;  // auto-initialised; only a reset ends it

// The mixer chip of cards with a 3.xx or later DSP: an index port and a data
// port, as offsets from the base port.  On a 3.xx card bit 1 of the output
// register makes 8-bit output stereo.
constexpr uint16_t MIXER_CHIP_INDEX = 0x04;
constexpr uint16_t MIXER_CHIP_DATA = 0x05;
constexpr uint8_t MIXER_CHIP_OUTPUT = 0x0E;
constexpr uint8_t MIXER_CHIP_STEREO = 0x02;
// A 4.xx card's interrupt status register (read-only): bit 0 an 8-bit
// interrupt pending, bit 1 a 16-bit one.
constexpr uint8_t MIXER_CHIP_IRQ_STATUS = 0x82;
constexpr uint8_t DSP_IRQ_8 = 0xF2;                // raises the 8-bit interrupt at once

// Most DSPs take a byte or have an answer within microseconds, but old ones
// stay busy for up to about 200 ms after some commands.  One that keeps its
// status bit unchanged for twice that is taken as dead.  Measured in time, not
// in polls, so the bound does not depend on the processor's speed.
constexpr uint32_t DSP_WAIT_US = 400000;

// The DSP's ports, set by card_open (zero at program start, kept after
// card_close); dsp_ack_port is the one that acknowledges the interrupt of
// the output mode in use.
extern uint16_t dsp_reset_port;
extern uint16_t dsp_read_port;
extern uint16_t dsp_write_port;
extern uint16_t dsp_read_status_port;
extern uint16_t dsp_ack_port;
// major + minor / 100.0 as a float, set by card_open.
extern float dsp_version;

// Set by a DSP wait that ran out; cleared by dsp_reset.  A working DSP never
// runs a wait out, however slow it is, so once one has the DSP is dead and is
// not waited for again: a dead card costs one bound, not one per byte (this
// matters inside the interrupt).
extern int16_t dsp_timed_out;

// Sets the four DSP ports above (not dsp_ack_port) for a card at base.
void dsp_ports_select(uint16_t base);
// Sends a byte once the DSP is ready for it (or the wait has run out).
void dsp_write(uint8_t value);
// Sends count bytes in turn, as dsp_write does.
void dsp_write_bytes(const uint8_t* bytes, int count);
// The next byte from the DSP, or FFh when none comes within the bound.
uint8_t dsp_read();
// Pulses the reset line and waits for the answer: 1 when the DSP gave it.
int dsp_reset();

// Asks the DSP its version: 1 with both bytes, 0 when it did not answer.
int dsp_version_read(uint8_t* major, uint8_t* minor);

// The bit pattern of the float major + minor / 100.0, worked out with integers.
uint32_t dsp_version_bits(uint8_t major, uint8_t minor);
// The patterns of 2.0f, 3.0f and 4.0f: dsp_version is compared by its
// pattern, as a positive float orders.
constexpr uint32_t FLOAT_2_BITS = 0x40000000u;
constexpr uint32_t FLOAT_3_BITS = 0x40400000u;
constexpr uint32_t FLOAT_4_BITS = 0x40800000u;

#endif
