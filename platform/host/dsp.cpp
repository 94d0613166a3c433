// The emulated sound card's DSP: its ports at base+0 to base+0Fh, the reset
// protocol, the command bytes the driver uses, and block-by-block playback
// from the DMA channel with one interrupt per block.  It can be slow (busy
// for a while after each byte or after a command, a self-toggling busy bit)
// as real DSPs are.
//
// A transfer shorter than an output block (a driver's check of its DMA
// channel) plays at once, as soon as its command is complete: its samples
// are taken from the channel the card is wired to, not recorded as played,
// and its interrupt raised.  When that channel gives fewer samples (it is
// masked: the driver programmed another one) the DSP waits, as a real one
// does, until it is reset.  The card's interrupt line stays raised until the
// interrupt is acknowledged or the DSP reset: a request the 8259 has not
// taken by then goes away.
//
// It is strict where a real DSP would quietly misbehave, so that driver
// faults show up in emu_faults(): unknown commands, commands the DSP's
// version does not have, auto-initialised output without a block size, a
// block whose DMA data runs out, and an interrupt lost because the previous
// one was never acknowledged.
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/core.h"
#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"

namespace {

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
    bool ack_pending_8;  // an interrupt raised and not yet acknowledged
    bool ack_pending_16;
    // Test hooks, each run once at its event (emu_dsp_on).
    void (*on_acknowledged)();
    void (*on_transfer_started)();
    uint64_t clock_residue;  // microseconds x rate not yet advanced

    std::vector<uint8_t> bytes;
    std::vector<int> played;
};

dsp_state dsp;

void dsp_fault(const std::string& what) { emu_fault("dsp: " + what); }

// The line the card's interrupt comes on: the bus's IRQ 2 pin reaches the
// slave's line 1 on an AT.
int dsp_line() { return dsp.config.irq == 2 ? 9 : dsp.config.irq; }

// The 8-bit and the 16-bit interrupt share the card's line: it is raised
// while either is pending, so one left unacknowledged keeps the line up and
// the other kind makes no new edge.  Acknowledging the last pending one (or a
// reset) lets the line fall.
void dsp_acknowledge(bool& pending)
{
    bool was_high = dsp.ack_pending_8 || dsp.ack_pending_16;
    pending = false;
    if (was_high && !dsp.ack_pending_8 && !dsp.ack_pending_16)
        emu_lower_irq(dsp_line());
}

// The interrupt at the end of a block, or on command.
void dsp_interrupt(bool wide)
{
    bool& pending = wide ? dsp.ack_pending_16 : dsp.ack_pending_8;
    if (pending) {
        dsp_fault("interrupt lost: the previous one was not acknowledged");
        return;
    }
    bool was_high = dsp.ack_pending_8 || dsp.ack_pending_16;
    pending = true;
    if (was_high) {
        dsp_fault("interrupt lost: the line is still up for the other kind");
        return;
    }
    emu_raise_irq(dsp_line());
    emu_deliver_interrupts();
}

bool dsp_transfer_wide()
{
    return dsp.transfer == TRANSFER_16_SINGLE || dsp.transfer == TRANSFER_16_AUTOINIT;
}

void dsp_advance_clock(int samples);

// A transfer shorter than a block, as soon as it is started or while it waits.
void dsp_play_short()
{
    bool wide = dsp_transfer_wide();
    int channel = wide ? dsp.config.dma16 : dsp.config.dma8;
    std::vector<uint8_t> data(static_cast<size_t>(dsp.transfer_length) * 2);
    int got = emu_dma_transfer(channel, data.data(), dsp.transfer_length, nullptr);
    dsp.transfer_length -= got;
    if (dsp.transfer_length > 0)
        return;
    dsp.transfer = TRANSFER_NONE;
    dsp_interrupt(wide);
}

// What a DSP reset (the reset line pulled and released) clears.
void dsp_soft_reset()
{
    dsp_acknowledge(dsp.ack_pending_8);
    dsp_acknowledge(dsp.ack_pending_16);
    dsp.out.clear();
    dsp.busy_until = 0;
    dsp.command = nullptr;
    dsp.data_count = 0;
    dsp.speaker = false;
    dsp.rate = 0;
    dsp.block_size = 0;
    dsp.transfer = TRANSFER_NONE;
    dsp.transfer_length = 0;
    dsp.signed_16 = false;
    dsp.on_acknowledged = nullptr;
    dsp.on_transfer_started = nullptr;
    dsp.clock_residue = 0;
}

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

// Runs a test's hook once, cleared first (the hook may play a block).
void run_hook(void (**hook)())
{
    void (*h)() = *hook;
    *hook = nullptr;
    if (h)
        h();
}

void dsp_start_8_autoinit(const uint8_t*)
{
    if (dsp.block_size == 0) {
        dsp_fault("command 1Ch without a block size (48h)");
        return;
    }
    dsp.transfer = TRANSFER_8_AUTOINIT;
    dsp.transfer_length = dsp.block_size;
    run_hook(&dsp.on_transfer_started);
}

void dsp_start_8_single(const uint8_t* d)
{
    dsp.transfer = TRANSFER_8_SINGLE;
    dsp.transfer_length = (d[0] | (d[1] << 8)) + 1;
    run_hook(&dsp.on_transfer_started);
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
    if ((d[0] & 0x20) != 0)
        dsp_fault("stereo mode byte " + emu_hex(d[0], 2));
    dsp.signed_16 = (d[0] & 0x10) != 0;
    dsp.transfer = TRANSFER_16_AUTOINIT;
    dsp.transfer_length = (d[1] | (d[2] << 8)) + 1;
    run_hook(&dsp.on_transfer_started);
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
    {DSP_OUTPUT_RATE, 2, ONLY_4XX, dsp_set_output_rate},                // high byte first
    {DSP_BLOCK_SIZE, 2, NOT_1XX, dsp_set_block_size},                   // block size - 1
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

bool dsp_busy()
{
    uint64_t now = emu_clock_us();
    return now < dsp.busy_until;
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

uint8_t dsp_port_read(uint16_t port)
{
    uint16_t offset = static_cast<uint16_t>(port - dsp.config.base);
    emu_dsp_fault fault = dsp.config.fault;
    switch (offset) {
        case DSP_READ:
            if (fault == EMU_DSP_NEVER_AA)
                return 0x00;
            if (!dsp.out.empty() && !dsp_busy()) {
                dsp.last_read = dsp.out.front();
                dsp.out.erase(dsp.out.begin());
            }
            return dsp.last_read;
        case DSP_WRITE: {
            if (fault == EMU_DSP_NEVER_READY || dsp_busy())
                return STATUS_SET;
            uint64_t toggle = dsp.config.busy_toggle_us;
            return toggle != 0 && (emu_clock_us() / toggle) % 2 == 0 ? STATUS_SET : STATUS_CLEAR;
        }
        case DSP_READ_STATUS:
            if (dsp.ack_pending_8) {
                dsp_acknowledge(dsp.ack_pending_8);
                run_hook(&dsp.on_acknowledged);
            }
            if (fault == EMU_DSP_NEVER_AA)
                return STATUS_SET;
            if (fault == EMU_DSP_NEVER_READY)
                return STATUS_CLEAR;
            return dsp.out.empty() || dsp_busy() ? STATUS_CLEAR : STATUS_SET;
        case DSP_ACK_16:
            if (dsp.version >= 400 && dsp.ack_pending_16) {
                dsp_acknowledge(dsp.ack_pending_16);
                run_hook(&dsp.on_acknowledged);
            }
            return STATUS_SET;
        default:
            return 0xFF;
    }
}

void dsp_port_write(uint16_t port, uint8_t value)
{
    uint16_t offset = static_cast<uint16_t>(port - dsp.config.base);
    switch (offset) {
        case DSP_RESET:
            if ((value & 1) != 0) {
                if (!dsp.in_reset) {
                    dsp.in_reset = true;
                    dsp.reset_since = emu_clock_us();
                }
                dsp_soft_reset();
            } else if (dsp.in_reset) {
                dsp.in_reset = false;
                if (emu_clock_us() - dsp.reset_since < RESET_PULSE_US) {
                    dsp_fault("reset pulse shorter than " + std::to_string(RESET_PULSE_US) + " us");
                    break;
                }
                if (dsp.config.fault == EMU_DSP_OK)
                    dsp.out.push_back(DSP_RESET_ANSWER);
            }
            break;
        case DSP_WRITE:
            if (dsp.config.fault != EMU_DSP_NEVER_READY && !dsp.in_reset && dsp_busy()) {
                dsp_fault("byte " + emu_hex(value, 2) + " written while busy: lost");
                break;
            }
            dsp.bytes.push_back(value);
            if (dsp.config.fault == EMU_DSP_NEVER_READY || dsp.in_reset)
                break;
            dsp.busy_until = emu_clock_us() + dsp.config.busy_per_byte_us;
            dsp_take_byte(value);
            break;
        default:
            dsp_fault("write to card port base+" + emu_hex(offset, 2));
            break;
    }
}

void dsp_advance_clock(int samples)
{
    if (dsp.rate == 0) {
        dsp_fault("block played without a sample rate");
        return;
    }
    dsp.clock_residue += static_cast<uint64_t>(samples) * 1000000u;
    emu_clock_advance(dsp.clock_residue / dsp.rate);
    dsp.clock_residue %= dsp.rate;
}

}  // namespace

void emu_dsp_reset_state()
{
    dsp = dsp_state();
    dsp.config = emu_card_config();
}

void emu_card_install(const emu_card_config& config)
{
    emu_dsp_reset_state();
    dsp.config = config;
    dsp.version = config.version_major * 100 + config.version_minor;
    if (config.fault == EMU_DSP_ABSENT)
        return;
    dsp.installed = true;
    emu_bus_map(config.base, static_cast<uint16_t>(config.base + 0x0F), dsp_port_read,
                dsp_port_write);
}

const std::vector<uint8_t>& emu_dsp_bytes() { return dsp.bytes; }

const std::vector<int>& emu_played() { return dsp.played; }

// A 4.xx DSP ignores the speaker commands: its output is never muted.
bool emu_dsp_speaker_on() { return dsp.version >= 400 || dsp.speaker; }

bool emu_dsp_running() { return dsp.installed && dsp.transfer != TRANSFER_NONE; }

void emu_dsp_on(emu_dsp_event event, void (*hook)())
{
    if (event == EMU_DSP_ACKNOWLEDGED)
        dsp.on_acknowledged = hook;
    else
        dsp.on_transfer_started = hook;
}

int emu_play_block()
{
    if (!emu_dsp_running())
        return 0;

    bool wide = dsp_transfer_wide();
    int channel = wide ? dsp.config.dma16 : dsp.config.dma8;
    int samples = dsp.transfer_length;
    std::vector<uint8_t> data(static_cast<size_t>(samples) * (wide ? 2 : 1));
    int got = emu_dma_transfer(channel, data.data(), samples, nullptr);
    if (got < samples)
        dsp_fault("DMA data ran out after " + std::to_string(got) + " samples of a block");

    bool muted = !emu_dsp_speaker_on();
    for (int i = 0; i < got; ++i) {
        if (wide) {
            int word = data[2 * i] | (data[2 * i + 1] << 8);
            dsp.played.push_back(dsp.signed_16 ? static_cast<int16_t>(word) : word - 32768);
        } else {
            dsp.played.push_back(muted ? 128 : data[i]);
        }
    }
    dsp_advance_clock(samples);

    if (dsp.transfer == TRANSFER_8_SINGLE || dsp.transfer == TRANSFER_16_SINGLE)
        dsp.transfer = TRANSFER_NONE;
    dsp_interrupt(wide);
    return 1;
}
