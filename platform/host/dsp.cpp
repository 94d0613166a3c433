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
#include "platform/host/dsp_internal.h"

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/host/core.h"
#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"

namespace dsp_model {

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

// Runs a test's hook once, cleared first (the hook may play a block).
void dsp_run_hook(void (**hook)())
{
    void (*h)() = *hook;
    *hook = nullptr;
    if (h)
        h();
}

bool dsp_busy()
{
    uint64_t now = emu_clock_us();
    return now < dsp.busy_until;
}

uint8_t dsp_port_read(uint16_t port)
{
    uint16_t offset = static_cast<uint16_t>(port - dsp.config.base);
    emu_dsp_fault fault = dsp.config.fault;
    switch (offset) {
        case MIXER_INDEX:
        case MIXER_DATA:
            return emu_mixer_chip_read(offset);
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
                dsp_run_hook(&dsp.on_acknowledged);
            }
            if (fault == EMU_DSP_NEVER_AA)
                return STATUS_SET;
            if (fault == EMU_DSP_NEVER_READY)
                return STATUS_CLEAR;
            return dsp.out.empty() || dsp_busy() ? STATUS_CLEAR : STATUS_SET;
        case DSP_ACK_16:
            if (dsp.version >= 400 && dsp.ack_pending_16) {
                dsp_acknowledge(dsp.ack_pending_16);
                dsp_run_hook(&dsp.on_acknowledged);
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
        case MIXER_INDEX:
        case MIXER_DATA:
            emu_mixer_chip_write(offset, value);
            break;
        case DSP_WRITE:
            if (dsp.transfer != TRANSFER_NONE && dsp.high_speed) {
                dsp_fault("byte " + emu_hex(value, 2) +
                          " written during high-speed output: only a reset ends it");
                break;
            }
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
    // 41h sets frames per second: a 16-bit stereo block of n samples lasts
    // n / 2 frames.  A time constant sets bytes per second.
    if (dsp.transfer == TRANSFER_16_AUTOINIT && dsp.stereo)
        samples /= 2;
    dsp.clock_residue += static_cast<uint64_t>(samples) * 1000000u;
    emu_clock_advance(dsp.clock_residue / dsp.rate);
    dsp.clock_residue %= dsp.rate;
}

}  // namespace dsp_model

using namespace dsp_model;

void emu_dsp_reset_state()
{
    dsp = dsp_state();
    dsp.config = emu_card_config();
    emu_mixer_chip_reset(false, false);
}

void emu_card_install(const emu_card_config& config)
{
    emu_dsp_reset_state();
    dsp.config = config;
    dsp.version = config.version_major * 100 + config.version_minor;
    if (config.fault == EMU_DSP_ABSENT)
        return;
    dsp.installed = true;
    emu_mixer_chip_reset(dsp.version >= 300, dsp.version >= 400);
    emu_bus_map(config.base, static_cast<uint16_t>(config.base + 0x0F), dsp_port_read,
                dsp_port_write);
}

const std::vector<uint8_t>& emu_dsp_bytes() { return dsp.bytes; }

const std::vector<int>& emu_played() { return dsp.played; }

// A 4.xx DSP ignores the speaker commands: its output is never muted.
bool emu_dsp_speaker_on() { return dsp.version >= 400 || dsp.speaker; }

bool emu_dsp_running() { return dsp.installed && dsp.transfer != TRANSFER_NONE; }

bool emu_dsp_stereo() { return dsp.stereo; }

bool emu_dsp_high_speed() { return dsp.high_speed; }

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
