// The emulated DSP's commands: the bytes it knows, on which versions, how
// many data bytes follow each, and what each does once they have arrived.
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/core.h"
#include "platform/host/dsp_internal.h"
#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"

namespace dsp_model {

// --- the commands ---------------------------------------------------------------
// Each action runs once the command's data bytes have arrived (d holds them).

void dsp_speaker_on(const uint8_t*) { dsp.speaker = true; }

void dsp_speaker_off(const uint8_t*) { dsp.speaker = false; }

void dsp_set_time_constant(const uint8_t* d) { dsp.rate = 1000000u / (256u - d[0]); }

void dsp_set_output_rate(const uint8_t* d)
{
    dsp.rate = (static_cast<uint32_t>(d[0]) << 8) | d[1];
    if (dsp.rate == 0)
        dsp_fault("output rate 0");
}

void dsp_set_block_size(const uint8_t* d) { dsp.block_size = (d[0] | (d[1] << 8)) + 1; }

// Bytes per second that 8-bit output takes in normal mode; faster needs the
// high-speed mode.
constexpr uint32_t NORMAL_SPEED_MAX = 23000;

// 8-bit output on a 3.xx card is stereo while the mixer chip's stereo bit is
// set (the rate is then the bytes' rate, two per frame).
void dsp_start_8(dsp_transfer transfer, int length, bool high_speed)
{
    if (!high_speed && dsp.rate > NORMAL_SPEED_MAX)
        dsp_fault("8-bit output at " + std::to_string(dsp.rate) +
                  " bytes a second without the high-speed mode");
    dsp.transfer = transfer;
    dsp.transfer_length = length;
    dsp.high_speed = high_speed;
    dsp.stereo = dsp.version >= 300 && dsp.version < 400 && emu_mixer_chip_stereo();
    dsp_run_hook(&dsp.on_transfer_started);
}

void dsp_start_8_autoinit(const uint8_t*)
{
    if (dsp.block_size == 0) {
        dsp_fault("command 1Ch without a block size (48h)");
        return;
    }
    dsp_start_8(TRANSFER_8_AUTOINIT, dsp.block_size, false);
}

void dsp_start_8_high_speed(const uint8_t*)
{
    if (dsp.block_size == 0) {
        dsp_fault("command 90h without a block size (48h)");
        return;
    }
    dsp_start_8(TRANSFER_8_AUTOINIT, dsp.block_size, true);
}

void dsp_start_8_single(const uint8_t* d)
{
    dsp_start_8(TRANSFER_8_SINGLE, (d[0] | (d[1] << 8)) + 1, false);
    if (dsp.transfer_length < OUTPUT_BLOCK_SAMPLES)
        dsp_play_short();
}

void dsp_start_16_single(const uint8_t* d)
{
    if (dsp.config.dma16 < 5 || dsp.config.dma16 > 7) {
        dsp_fault("command B0h on a card without a 16-bit channel");
        return;
    }
    dsp.signed_16 = (d[0] & 0x10) != 0;
    dsp.stereo = (d[0] & 0x20) != 0;
    dsp.high_speed = false;
    dsp.transfer = TRANSFER_16_SINGLE;
    dsp.transfer_length = (d[1] | (d[2] << 8)) + 1;
    if (dsp.transfer_length < OUTPUT_BLOCK_SAMPLES)
        dsp_play_short();
}

void dsp_irq_8(const uint8_t*) { dsp_interrupt(false); }

void dsp_start_16_autoinit(const uint8_t* d)
{
    if (dsp.config.dma16 < 5 || dsp.config.dma16 > 7) {
        dsp_fault("command B6h on a card without a 16-bit channel");
        return;
    }
    if ((d[0] & ~0x30) != 0)
        dsp_fault("mode byte " + emu_hex(d[0], 2));
    dsp.signed_16 = (d[0] & 0x10) != 0;
    dsp.stereo = (d[0] & 0x20) != 0;
    dsp.high_speed = false;
    dsp.transfer = TRANSFER_16_AUTOINIT;
    dsp.transfer_length = (d[1] | (d[2] << 8)) + 1;
    dsp_run_hook(&dsp.on_transfer_started);
}

void dsp_pause_8(const uint8_t*)
{
    if (dsp.transfer == TRANSFER_8_SINGLE || dsp.transfer == TRANSFER_8_AUTOINIT)
        dsp.transfer = TRANSFER_NONE;
}

void dsp_pause_16(const uint8_t*)
{
    if (dsp_transfer_wide())
        dsp.transfer = TRANSFER_NONE;
}

void dsp_version_answer(const uint8_t*)
{
    dsp.out.push_back(static_cast<uint8_t>(dsp.config.version_major));
    dsp.out.push_back(static_cast<uint8_t>(dsp.config.version_minor));
}

// Which DSP versions carry out a command.
enum dsp_versions {
    ALL_VERSIONS,
    NOT_1XX,   // a 1.xx DSP ignores it
    ONLY_4XX,  // only a 4.xx DSP has it
};

struct dsp_command {
    uint8_t code;
    int data_bytes;  // bytes that follow the command byte
    dsp_versions versions;
    void (*action)(const uint8_t* data);
};

// Every command the emulated DSP knows; any other byte in command position is
// a fault.
const dsp_command DSP_COMMANDS[] = {
    {DSP_OUTPUT_8_SINGLE, 2, ALL_VERSIONS, dsp_start_8_single},  // length - 1
    {DSP_OUTPUT_8_AUTOINIT, 0, NOT_1XX, dsp_start_8_autoinit},
    {DSP_TIME_CONSTANT, 1, ALL_VERSIONS, dsp_set_time_constant},
    {DSP_OUTPUT_RATE, 2, ONLY_4XX, dsp_set_output_rate},  // high byte first
    {DSP_BLOCK_SIZE, 2, NOT_1XX, dsp_set_block_size},     // block size - 1
    {DSP_OUTPUT_8_HIGH_SPEED, 0, NOT_1XX, dsp_start_8_high_speed},
    {DSP_OUTPUT_16_SINGLE, 3, ONLY_4XX, dsp_start_16_single},           // mode, length - 1
    {DSP_OUTPUT_16_AUTOINIT_FIFO, 3, ONLY_4XX, dsp_start_16_autoinit},  // mode, length - 1
    {DSP_PAUSE_8, 0, ALL_VERSIONS, dsp_pause_8},
    {DSP_SPEAKER_ON, 0, ALL_VERSIONS, dsp_speaker_on},
    {DSP_SPEAKER_OFF, 0, ALL_VERSIONS, dsp_speaker_off},
    {DSP_PAUSE_16, 0, ONLY_4XX, dsp_pause_16},
    {DSP_GET_VERSION, 0, ALL_VERSIONS, dsp_version_answer},  // major, then minor
    {DSP_IRQ_8, 0, ALL_VERSIONS, dsp_irq_8},
};

const dsp_command* dsp_find_command(uint8_t code)
{
    for (const dsp_command& c : DSP_COMMANDS)
        if (c.code == code)
            return &c;
    return nullptr;
}

void dsp_execute(const dsp_command& c)
{
    if (c.versions == ONLY_4XX && dsp.version < 400) {
        dsp_fault("command " + emu_hex(c.code, 2) + " needs a 4.xx DSP");
        return;
    }
    if (c.versions == NOT_1XX && dsp.version < 200) {
        dsp_fault("command " + emu_hex(c.code, 2) + " ignored by a 1.xx DSP");
        return;
    }
    c.action(dsp.data);
}

// The busy time after a command has been executed.
void dsp_executed(uint8_t command)
{
    if (dsp.config.busy_command == EMU_DSP_ANY_COMMAND || dsp.config.busy_command == command) {
        uint64_t until = emu_clock_us() + dsp.config.busy_command_us;
        if (until > dsp.busy_until)
            dsp.busy_until = until;
    }
}

void dsp_take_byte(uint8_t value)
{
    if (dsp.command != nullptr) {
        dsp.data[dsp.data_count++] = value;
        if (dsp.data_count == dsp.command->data_bytes) {
            dsp_execute(*dsp.command);
            dsp_executed(dsp.command->code);
            dsp.command = nullptr;
        }
        return;
    }
    const dsp_command* command = dsp_find_command(value);
    if (command == nullptr) {
        dsp_fault("unknown command " + emu_hex(value, 2));
        return;
    }
    dsp.data_count = 0;
    if (command->data_bytes == 0) {
        dsp_execute(*command);
        dsp_executed(command->code);
        return;
    }
    dsp.command = command;
}

}  // namespace dsp_model
