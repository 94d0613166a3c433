// The emulated DSP's state and the pieces its two files share: dsp.cpp
// (ports, reset, interrupts, playback) and dsp_commands.cpp (the command
// bytes and what each does).  Internal to the emulated PC.
#ifndef PLATFORM_HOST_DSP_INTERNAL_H
#define PLATFORM_HOST_DSP_INTERNAL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/emu.h"

namespace dsp_model {

// Port offsets from the base port.
constexpr uint16_t DSP_RESET = 0x06;
constexpr uint16_t DSP_READ = 0x0A;
constexpr uint16_t DSP_WRITE = 0x0C;
constexpr uint16_t DSP_READ_STATUS = 0x0E;  // also acknowledges 8-bit interrupts
constexpr uint16_t DSP_ACK_16 = 0x0F;

constexpr uint8_t STATUS_SET = 0xFF;    // bit 7 set
constexpr uint8_t STATUS_CLEAR = 0x7F;  // bit 7 clear
constexpr uint8_t DSP_RESET_ANSWER = 0xAA;

// Command bytes.
constexpr uint8_t DSP_OUTPUT_8_SINGLE = 0x14;
constexpr uint8_t DSP_OUTPUT_8_AUTOINIT = 0x1C;
constexpr uint8_t DSP_TIME_CONSTANT = 0x40;
constexpr uint8_t DSP_OUTPUT_RATE = 0x41;
constexpr uint8_t DSP_BLOCK_SIZE = 0x48;
constexpr uint8_t DSP_OUTPUT_16_SINGLE = 0xB0;
constexpr uint8_t DSP_OUTPUT_16_AUTOINIT_FIFO = 0xB6;
constexpr uint8_t DSP_PAUSE_8 = 0xD0;
constexpr uint8_t DSP_SPEAKER_ON = 0xD1;
constexpr uint8_t DSP_SPEAKER_OFF = 0xD3;
constexpr uint8_t DSP_PAUSE_16 = 0xD5;
constexpr uint8_t DSP_GET_VERSION = 0xE1;
constexpr uint8_t DSP_OUTPUT_8_HIGH_SPEED = 0x90;  // 8-bit auto-initialised, high-speed
// The mixer chip's index and data ports.
constexpr uint16_t MIXER_INDEX = 0x04;
constexpr uint16_t MIXER_DATA = 0x05;
constexpr uint8_t DSP_IRQ_8 = 0xF2;

// Transfers shorter than this play at once (see above).
constexpr int OUTPUT_BLOCK_SAMPLES = 256;

// The reset line has to be held for at least 3 microseconds.
constexpr uint64_t RESET_PULSE_US = 3;

struct dsp_command;

enum dsp_transfer {
    TRANSFER_NONE,
    TRANSFER_8_SINGLE,
    TRANSFER_8_AUTOINIT,
    TRANSFER_16_SINGLE,
    TRANSFER_16_AUTOINIT
};

struct dsp_state {
    bool installed;
    emu_card_config config;
    int version;  // major * 100 + minor

    bool in_reset;
    uint64_t reset_since;
    std::vector<uint8_t> out;  // bytes waiting for the driver to read
    uint64_t busy_until;       // the write status reads busy before this time
    uint8_t last_read;

    const dsp_command* command;  // waiting for its data bytes; null: for a command byte
    uint8_t data[3];
    int data_count;

    bool speaker;
    uint32_t rate;   // samples per second; 0 until set
    int block_size;  // from 48h; 0 until set
    dsp_transfer transfer;
    int transfer_length;  // samples per block of the running transfer
    bool signed_16;
    bool stereo;         // the running (or last) transfer is stereo
    bool high_speed;     // the running (or last) 8-bit transfer is high-speed (90h)
    bool ack_pending_8;  // an interrupt raised and not yet acknowledged
    bool ack_pending_16;
    // Test hooks, each run once at its event (emu_dsp_on).
    void (*on_acknowledged)();
    void (*on_transfer_started)();
    uint64_t clock_residue;  // microseconds x rate not yet advanced

    std::vector<uint8_t> bytes;
    std::vector<int> played;
};

extern dsp_state dsp;

void dsp_fault(const std::string& what);
// The end-of-block or commanded interrupt of the 8-bit (wide: 16-bit) kind.
void dsp_interrupt(bool wide);
bool dsp_transfer_wide();
// Plays a transfer shorter than a block at once (see dsp.cpp).
void dsp_play_short();
// Runs a test's hook once, cleared first (the hook may play a block).
void dsp_run_hook(void (**hook)());
bool dsp_busy();
// A byte written to the write port while the DSP takes bytes.
void dsp_take_byte(uint8_t value);

}  // namespace dsp_model

#endif
