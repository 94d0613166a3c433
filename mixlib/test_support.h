// Host test support for the card, output and mixer tests: the three output
// modes, and one fixture that starts every test on a freshly reset emulated
// PC with the library's state as at program start, so that each test stands
// alone whether it runs in a process of its own (as CTest runs them) or
// after others in one.
#ifndef MIXLIB_TEST_SUPPORT_H
#define MIXLIB_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>

#include "mixlib/card/card.h"
#include "mixlib/mixer/fetch.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/mixer/shaped_tables.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/host/emu.h"

constexpr uint16_t TEST_BASE = 0x220;

// The output modes the DSP version picks.
enum output_mode { MODE_16, MODE_8_AUTO, MODE_8_SINGLE };

struct output_mode_rec {
    const char* name;      // for messages
    const char* id;        // for test names: letters and digits only
    uint8_t major, minor;  // a DSP version that picks the mode
    int16_t autoinit, wide;
};

inline const output_mode_rec& output_mode_info(output_mode mode)
{
    static const output_mode_rec modes[] = {
        {"16-bit", "Bits16", 4, 5, 1, 1},
        {"8-bit auto-initialised", "Bits8AutoInit", 3, 2, 1, 0},
        {"8-bit single-cycle", "Bits8SingleCycle", 2, 0, 0, 0},
    };
    return modes[mode];
}

inline const char* mode_name(output_mode mode) { return output_mode_info(mode).name; }

// How gtest prints a mode (a test's parameter, a SCOPED_TRACE).
inline void PrintTo(output_mode mode, std::ostream* os) { *os << mode_name(mode); }
inline std::ostream& operator<<(std::ostream& os, output_mode mode)
{
    return os << mode_name(mode);
}

constexpr output_mode ALL_OUTPUT_MODES[] = {MODE_16, MODE_8_AUTO, MODE_8_SINGLE};

// Test names of parameterised tests over the modes.
inline std::string output_mode_test_name(const ::testing::TestParamInfo<output_mode>& info)
{
    return output_mode_info(info.param).id;
}

// Test names of parameterised tests over a table with one case per mode.
template <typename Case>
std::string case_mode_test_name(const ::testing::TestParamInfo<Case>& info)
{
    return output_mode_info(info.param.mode).id;
}

// Every global the card, the mixer and the storage publish, as at program
// start (zero), on a freshly reset emulated PC.  Left as they are: the
// state that the next open resets itself (the DSP's timed-out flag, cleared
// by every reset) or that lasts the whole run by design (card_exit_hook
// handed to atexit once).
inline void library_state_reset()
{
    emu_reset();

    dsp_reset_port = dsp_read_port = dsp_write_port = dsp_read_status_port = dsp_ack_port = 0;
    dsp_version = 0;
    card_autoinit = card_16bit = 0;
    card_error = CARD_OK;
    irq_vector = pic_mask_port = irq_bit = irq_unmask = 0;
    dma_mask_port = dma_clear_port = dma_mode_port = dma_address_port = dma_count_port =
        dma_page_port = 0;
    dma_mask_on = dma_mask_off = dma_mode = dma_length = 0;
    irq_hook_installed = 0;
    saved_irq_vector = 0;
    saved_irq_masked = 0;
    output_running = 0;

    for (int i = 0; i < VOICE_MAX; ++i) {
        voice_active[i] = 0;
        voice_table[i] = voice_rec{};
    }
    voices_reset(VOICE_PLAIN_MAX);
    mixer_voices = VOICE_PLAIN_MAX;
    buffer_alloc = double_buffer = nullptr;
    half_buffer[0] = half_buffer[1] = nullptr;
    current_half = 0;
    dma_buffer_address = 0;
    dma_buffer_page = 0;
    half_dma_address[0] = half_dma_address[1] = 0;
    half_dma_page[0] = half_dma_page[1] = 0;
    clip_alloc = clip_table = nullptr;
    mixer_ready = 0;
    mixer_stereo = output_stereo = 0;
    shaped_tables_block = nullptr;
    shaped_tables = nullptr;
    interrupt_count = 0;
    cycle_overran = 0;
    cycle_left_out = 2;
    mixer_music = 0;
    fetch_spanned = 0;
    memset(chunk_buffer, 0, sizeof chunk_buffer);

    xms_entry = 0;
    xms_shared_with_interrupt = 0;
    sound_error = SOUND_OK;
}

// The fixture of the card, output and mixer tests.
class CardTest : public ::testing::Test {
protected:
    void SetUp() override { library_state_reset(); }

    // Puts a card at TEST_BASE, IRQ irq, DMA 1 and 5, with a DSP of the given
    // version that behaves as fault says.
    static void install(uint8_t major, uint8_t minor, emu_dsp_fault fault = EMU_DSP_OK, int irq = 5)
    {
        emu_card_config config;
        config.version_major = major;
        config.version_minor = minor;
        config.fault = fault;
        config.irq = irq;
        emu_card_install(config);
    }

    // A card whose DSP version picks the mode, opened at TEST_BASE, IRQ 5,
    // DMA 1 and 5.
    static void open_card(output_mode mode)
    {
        const output_mode_rec& m = output_mode_info(mode);
        install(m.major, m.minor);
        ASSERT_EQ(card_open(TEST_BASE, 5, 1, 5), 1);
        ASSERT_EQ(card_16bit, m.wide);
        ASSERT_EQ(card_autoinit, m.autoinit);
    }
};

#endif
