// The emulated DSP driven through its ports, the DMA controllers and the
// interrupt controller directly, as a driver would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"

namespace {

constexpr uint16_t BASE = 0x220;
constexpr uint16_t RESET = BASE + 0x06;
constexpr uint16_t READ = BASE + 0x0A;
constexpr uint16_t WRITE = BASE + 0x0C;
constexpr uint16_t READ_STATUS = BASE + 0x0E;
constexpr uint16_t ACK_16 = BASE + 0x0F;
constexpr uint8_t IRQ5_VECTOR = 0x0D;

bool has_fault(const std::string& part)
{
    for (const std::string& f : emu_faults())
        if (f.find(part) != std::string::npos)
            return true;
    return false;
}

class Dsp : public ::testing::Test {
protected:
    void SetUp() override { emu_reset(); }

    void install(uint8_t major, uint8_t minor, emu_dsp_fault fault = EMU_DSP_OK)
    {
        emu_card_config config;
        config.version_major = major;
        config.version_minor = minor;
        config.fault = fault;
        emu_card_install(config);
        seam_outb(0x21, 0xDF);  // IRQ 5 unmasked at the master
    }

    static void reset()
    {
        seam_outb(RESET, 1);
        seam_wait_ms(1);
        seam_outb(RESET, 0);
    }

    static void send(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t b : bytes)
            seam_outb(WRITE, b);
    }

    // A buffer in the emulated memory holding bytes.
    static uint32_t buffer(const std::vector<uint8_t>& bytes)
    {
        uint8_t* p = static_cast<uint8_t*>(seam_malloc(static_cast<uint16_t>(bytes.size())));
        std::copy(bytes.begin(), bytes.end(), p);
        return linear_address(seam_far_address(p));
    }

    // Channel 1 (8-bit) or 5 (16-bit) set for `count` transfers from linear.
    static void dma(bool wide, uint32_t linear, uint16_t count, bool autoinit)
    {
        uint16_t address = static_cast<uint16_t>(wide ? linear >> 1 : linear);
        uint16_t last = static_cast<uint16_t>(count - 1);
        uint8_t mode = autoinit ? 0x59 : 0x49;
        uint16_t mask = wide ? 0xD4 : 0x0A, clear = wide ? 0xD8 : 0x0C,
                 mode_port = wide ? 0xD6 : 0x0B;
        uint16_t address_port = wide ? 0xC4 : 0x02, count_port = wide ? 0xC6 : 0x03,
                 page = wide ? 0x8B : 0x83;
        seam_outb(mask, 0x05);
        seam_outb(clear, 0);
        seam_outb(mode_port, mode);
        seam_outb(address_port, static_cast<uint8_t>(address));
        seam_outb(address_port, static_cast<uint8_t>(address >> 8));
        seam_outb(count_port, static_cast<uint8_t>(last));
        seam_outb(count_port, static_cast<uint8_t>(last >> 8));
        seam_outb(page, static_cast<uint8_t>(linear >> 16));
        seam_outb(mask, 0x01);
    }

    static std::vector<uint8_t> ramp(int n)
    {
        std::vector<uint8_t> bytes(n);
        for (int i = 0; i < n; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        return bytes;
    }
};

TEST_F(Dsp, ResetAnswersAndReportsItsVersion)
{
    const uint8_t versions[][2] = {{1, 5}, {2, 0}, {2, 1}, {3, 2}, {4, 0}, {4, 5}};
    for (const auto& v : versions) {
        SCOPED_TRACE(testing::Message() << int(v[0]) << "." << int(v[1]));
        emu_reset();
        install(v[0], v[1]);
        EXPECT_EQ(seam_inb(READ_STATUS) & 0x80, 0);
        EXPECT_EQ(seam_inb(WRITE) & 0x80, 0);

        // Releasing the reset line at once is too short a pulse: no answer.
        seam_outb(RESET, 1);
        seam_outb(RESET, 0);
        EXPECT_EQ(seam_inb(READ_STATUS) & 0x80, 0);
        EXPECT_TRUE(has_fault("reset pulse"));

        reset();
        EXPECT_NE(seam_inb(READ_STATUS) & 0x80, 0);
        EXPECT_EQ(seam_inb(READ), 0xAA);
        EXPECT_EQ(seam_inb(READ_STATUS) & 0x80, 0);
        send({0xE1});
        EXPECT_EQ(seam_inb(READ), v[0]);
        EXPECT_EQ(seam_inb(READ), v[1]);
        EXPECT_EQ(seam_inb(READ_STATUS) & 0x80, 0);
        EXPECT_EQ(emu_dsp_bytes(), std::vector<uint8_t>{0xE1});
    }
}

TEST_F(Dsp, SlowDspIsBusyAsConfiguredAndLosesBytesWrittenMeanwhile)
{
    emu_card_config config;
    config.busy_per_byte_us = 100;
    config.busy_command = 0xE1;
    config.busy_command_us = 5000;
    config.busy_toggle_us = 0;
    emu_card_install(config);
    reset();
    EXPECT_EQ(seam_inb(READ), 0xAA);

    // A data byte: busy for 100 us after it; one written sooner is lost.
    send({0x40});
    EXPECT_NE(seam_inb(WRITE) & 0x80, 0);
    send({0xD3});
    EXPECT_TRUE(has_fault("byte D3h written while busy"));
    emu_clock_advance(100);
    EXPECT_EQ(seam_inb(WRITE) & 0x80, 0);
    send({0xD3});  // 40h's time constant
    EXPECT_EQ(emu_dsp_bytes(), (std::vector<uint8_t>{0x40, 0xD3}));

    // E1h: busy 5 ms, and the answer readable only after that.
    emu_clock_advance(100);
    send({0xE1});
    emu_clock_advance(4000);
    EXPECT_NE(seam_inb(WRITE) & 0x80, 0);
    EXPECT_EQ(seam_inb(READ_STATUS) & 0x80, 0);
    emu_clock_advance(1000);
    EXPECT_EQ(seam_inb(WRITE) & 0x80, 0);
    EXPECT_NE(seam_inb(READ_STATUS) & 0x80, 0);
    EXPECT_EQ(seam_inb(READ), 4);

    // A self-toggling bit: set for a half period, clear for the next, and a
    // byte written while it is merely set is taken.
    emu_reset();
    config = emu_card_config();
    config.busy_toggle_us = 1000;
    emu_card_install(config);
    emu_clock_advance(2000 - emu_clock_us());
    EXPECT_NE(seam_inb(WRITE) & 0x80, 0);
    emu_clock_advance(1000);
    EXPECT_EQ(seam_inb(WRITE) & 0x80, 0);
    emu_clock_advance(1000);
    EXPECT_NE(seam_inb(WRITE) & 0x80, 0);
    send({0xD1});
    EXPECT_TRUE(emu_faults().empty());
    EXPECT_EQ(emu_dsp_bytes(), std::vector<uint8_t>{0xD1});
}

TEST_F(Dsp, BrokenCardsLookAsConfigured)
{
    struct broken_case {
        emu_dsp_fault fault;
        uint8_t write_status, read_status, data;  // bit 7 of the statuses; data after a reset
    };
    const broken_case cases[] = {
        {EMU_DSP_ABSENT, 0x80, 0x80, 0xFF},
        {EMU_DSP_NEVER_AA, 0x00, 0x80, 0x00},
        {EMU_DSP_NEVER_READY, 0x80, 0x00, 0x00},
    };
    for (const broken_case& c : cases) {
        SCOPED_TRACE(c.fault);
        emu_reset();
        install(4, 5, c.fault);
        reset();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(seam_inb(WRITE) & 0x80, c.write_status);
            EXPECT_EQ(seam_inb(READ_STATUS) & 0x80, c.read_status);
            if (c.read_status) {
                EXPECT_EQ(seam_inb(READ), c.data);
            }
        }
        EXPECT_EQ(emu_play_block(), 0);
    }
}

TEST_F(Dsp, CommandsTheVersionDoesNotHaveAreFaults)
{
    struct command_case {
        uint8_t major, minor;
        std::vector<uint8_t> bytes;
        const char* fault;  // nullptr: none
        bool running;
    };
    const command_case cases[] = {
        {3, 2, {0x40, 0xD3, 0x48, 0xFF, 0x00, 0x1C}, nullptr, true},
        {3, 2, {0x40, 0xD3, 0x1C}, "without a block size", false},
        {1, 5, {0x40, 0xD3, 0x48, 0xFF, 0x00, 0x1C}, "ignored by a 1.xx DSP", false},
        {1, 5, {0x40, 0xD3, 0x14, 0xFF, 0x00}, nullptr, true},
        {3, 2, {0x41, 0x56, 0x22, 0xB6, 0x10, 0xFF, 0x00}, "needs a 4.xx DSP", false},
        {4, 5, {0x41, 0x56, 0x22, 0xB6, 0x10, 0xFF, 0x00}, nullptr, true},
        {3, 2, {0xD5}, "needs a 4.xx DSP", false},
        {4, 5, {0x99}, "unknown command 99h", false},
        {4,
         5,
         {0x41, 0x56, 0x22, 0xB6, 0x10, 0xFF, 0x00, 0xD0},
         nullptr,
         true},  // D0h is 8-bit only
        {4, 5, {0x41, 0x56, 0x22, 0xB6, 0x10, 0xFF, 0x00, 0xD5}, nullptr, false},
        {3, 2, {0x40, 0xD3, 0x48, 0xFF, 0x00, 0x1C, 0xD0}, nullptr, false},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor) << " "
                                        << testing::PrintToString(c.bytes));
        emu_reset();
        install(c.major, c.minor);
        reset();
        send(c.bytes);
        if (c.fault)
            EXPECT_TRUE(has_fault(c.fault)) << testing::PrintToString(emu_faults());
        else
            EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
        EXPECT_EQ(emu_dsp_running(), c.running);
        EXPECT_EQ(emu_dsp_bytes(), c.bytes);
    }
}

TEST_F(Dsp, AutoInitialisedOutputPlaysTheBufferOverAndOver)
{
    install(3, 2);
    reset();
    std::vector<uint8_t> data = ramp(512);
    dma(false, buffer(data), 512, true);
    send({0xD1, 0x40, 0xD3, 0x48, 0xFF, 0x00, 0x1C});
    ASSERT_TRUE(emu_dsp_speaker_on());

    for (int block = 0; block < 3; ++block) {
        uint64_t before = emu_clock_us();
        ASSERT_EQ(emu_play_block(), 1);
        EXPECT_EQ(emu_clock_us() - before, 256u * 45);  // time constant D3h: 45 us per sample
        EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), block + 1);
        seam_inb(READ_STATUS);
    }
    std::vector<int> expected(data.begin(), data.end());
    expected.insert(expected.end(), data.begin(), data.begin() + 256);
    EXPECT_EQ(emu_played(), expected);

    // With the speaker off a pre-4 DSP plays silence from the same data.
    send({0xD3});
    ASSERT_EQ(emu_play_block(), 1);
    EXPECT_EQ(std::vector<int>(emu_played().end() - 256, emu_played().end()),
              std::vector<int>(256, 128));
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
}

TEST_F(Dsp, SixteenBitOutputPlaysSignedWordsAt22050)
{
    install(4, 5);
    reset();
    std::vector<uint8_t> data = ramp(2048);
    dma(true, buffer(data), 512, true);
    send({0x41, 0x56, 0x22, 0xB6, 0x10, 0xFF, 0x00});

    uint64_t before = emu_clock_us();
    for (int block = 0; block < 3; ++block) {
        ASSERT_EQ(emu_play_block(), 1);
        seam_inb(ACK_16);
    }
    // 768 samples at 22050 Hz, kept exact across blocks; 3 port reads besides.
    EXPECT_EQ(emu_clock_us() - before, 768u * 1000000 / 22050 + 3);
    ASSERT_EQ(emu_played().size(), 768u);
    for (int i = 0; i < 768; ++i) {
        int w = i % 512;
        EXPECT_EQ(emu_played()[i], static_cast<int16_t>(data[2 * w] | (data[2 * w + 1] << 8))) << i;
    }
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
}

TEST_F(Dsp, AnInterruptComesOnlyAfterTheLastOneWasAcknowledged)
{
    struct ack_case {
        bool wide;
        uint16_t wrong, right;
    };
    const ack_case cases[] = {{false, ACK_16, READ_STATUS}, {true, READ_STATUS, ACK_16}};
    for (const ack_case& c : cases) {
        SCOPED_TRACE(c.wide);
        emu_reset();
        install(4, 5);
        reset();
        dma(c.wide, buffer(ramp(1024)), 512, true);
        if (c.wide)
            send({0x41, 0x56, 0x22, 0xB6, 0x10, 0xFF, 0x00});
        else
            send({0x40, 0xD3, 0x48, 0xFF, 0x00, 0x1C});

        ASSERT_EQ(emu_play_block(), 1);
        EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), 1);
        seam_inb(c.wrong);
        ASSERT_EQ(emu_play_block(), 1);
        EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), 1);
        EXPECT_TRUE(has_fault("not acknowledged"));
        seam_inb(c.right);
        ASSERT_EQ(emu_play_block(), 1);
        EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), 2);
    }
}

TEST_F(Dsp, SingleCycleOutputPlaysOneBlockPerCommand)
{
    install(2, 0);
    reset();
    std::vector<uint8_t> data = ramp(512);
    uint32_t at = buffer(data);
    dma(false, at, 256, false);
    send({0xD1, 0x40, 0xD3, 0x14, 0xFF, 0x00});
    ASSERT_EQ(emu_play_block(), 1);
    EXPECT_FALSE(emu_dsp_running());
    EXPECT_EQ(emu_play_block(), 0);
    seam_inb(READ_STATUS);

    // The next block from the other half, after the channel is set again.
    dma(false, at + 256, 256, false);
    send({0x14, 0xFF, 0x00});
    ASSERT_EQ(emu_play_block(), 1);
    EXPECT_EQ(emu_played(), std::vector<int>(data.begin(), data.end()));
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
    seam_inb(READ_STATUS);

    // A block without the channel set again finds no data.
    send({0x14, 0xFF, 0x00});
    ASSERT_EQ(emu_play_block(), 1);
    EXPECT_TRUE(has_fault("DMA data ran out"));
    EXPECT_EQ(emu_played().size(), 512u);
}

// F2h raises the card's line at once; the line stays up until the interrupt
// is acknowledged (or the DSP reset), and a request the 8259 had not taken
// by then goes away.  Both kinds share the line.
TEST_F(Dsp, TheLineStaysUpUntilAcknowledgedAndBothKindsShareIt)
{
    install(4, 5);
    reset();
    seam_outb(0x21, 0xFF);
    send({0xF2});
    EXPECT_EQ(emu_pic_requests(0) & 0x20, 0x20);
    seam_inb(READ_STATUS);
    EXPECT_EQ(emu_pic_requests(0) & 0x20, 0);
    seam_outb(0x21, 0xDF);
    EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), 0);

    send({0xF2});  // taken by the BIOS handler, which does not acknowledge the DSP
    EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), 1);
    dma(true, buffer({0, 0}), 1, false);
    send({0x41, 0x2B, 0x11, 0xB0, 0x10, 0x00, 0x00});
    EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), 1);
    EXPECT_TRUE(has_fault("still up"));

    // A reset drops a request not yet taken.
    emu_reset();
    install(4, 5);
    reset();
    seam_outb(0x21, 0xFF);
    send({0xF2});
    reset();
    EXPECT_EQ(emu_pic_requests(0) & 0x20, 0);
}

// A transfer shorter than a block plays at once from the channel the card is
// wired to, is not recorded as played, and interrupts; on a channel nobody
// programmed the DSP waits until it is reset.
TEST_F(Dsp, ShortTransfersPlayAtOnceOrWaitForTheirChannel)
{
    install(3, 2);
    reset();
    dma(false, buffer({0x80, 0x80, 0x80, 0x80}), 4, false);
    send({0x40, 0xA5, 0x14, 0x03, 0x00});
    EXPECT_EQ(emu_dma(1).count, 0xFFFF);
    EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), 1);
    EXPECT_FALSE(emu_dsp_running());
    EXPECT_TRUE(emu_played().empty());
    seam_inb(READ_STATUS);

    send({0x14, 0x00, 0x00});  // channel 1 masked at terminal count
    EXPECT_TRUE(emu_dsp_running());
    EXPECT_EQ(emu_vector_entries(IRQ5_VECTOR), 1);
    reset();
    EXPECT_FALSE(emu_dsp_running());
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
}

}  // namespace
