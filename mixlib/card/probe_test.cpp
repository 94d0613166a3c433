// card_open's check of the settings on the card, and card_detect, against
// emulated cards wired to other lines and channels than they are told.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "mixlib/card/card.h"
#include "mixlib/test_support.h"
#include "platform/host/emu.h"

namespace {

constexpr uint64_t DSP_BOUND_US = 400000;

// The state a program must leave as it found it: the vectors of every line a
// card may use, both masks, and nothing requested or in service.
struct machine_state {
    std::vector<far_addr> vectors;
    uint8_t master, slave;
    uint8_t requests_master, requests_slave;
    bool operator==(const machine_state& o) const
    {
        return vectors == o.vectors && master == o.master && slave == o.slave &&
               requests_master == o.requests_master && requests_slave == o.requests_slave;
    }
};
void PrintTo(const machine_state& m, std::ostream* os)
{
    *os << std::hex << "masks " << int(m.master) << "/" << int(m.slave) << " requests "
        << int(m.requests_master) << "/" << int(m.requests_slave) << " vectors";
    for (far_addr v : m.vectors)
        *os << " " << v;
}

machine_state machine_now()
{
    machine_state m;
    for (uint8_t v : {0x0A, 0x0B, 0x0D, 0x0F, 0x71, 0x72, 0x73})
        m.vectors.push_back(seam_get_vector(v));
    m.master = emu_pic_mask(0);
    m.slave = emu_pic_mask(1);
    // The timer's line is left out: it runs on its own.
    m.requests_master = static_cast<uint8_t>(emu_pic_requests(0) & ~1u);
    m.requests_slave = emu_pic_requests(1);
    return m;
}

class Probe : public CardTest {
protected:
    static void wire(uint8_t major, uint8_t minor, uint16_t base, int irq, int dma8, int dma16)
    {
        emu_card_config config;
        config.version_major = major;
        config.version_minor = minor;
        config.base = base;
        config.irq = irq;
        config.dma8 = dma8;
        config.dma16 = dma16;
        emu_card_install(config);
    }
    // Line 9 open before, as some BIOSes leave it (its vector sends IRQ 2's
    // interrupts on); every other line as the emulated BIOS leaves it.
    static void open_line_9() { seam_outb(0xA1, static_cast<uint8_t>(emu_pic_mask(1) & ~0x02)); }
};

struct open_case {
    const char* name;
    uint8_t major, minor;
    int wired_irq, wired_dma8, wired_dma16;  // how the card is set
    int16_t irq, dma8, dma16;                // what the program says
    int16_t error;
};
const open_case open_cases[] = {
    {"right, 16-bit", 4, 5, 5, 1, 5, 5, 1, 5, CARD_OK},
    {"right, 8-bit single-cycle", 1, 5, 7, 1, 0, 7, 1, 0, CARD_OK},
    {"wrong D, unused by 16-bit output", 4, 5, 5, 1, 5, 5, 3, 5, CARD_OK},
    {"IRQ 5 for a card on 7", 4, 5, 7, 1, 5, 5, 1, 5, CARD_NO_INTERRUPT},
    {"IRQ 7 for a card on 2", 3, 2, 2, 1, 0, 7, 1, 0, CARD_NO_INTERRUPT},
    {"IRQ 9 for a card on 10", 2, 1, 10, 1, 0, 9, 1, 0, CARD_NO_INTERRUPT},
    {"D3 for a card on 1", 3, 2, 5, 1, 0, 5, 3, 0, CARD_NO_DMA8},
    {"D0 for a card on 1, single-cycle", 1, 5, 5, 1, 0, 5, 0, 0, CARD_NO_DMA8},
    {"D1 for a card on 3, H absent", 4, 5, 5, 3, 5, 5, 1, 0, CARD_NO_DMA8},
    {"H6 for a card on 5", 4, 5, 5, 1, 5, 5, 1, 6, CARD_NO_DMA16},
};
void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }
// Each case on a textbook 8237 and on a controller whose current count and
// status do not move while its transfers run (frozen).
class ProbeOpen : public Probe,
                  public ::testing::WithParamInterface<std::tuple<open_case, bool>> {};

TEST_P(ProbeOpen, OpenChecksTheLineAndTheChannelOnTheCard)
{
    const open_case& c = std::get<0>(GetParam());
    wire(c.major, c.minor, TEST_BASE, c.wired_irq, c.wired_dma8, c.wired_dma16);
    emu_dma_freeze_readback(std::get<1>(GetParam()));
    open_line_9();
    const machine_state before = machine_now();
    uint64_t start = emu_clock_us();
    int result = card_open(TEST_BASE, c.irq, c.dma8, c.dma16);
    uint64_t took = emu_clock_us() - start;
    EXPECT_EQ(card_error, c.error) << card_error_text(card_error);
    if (c.error == CARD_OK) {
        EXPECT_EQ(result, 1);
        EXPECT_LT(took, 20000u);
        mixer_open();
        ASSERT_EQ(mixer_ready, 1);
        int entries = emu_vector_entries(irq_vector);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(emu_play_block(), 1);
        EXPECT_EQ(emu_vector_entries(irq_vector) - entries, 3);
        EXPECT_EQ(mixer_interrupt_count(), 3u);
        mixer_close();
        card_close();
    } else {
        EXPECT_EQ(result, 0);
        // One wait ran out, no more.
        EXPECT_GE(took, DSP_BOUND_US);
        EXPECT_LT(took, DSP_BOUND_US * 3 / 2);
        EXPECT_EQ(irq_hook_installed, 0);
        EXPECT_TRUE(emu_dma(c.dma8).masked);
    }
    // Nothing is left behind: no hook, the masks as they were (line 9 still
    // open), no request of the card's waiting, the DSP idle.
    EXPECT_EQ(machine_now(), before);
    EXPECT_FALSE(emu_dsp_running());
    for (const std::string& f : emu_faults())
        ADD_FAILURE() << f;
}
INSTANTIATE_TEST_SUITE_P(Settings, ProbeOpen,
                         ::testing::Combine(::testing::ValuesIn(open_cases), ::testing::Bool()));

// A line no card on the ISA bus can raise (the timer's, the keyboard's, the
// clock's, the coprocessor's) is refused at once, while its device keeps
// interrupting on it: nothing is hooked, and the timer's line goes on
// reaching the BIOS.
TEST_F(Probe, LinesNoCardCanRaiseAreRefusedAtOnce)
{
    for (int16_t line : {0, 1, 8, 13}) {
        SCOPED_TRACE(line);
        library_state_reset();
        wire(4, 5, TEST_BASE, 5, 1, 5);
        seam_outb(0x21, static_cast<uint8_t>(emu_pic_mask(0) & ~0x01));
        emu_other_device(line, 2000);
        int8_t vector = static_cast<int8_t>(line < 8 ? 8 + line : 0x70 + line - 8);
        far_addr bios = seam_get_vector(static_cast<uint8_t>(vector));
        int entries = emu_vector_entries(static_cast<uint8_t>(vector));
        uint64_t start = emu_clock_us();
        EXPECT_EQ(card_open(TEST_BASE, line, 1, 5), 0);
        EXPECT_EQ(card_error, CARD_NO_INTERRUPT) << card_error_text(card_error);
        EXPECT_LT(emu_clock_us() - start, 20000u);
        EXPECT_EQ(irq_hook_installed, 0);
        EXPECT_EQ(seam_get_vector(static_cast<uint8_t>(vector)), bios);
        if (line == 0) {
            for (int i = 0; i < 3; ++i)
                seam_clock_us();
            EXPECT_GT(emu_vector_entries(0x08), entries);
        }
    }
}

// Another device interrupting on the line the program names is not taken
// for the card, whether the card is wired elsewhere (its answers never come
// there) or to that line too (the line is not the card's alone).  A 4.xx
// card shows its own interrupts in its status register; an older one cannot,
// and the line must stay quiet while nothing is asked.
TEST_F(Probe, AnotherDevicesInterruptsAreNotTheCards)
{
    struct device_case {
        const char* name;
        uint8_t major, minor;
        int wired_irq;
        uint32_t period_us;
    };
    const device_case cases[] = {
        {"4.05 on 7, a device on 5 every 2 ms", 4, 5, 7, 2000},
        {"4.05 on 7, a device on 5 every 50 ms", 4, 5, 7, 50000},
        {"4.05 on 5 beside a device every 2 ms", 4, 5, 5, 2000},
        {"3.02 on 7, a device on 5 every 2 ms", 3, 2, 7, 2000},
        {"3.02 on 5 beside a device every 2 ms", 3, 2, 5, 2000},
        {"1.05 on 7, a device on 5 every 300 us", 1, 5, 7, 300},
    };
    for (const device_case& c : cases) {
        SCOPED_TRACE(c.name);
        library_state_reset();
        wire(c.major, c.minor, TEST_BASE, c.wired_irq, 1, 5);
        emu_other_device(5, c.period_us);
        EXPECT_EQ(card_open(TEST_BASE, 5, 1, 5), 0);
        EXPECT_EQ(card_error, CARD_NO_INTERRUPT) << card_error_text(card_error);
        EXPECT_EQ(irq_hook_installed, 0);
        emu_other_device(5, 0);
        // The same card opens on its own line once the device is quiet.
        EXPECT_EQ(card_open(TEST_BASE, static_cast<int16_t>(c.wired_irq), 1, 5), 1)
            << card_error_text(card_error);
        card_close();
    }
}

TEST_F(Probe, EveryErrorHasItsOwnText)
{
    EXPECT_STREQ(card_error_text(CARD_OK), "");
    std::vector<std::string> seen;
    for (int16_t code = CARD_BAD_SETTINGS; code <= CARD_NO_DMA16; ++code) {
        std::string text = card_error_text(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
        seen.push_back(text);
    }
    EXPECT_NE(std::string(card_error_text(99)), "");

    // Each way card_open refuses sets its own code, and a success clears it.
    install(4, 5);
    EXPECT_EQ(card_open(TEST_BASE, 16, 1, 5), 0);
    EXPECT_EQ(card_error, CARD_BAD_SETTINGS);
    EXPECT_EQ(card_open(0x240, 5, 1, 5), 0);
    EXPECT_EQ(card_error, CARD_NO_DSP);
    EXPECT_EQ(card_open(TEST_BASE, 5, 1, 5), 1);
    EXPECT_EQ(card_error, CARD_OK);
    EXPECT_EQ(card_open(TEST_BASE, 5, 1, 5), 0);
    EXPECT_EQ(card_error, CARD_ALREADY_OPEN);
    uint16_t base = 1;
    int16_t irq = 1, dma8 = 1, dma16 = 1;
    EXPECT_EQ(card_detect(&base, &irq, &dma8, &dma16), 0);
    EXPECT_EQ(card_error, CARD_ALREADY_OPEN);
    EXPECT_EQ(base + irq + dma8 + dma16, 4);
}

struct detect_case {
    uint8_t major, minor;
    uint16_t base;
    int irq, dma8, dma16;
    int16_t want_dma16;  // 0: no 16-bit channel reported
};
const detect_case detect_cases[] = {
    {4, 5, 0x220, 7, 1, 5, 5}, {4, 5, 0x240, 10, 3, 7, 7}, {4, 5, 0x280, 2, 0, 6, 6},
    {4, 5, 0x210, 3, 1, 5, 5}, {3, 2, 0x220, 5, 1, 0, 0},  {3, 2, 0x260, 7, 3, 0, 0},
    {2, 1, 0x230, 2, 1, 0, 0}, {1, 5, 0x220, 7, 1, 0, 0},  {1, 5, 0x250, 3, 0, 0, 0},
};
void PrintTo(const detect_case& c, std::ostream* os)
{
    *os << int(c.major) << "." << int(c.minor) << " A" << std::hex << c.base << std::dec << " I"
        << c.irq << " D" << c.dma8 << " H" << c.dma16;
}
class ProbeDetect : public Probe,
                    public ::testing::WithParamInterface<std::tuple<detect_case, bool>> {};

// Where a channel's count does not move, detection tries the channels one
// by one, the most used first: one wait for each channel before the card's.
int wrong_channels_tried(const detect_case& c)
{
    const int dma8_order[] = {1, 3, 0};
    const int dma16_order[] = {5, 6, 7};
    int n = static_cast<int>(std::find(dma8_order, dma8_order + 3, c.dma8) - dma8_order);
    if (c.want_dma16 != 0)
        n += static_cast<int>(std::find(dma16_order, dma16_order + 3, c.dma16) - dma16_order);
    return n;
}

TEST_P(ProbeDetect, DetectFindsTheCardAndLeavesTheMachineAsItWas)
{
    const detect_case& c = std::get<0>(GetParam());
    const bool frozen = std::get<1>(GetParam());
    wire(c.major, c.minor, c.base, c.irq, c.dma8, c.dma16);
    emu_dma_freeze_readback(frozen);
    open_line_9();
    const machine_state before = machine_now();
    // card_open's derived values are not detection's to change.
    const uint16_t vector_before = irq_vector, bit_before = irq_bit, mode_before = dma_mode;
    const uint16_t ack_before = dsp_ack_port, count_port_before = dma_count_port;
    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    uint64_t start = emu_clock_us();
    ASSERT_EQ(card_detect(&base, &irq, &dma8, &dma16), 1) << card_error_text(card_error);
    uint64_t bound = 50000u;
    if (frozen)
        bound += wrong_channels_tried(c) * DSP_BOUND_US * 3 / 2;
    EXPECT_LT(emu_clock_us() - start, bound);
    EXPECT_EQ(irq_vector, vector_before);
    EXPECT_EQ(irq_bit, bit_before);
    EXPECT_EQ(dma_mode, mode_before);
    EXPECT_EQ(dsp_ack_port, ack_before);
    EXPECT_EQ(dma_count_port, count_port_before);
    EXPECT_EQ(card_error, CARD_OK);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(irq, c.irq);
    EXPECT_EQ(dma8, c.dma8);
    EXPECT_EQ(dma16, c.want_dma16);
    EXPECT_EQ(machine_now(), before);
    for (int ch : {0, 1, 3, 5, 6, 7})
        EXPECT_TRUE(emu_dma(ch).masked) << ch;
    EXPECT_FALSE(emu_dsp_running());
    for (const std::string& f : emu_faults())
        ADD_FAILURE() << f;

    // What it found opens the card.
    EXPECT_EQ(card_open(base, irq, dma8, dma16), 1) << card_error_text(card_error);
    card_close();
}
INSTANTIATE_TEST_SUITE_P(Cards, ProbeDetect,
                         ::testing::Combine(::testing::ValuesIn(detect_cases), ::testing::Bool()));

// A request latched on a masked candidate line before detection starts (a
// device that interrupted while nobody listened) is taken as soon as the
// lines open: it is not the card's answer.
TEST_F(Probe, DetectIgnoresARequestLatchedBeforeItStarts)
{
    for (int stale : {3, 5, 9, 10}) {
        SCOPED_TRACE(stale);
        library_state_reset();
        wire(4, 5, TEST_BASE, 7, 1, 5);
        emu_raise_irq(stale);
        uint16_t base = 0;
        int16_t irq = 0, dma8 = 0, dma16 = 0;
        ASSERT_EQ(card_detect(&base, &irq, &dma8, &dma16), 1) << card_error_text(card_error);
        EXPECT_EQ(irq, 7);
        EXPECT_EQ(card_open(base, irq, dma8, dma16), 1) << card_error_text(card_error);
        card_close();
    }
}

// A card that cannot be found whole: detection says what is missing and
// leaves everything as it was.
TEST_F(Probe, DetectFailsCleanly)
{
    struct fail_case {
        const char* name;
        uint16_t base;
        emu_dsp_fault fault;
        int irq, dma8;
        int16_t error;
    };
    const fail_case cases[] = {
        {"no card", 0x220, EMU_DSP_ABSENT, 7, 1, CARD_NO_DSP},
        {"above the ports tried", 0x300, EMU_DSP_OK, 7, 1, CARD_NO_DSP},
        {"on IRQ 11", 0x220, EMU_DSP_OK, 11, 1, CARD_NO_INTERRUPT},
        {"on DMA 2", 0x220, EMU_DSP_OK, 5, 2, CARD_NO_DMA8},
    };
    for (const fail_case& c : cases) {
        SCOPED_TRACE(c.name);
        library_state_reset();
        emu_card_config config;
        config.base = c.base;
        config.fault = c.fault;
        config.irq = c.irq;
        config.dma8 = c.dma8;
        emu_card_install(config);
        const machine_state before = machine_now();
        uint16_t base = 1;
        int16_t irq = 1, dma8 = 1, dma16 = 1;
        uint64_t start = emu_clock_us();
        EXPECT_EQ(card_detect(&base, &irq, &dma8, &dma16), 0);
        EXPECT_LT(emu_clock_us() - start, DSP_BOUND_US * 3 / 2);
        EXPECT_EQ(card_error, c.error) << card_error_text(card_error);
        EXPECT_EQ(base + irq + dma8 + dma16, 4);
        EXPECT_EQ(machine_now(), before);
        EXPECT_FALSE(emu_dsp_running());
        for (const std::string& f : emu_faults())
            ADD_FAILURE() << f;
    }
}

}  // namespace
