// The 8237 pair: programming through the ports, the address a channel reads,
// and the device side's transfers.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"

namespace {

// The ports of one channel, as the card driver derives them.
struct channel_ports {
    int channel;
    uint16_t mask, clear, mode, address, count, page;
};
const channel_ports CHANNEL_1 = {1, 0x0A, 0x0C, 0x0B, 0x02, 0x03, 0x83};
const channel_ports CHANNEL_5 = {5, 0xD4, 0xD8, 0xD6, 0xC4, 0xC6, 0x8B};

// The driver's nine-write sequence: mask, clear flip-flop, mode, address low
// and high, count low and high, page, unmask.
void program(const channel_ports& p, uint8_t mode, uint16_t address, uint16_t count, uint8_t page)
{
    uint8_t sel = static_cast<uint8_t>(p.channel & 3);
    seam_outb(p.mask, static_cast<uint8_t>(0x04 | sel));
    seam_outb(p.clear, 0x00);
    seam_outb(p.mode, static_cast<uint8_t>(mode | sel));
    seam_outb(p.address, static_cast<uint8_t>(address));
    seam_outb(p.address, static_cast<uint8_t>(address >> 8));
    seam_outb(p.count, static_cast<uint8_t>(count));
    seam_outb(p.count, static_cast<uint8_t>(count >> 8));
    seam_outb(p.page, page);
    seam_outb(p.mask, sel);
}

constexpr uint8_t MODE_SINGLE = 0x48;     // single mode, read transfer
constexpr uint8_t MODE_AUTO_INIT = 0x58;  // the same, auto-initialised

class DmaTest : public ::testing::Test {
protected:
    void SetUp() override { emu_reset(); }
};

void PrintTo(const channel_ports& p, std::ostream* os) { *os << "channel " << p.channel; }

const channel_ports CHANNELS[] = {CHANNEL_1, CHANNEL_5};

class DmaChannelTest : public DmaTest, public ::testing::WithParamInterface<channel_ports> {};

TEST_P(DmaChannelTest, ProgrammedValuesReadBackThroughTheFlipFlop)
{
    const channel_ports& p = GetParam();
    program(p, MODE_AUTO_INIT, 0x91A8, 0x01FF, 0x01);
    emu_dma_channel ch = emu_dma(p.channel);
    EXPECT_EQ(ch.mode, MODE_AUTO_INIT | (p.channel & 3));
    EXPECT_FALSE(ch.masked);
    EXPECT_EQ(ch.base_address, 0x91A8);
    EXPECT_EQ(ch.address, 0x91A8);
    EXPECT_EQ(ch.base_count, 0x01FF);
    EXPECT_EQ(ch.count, 0x01FF);
    EXPECT_EQ(ch.page, 0x01);
    EXPECT_EQ(seam_inb(p.page), 0x01);

    // The flip-flop is shared by address and count: after the clear,
    // reads come low, high, low, high across both registers.
    seam_outb(p.clear, 0);
    EXPECT_EQ(seam_inb(p.address), 0xA8);
    EXPECT_EQ(seam_inb(p.count), 0x01);
    EXPECT_EQ(seam_inb(p.count), 0xFF);
    EXPECT_EQ(seam_inb(p.address), 0x91);

    // A driver that skips the clear after an odd access writes swapped bytes.
    seam_inb(p.count);
    seam_outb(p.address, 0x34);
    seam_outb(p.address, 0x12);
    EXPECT_EQ(emu_dma(p.channel).address, 0x3412) << "channel " << p.channel;
    EXPECT_TRUE(emu_faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Channels, DmaChannelTest, ::testing::ValuesIn(CHANNELS));

struct linear_case {
    const channel_ports* ports;
    uint8_t page;
    uint16_t address;
    uint32_t linear;
};
void PrintTo(const linear_case& c, std::ostream* os)
{
    *os << "channel " << c.ports->channel << " page " << int(c.page) << " address " << std::hex
        << std::uppercase << c.address << "h";
}

const linear_case LINEAR_CASES[] = {
    {&CHANNEL_1, 0x01, 0x2350, 0x12350},  // byte channel: page above a byte address
    {&CHANNEL_1, 0x0A, 0xFFFF, 0xAFFFF},
    {&CHANNEL_5, 0x01, 0x91A8, 0x12350},  // word channel: page bit 0 ignored, address in words
    {&CHANNEL_5, 0x02, 0xFFFF, 0x3FFFE},
    {&CHANNEL_5, 0x03, 0x0000, 0x20000},
};

class DmaLinearTest : public DmaTest, public ::testing::WithParamInterface<linear_case> {};

TEST_P(DmaLinearTest, LinearAddressFromPageAndAddress)
{
    const linear_case& c = GetParam();
    program(*c.ports, MODE_SINGLE, c.address, 0, c.page);
    EXPECT_EQ(emu_dma_linear(c.ports->channel), c.linear)
        << "channel " << c.ports->channel << " page " << int(c.page) << " address " << c.address;
}

INSTANTIATE_TEST_SUITE_P(Addresses, DmaLinearTest, ::testing::ValuesIn(LINEAR_CASES));

// A transfer that runs over the end of its page goes on at the start of the
// same page, not into the next one.
struct wrap_case {
    const channel_ports* ports;
    uint8_t page;
    uint16_t address;
    std::vector<uint32_t> read_from;  // linear address of each byte read
};
void PrintTo(const wrap_case& c, std::ostream* os)
{
    *os << "channel " << c.ports->channel << " page " << int(c.page) << " address " << std::hex
        << std::uppercase << c.address << "h";
}

const wrap_case WRAP_CASES[] = {
    {&CHANNEL_1, 0x01, 0xFFFE, {0x1FFFE, 0x1FFFF, 0x10000, 0x10001}},
    {&CHANNEL_5, 0x02, 0xFFFF, {0x3FFFE, 0x3FFFF, 0x20000, 0x20001}},
};

class DmaWrapTest : public DmaTest, public ::testing::WithParamInterface<wrap_case> {};

TEST_P(DmaWrapTest, AddressWrapsInsideItsPage)
{
    const wrap_case& c = GetParam();
    for (size_t i = 0; i < c.read_from.size(); ++i)
        *emu_memory(c.read_from[i], 1) = static_cast<uint8_t>(0xA0 + i);
    const int transfers = c.ports->channel < 4 ? 4 : 2;
    program(*c.ports, MODE_SINGLE, c.address, static_cast<uint16_t>(transfers - 1), c.page);
    uint8_t out[4] = {};
    bool tc = false;
    EXPECT_EQ(emu_dma_transfer(c.ports->channel, out, transfers, &tc), transfers);
    EXPECT_TRUE(tc);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], 0xA0 + i) << "channel " << c.ports->channel << " byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Pages, DmaWrapTest, ::testing::ValuesIn(WRAP_CASES));

TEST_F(DmaTest, TerminalCountStopsOrReloads)
{
    uint8_t* mem = emu_memory(0x30000, 4);
    for (int i = 0; i < 4; ++i)
        mem[i] = static_cast<uint8_t>(i + 1);

    // Single mode: four bytes, then the channel masks itself.
    program(CHANNEL_1, MODE_SINGLE, 0x0000, 3, 0x03);
    uint8_t out[10] = {};
    bool tc = false;
    EXPECT_EQ(emu_dma_transfer(1, out, 10, &tc), 4);
    EXPECT_TRUE(tc);
    EXPECT_TRUE(emu_dma(1).masked);
    EXPECT_EQ(emu_dma(1).count, 0xFFFF);
    EXPECT_EQ(seam_inb(0x08) & 0x02, 0x02);  // status: channel 1 reached terminal count
    EXPECT_EQ(emu_dma_transfer(1, out, 10, &tc), 0);

    // Auto-initialised: reloads and goes on from the start.
    program(CHANNEL_1, MODE_AUTO_INIT, 0x0000, 3, 0x03);
    EXPECT_EQ(emu_dma_transfer(1, out, 3, &tc), 3);
    EXPECT_FALSE(tc);
    EXPECT_EQ(emu_dma_transfer(1, out + 3, 7, &tc), 7);
    EXPECT_TRUE(tc);
    EXPECT_FALSE(emu_dma(1).masked);
    const uint8_t expected[10] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2};
    EXPECT_EQ(memcmp(out, expected, sizeof out), 0);
    EXPECT_EQ(emu_dma(1).address, 2);
    EXPECT_EQ(emu_dma(1).count, 1);
    EXPECT_TRUE(emu_faults().empty());
}

TEST_F(DmaTest, RefusedTransfers)
{
    uint8_t out[4];
    // Masked: nothing moves, nothing is wrong.
    program(CHANNEL_1, MODE_SINGLE, 0, 3, 0x03);
    seam_outb(0x0A, 0x05);
    EXPECT_EQ(emu_dma_transfer(1, out, 4, nullptr), 0);
    EXPECT_TRUE(emu_faults().empty());

    // A write-to-memory mode is a driver error.
    program(CHANNEL_1, 0x44, 0, 3, 0x03);
    EXPECT_EQ(emu_dma_transfer(1, out, 4, nullptr), 0);
    EXPECT_EQ(emu_faults().size(), 1u);

    // Beyond the emulated memory: zeros and a fault.
    program(CHANNEL_5, MODE_SINGLE, 0, 1, 0x20);
    memset(out, 0x55, sizeof out);
    EXPECT_EQ(emu_dma_transfer(5, out, 2, nullptr), 2);
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
    EXPECT_EQ(emu_faults().size(), 2u);
}

}  // namespace
