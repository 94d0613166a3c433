// The interrupt hook and the output transfer: exact port sequences, and the
// transfer as the emulated card plays it.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/test_support.h"
#include "platform/host/emu.h"

namespace {

// Checks the output code by recording port accesses on the emulated card and by letting the card
// play. The start, next-block, stop and hook tests first bring the card to a known state, then
// start the trace just before the call under test, so that setup traffic stays out of the
// comparison. Expected sequences are tables of port and value pairs, with the DMA or interrupt
// controller part joined to the DSP part. The later tests open the mixer too and watch clock,
// vector entries, samples and buffer contents. The driver's globals are shared by the tests and
// the code under test, so values written to them must follow open_card or card_open.
constexpr uint16_t BASE = TEST_BASE;
// Read, this port gives the DSP's status; written, it takes a command or data byte. That is why a
// status read and the write after it show the same port in the trace.
constexpr uint16_t DSP_WRITE = BASE + 0x0C;

typedef std::vector<std::pair<uint16_t, uint8_t>> writes;

// Writes of the trace, in order; every DSP byte must follow a status read.
writes traced_writes()
{
    writes out;
    const std::vector<emu_port_access>& trace = emu_trace();
    for (size_t i = 0; i < trace.size(); ++i) {
        if (!trace[i].write)
            continue;
        if (trace[i].port == DSP_WRITE) {
            // Only the access directly before the write counts, so a poll followed by other port
            // traffic fails. The i > 0 test comes first to keep trace[i - 1] in range. EXPECT is
            // used because ASSERT cannot return from a function with a result.
            EXPECT_TRUE(i > 0 && !trace[i - 1].write && trace[i - 1].port == DSP_WRITE)
                << "DSP byte " << i;
        }
        out.push_back({trace[i].port, trace[i].value});
    }
    return out;
}

writes dsp_bytes(std::vector<uint8_t> bytes)
{
    writes out;
    for (uint8_t b : bytes)
        out.push_back({DSP_WRITE, b});
    return out;
}

// The left side is taken by value, so appending leaves the caller's table alone. Order matters:
// the right side's writes must come later on the bus.
writes operator+(writes a, const writes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

typedef CardTest Output;

// The parameterised tests: a fixture per table of cases.
template <typename P>
class OutputWith : public CardTest, public ::testing::WithParamInterface<P> {
};
class OutputEachMode : public OutputWith<output_mode> {};

struct start_case {
    output_mode mode;
    writes expected;
};
// The values follow from the address 0x1234 and page 0x05 the test sets: low byte 34, then 12.
// Counts are length minus one. Auto-init covers both halves: 512 words or 512 bytes give 0x01FF,
// while single-cycle covers one half of 256 bytes, 0x00FF. The DSP length is one block in each
// mode, 256 samples, hence FF 00. 16-bit output sends its rate high byte first, 0x5622 = 22050;
// 8-bit output sends a time constant, 256 - 45 = 0xD3. The channel is masked while it is
// programmed and opened before the DSP gets its command.
const start_case start_cases[] = {
    {MODE_16, writes{{0xD4, 0x05},
                     {0xD8, 0x00},
                     {0xD6, 0x59},
                     {0xC4, 0x34},
                     {0xC4, 0x12},
                     {0xC6, 0xFF},
                     {0xC6, 0x01},
                     {0x8B, 0x05},
                     {0xD4, 0x01}} +
                  dsp_bytes({0x41, 0x56, 0x22, 0xB6, 0x10, 0xFF, 0x00})},
    {MODE_8_AUTO, writes{{0x0A, 0x05},
                         {0x0C, 0x00},
                         {0x0B, 0x59},
                         {0x02, 0x34},
                         {0x02, 0x12},
                         {0x03, 0xFF},
                         {0x03, 0x01},
                         {0x83, 0x05},
                         {0x0A, 0x01}} +
                      dsp_bytes({0xD1, 0x40, 0xD3, 0x48, 0xFF, 0x00, 0x1C})},
    {MODE_8_SINGLE, writes{{0x0A, 0x05},
                           {0x0C, 0x00},
                           {0x0B, 0x49},
                           {0x02, 0x34},
                           {0x02, 0x12},
                           {0x03, 0xFF},
                           {0x03, 0x00},
                           {0x83, 0x05},
                           {0x0A, 0x01}} +
                        dsp_bytes({0xD1, 0x40, 0xD3, 0x14, 0xFF, 0x00})},
};
void PrintTo(const start_case& c, std::ostream* os) { *os << c.mode; }
class OutputStart : public OutputWith<start_case> {};

TEST_P(OutputStart, StartProgramsTheChannelThenTheDsp)
{
    const start_case& c = GetParam();
    SCOPED_TRACE(c.mode);
    open_card(c.mode);
    // Set after open_card and before the start, which reads them. No block is played here, so the
    // address need not point at a real buffer.
    dma_buffer_address = 0x1234;
    dma_buffer_page = 0x05;
    emu_trace_start();
    output_start();
    EXPECT_EQ(traced_writes(), c.expected);
    EXPECT_EQ(output_running, 1);
    EXPECT_TRUE(emu_dsp_running());
    card_close();
}
INSTANTIATE_TEST_SUITE_P(Start, OutputStart, ::testing::ValuesIn(start_cases),
                         case_mode_test_name<start_case>);

// The DSP part is just the transfer command and length: the D1, 40 and D3 bytes of a start are not
// repeated for each block.
TEST_F(Output, NextBlockProgramsTheCurrentHalf)
{
    open_card(MODE_8_SINGLE);
    // Output has to be running, since output_next_block touches no port once it is stopped.
    output_start();
    // The halves get different addresses and pages, so programming the wrong one shows: half 1
    // must give 78, 56 and page 07, where half 0 would give 00, 10 and page 02.
    half_dma_address[0] = 0x1000;
    half_dma_page[0] = 0x02;
    half_dma_address[1] = 0x5678;
    half_dma_page[1] = 0x07;
    current_half = 1;
    emu_trace_start();
    output_next_block();
    EXPECT_EQ(traced_writes(), (writes{{0x0A, 0x05},
                                       {0x0C, 0x00},
                                       {0x0B, 0x49},
                                       {0x02, 0x78},
                                       {0x02, 0x56},
                                       {0x03, 0xFF},
                                       {0x03, 0x00},
                                       {0x83, 0x07},
                                       {0x0A, 0x01}} +
                                dsp_bytes({0x14, 0xFF, 0x00})));
}

struct stop_case {
    output_mode mode;
    writes expected;
};
// The DSP is halted before the channel is masked, so it is no longer asking for data when the
// channel closes. The 8-bit modes also send D3, the counterpart of the D1 in their start.
const stop_case stop_cases[] = {
    {MODE_16, dsp_bytes({0xD5}) + writes{{0xD4, 0x05}}},
    {MODE_8_AUTO, dsp_bytes({0xD0, 0xD3}) + writes{{0x0A, 0x05}}},
    {MODE_8_SINGLE, dsp_bytes({0xD0, 0xD3}) + writes{{0x0A, 0x05}}},
};
void PrintTo(const stop_case& c, std::ostream* os) { *os << c.mode; }
class OutputStop : public OutputWith<stop_case> {};

TEST_P(OutputStop, StopHaltsTheDspAndMasksTheChannel)
{
    const stop_case& c = GetParam();
    SCOPED_TRACE(c.mode);
    open_card(c.mode);
    output_start();
    emu_trace_start();
    output_stop();
    EXPECT_EQ(traced_writes(), c.expected);
    EXPECT_FALSE(emu_dsp_running());
    EXPECT_EQ(output_running, 0);
    // Stopping again, with nothing running, sends the same again.
    emu_trace_start();
    output_stop();
    EXPECT_EQ(traced_writes(), c.expected);
    EXPECT_TRUE(emu_faults().empty());
    card_close();
}
INSTANTIATE_TEST_SUITE_P(Stop, OutputStop, ::testing::ValuesIn(stop_cases),
                         case_mode_test_name<stop_case>);

struct hook_case {
    int16_t irq;
    uint8_t vector;
    uint16_t pic;
    uint8_t bit;
    uint8_t before;  // the controller's mask before the install
};
// The two rows of a line differ in its own bit alone: 0x9C | 0x20 = 0xBC, and 0xF9 | 0x04 = 0xFD.
// The other bits are mixed, so a write that disturbed a neighbouring line would show.
const hook_case hook_cases[] = {
    {5, 0x0D, 0x21, 0x20, 0x9C},   // line open before: another handler had it
    {5, 0x0D, 0x21, 0x20, 0xBC},   // masked before, as the BIOS leaves a free line
    {10, 0x72, 0xA1, 0x04, 0xF9},  // open before
    {10, 0x72, 0xA1, 0x04, 0xFD},  // masked before
};
void PrintTo(const hook_case& c, std::ostream* os)
{
    *os << "IRQ " << c.irq << ((c.before & c.bit) ? " masked before" : " open before");
}
class OutputHook : public OutputWith<hook_case> {};

// The install masks the line, swaps the vector and unmasks; the removal masks,
// puts the vector back, and opens the line again only if it was open before.
TEST_P(OutputHook, HookSwapsTheVectorAndPutsTheMaskBitBack)
{
    const hook_case& c = GetParam();
    SCOPED_TRACE(testing::PrintToString(c));
    emu_card_config config;
    config.irq = c.irq;
    emu_card_install(config);
    ASSERT_EQ(card_open(BASE, c.irq, 1, 5), 1);
    // card_open has selected the line and hooked it already. The hook comes off so that the mask
    // can be preset and one install traced by itself.
    irq_hook_remove();
    seam_outb(c.pic, c.before);
    // With before 0x9C and bit 0x20, masked is 0xBC and open 0x9C; with before 0xBC, masked is
    // 0xBC again and open still 0x9C.
    const uint8_t masked = c.before | c.bit;
    const uint8_t open = static_cast<uint8_t>(c.before & ~c.bit);

    emu_trace_start();
    irq_hook_install();
    const std::vector<emu_port_access> install = emu_trace();
    // Two read and write pairs: one to mask, one to unmask. The second read must return the masked
    // value, which shows that the mask was in force between them.
    ASSERT_EQ(install.size(), 4u);
    EXPECT_TRUE(!install[0].write && install[0].port == c.pic && install[0].value == c.before);
    EXPECT_TRUE(install[1].write && install[1].port == c.pic && install[1].value == masked);
    EXPECT_TRUE(!install[2].write && install[2].port == c.pic && install[2].value == masked);
    EXPECT_TRUE(install[3].write && install[3].port == c.pic && install[3].value == open);
    EXPECT_EQ(seam_get_vector(c.vector), seam_isr_entry());
    EXPECT_EQ(saved_irq_vector, emu_bios_vector(c.vector));
    EXPECT_EQ(irq_hook_installed, 1);
    EXPECT_TRUE(emu_interrupts_enabled());

    // A second install keeps the vector and the mask state it saved first.
    irq_hook_install();
    // Saving again would store our own entry as the old vector, and an open line as the old mask
    // state, so the removal would leave the vector on our handler and a line that was masked
    // before open.
    EXPECT_EQ(saved_irq_vector, emu_bios_vector(c.vector));

    emu_trace_start();
    irq_hook_remove();
    // The removal starts from the open mask the install left. The second pair is expected only for
    // a line that was open before; otherwise the line stays masked.
    std::vector<emu_port_access> want = {{c.pic, open, false}, {c.pic, masked, true}};
    if ((c.before & c.bit) == 0)
        want.insert(want.end(), {{c.pic, masked, false}, {c.pic, open, true}});
    const std::vector<emu_port_access>& remove = emu_trace();
    ASSERT_EQ(remove.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(remove[i].port, want[i].port) << i;
        EXPECT_EQ(remove[i].value, want[i].value) << i;
        EXPECT_EQ(remove[i].write, want[i].write) << i;
    }
    EXPECT_EQ(emu_pic_mask(c.pic == 0x21 ? 0 : 1), c.before);
    EXPECT_EQ(seam_get_vector(c.vector), emu_bios_vector(c.vector));
    EXPECT_EQ(irq_hook_installed, 0);
    EXPECT_TRUE(emu_interrupts_enabled());
}
INSTANTIATE_TEST_SUITE_P(Hook, OutputHook, ::testing::ValuesIn(hook_cases));

// The whole path: the mixer's buffers, the card playing block after block and
// interrupting after each, at the rate each mode sets.
struct play_case {
    output_mode mode;
    // 1024 samples: at 45 us each 46080 us, at 22050 Hz about 46440 us.
    uint64_t us_per_4_blocks;  // 4 x 256 samples
};
const play_case play_cases[] = {
    {MODE_16, 46440},      // 22050 Hz
    {MODE_8_AUTO, 46080},  // 22222 Hz: 45 us per sample
    {MODE_8_SINGLE, 46080},
};
void PrintTo(const play_case& c, std::ostream* os) { *os << c.mode; }
class OutputPlay : public OutputWith<play_case> {};

TEST_P(OutputPlay, EachModePlaysOneInterruptPerBlock)
{
    const play_case& c = GetParam();
    SCOPED_TRACE(c.mode);
    open_card(c.mode);
    mixer_open();
    ASSERT_EQ(mixer_ready, 1);
    int entries = emu_vector_entries(0x0D);  // card_open's check interrupted too
    uint64_t start = emu_clock_us();
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(emu_play_block(), 1);
    uint64_t elapsed = emu_clock_us() - start;
    EXPECT_GE(elapsed, c.us_per_4_blocks);
    // The margin is far below one block, about 11500 us, so a block too many or a wrong rate would
    // not fit in it.
    EXPECT_LT(elapsed, c.us_per_4_blocks + 2000);  // the handlers' port accesses
    EXPECT_EQ(emu_vector_entries(0x0D) - entries, 4);
    EXPECT_EQ(mixer_interrupt_count(), 4u);
    EXPECT_EQ(emu_played().size(), 4u * 256);
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
    mixer_close();
    card_close();
}
INSTANTIATE_TEST_SUITE_P(Play, OutputPlay, ::testing::ValuesIn(play_cases),
                         case_mode_test_name<play_case>);

// An interrupt already pending when output stops: it is served, acknowledged
// and ended, but starts no block and writes no buffer.
TEST_P(OutputEachMode, PendingInterruptAfterStopStartsNothing)
{
    const output_mode mode = GetParam();
    open_card(mode);
    int entries = emu_vector_entries(0x0D);  // card_open's check interrupted too
    mixer_open();
    // This block's interrupt is served normally, so the pending one below is the second of the two
    // entries expected.
    ASSERT_EQ(emu_play_block(), 1);

    seam_cli();
    ASSERT_EQ(emu_play_block(), 1);  // its interrupt waits for the flag
    output_stop();
    // Both halves are copied, after the stop and before interrupts are let in, so any refill by
    // the late handler shows up as a difference.
    std::vector<uint8_t> buffer(double_buffer, double_buffer + (card_16bit ? 1024 : 512));
    // Counted after output_stop, whose own halt commands would otherwise look like bytes sent by
    // the handler.
    size_t sent = emu_dsp_bytes().size();
    seam_sti();
    emu_deliver_interrupts();

    EXPECT_EQ(emu_vector_entries(0x0D) - entries, 2);
    EXPECT_EQ(emu_dsp_bytes().size(), sent);
    EXPECT_FALSE(emu_dsp_running());
    EXPECT_EQ(emu_play_block(), 0);
    EXPECT_EQ(std::vector<uint8_t>(double_buffer, double_buffer + buffer.size()), buffer);
    EXPECT_EQ(emu_pic_in_service(0), 0);

    emu_trace_start();
    // Called directly as well, so the stopped state is checked in the function itself and not just
    // through the interrupt path.
    output_next_block();
    EXPECT_TRUE(emu_trace().empty());
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
    mixer_close();
    card_close();
}
INSTANTIATE_TEST_SUITE_P(Modes, OutputEachMode, ::testing::ValuesIn(ALL_OUTPUT_MODES),
                         output_mode_test_name);

}  // namespace
