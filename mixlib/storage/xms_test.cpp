// The extended memory layer over the emulated driver.
#include "mixlib/storage/xms.h"

#include <gtest/gtest.h>
#include <string.h>

#include "platform/host/emu.h"

namespace {

// Runs the XMS wrappers against an emulated driver and checks the status words, the handles and
// the bytes they leave behind. The emulator is reset before each test. Each test then calls
// xms_open before any other wrapper, because the later calls go through the xms_entry it fills in.
// A test that needs a special driver installs its configuration ahead of that open.
class Xms : public ::testing::Test {
protected:
    void SetUp() override { emu_reset(); }
};

TEST_F(Xms, OpenFindsTheDriverOrReportsNone)
{
    ASSERT_EQ(xms_open(), 1);
    EXPECT_NE(xms_entry, 0u);
    EXPECT_EQ(xms_version(), 0x0300);

    emu_xms_config off;
    off.present = false;
    emu_xms_install(off);
    // Only the result tells here: xms_open stores an entry point before it tests for presence.
    EXPECT_EQ(xms_open(), 0);
}

TEST_F(Xms, FreeMemoryIsTheTotalNotTheLargestBlock)
{
    emu_xms_config c;
    c.total_kb = 12;
    emu_xms_install(c);
    ASSERT_EQ(xms_open(), 1);
    uint16_t a = 0, b = 0, d = 0;
    ASSERT_EQ(xms_alloc(&a, 4), 1);
    ASSERT_EQ(xms_alloc(&b, 4), 1);
    ASSERT_EQ(xms_alloc(&d, 2), 1);
    // Freeing the middle block splits the free memory: 12 - 4 - 4 - 2 leaves 2 KB, plus the 4 KB
    // hole. A result of 4 would be the largest block from AX.
    ASSERT_EQ(xms_release(&b), 1);
    EXPECT_EQ(xms_free_kb(), 6);  // a hole of 4 and a tail of 2
}

TEST_F(Xms, EmptyBlockGrowsAndKeepsItsBytes)
{
    ASSERT_EQ(xms_open(), 1);
    uint16_t h = 0;
    ASSERT_EQ(xms_alloc(&h, 0), 1);
    EXPECT_NE(h, 0);
    ASSERT_EQ(xms_realloc(h, 1), 1);
    uint8_t* bytes = static_cast<uint8_t*>(seam_malloc(4));
    memcpy(bytes, "\x11\x22\x33\x44", 4);
    // Offset 1020 puts the four bytes at the very end of the 1 KB block (1024 - 4).
    xms_move_rec rec = {4, 0, seam_far_address(bytes), h, 1020};
    ASSERT_EQ(xms_move(&rec), 1);
    // A second block is held so that growing h may have to relocate it.
    uint16_t other = 0;
    ASSERT_EQ(xms_alloc(&other, 1), 1);
    ASSERT_EQ(xms_realloc(h, 3), 1);
    std::vector<uint8_t> block = emu_xms_block(h);
    ASSERT_EQ(block.size(), 3072u);
    EXPECT_EQ(memcmp(block.data() + 1020, bytes, 4), 0);
    seam_free(bytes);
}

TEST_F(Xms, ReleaseClearsTheHandleEvenWhenRefused)
{
    ASSERT_EQ(xms_open(), 1);
    uint16_t h = 0;
    ASSERT_EQ(xms_alloc(&h, 1), 1);
    EXPECT_EQ(xms_release(&h), 1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(emu_xms_handles_in_use(), 0);
    uint16_t stale = 1234;
    EXPECT_EQ(xms_release(&stale), 0);
    EXPECT_EQ(stale, 0);
}

TEST_F(Xms, FailedAllocationLeavesNoUsableHandle)
{
    emu_xms_config c;
    c.refuse_alloc = true;
    emu_xms_install(c);
    ASSERT_EQ(xms_open(), 1);
    // Starts nonzero, so the zero below proves that xms_alloc wrote it.
    uint16_t h = 0xBEEF;
    EXPECT_EQ(xms_alloc(&h, 1), 0);
    EXPECT_EQ(h, 0);
}

TEST_F(Xms, MoveRecordReachesTheDriverUnchanged)
{
    ASSERT_EQ(xms_open(), 1);
    uint16_t h = 0;
    ASSERT_EQ(xms_alloc(&h, 1), 1);
    uint8_t* conv = static_cast<uint8_t*>(seam_malloc(2));
    // Moves out of extended memory, with length 0, so conv needs no contents.
    xms_move_rec rec = {0, h, 1023, 0, seam_far_address(conv)};
    EXPECT_EQ(xms_move(&rec), 1);
    ASSERT_EQ(emu_xms_moves().size(), 1u);
    const emu_xms_move& m = emu_xms_moves()[0];
    EXPECT_EQ(m.length, 0u);
    EXPECT_EQ(m.source_handle, h);
    EXPECT_EQ(m.source_offset, 1023u);
    EXPECT_EQ(m.dest_handle, 0);
    EXPECT_EQ(m.dest_offset, seam_far_address(conv));
    seam_free(conv);
}

}  // namespace
