// The 8259 pair and interrupt delivery, seen through the ports and the
// interrupt flag the way library code sees them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"

namespace {

// What the test's interrupt handler does and saw.
bool handler_eoi_slave = true;
bool handler_eoi_master = true;
int handler_raise_again = -1;  // line the handler raises once more, or -1
std::vector<int> handler_vectors;
std::vector<bool> handler_if;

uint8_t lowest_bit(uint8_t v)
{
    uint8_t n = 0;
    while (v && !(v & 1)) {
        v >>= 1;
        ++n;
    }
    return n;
}

}  // namespace

// The library's interrupt routine, as the emulated PC calls it from the entry
// seam_isr_entry() gives.  Works out which vector it was entered on from the
// in-service registers (one interrupt is in service at a time here).
void mixer_isr()
{
    uint8_t master = emu_pic_in_service(0);
    uint8_t slave = emu_pic_in_service(1);
    handler_vectors.push_back(master == 0x04 && slave ? 0x70 + lowest_bit(slave)
                                                      : 0x08 + lowest_bit(master));
    handler_if.push_back(emu_interrupts_enabled());
    if (handler_eoi_slave)
        seam_outb(0xA0, 0x20);
    if (handler_eoi_master)
        seam_outb(0x20, 0x20);
    if (handler_raise_again >= 0)
        emu_raise_irq(handler_raise_again);
}

namespace {

uint8_t vector_of(int line)
{
    return static_cast<uint8_t>(line < 8 ? 0x08 + line : 0x70 + line - 8);
}

// Hooks the test handler on a line and opens the line, as the card driver does.
void hook(int line)
{
    seam_set_vector(vector_of(line), seam_isr_entry());
    uint16_t port = line < 8 ? 0x21 : 0xA1;
    seam_outb(port, static_cast<uint8_t>(seam_inb(port) & ~(1u << (line & 7))));
}

class PicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emu_reset();
        handler_eoi_slave = true;
        handler_eoi_master = true;
        handler_raise_again = -1;
        handler_vectors.clear();
        handler_if.clear();
    }
};

TEST_F(PicTest, PowerOnLeavesOnlyTheCascadeOpenAndVectorsDistinct)
{
    EXPECT_EQ(emu_pic_mask(0), 0xFB);
    EXPECT_EQ(emu_pic_mask(1), 0xFF);
    EXPECT_TRUE(emu_interrupts_enabled());
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(seam_get_vector(static_cast<uint8_t>(v)),
                  emu_bios_vector(static_cast<uint8_t>(v)));
        EXPECT_NE(emu_bios_vector(static_cast<uint8_t>(v)), seam_isr_entry());
        if (v > 0) {
            EXPECT_NE(emu_bios_vector(static_cast<uint8_t>(v)),
                      emu_bios_vector(static_cast<uint8_t>(v - 1)));
        }
    }
}

// A master line, the cascade line raised by itself, a slave line.
struct line_case {
    int line;
    int vector;
};
void PrintTo(const line_case& c, std::ostream* os) { *os << "line " << c.line; }

const line_case LINE_CASES[] = {{5, 0x0D}, {2, 0x0A}, {10, 0x72}};

class PicLineTest : public PicTest, public ::testing::WithParamInterface<line_case> {};

TEST_P(PicLineTest, HandlerRunsWithInterruptsOffAndIretTurnsThemOn)
{
    const int line = GetParam().line, vector = GetParam().vector;
    hook(line);
    emu_raise_irq(line);
    ASSERT_EQ(handler_vectors, std::vector<int>{vector}) << "line " << line;
    EXPECT_FALSE(handler_if[0]);
    EXPECT_TRUE(emu_interrupts_enabled());
    EXPECT_EQ(emu_vector_entries(static_cast<uint8_t>(vector)), 1);
    EXPECT_EQ(emu_pic_in_service(0) | emu_pic_in_service(1), 0);
    EXPECT_EQ(emu_pic_requests(0) | emu_pic_requests(1), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, PicLineTest, ::testing::ValuesIn(LINE_CASES));

TEST_F(PicTest, BiosHandlerSendsItsOwnEois)
{
    // Lines opened but the vectors left on the BIOS handlers.
    seam_outb(0x21, 0x00);
    seam_outb(0xA1, 0x00);
    emu_raise_irq(3);
    emu_raise_irq(11);
    emu_raise_irq(11);
    EXPECT_EQ(emu_vector_entries(0x0B), 1);
    EXPECT_EQ(emu_vector_entries(0x73), 2);
    EXPECT_EQ(emu_pic_in_service(0), 0);
    EXPECT_EQ(emu_pic_in_service(1), 0);
    EXPECT_TRUE(emu_faults().empty());
}

TEST_F(PicTest, MaskedLineWaitsInIrrUntilUnmasked)
{
    seam_set_vector(0x0D, seam_isr_entry());
    emu_raise_irq(5);
    EXPECT_TRUE(handler_vectors.empty());
    EXPECT_EQ(emu_pic_requests(0), 0x20);
    // A slave line also needs the master's cascade line open.
    seam_set_vector(0x72, seam_isr_entry());
    seam_outb(0x21, 0xFF);
    seam_outb(0xA1, 0xFB);
    emu_raise_irq(10);
    EXPECT_TRUE(handler_vectors.empty());
    EXPECT_EQ(emu_pic_requests(1), 0x04);

    seam_outb(0x21, 0xDF);  // line 5 open: taken right after the write
    EXPECT_EQ(handler_vectors, std::vector<int>{0x0D});
    seam_outb(0x21, 0xDB);  // cascade open too
    EXPECT_EQ(handler_vectors, (std::vector<int>{0x0D, 0x72}));
}

TEST_F(PicTest, ClearedInterruptFlagHoldsRequestsUntilSet)
{
    hook(5);
    seam_cli();
    emu_raise_irq(5);
    emu_deliver_interrupts();
    EXPECT_TRUE(handler_vectors.empty());
    seam_sti();
    EXPECT_EQ(handler_vectors.size(), 1u);

    // Nested save/restore: only the outer restore turns interrupts back on.
    uint16_t outer = seam_irq_save();
    uint16_t inner = seam_irq_save();
    emu_raise_irq(5);
    seam_irq_restore(inner);
    EXPECT_FALSE(emu_interrupts_enabled());
    EXPECT_EQ(handler_vectors.size(), 1u);
    seam_irq_restore(outer);
    EXPECT_TRUE(emu_interrupts_enabled());
    EXPECT_EQ(handler_vectors.size(), 2u);
}

TEST_F(PicTest, PendingLinesAreTakenInPriorityOrder)
{
    for (int line : {1, 3, 7, 9, 12})
        hook(line);
    seam_cli();
    for (int line : {7, 3, 12, 9, 1})
        emu_raise_irq(line);
    seam_sti();
    // The slave's lines rank where the master's line 2 is.
    EXPECT_EQ(handler_vectors, (std::vector<int>{0x09, 0x71, 0x74, 0x0B, 0x0F}));
}

// A handler that forgets an EOI keeps its line in service: neither that line
// nor any of lower priority gets through any more.
struct eoi_case {
    int line;
    bool eoi_slave;
    bool eoi_master;
    int next_line;  // raised after the first interrupt was handled
    bool next_taken;
};
void PrintTo(const eoi_case& c, std::ostream* os)
{
    *os << "line " << c.line << " eoi slave " << c.eoi_slave << " master " << c.eoi_master
        << ", then line " << c.next_line;
}

const eoi_case EOI_CASES[] = {
    {5, false, true, 5, true},    {5, false, false, 5, false}, {5, false, false, 7, false},
    {5, false, false, 1, true},   {10, true, true, 10, true},  {10, true, false, 10, false},
    {10, false, true, 10, false}, {10, true, false, 5, false}, {10, true, false, 1, true},
    {10, false, true, 11, false}, {10, false, true, 9, true},  {10, false, true, 5, true},
};

class PicEoiTest : public PicTest, public ::testing::WithParamInterface<eoi_case> {};

TEST_P(PicEoiTest, ForgottenEoiBlocksTheLineAndLowerOnes)
{
    const eoi_case& c = GetParam();
    hook(c.line);
    hook(c.next_line);
    handler_eoi_slave = c.eoi_slave;
    handler_eoi_master = c.eoi_master;
    emu_raise_irq(c.line);
    handler_eoi_slave = handler_eoi_master = true;
    emu_raise_irq(c.next_line);
    EXPECT_EQ(handler_vectors.size(), c.next_taken ? 2u : 1u)
        << "line " << c.line << " eoi slave " << c.eoi_slave << " master " << c.eoi_master
        << ", then line " << c.next_line;
}

INSTANTIATE_TEST_SUITE_P(Eois, PicEoiTest, ::testing::ValuesIn(EOI_CASES));

TEST_F(PicTest, CommandPortReadsIrrOrIsrAsSelected)
{
    seam_cli();
    emu_raise_irq(4);
    EXPECT_EQ(seam_inb(0x20), 0x10);  // IRR by default
    seam_outb(0x20, 0x0B);
    EXPECT_EQ(seam_inb(0x20), 0x00);  // ISR
    EXPECT_TRUE(emu_faults().empty());
    seam_outb(0x20, 0x11);  // an initialisation word
    EXPECT_EQ(emu_faults().size(), 1u);
}

TEST_F(PicTest, EndlessRedeliveryIsCutOffWithAFault)
{
    hook(5);
    handler_raise_again = 5;
    emu_raise_irq(5);
    EXPECT_FALSE(emu_faults().empty());
    EXPECT_TRUE(emu_interrupts_enabled());
}

}  // namespace
