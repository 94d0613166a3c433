// The port bus and its trace, the clock, the console, and the reset that
// every test relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"

namespace {

// Drives the emulated machine through the seam calls and checks the outcome through the emu_
// calls. Bus, clock, console and key queue are globals that outlive a test, so the fixture resets
// them before each one, and expected times and texts count from that reset. The stub devices
// answer reads with predictable values, and their writes land in device_writes, which the fixture
// empties itself. The cursor cases run on a fixture derived from the same one.
std::vector<std::pair<uint16_t, uint8_t>> device_writes;
// The value shows which port reached the device: 0x22E gives 0x0E.
uint8_t device_a_read(uint16_t port) { return static_cast<uint8_t>(port & 0x0F); }
uint8_t device_b_read(uint16_t) { return 0x42; }
void device_write(uint16_t port, uint8_t value) { device_writes.push_back({port, value}); }

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emu_reset();
        device_writes.clear();
    }
};

TEST_F(BusTest, PortsReachTheirDevicesAndTheTraceRecordsEveryAccess)
{
    emu_bus_map(0x220, 0x22F, device_a_read, device_write);
    // The search stops at the newest match, so a null write side still claims the port and the
    // wider mapping never sees the write.
    emu_bus_map(0x22A, 0x22A, device_b_read, nullptr);  // replaces one port
    seam_outb(0x300, 0x11);                             // before the trace starts
    emu_trace_start();
    EXPECT_EQ(seam_inb(0x22E), 0x0E);
    EXPECT_EQ(seam_inb(0x22A), 0x42);
    seam_outb(0x226, 0x01);
    seam_outb(0x22A, 0x99);  // dropped: the later mapping has no write side
    EXPECT_EQ(seam_inb(0x300), 0xFF);
    seam_outb(0x21, 0x5A);  // the core's own chips are on the same bus
    EXPECT_EQ(seam_inb(0x21), 0x5A);
    emu_trace_stop();
    // Must leave no entry, or the size check below fails.
    seam_inb(0x22E);

    // The write to 0x22A is listed although no device takes it, because seam_outb records before
    // it looks up the mapping.
    const std::vector<emu_port_access> expected = {
        {0x22E, 0x0E, false}, {0x22A, 0x42, false}, {0x226, 0x01, true}, {0x22A, 0x99, true},
        {0x300, 0xFF, false}, {0x21, 0x5A, true},   {0x21, 0x5A, false},
    };
    // Stops the test on a mismatch, since the loop indexes the trace by the expected size.
    ASSERT_EQ(emu_trace().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(emu_trace()[i].port, expected[i].port) << i;
        EXPECT_EQ(emu_trace()[i].value, expected[i].value) << i;
        EXPECT_EQ(emu_trace()[i].write, expected[i].write) << i;
    }
    EXPECT_EQ(emu_trace_count(0x22A, false), 1);
    EXPECT_EQ(emu_trace_count(0x22A, true), 1);
    EXPECT_EQ(device_writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x226, 0x01}}));
}

TEST_F(BusTest, ClockCountsPortAccessesAndDeviceTime)
{
    seam_inb(0x300);
    seam_outb(0x300, 0);
    EXPECT_EQ(emu_clock_us(), 2u);
    emu_clock_advance(5);
    EXPECT_EQ(emu_clock_us(), 7u);
}

// Rows show where the column was: a line of 80 characters wraps.
struct cursor_case {
    const char* what;
    std::string text;
    uint8_t row;
};
// GoogleTest calls this to show a failing row by its name.
void PrintTo(const cursor_case& c, std::ostream* os) { *os << c.what; }

// In "status\r" plus 74 characters, a "\r" that kept the column would reach 6 + 74 = 80 and wrap
// to row 1.
const cursor_case CURSOR_CASES[] = {
    {"one line", "abc", 0},
    {"two lines", "one\ntwo\n", 2},
    {"80 columns", std::string(80, 'x'), 1},
    {"return then 74 columns", "status\r" + std::string(74, 'x'), 0},  // "\r" went back to column 0
    {"newline then 79 columns", "one\n" + std::string(79, 'x'), 1},    // "\n" too
    {"newline then 80 columns", "one\n" + std::string(80, 'x'), 2},
};

class ConsoleCursorTest : public BusTest, public ::testing::WithParamInterface<cursor_case> {};

TEST_P(ConsoleCursorTest, FollowsText)
{
    const cursor_case& c = GetParam();
    seam_console_write(c.text.c_str());
    EXPECT_EQ(seam_cursor_row(), c.row) << c.text;
    EXPECT_EQ(emu_console_text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ConsoleCursorTest, ::testing::ValuesIn(CURSOR_CASES));

TEST_F(BusTest, ConsoleScrollsBelowTheLastRow)
{
    seam_cursor_set(10, 24);
    seam_console_write("\n\n");
    EXPECT_EQ(seam_cursor_row(), 24);  // the screen scrolls
    EXPECT_TRUE(emu_faults().empty());
}

TEST_F(BusTest, KeysComeInOrderAndAnEmptyQueueIsAFault)
{
    EXPECT_EQ(seam_key_waiting(), 0);
    // A zero byte is a valid key, so only seam_key_waiting tells an empty queue from a queued
    // 0x00.
    emu_key_push('3');
    emu_key_push(0x00);
    emu_key_push(0x48);
    EXPECT_EQ(seam_key_waiting(), 1);
    EXPECT_EQ(seam_key_read(), '3');
    EXPECT_EQ(seam_key_read(), 0x00);
    EXPECT_EQ(seam_key_read(), 0x48);
    EXPECT_EQ(seam_key_waiting(), 0);
    EXPECT_TRUE(emu_faults().empty());
    EXPECT_EQ(seam_key_read(), 0);
    EXPECT_EQ(emu_faults().size(), 1u);
}

TEST_F(BusTest, ResetRestoresPowerOnState)
{
    emu_bus_map(0x220, 0x22F, device_b_read, device_write);
    emu_trace_start();
    seam_outb(0x21, 0x00);
    seam_outb(0x0A, 0x01);
    seam_cli();
    seam_set_vector(0x0D, seam_isr_entry());
    seam_console_write("x");
    emu_key_push('q');
    emu_fault("something");

    emu_reset();
    // A surviving mapping would answer 0x42 here.
    EXPECT_EQ(seam_inb(0x220), 0xFF);
    // The read just above would be in the trace if the reset had left tracing on.
    EXPECT_TRUE(emu_trace().empty());
    EXPECT_EQ(emu_pic_mask(0), 0xFB);
    EXPECT_TRUE(emu_dma(1).masked);
    EXPECT_TRUE(emu_interrupts_enabled());
    EXPECT_EQ(seam_get_vector(0x0D), emu_bios_vector(0x0D));
    EXPECT_EQ(emu_console_text(), "");
    EXPECT_EQ(seam_key_waiting(), 0);
    EXPECT_TRUE(emu_faults().empty());
    EXPECT_EQ(emu_clock_us(), 1u);  // the one read above
}

}  // namespace
