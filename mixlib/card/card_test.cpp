// DSP access and card set-up against the emulated card.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/test_support.h"
#include "platform/dos/fixed_text.h"
#include "platform/host/emu.h"

namespace {

constexpr uint16_t BASE = TEST_BASE;

class Card : public CardTest {
protected:
    // Everything the driver derives, to compare after a refused open.
    static std::vector<uint32_t> derived_values()
    {
        return {dsp_reset_port,
                dsp_read_port,
                dsp_write_port,
                dsp_read_status_port,
                dsp_ack_port,
                static_cast<uint32_t>(dsp_version * 100.0f + 0.5f),
                static_cast<uint32_t>(card_autoinit),
                static_cast<uint32_t>(card_16bit),
                irq_vector,
                pic_mask_port,
                irq_bit,
                irq_unmask,
                dma_mask_port,
                dma_clear_port,
                dma_mode_port,
                dma_address_port,
                dma_count_port,
                dma_page_port,
                dma_mask_on,
                dma_mask_off,
                dma_mode,
                dma_length,
                static_cast<uint32_t>(irq_hook_installed)};
    }
};

// The parameterised tests: a fixture per table of cases.
template <typename P>
class CardWith : public Card, public ::testing::WithParamInterface<P> {
};
class CardNoDsp : public CardWith<emu_dsp_fault> {};

TEST_F(Card, ResetSucceedsOnTheFirstAnswer)
{
    install(4, 5);
    dsp_reset_port = BASE + 6;
    dsp_read_port = BASE + 0x0A;
    dsp_write_port = BASE + 0x0C;
    dsp_read_status_port = BASE + 0x0E;
    emu_trace_start();
    uint64_t before = emu_clock_us();
    EXPECT_EQ(dsp_reset(), 1);
    EXPECT_EQ(emu_trace_count(BASE + 0x0A, false), 1);
    // 1 then 0 on the reset port, with the 1 ms wait in between.
    const std::vector<emu_port_access>& trace = emu_trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_TRUE(trace[0].write && trace[0].port == BASE + 6 && trace[0].value == 1);
    EXPECT_TRUE(trace[1].write && trace[1].port == BASE + 6 && trace[1].value == 0);
    EXPECT_GE(emu_clock_us() - before, 1000u);
    EXPECT_TRUE(emu_faults().empty());
}

// A port that always has data but never AAh: exactly 100 reads.  No card
// at all reads FFh everywhere, which looks the same to the driver.
const emu_dsp_fault nodsp_faults[] = {EMU_DSP_NEVER_AA, EMU_DSP_ABSENT};

TEST_P(CardNoDsp, OpenFailsWithOnlyTheDspPortsSetWhenNoDspAnswers)
{
    const emu_dsp_fault fault = GetParam();
    SCOPED_TRACE(fault);
    install(4, 5, fault);
    std::vector<uint32_t> before = derived_values();
    emu_trace_start();
    EXPECT_EQ(card_open(BASE, 5, 1, 5), 0);
    EXPECT_EQ(emu_trace_count(BASE + 0x0A, false), 100);

    std::vector<uint32_t> after = derived_values();
    before[0] = BASE + 6;
    before[1] = BASE + 0x0A;
    before[2] = BASE + 0x0C;
    before[3] = BASE + 0x0E;
    EXPECT_EQ(after, before);
    // Only the DSP's ports were touched: no version request, no hook.
    for (const emu_port_access& a : emu_trace())
        EXPECT_TRUE(a.port == BASE + 6 || a.port == BASE + 0x0A || a.port == BASE + 0x0E) << a.port;
    EXPECT_EQ(seam_get_vector(0x0D), emu_bios_vector(0x0D));
}
INSTANTIATE_TEST_SUITE_P(NoDsp, CardNoDsp, ::testing::ValuesIn(nodsp_faults));

// Channel 0 of the timer as the BIOS sets it and as resident programs may.
struct timer_rate {
    const char* name;
    uint32_t reload;
    int mode;
};
const timer_rate timer_rates[] = {
    {"18.2 Hz", 65536, 3}, {"100 Hz", 11932, 3}, {"1 kHz", 1193, 3}, {"1 kHz mode 2", 1193, 2}};
class CardTimerRate : public CardWith<timer_rate> {};

// A DSP wait gives up after 400 ms.
constexpr uint64_t DSP_BOUND_US = 400000;

TEST_P(CardTimerRate, WaitsOnADeadDspAreBoundedInTime)
{
    const timer_rate& rate = GetParam();
    SCOPED_TRACE(rate.name);
    emu_timer_set(rate.reload, rate.mode);
    // Write status stays busy and no data ever comes: the first read of
    // the reset runs the bound out and the reset gives up there, not
    // after 100 bounds.
    install(4, 5, EMU_DSP_NEVER_READY);
    uint64_t start = emu_clock_us();
    EXPECT_EQ(card_open(BASE, 5, 1, 5), 0);
    uint64_t open_time = emu_clock_us() - start;
    EXPECT_GE(open_time, DSP_BOUND_US);
    EXPECT_LT(open_time, DSP_BOUND_US * 11 / 10);
    EXPECT_EQ(irq_hook_installed, 0);

    // With the ports set, the output commands do not hang either.
    card_16bit = 1;
    start = emu_clock_us();
    dsp_write(0xD1);
    for (int i = 0; i < 20; ++i)
        dsp_write(0xD5);
    EXPECT_EQ(dsp_read(), 0xFF);
    EXPECT_LT(emu_clock_us() - start, 20000u);

    // No card at all: every read gives FFh, refused at once.
    emu_reset();
    emu_timer_set(rate.reload, rate.mode);
    install(4, 5, EMU_DSP_ABSENT);
    start = emu_clock_us();
    EXPECT_EQ(card_open(BASE, 5, 1, 5), 0);
    EXPECT_LT(emu_clock_us() - start, 20000u);
}
INSTANTIATE_TEST_SUITE_P(TimerRates, CardTimerRate, ::testing::ValuesIn(timer_rates));

struct slow_case {
    const char* name;
    uint8_t major, minor;
    uint32_t per_byte_us;
    int command;
    uint32_t command_us;
    uint32_t toggle_us;
};
void PrintTo(const timer_rate& c, std::ostream* os) { *os << c.name; }
const slow_case slow_cases[] = {
    {"6 ms after every byte", 2, 1, 6000, -1, 0, 0},
    {"6 ms after D1h", 3, 2, 0, 0xD1, 6000, 0},
    {"200 ms after every command", 4, 5, 0, EMU_DSP_ANY_COMMAND, 200000, 0},
    {"200 ms after every command, 1.xx", 1, 5, 0, EMU_DSP_ANY_COMMAND, 200000, 0},
    {"busy bit toggling every 8 ms", 4, 5, 0, -1, 0, 8000},
    {"busy bit toggling, 30 ms after every command", 4, 5, 0, EMU_DSP_ANY_COMMAND, 30000, 7000},
};
void PrintTo(const slow_case& c, std::ostream* os) { *os << c.name; }
class CardSlowDsp : public CardWith<std::tuple<timer_rate, slow_case>> {};

TEST_P(CardSlowDsp, ASlowDspLosesNoByteAtAnyTimerRate)
{
    const timer_rate& rate = std::get<0>(GetParam());
    const slow_case& c = std::get<1>(GetParam());
    SCOPED_TRACE(testing::Message() << rate.name << ", " << c.name);
    emu_timer_set(rate.reload, rate.mode);
    emu_card_config config;
    config.version_major = c.major;
    config.version_minor = c.minor;
    config.busy_per_byte_us = c.per_byte_us;
    config.busy_command = c.command;
    config.busy_command_us = c.command_us;
    config.busy_toggle_us = c.toggle_us;
    emu_card_install(config);
    if (card_open(BASE, 5, 1, 5) != 1) {
        ADD_FAILURE() << "card_open failed";
        return;
    }
    EXPECT_EQ(static_cast<int>(dsp_version * 100.0f + 0.5f), c.major * 100 + c.minor);
    mixer_open();
    EXPECT_EQ(mixer_ready, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(emu_play_block(), 1);
    EXPECT_EQ(mixer_interrupt_count(), 3u);
    EXPECT_EQ(emu_played().size(), 3u * 256);
    for (const std::string& f : emu_faults())
        ADD_FAILURE() << f;
    mixer_close();
    card_close();
}
INSTANTIATE_TEST_SUITE_P(TimerRates, CardSlowDsp,
                         ::testing::Combine(::testing::ValuesIn(timer_rates),
                                            ::testing::ValuesIn(slow_cases)));

// What the formula gives on the host: major + minor / 100.0 in double, stored
// as a float, and the two comparisons made of it.
TEST_F(Card, VersionPatternFlagsAndTextMatchTheFloatingPointFormulaForEveryPair)
{
    int mismatches = 0;
    for (int major = 0; major < 256; ++major) {
        for (int minor = 0; minor < 256; ++minor) {
            float expected = static_cast<float>(major);
            expected = static_cast<float>(expected + minor / 100.0);
            uint32_t want;
            memcpy(&want, &expected, sizeof want);
            char want_text[32];
            snprintf(want_text, sizeof want_text, "%.2f", static_cast<double>(expected));

            emu_reset();
            install(static_cast<uint8_t>(major), static_cast<uint8_t>(minor));
            ASSERT_EQ(card_open(BASE, 5, 1, 5), 1);
            uint32_t got;
            memcpy(&got, &dsp_version, sizeof got);
            // The DOS runtime's %f of the double the float widens to.
            char text[FIXED_TEXT_SIZE];
            int negative;
            int n = fixed_text(float_bits_to_double_bits(got), 2, text, &negative);
            bool ok = got == want && card_autoinit == (expected > 2.0f ? 1 : 0) &&
                      card_16bit == (expected > 4.0f ? 1 : 0) && n > 0 && !negative &&
                      std::string(text) == want_text;
            if (!ok && ++mismatches <= 10)
                ADD_FAILURE() << major << "." << minor << ": " << std::hex << got << " want "
                              << want << ", text " << text << " want " << want_text;
            card_close();
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The DOS runtime's %f (fixed_text) against the host's printf, for values
// below 2^32 and 0 to 9 decimals: exact, with ties to even.
TEST(FixedText, MatchesTheHostsPrintf)
{
    std::mt19937_64 random(12345);
    std::vector<double> values = {0.0,  -0.0,         0.125,         0.375,   2.5,
                                  3.5,  1e-300,       5e-324,        0.005,   4.05,
                                  -0.5, 4294967294.5, 4294967294.75, 1.0 / 3, 65536.0};
    for (int i = 0; i < 200000; ++i) {
        uint64_t bits = random();
        double x;
        memcpy(&x, &bits, sizeof x);
        if (x != x || x >= 4294967295.0 || x <= -4294967295.0)
            x = static_cast<double>(bits % 100000000) / (1 + bits % 977);
        values.push_back(x);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        double x = values[i];
        int decimals = static_cast<int>(i % 10);
        uint64_t bits;
        memcpy(&bits, &x, sizeof bits);
        char text[FIXED_TEXT_SIZE];
        int negative;
        int n = fixed_text(bits, decimals, text, &negative);
        ASSERT_GT(n, 0) << x;
        char want[64];
        snprintf(want, sizeof want, "%.*f", decimals, x);
        std::string got = (negative ? "-" : "") + std::string(text);
        if (x == 0 && want[0] == '-')  // -0: the runtime prints no sign
            got = "-" + got;
        ASSERT_EQ(got, want) << "decimals " << decimals;
    }
    char text[FIXED_TEXT_SIZE];
    int negative;
    EXPECT_EQ(fixed_text(0x7FF8000000000000ull, 2, text, &negative), FIXED_NAN);
    EXPECT_EQ(fixed_text(0x7FF0000000000000ull, 2, text, &negative), FIXED_HUGE);
    EXPECT_EQ(fixed_text(0x41EFFFFFFFE00000ull, 2, text, &negative), FIXED_HUGE);  // 4294967295
}

struct mode_case {
    uint8_t major, minor;
    int16_t dma16;
    int autoinit, wide;
    uint16_t mode, length;
};
const mode_case mode_cases[] = {
    {1, 5, 5, 0, 0, 0x49, 256},  // single-cycle
    {2, 0, 5, 0, 0, 0x49, 256},  // 2.00 is not above 2.0
    {2, 1, 5, 1, 0, 0x59, 512}, {3, 2, 5, 1, 0, 0x59, 512},
    {4, 0, 5, 1, 0, 0x59, 512},                              // 4.00 is not above 4.0
    {4, 5, 5, 1, 1, 0x59, 512}, {4, 5, 0, 1, 0, 0x59, 512},  // no 16-bit channel
    {4, 5, 1, 1, 0, 0x59, 512},                              // 1 to 3 cannot be a 16-bit channel
    {4, 5, 3, 1, 0, 0x59, 512},
};
void PrintTo(const mode_case& c, std::ostream* os)
{
    *os << int(c.major) << "." << int(c.minor) << " dma16 " << c.dma16;
}
class CardMode : public CardWith<mode_case> {};

TEST_P(CardMode, VersionChoosesTheOutputMode)
{
    const mode_case& c = GetParam();
    SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor) << " dma16 " << c.dma16);
    install(c.major, c.minor);
    ASSERT_EQ(card_open(BASE, 5, 1, c.dma16), 1);
    EXPECT_FLOAT_EQ(dsp_version, c.major + c.minor / 100.0f);
    EXPECT_EQ(card_autoinit, c.autoinit);
    EXPECT_EQ(card_16bit, c.wide);
    EXPECT_EQ(dma_mode, c.mode);
    EXPECT_EQ(dma_length, c.length);
    EXPECT_EQ(dsp_ack_port, c.wide ? BASE + 0x0F : BASE + 0x0E);
    EXPECT_EQ(dma_mask_port, c.wide ? 0xD4 : 0x0A);
    card_close();
}
INSTANTIATE_TEST_SUITE_P(Mode, CardMode, ::testing::ValuesIn(mode_cases));

struct channel_case {
    uint8_t major, minor;
    int16_t dma8, dma16;
    uint16_t address, count, page, mask_on, mask_off, mode;
};
const channel_case channel_cases[] = {
    {3, 2, 0, 0, 0x00, 0x01, 0x87, 0x04, 0x00, 0x58},
    {3, 2, 1, 0, 0x02, 0x03, 0x83, 0x05, 0x01, 0x59},
    {3, 2, 2, 0, 0x04, 0x05, 0x81, 0x06, 0x02, 0x5A},
    {3, 2, 3, 0, 0x06, 0x07, 0x82, 0x07, 0x03, 0x5B},
    {2, 0, 0, 0, 0x00, 0x01, 0x87, 0x04, 0x00, 0x48},
    {2, 0, 3, 0, 0x06, 0x07, 0x82, 0x07, 0x03, 0x4B},
    {4, 5, 1, 5, 0xC4, 0xC6, 0x8B, 0x05, 0x01, 0x59},
    {4, 5, 1, 6, 0xC8, 0xCA, 0x89, 0x06, 0x02, 0x5A},
    {4, 5, 1, 7, 0xCC, 0xCE, 0x8A, 0x07, 0x03, 0x5B},
};
void PrintTo(const channel_case& c, std::ostream* os)
{
    *os << int(c.major) << "." << int(c.minor) << " D" << c.dma8 << " H" << c.dma16;
}
class CardChannel : public CardWith<channel_case> {};

TEST_P(CardChannel, DerivesEveryPortOfEachChannel)
{
    const channel_case& c = GetParam();
    SCOPED_TRACE(testing::Message()
                 << int(c.major) << "." << int(c.minor) << " D" << c.dma8 << " H" << c.dma16);
    emu_card_config config;
    config.version_major = c.major;
    config.version_minor = c.minor;
    config.dma8 = c.dma8;
    config.dma16 = c.dma16;
    emu_card_install(config);
    ASSERT_EQ(card_open(BASE, 5, c.dma8, c.dma16), 1);
    bool wide = c.dma16 != 0;
    EXPECT_EQ(dma_mask_port, wide ? 0xD4 : 0x0A);
    EXPECT_EQ(dma_clear_port, wide ? 0xD8 : 0x0C);
    EXPECT_EQ(dma_mode_port, wide ? 0xD6 : 0x0B);
    EXPECT_EQ(dma_address_port, c.address);
    EXPECT_EQ(dma_count_port, c.count);
    EXPECT_EQ(dma_page_port, c.page);
    EXPECT_EQ(dma_mask_on, c.mask_on);
    EXPECT_EQ(dma_mask_off, c.mask_off);
    EXPECT_EQ(dma_mode, c.mode);
    card_close();
}
INSTANTIATE_TEST_SUITE_P(Channel, CardChannel, ::testing::ValuesIn(channel_cases));

struct irq_case {
    uint16_t base;
    int16_t irq;
    uint16_t vector, pic, bit;
};
const irq_case irq_cases[] = {
    {0x220, 5, 0x0D, 0x21, 0x20},  {0x220, 2, 0x71, 0xA1, 0x02},  {0x240, 7, 0x0F, 0x21, 0x80},
    {0x220, 9, 0x71, 0xA1, 0x02},  {0x240, 10, 0x72, 0xA1, 0x04}, {0x280, 3, 0x0B, 0x21, 0x08},
    {0x260, 15, 0x77, 0xA1, 0x80},
};
void PrintTo(const irq_case& c, std::ostream* os)
{
    *os << std::hex << c.base << std::dec << " IRQ " << c.irq;
}
class CardIrq : public CardWith<irq_case> {};

TEST_P(CardIrq, DerivesTheDspPortsAndInterruptValues)
{
    const irq_case& c = GetParam();
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " IRQ " << std::dec << c.irq);
    emu_card_config config;
    config.base = c.base;
    config.irq = c.irq;
    config.version_major = 3;
    config.version_minor = 2;
    emu_card_install(config);
    ASSERT_EQ(card_open(c.base, c.irq, 1, 0), 1);
    EXPECT_EQ(dsp_reset_port, c.base + 6);
    EXPECT_EQ(dsp_read_port, c.base + 0x0A);
    EXPECT_EQ(dsp_write_port, c.base + 0x0C);
    EXPECT_EQ(dsp_read_status_port, c.base + 0x0E);
    EXPECT_EQ(dsp_ack_port, c.base + 0x0E);
    EXPECT_EQ(irq_vector, c.vector);
    EXPECT_EQ(pic_mask_port, c.pic);
    EXPECT_EQ(irq_bit, c.bit);
    EXPECT_EQ(irq_unmask, static_cast<uint16_t>(~c.bit));
    EXPECT_EQ(seam_get_vector(static_cast<uint8_t>(c.vector)), seam_isr_entry());
    card_close();
}
INSTANTIATE_TEST_SUITE_P(Irq, CardIrq, ::testing::ValuesIn(irq_cases));

// IRQ 2 on an AT is IRQ 9 behind the cascade: the card is served on vector
// 71h, and master line 2 (which carries the hard disk's IRQ 14) is never
// masked, during the run or after it.
TEST_F(Card, Irq2IsServedAsIrq9AndLeavesTheCascadeOpen)
{
    install(4, 5, EMU_DSP_OK, 2);
    seam_outb(0xA1,
              static_cast<uint8_t>(seam_inb(0xA1) & ~0x40));  // the disk's line, as a BIOS opens it
    uint8_t master_before = emu_pic_mask(0);
    uint8_t slave_before = emu_pic_mask(1);

    ASSERT_EQ(card_open(BASE, 2, 1, 5), 1);
    int entries = emu_vector_entries(0x71);  // the check's interrupts
    EXPECT_EQ(entries, 3);
    mixer_open();
    ASSERT_EQ(mixer_ready, 1);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(emu_play_block(), 1);
        EXPECT_EQ(emu_pic_mask(0) & 0x04, 0);
    }
    EXPECT_EQ(emu_vector_entries(0x71) - entries, 4);
    EXPECT_EQ(mixer_interrupt_count(), 4u);
    mixer_close();
    card_close();

    EXPECT_EQ(emu_pic_mask(0), master_before);
    EXPECT_EQ(emu_pic_mask(1), slave_before | 0x02);
    EXPECT_EQ(seam_get_vector(0x71), emu_bios_vector(0x71));
    EXPECT_EQ(seam_get_vector(0x0A), emu_bios_vector(0x0A));
    emu_raise_irq(14);
    EXPECT_EQ(emu_vector_entries(0x76), 1);
    EXPECT_EQ(emu_pic_in_service(0) | emu_pic_in_service(1), 0);
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
}

// Besides the version request, the DSP gets only the check's commands: the
// interrupt on demand twice and a one-sample transfer, each in the width the output
// will use; the ports touched are the card's, its line's and its channel's.
TEST_F(Card, OpenSendsTheVersionRequestAndTheChecksCommandsOnly)
{
    struct open_case {
        uint8_t major, minor;
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> dma_ports;
    };
    const open_case cases[] = {
        {3, 2, {0xE1, 0xF2, 0xF2, 0x40, 0xA5, 0x14, 0x00, 0x00}, {0x0A, 0x0B, 0x0C, 0x02, 0x03, 0x83}},
        {4,
         5,
         {0xE1, 0xF2, 0xF2, 0x41, 0x2B, 0x11, 0xB0, 0x10, 0x00, 0x00},
         {0xD4, 0xD6, 0xD8, 0xC4, 0xC6, 0x8B}},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
        library_state_reset();
        install(c.major, c.minor);
        emu_trace_start();
        ASSERT_EQ(card_open(BASE, 5, 1, 5), 1);
        EXPECT_EQ(card_error, CARD_OK);
        EXPECT_EQ(emu_dsp_bytes(), c.bytes);
        for (const emu_port_access& a : emu_trace()) {
            bool card = a.port >= BASE && a.port <= BASE + 0x0F;
            bool pic = a.port == 0x20 || a.port == 0x21 || a.port == 0xA0;
            bool dma =
                std::find(c.dma_ports.begin(), c.dma_ports.end(), a.port) != c.dma_ports.end();
            EXPECT_TRUE(card || pic || dma) << std::hex << a.port;
        }
        EXPECT_EQ(irq_hook_installed, 1);
        EXPECT_EQ(emu_pic_mask(0) & 0x20, 0);
        EXPECT_EQ(emu_pic_in_service(0), 0);
        EXPECT_EQ(emu_pic_requests(0) & 0x20, 0);
        EXPECT_TRUE(emu_dma(c.major == 4 ? 5 : 1).masked);
        EXPECT_FALSE(emu_dsp_running());
        EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
        card_close();
    }
}

TEST_F(Card, RefusesSettingsOutsideTheTablesWithoutTouchingAnything)
{
    struct settings {
        int16_t irq, dma8, dma16;
    };
    const settings bad[] = {
        {-1, 1, 5}, {16, 1, 5}, {5, -1, 5}, {5, 4, 5}, {5, 1, 4}, {5, 1, 8}, {5, 1, -1},
    };
    install(4, 5);
    std::vector<uint32_t> before = derived_values();
    for (const settings& s : bad) {
        SCOPED_TRACE(testing::Message() << "I" << s.irq << " D" << s.dma8 << " H" << s.dma16);
        emu_trace_start();
        EXPECT_EQ(card_open(BASE, s.irq, s.dma8, s.dma16), 0);
        EXPECT_TRUE(emu_trace().empty());
        EXPECT_EQ(derived_values(), before);
    }
}

TEST_F(Card, SecondOpenIsRefusedAndKeepsTheSavedVector)
{
    install(4, 5);
    ASSERT_EQ(card_open(BASE, 5, 1, 5), 1);
    EXPECT_EQ(saved_irq_vector, emu_bios_vector(0x0D));
    EXPECT_EQ(card_open(BASE, 5, 1, 5), 0);
    EXPECT_EQ(saved_irq_vector, emu_bios_vector(0x0D));
    card_close();
    EXPECT_EQ(seam_get_vector(0x0D), emu_bios_vector(0x0D));
    // Once closed, the card can be opened again.
    EXPECT_EQ(card_open(BASE, 5, 1, 5), 1);
    EXPECT_EQ(saved_irq_vector, emu_bios_vector(0x0D));
}

TEST_F(Card, CloseRemovesTheHookOnceAndAlwaysResets)
{
    install(4, 5);
    ASSERT_EQ(card_open(BASE, 5, 1, 5), 1);
    card_close();
    EXPECT_EQ(irq_hook_installed, 0);
    EXPECT_EQ(seam_get_vector(0x0D), emu_bios_vector(0x0D));
    EXPECT_NE(emu_pic_mask(0) & 0x20, 0);

    // The second close only resets the DSP.
    emu_trace_start();
    card_close();
    ASSERT_GE(emu_trace().size(), 3u);
    EXPECT_EQ(emu_trace_count(BASE + 6, true), 2);
    EXPECT_EQ(emu_trace_count(0x21, true) + emu_trace_count(0x21, false), 0);
    EXPECT_EQ(seam_get_vector(0x0D), emu_bios_vector(0x0D));
}

TEST_F(Card, ExitHookAfterARegularCloseStopsAndResetsOnly)
{
    install(3, 2);
    ASSERT_EQ(card_open(BASE, 5, 1, 0), 1);
    card_close();
    size_t sent = emu_dsp_bytes().size();
    emu_trace_start();
    card_exit_hook();
    EXPECT_EQ(std::vector<uint8_t>(emu_dsp_bytes().begin() + sent, emu_dsp_bytes().end()),
              (std::vector<uint8_t>{0xD0, 0xD3}));
    EXPECT_EQ(emu_trace_count(0x0A, true), 1);  // the channel masked again
    EXPECT_EQ(emu_trace_count(BASE + 6, true), 2);
    EXPECT_EQ(emu_trace_count(0x21, true), 0);  // the vector and the line left alone
    EXPECT_EQ(seam_get_vector(0x0D), emu_bios_vector(0x0D));
    EXPECT_TRUE(emu_faults().empty());
}

// Checks, as the last exit handler to run, what card_exit_hook left behind
// after an early exit(1), and ends the process with 0 only if all is well.
void check_after_exit()
{
    bool ok = seam_get_vector(0x0D) == emu_bios_vector(0x0D) && (emu_pic_mask(0) & 0x20) != 0 &&
              irq_hook_installed == 0 && !emu_dsp_running() && emu_dma(1).masked &&
              emu_faults().empty();
    _exit(ok ? 0 : 3);
}

typedef CardTest CardExit;

TEST_F(CardExit, EarlyExitReleasesTheCard)
{
    // The child runs in a new process from the start: one forked from a
    // process that ran other tests first would have card_exit_hook handed to
    // atexit already, before check_after_exit, and so run it too late.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            emu_reset();
            emu_card_config config;
            config.version_major = 3;
            config.version_minor = 2;
            emu_card_install(config);
            atexit(check_after_exit);  // registered first, so it runs last
            if (card_open(BASE, 5, 1, 0) != 1)
                _exit(2);
            output_start();
            if (!emu_dsp_running())
                _exit(2);
            exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
