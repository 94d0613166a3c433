// The emulated PC behind the host side of the platform seam.
//
// Tests drive it step by step: nothing runs on its own and there are no
// threads.  Every device is plain state reset by emu_reset(); a test configures
// the card and the XMS driver, calls library code (which reaches the devices
// only through platform/seam.h), and plays blocks with emu_play_block().
#ifndef PLATFORM_HOST_EMU_H
#define PLATFORM_HOST_EMU_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/seam.h"

// Power-on state: all devices reset, memory cleared, trace and logs empty (the
// trace not recording), the interrupt flag set, the 8259s as a BIOS leaves
// them: master IMR FBh (only the cascade line 2 open), slave IMR FFh, nothing
// requested or in service; every DMA channel masked; the vector table filled
// with distinct "BIOS" handlers, no card, an XMS driver with 16 MB free, empty
// console and key queue, virtual clock at 0.
void emu_reset();

// --- port bus and trace ----------------------------------------------------
struct emu_port_access {
    uint16_t port;
    uint8_t value;
    bool write;  // false: a read, value is what the device returned
};
void emu_trace_start();  // clears the trace and starts recording
void emu_trace_stop();
const std::vector<emu_port_access>& emu_trace();
// Number of accesses in the trace to one port in one direction.
int emu_trace_count(uint16_t port, bool write);

// --- processor -------------------------------------------------------------
bool emu_interrupts_enabled();  // the interrupt flag
// Run hook once, the next time the interrupt flag goes from 0 to 1 (before
// pending interrupts are delivered): lets a test make a device interrupt
// arrive exactly where the code under test lets interrupts in again.
void emu_on_interrupts_enabled(void (*hook)());

// --- 8259 pair (master 20h/21h, vectors 08h-0Fh; slave A0h/A1h, 70h-77h) ----
uint8_t emu_pic_mask(int controller);        // 0 master, 1 slave
uint8_t emu_pic_in_service(int controller);  // ISR register
uint8_t emu_pic_requests(int controller);    // IRR register
// Raise an IRQ line (0-15) as a device would; delivered when allowed.  Line 2
// (the cascade) requests the master's line 2 itself, taken on vector 0Ah when
// the slave has nothing to pass on.  A handler entered through
// seam_isr_entry() runs mixer_isr(); any other handler acts as a BIOS one and
// sends its own EOIs (not on the bus, so not in the trace).
void emu_raise_irq(int line);
// Deliver whatever the controllers and the interrupt flag allow now.
void emu_deliver_interrupts();
// How often the handler on a vector was entered through an interrupt.
int emu_vector_entries(uint8_t vector);
// The handler the vector table held for a vector at emu_reset().
far_addr emu_bios_vector(uint8_t vector);

// --- 8237 pair ---------------------------------------------------------------
struct emu_dma_channel {
    uint8_t mode;           // last mode byte written (channel bits included)
    bool masked;            // single-channel mask state
    uint16_t base_address;  // as programmed (words on the 16-bit controller)
    uint16_t base_count;    // transfers - 1, as programmed
    uint16_t address;       // current address
    uint16_t count;         // current count
    uint8_t page;           // page register
};
emu_dma_channel emu_dma(int channel);  // 0-7
// Linear address the channel will read next (page and address combined as the
// PC's DMA pages do: 64 KB pages for 0-3, 128 KB pages of words for 5-7).
uint32_t emu_dma_linear(int channel);
// A controller that is not a textbook 8237 (as in some chipsets, and on PCI
// cards that emulate ISA DMA): transfers run as always, but the current
// address and count read back as programmed and the status register never
// shows a terminal count.  emu_reset() turns it off.
void emu_dma_freeze_readback(bool frozen);

// --- the sound card's DSP ----------------------------------------------------
enum emu_dsp_fault {
    EMU_DSP_OK,
    EMU_DSP_ABSENT,      // nothing at the base port: reads give FFh
    EMU_DSP_NEVER_AA,    // always reports data waiting, never answers AAh
    EMU_DSP_NEVER_READY  // write status bit 7 stays 1, read status bit 7 stays 0
};
struct emu_card_config {
    uint16_t base = 0x220;
    int irq = 5;  // the card's setting: 2 raises IRQ 9, as on an AT
    int dma8 = 1;
    int dma16 = 5;
    uint8_t version_major = 4;
    uint8_t version_minor = 5;
    emu_dsp_fault fault = EMU_DSP_OK;
    // A slow DSP.  After every byte written its write status reads busy for
    // busy_per_byte_us; after executing command busy_command (EMU_DSP_ANY_COMMAND:
    // every one) for busy_command_us.  A byte written while it is busy is lost
    // (and reported as a fault); a command's answer (E1h) can be read when its
    // busy time has ended.  busy_toggle_us > 0: the busy bit also toggles by
    // itself with that half period, as on 4.xx DSPs, set in the first (a byte
    // written while it merely toggles is taken).
    uint32_t busy_per_byte_us = 0;
    int busy_command = -1;
    uint32_t busy_command_us = 0;
    uint32_t busy_toggle_us = 0;
};
constexpr int EMU_DSP_ANY_COMMAND = 0x100;
void emu_card_install(const emu_card_config& config);
// DSP command and data bytes received since the card was installed.
const std::vector<uint8_t>& emu_dsp_bytes();
// Play one 256-sample DSP block: read it from the DMA channel the running
// command uses, append it to the played stream, then raise the card's IRQ and
// deliver it.  Returns 0 when no transfer is running (nothing is played).
int emu_play_block();
// Everything the card played, one entry per sample: 0-255 for 8-bit output
// (silence 128; 128 is recorded while the speaker is off), -32768..32767 for
// 16-bit output.
const std::vector<int>& emu_played();
bool emu_dsp_speaker_on();
bool emu_dsp_running();  // a transfer is running (not paused/stopped)
// The running (or last) transfer is stereo: 16-bit with the stereo mode bit,
// or 8-bit started while the mixer chip's stereo bit was set on a 3.xx card.
// Its samples are in emu_played() as they came: left, right, left, ...
bool emu_dsp_stereo();
// The 8-bit transfer running (or last) is in high-speed mode (90h): the DSP
// then takes no byte until it is reset.
bool emu_dsp_high_speed();
// A write to a register of the card's mixer chip.
struct emu_mixer_write {
    uint8_t index;
    uint8_t value;
};
// Every write to a mixer chip register since the card was installed.
const std::vector<emu_mixer_write>& emu_mixer_chip_writes();
// The mixer chip's output register has its stereo bit set.
bool emu_mixer_chip_stereo();
// Runs hook once at the DSP's next event of the kind: an interrupt
// acknowledged (at its ack port), or a transfer started (a playback command
// complete).  A hook that plays a block there makes the block end while the
// handler that caused the event still runs, as on a machine where the
// handler takes longer than a block.
enum emu_dsp_event { EMU_DSP_ACKNOWLEDGED, EMU_DSP_TRANSFER_STARTED };
void emu_dsp_on(emu_dsp_event event, void (*hook)());
// Faults the devices noticed: a DMA read outside mapped memory or a channel
// whose count ran out in the middle of a block, etc.  Empty when all is well.
const std::vector<std::string>& emu_faults();

// --- memory ------------------------------------------------------------------
// seam_malloc() takes blocks from an emulated heap inside the emulated
// conventional memory (linear 10000h-9FFFFh, paragraph-aligned blocks).  New
// blocks are filled with CCh and freed ones with DDh, as nothing clears them
// on DOS either.  The next block taken starts at this linear address
// (paragraph-aligned or not, as given); after that, allocation goes on normally.
void emu_heap_place_next(uint32_t linear);
// Host pointer behind a real-mode linear address (linear_address() of
// platform/seam.h gives one for a far address), or null when unmapped.
uint8_t* emu_memory(uint32_t linear, uint32_t length);

// --- XMS driver ----------------------------------------------------------------
// How function 0Fh treats a block that is to grow.  Drivers differ: some move
// the block when the room behind it is taken, some grow only in place, and
// some DOS versions' own XMS 2.0 driver refuses every growth (with A1h).
enum emu_xms_growth {
    EMU_XMS_GROW_ANYWHERE,  // in place, else moved to the first gap that fits
    EMU_XMS_GROW_IN_PLACE,  // refused (A0h) when another block lies behind it
    EMU_XMS_GROW_NEVER      // refused (A1h) whatever is free; shrinking works
};
struct emu_xms_config {
    bool present = true;
    uint16_t total_kb = 16384;
    bool refuse_alloc = false;  // function 09h and 0Fh fail (status 0)
    emu_xms_growth growth = EMU_XMS_GROW_ANYWHERE;
};
void emu_xms_install(const emu_xms_config& config);
struct emu_xms_move {
    uint32_t length;
    uint16_t source_handle;
    uint32_t source_offset;
    uint16_t dest_handle;
    uint32_t dest_offset;
    uint16_t status;  // what the driver answered
};
const std::vector<emu_xms_move>& emu_xms_moves();  // every move, in order
int emu_xms_handles_in_use();
uint32_t emu_xms_block_size(uint16_t handle);  // bytes; 0 for an unknown handle
// Bytes of a block (copied out), or empty for an unknown handle.
std::vector<uint8_t> emu_xms_block(uint16_t handle);

// --- console -----------------------------------------------------------------
// Everything written straight to the screen.  The cursor (80 x 25) follows
// the text: "\r" goes to column 0, "\n" to column 0 of the next row.
std::string emu_console_text();
void emu_key_push(uint8_t key);  // queue a key for seam_key_read

// --- time --------------------------------------------------------------------
uint64_t emu_clock_us();  // virtual time; every port access takes 1 us
// Channel 0 of the timer: reload value (2 to 65536) and mode (2 or 3) from
// now on; emu_reset() sets the BIOS's 65536 in mode 3 (18.2 periods a
// second).  seam_wait_ms and seam_clock_us measure time with it as the DOS
// runtime does; each of their readings takes 4 us, not in the trace.
void emu_timer_set(uint32_t reload, int mode);
// Another device, not the sound card, interrupting on line (as an edge) every
// period_us from now on, as the program reads the clock; period 0 stops it.
// emu_reset() removes it.
void emu_other_device(int line, uint32_t period_us);
// How the BIOS tick count (0040:006Ch) follows channel 0 from now on: the
// BIOS handler called once per 65536 clocks, as the BIOS itself or a
// resident program that chains it at its old rate does (the default); never
// (a resident program that keeps the timer to itself); or on every period (a
// program that calls it from each of its fast interrupts, so the count
// races).  While interrupts are disabled the count stands still.
enum emu_bios_ticks { EMU_TICKS_CHAINED, EMU_TICKS_NONE, EMU_TICKS_EVERY_PERIOD };
void emu_timer_bios(emu_bios_ticks kind);
uint32_t emu_bios_ticks_now();  // the tick count as a reading now would see it
// Virtual time one reading of the seam's clock takes, with the loop around
// it: 4 us by default; more stands for a slow processor.
void emu_timer_reading_us(uint32_t us);

#endif
