// Conventional memory, the heap and the far addresses devices resolve.
#include <gtest/gtest.h>

#include <string.h>

#include "platform/host/emu.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"

namespace {

uint8_t static_buffer[256];
uint8_t static_neighbour[64];
uint8_t spread[8][40000];  // objects too far apart to share a window

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { emu_reset(); }
};

// The address a device resolves for a far address the library handed it is
// the library's own object.
void expect_round_trip(const void* p, uint32_t length, const char* what)
{
    far_addr a = seam_far_address(p);
    // Normalised: offset below 16, except above 1 MB where segment FFFFh is the
    // largest there is.
    if (linear_address(a) < 0x100000) {
        EXPECT_LT(far_offset(a), 16u) << what;
    }
    EXPECT_EQ(emu_memory(linear_address(a), length), p) << what;
}

// Double buffers laid across the 64 KB line at 20000h and the 128 KB line at
// 40000h, and one ending right at the line.
struct placed_case {
    uint32_t linear;
};
void PrintTo(const placed_case& c, std::ostream* os)
{
    *os << "at " << std::hex << std::uppercase << c.linear << "h";
}

const placed_case PLACED_CASES[] = {{0x1FF00u}, {0x3FE00u}, {0x3FC00u}};

class PlacedBlockTest : public MemoryTest, public ::testing::WithParamInterface<placed_case> {};

TEST_P(PlacedBlockTest, StartsExactlyWhereAsked)
{
    const uint32_t linear = GetParam().linear;
    emu_heap_place_next(linear);
    void* block = seam_malloc(1024);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(seam_far_address(block), far_make(static_cast<uint16_t>(linear >> 4), 0));
    EXPECT_EQ(emu_memory(linear, 1024), block);
    // Placement is for one block only; the next one does not overlap it.
    uint8_t* next = static_cast<uint8_t*>(seam_malloc(2048));
    uint32_t next_linear = linear_address(seam_far_address(next));
    EXPECT_TRUE(next_linear + 2048 <= linear || next_linear >= linear + 1024) << std::hex << linear;
    EXPECT_TRUE(emu_faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Starts, PlacedBlockTest, ::testing::ValuesIn(PLACED_CASES));

TEST_F(MemoryTest, HeapHandsOutDisjointBlocksAndReusesFreedOnes)
{
    uint8_t* a = static_cast<uint8_t*>(seam_malloc(100));
    uint8_t* b = static_cast<uint8_t*>(seam_malloc(100));
    ASSERT_TRUE(a && b);
    EXPECT_GE(b, a + 100);
    EXPECT_EQ(linear_address(seam_far_address(a)) % 16, 0u);
    EXPECT_EQ(a[0], 0xCC);  // not cleared, as on DOS
    seam_free(a);
    EXPECT_EQ(seam_malloc(64), a);
    EXPECT_NE(seam_malloc(0xFFFF), nullptr);
    EXPECT_TRUE(emu_faults().empty());

    // Placement on a taken range is refused and the block goes elsewhere.
    emu_heap_place_next(linear_address(seam_far_address(b)));
    uint8_t* c = static_cast<uint8_t*>(seam_malloc(16));
    EXPECT_NE(c, b);
    EXPECT_EQ(emu_faults().size(), 1u);
    seam_free(b);
    seam_free(b);  // twice
    EXPECT_EQ(emu_faults().size(), 2u);
}

TEST_F(MemoryTest, HeapRunsOutWithANullBlock)
{
    int blocks = 0;
    while (seam_malloc(0xFFF0) != nullptr)
        ++blocks;
    EXPECT_EQ(blocks, 9);  // 576 KB of heap
}

TEST_F(MemoryTest, FarAddressesOfHeapStaticAndStackBuffers)
{
    uint8_t stack_buffer[2048];
    memset(stack_buffer, 0, sizeof stack_buffer);
    void* heap_block = seam_malloc(512);
    expect_round_trip(heap_block, 512, "heap");
    expect_round_trip(static_buffer, sizeof static_buffer, "static");
    expect_round_trip(static_neighbour, sizeof static_neighbour, "static neighbour");
    expect_round_trip(stack_buffer, sizeof stack_buffer, "stack");
    expect_round_trip(stack_buffer + 1000, 16, "inside the stack buffer");
    // Asked again, the same object gets the same far address.
    EXPECT_EQ(seam_far_address(static_buffer), seam_far_address(static_buffer));
    EXPECT_TRUE(emu_faults().empty());
}

TEST_F(MemoryTest, RangesThatLeaveMappedMemoryResolveToNull)
{
    EXPECT_NE(emu_memory(0x10FFEF, 1), nullptr);
    EXPECT_EQ(emu_memory(0x10FFEF, 2), nullptr);
    EXPECT_EQ(emu_memory(0x200000, 1), nullptr);
    // A window ends 64 KB after the object that opened it.
    uint32_t start = linear_address(seam_far_address(spread[0]));
    EXPECT_NE(emu_memory(start, 0x10000), nullptr);
    EXPECT_EQ(emu_memory(start + 0xFFF0, 0x20), nullptr);
}

TEST_F(MemoryTest, WindowsRunOutWithAFault)
{
    for (int i = 0; i < 7; ++i)
        expect_round_trip(spread[i], 1, "window");
    EXPECT_TRUE(emu_faults().empty());
    EXPECT_EQ(seam_far_address(spread[7]), 0u);
    EXPECT_EQ(emu_faults().size(), 1u);
}

TEST_F(MemoryTest, ResetForgetsWindowsHeapAndContents)
{
    far_addr before = seam_far_address(spread[3]);
    uint8_t* block = static_cast<uint8_t*>(seam_malloc(16));
    emu_reset();
    EXPECT_EQ(seam_malloc(16), block);
    EXPECT_EQ(*emu_memory(0x50000, 1), 0);
    EXPECT_NE(emu_memory(linear_address(before), 1), spread[3]);
    EXPECT_EQ(seam_far_address(spread[5]), before);  // the first window again
}

}  // namespace
