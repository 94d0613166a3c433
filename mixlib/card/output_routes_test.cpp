// Output over every DMA channel and interrupt line a card may be set to: the
// other output tests all use DMA 1/5 and IRQ 5.  Each case plays blocks on the
// emulated PC and looks at where the transfer ran and the interrupts came.
#include <gtest/gtest.h>

#include <string>

#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/test_support.h"
#include "platform/host/emu.h"

namespace {

struct route_case {
    output_mode mode;
    int16_t irq;
    int16_t dma8, dma16;
    uint8_t vector;  // where the card's interrupt arrives (IRQ 2 comes as IRQ 9)
};
// Every channel once, and each of IRQs 2, 10 and 15 in every mode.
const route_case route_cases[] = {
    {MODE_8_AUTO, 2, 0, 5, 0x71},    {MODE_8_AUTO, 10, 1, 5, 0x72},
    {MODE_8_AUTO, 15, 2, 5, 0x77},   {MODE_8_AUTO, 2, 3, 5, 0x71},
    {MODE_8_SINGLE, 10, 0, 5, 0x72}, {MODE_8_SINGLE, 15, 1, 5, 0x77},
    {MODE_8_SINGLE, 2, 2, 5, 0x71},  {MODE_8_SINGLE, 10, 3, 5, 0x72},
    {MODE_16, 15, 1, 5, 0x77},       {MODE_16, 2, 1, 6, 0x71},
    {MODE_16, 10, 1, 7, 0x72},
};
void PrintTo(const route_case& c, std::ostream* os)
{
    *os << c.mode << ", IRQ " << c.irq << ", DMA " << c.dma8 << "/" << c.dma16;
}
std::string route_test_name(const ::testing::TestParamInfo<route_case>& info)
{
    const route_case& c = info.param;
    return std::string(output_mode_info(c.mode).id) + "Irq" + std::to_string(c.irq) + "Dma" +
           std::to_string(c.mode == MODE_16 ? c.dma16 : c.dma8);
}
class OutputRoute : public CardTest, public ::testing::WithParamInterface<route_case> {};

// The transfer runs on the configured channel only, with the page and address
// of the double buffer (so the card plays the silence the mixer wrote there,
// not whatever another page holds); every block's interrupt comes on the
// line's vector and is ended on both controllers; closing masks the channel.
TEST_P(OutputRoute, PlaysOnTheConfiguredChannelAndLine)
{
    const route_case& c = GetParam();
    const output_mode_rec& m = output_mode_info(c.mode);
    emu_card_config config;
    config.irq = c.irq;
    config.dma8 = c.dma8;
    config.dma16 = c.dma16;
    config.version_major = m.major;
    config.version_minor = m.minor;
    emu_card_install(config);
    ASSERT_EQ(card_open(TEST_BASE, c.irq, c.dma8, c.dma16), 1);
    ASSERT_EQ(card_16bit, m.wide);
    ASSERT_EQ(card_autoinit, m.autoinit);
    const int entries = emu_vector_entries(c.vector);  // card_open's check interrupted too
    mixer_open();
    ASSERT_EQ(mixer_ready, 1);

    const int channel = card_16bit ? c.dma16 : c.dma8;
    const uint32_t buffer = linear_address(seam_far_address(double_buffer));
    const uint32_t buffer_bytes = card_16bit ? 1024 : 512;
    for (int block = 0; block < 4; ++block) {
        ASSERT_EQ(emu_play_block(), 1) << "block " << block;
        EXPECT_EQ(emu_pic_in_service(0), 0) << "block " << block;
        EXPECT_EQ(emu_pic_in_service(1), 0) << "block " << block;
        uint32_t next = emu_dma_linear(channel);
        EXPECT_TRUE(next >= buffer && next <= buffer + buffer_bytes) << "block " << block;
    }
    EXPECT_EQ(emu_vector_entries(c.vector) - entries, 4);
    EXPECT_EQ(mixer_interrupt_count(), 4u);
    ASSERT_EQ(emu_played().size(), 4u * 256);
    const int silence = card_16bit ? 0 : 128;
    for (size_t i = 0; i < emu_played().size(); ++i)
        ASSERT_EQ(emu_played()[i], silence) << "sample " << i;
    for (int other = 0; other < 8; ++other) {
        if (other == 4 || other == channel)
            continue;
        EXPECT_TRUE(emu_dma(other).masked) << "channel " << other;
        EXPECT_EQ(emu_dma(other).page, 0) << "channel " << other;
    }
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];

    mixer_close();
    EXPECT_TRUE(emu_dma(channel).masked);
    card_close();
    EXPECT_TRUE(emu_faults().empty()) << emu_faults()[0];
}
INSTANTIATE_TEST_SUITE_P(Routes, OutputRoute, ::testing::ValuesIn(route_cases), route_test_name);

}  // namespace
