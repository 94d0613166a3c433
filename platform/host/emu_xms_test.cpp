// The emulated XMS driver, driven through its registers as a program would.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/host/emu.h"

namespace {

// Checks an extended-memory driver's answers, error codes and byte copies from the caller's side.
// The fixture resets the emulator and fetches the driver's entry point before each test, and the
// helpers load registers and call through that address. Tests that need another driver setup
// install a configuration midway and keep using the same entry point. Results are then compared
// with what the emulator reports directly: block sizes and contents, handles in use, the move log
// and the faults.
class EmuXms : public ::testing::Test {
protected:
    void SetUp() override
    {
        emu_reset();
        // The entry point comes back in ES:BX, and every helper depends on it, so this must follow
        // the reset.
        seam_regs r = {};
        r.ax = 0x4310;
        seam_int2f(&r);
        entry = far_make(r.es, r.bx);
    }

    // Function `function` with DX and BX; returns the registers afterwards.
    seam_regs call(uint8_t function, uint16_t dx = 0, uint16_t bx = 0)
    {
        seam_regs r = {};
        // The function number belongs in AH, so 09h becomes AX = 0900h.
        r.ax = static_cast<uint16_t>(function << 8);
        r.dx = dx;
        r.bx = bx;
        seam_xms_call(entry, &r);
        return r;
    }

    // Takes the size in DX and returns the handle the driver leaves in DX. A refusal is recorded
    // as a test failure but does not stop the test.
    uint16_t alloc(uint16_t kb)
    {
        seam_regs r = call(0x09, kb);
        EXPECT_EQ(r.ax, 1) << "alloc of " << kb << " KB";
        return r.dx;
    }

    // A move with the record placed in emulated conventional memory.
    seam_regs move(uint32_t length, uint16_t sh, uint32_t so, uint16_t dh, uint32_t doff)
    {
        uint8_t* rec = static_cast<uint8_t*>(seam_malloc(16));
        // Handle 0 means conventional memory, and the offset beside it is then a far address
        // instead of a position in a block.
        const uint32_t fields[5] = {length, sh, so, dh, doff};
        // The widths add up to the 16 bytes allocated. Writing byte by byte, low byte first, keeps
        // the record packed, where a C++ struct could gain padding after the 2-byte handles.
        const int widths[5] = {4, 2, 4, 2, 4};
        int at = 0;
        for (int f = 0; f < 5; ++f)
            for (int i = 0; i < widths[f]; ++i)
                rec[at++] = static_cast<uint8_t>(fields[f] >> (8 * i));
        seam_regs r = {};
        r.ax = 0x0B00;
        far_addr where = seam_far_address(rec);
        r.ds = far_segment(where);
        r.si = far_offset(where);
        seam_xms_call(entry, &r);
        seam_free(rec);
        return r;
    }

    far_addr entry = 0;
};

TEST_F(EmuXms, MultiplexAnswersOnlyWhenPresent)
{
    seam_regs r = {};
    r.ax = 0x4300;
    seam_int2f(&r);
    EXPECT_EQ(r.ax & 0xFF, 0x80);
    EXPECT_NE(entry, 0u);
    EXPECT_EQ(call(0x00).ax, 0x0300);

    emu_xms_config off;
    off.present = false;
    emu_xms_install(off);
    r = {};
    r.ax = 0x4300;
    seam_int2f(&r);
    EXPECT_EQ(r.ax & 0xFF, 0x00);
    EXPECT_TRUE(emu_faults().empty());
    // The entry address from SetUp is still held here, so this call reaches a driver that is no
    // longer installed.
    EXPECT_EQ(call(0x09, 1).ax, 0);
    EXPECT_FALSE(emu_faults().empty()) << "a call into an absent driver is a fault";
}

TEST_F(EmuXms, TotalFreeAndLargestBlockDifferAfterAHoleOpens)
{
    emu_xms_config c;
    c.total_kb = 16;
    emu_xms_install(c);
    // Three 4 KB blocks leave a 4 KB tail of the 16 KB. Freeing the middle one gives 8 KB free in
    // two separate pieces.
    uint16_t a = alloc(4), b = alloc(4), d = alloc(4);
    EXPECT_TRUE(a != 0 && b != 0 && d != 0 && a != b && b != d);
    EXPECT_EQ(call(0x0A, b).ax, 1);
    seam_regs r = call(0x08);
    EXPECT_EQ(r.dx, 8);  // total free: the hole and the tail
    EXPECT_EQ(r.ax, 4);  // largest block
    // First fit: 4 KB go into the hole, 5 KB fit nowhere although 8 are free.
    EXPECT_EQ(call(0x09, 5).ax, 0);
    EXPECT_EQ(call(0x09, 5).bx & 0xFF, 0xA0);
    alloc(4);
    EXPECT_EQ(call(0x08).dx, 4);
    EXPECT_EQ(emu_xms_handles_in_use(), 3);
}

TEST_F(EmuXms, GrowingKeepsTheBytesInPlaceOrMoved)
{
    emu_xms_config c;
    c.total_kb = 16;
    emu_xms_install(c);
    uint16_t empty = alloc(0);
    EXPECT_NE(empty, 0);
    EXPECT_EQ(emu_xms_block_size(empty), 0u);
    EXPECT_EQ(call(0x08).dx, 16) << "a 0 KB block takes no room";

    uint16_t first = alloc(1);
    uint8_t* data = static_cast<uint8_t*>(seam_malloc(1024));
    // Since 7 is odd, the pattern runs through all 256 byte values before repeating, so a copy
    // shifted by a few bytes would not match.
    for (int i = 0; i < 1024; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(move(1024, 0, seam_far_address(data), first, 0).ax, 1);
    uint16_t behind = alloc(1);  // forces the next growth to move the block
    ASSERT_EQ(call(0x0F, first, 8).ax, 1);
    ASSERT_EQ(call(0x0F, behind, 2).ax, 1);  // grows in place
    ASSERT_EQ(call(0x0F, empty, 3).ax, 1);
    EXPECT_EQ(emu_xms_block_size(first), 8u * 1024);
    std::vector<uint8_t> bytes = emu_xms_block(first);
    // Only the first 1024 bytes are compared, as the 7 KB added by the growth were never written
    // by the test.
    EXPECT_EQ(memcmp(bytes.data(), data, 1024), 0);
    EXPECT_EQ(call(0x08).dx, 16 - 8 - 2 - 3);
    EXPECT_EQ(call(0x0F, first, 20).bx & 0xFF, 0xA0);
    EXPECT_EQ(emu_xms_block_size(first), 8u * 1024) << "a refused growth changes nothing";
    seam_free(data);
}

// A driver that grows only in place, or never, refuses with its code and
// leaves the block as it was; shrinking works with every one.
TEST_F(EmuXms, GrowthCanBeLimitedToInPlaceOrNever)
{
    const struct {
        emu_xms_growth growth;
        bool grows_into_free_room;
        bool grows_past_a_block;
        uint8_t error;
    } cases[] = {
        {EMU_XMS_GROW_ANYWHERE, true, true, 0},
        {EMU_XMS_GROW_IN_PLACE, true, false, 0xA0},
        {EMU_XMS_GROW_NEVER, false, false, 0xA1},
    };
    for (const auto& k : cases) {
        emu_xms_config c;
        c.growth = k.growth;
        emu_xms_install(c);
        uint16_t h = alloc(1);
        seam_regs r = call(0x0F, h, 2);
        EXPECT_EQ(r.ax, k.grows_into_free_room ? 1 : 0) << k.growth;
        // The size to preserve depends on the mode: 2 KB where the first growth worked, 1 KB where
        // it was refused.
        const uint32_t size = emu_xms_block_size(h);
        alloc(1);  // right behind h
        r = call(0x0F, h, 4);
        EXPECT_EQ(r.ax, k.grows_past_a_block ? 1 : 0) << k.growth;
        if (!k.grows_past_a_block) {
            EXPECT_EQ(r.bx & 0xFF, k.error) << k.growth;
            EXPECT_EQ(emu_xms_block_size(h), size) << k.growth;
        }
        // With EMU_XMS_GROW_NEVER the block is still 1 KB, so this asks for the size it already
        // has, which must succeed too.
        EXPECT_EQ(call(0x0F, h, 1).ax, 1) << k.growth;
        EXPECT_EQ(emu_xms_block_size(h), 1024u) << k.growth;
    }
}

TEST_F(EmuXms, RefusalsCarryTheirErrorCode)
{
    uint16_t h = alloc(1);
    struct {
        uint8_t function;
        uint16_t dx, bx;
        uint8_t error;
    } cases[] = {
        {0x0A, 999, 0, 0xA2},                        // free an unknown handle
        {0x0F, 999, 4, 0xA2},                        // resize an unknown handle
        {0x0F, h, 20000, 0xA0},                      // more than there is
        {0x09, 20000, 0, 0xA0}, {0x03, 0, 0, 0x80},  // a function this driver does not have
    };
    for (const auto& k : cases) {
        seam_regs r = call(k.function, k.dx, k.bx);
        EXPECT_EQ(r.ax, 0) << "function " << int(k.function) << " dx " << k.dx;
        EXPECT_EQ(r.bx & 0xFF, k.error) << "function " << int(k.function) << " dx " << k.dx;
    }

    // Starts at 1 because h already holds one handle, making 50 in all. Blocks of 0 KB use no
    // memory, so the next refusal can only come from the handle count.
    for (int i = 1; i < 50; ++i)
        alloc(0);
    EXPECT_EQ(call(0x09, 0).bx & 0xFF, 0xA1) << "out of handles";

    emu_xms_config refuse;
    refuse.refuse_alloc = true;
    emu_xms_install(refuse);
    EXPECT_EQ(call(0x09, 1).ax, 0);
    // Installing a driver also drops the 50 handles taken above.
    EXPECT_EQ(emu_xms_handles_in_use(), 0);
}

TEST_F(EmuXms, MovesAreCheckedLoggedAndCopyOnlyWhenAccepted)
{
    uint16_t h = alloc(1);
    uint8_t* conv = static_cast<uint8_t*>(seam_malloc(2048));
    for (int i = 0; i < 2048; ++i)
        conv[i] = static_cast<uint8_t>(i ^ 0x5A);
    const uint32_t at = seam_far_address(conv);
    ASSERT_EQ(move(1024, 0, at, h, 0).ax, 1);
    // 64 bytes from here run past the end of the real-mode address space.
    const far_addr unmapped = far_make(0xFFFF, 0xFFE0);
    ASSERT_EQ(emu_memory(linear_address(unmapped), 64), nullptr);

    // The block is 1024 bytes, so 1000 + 24 just fits while 1023 + 2 and 1022 + 4 do not. Offset
    // FFFFFFFEh plus 2 wraps to 0 in 32 bits, so a bounds check that simply adds would wrongly
    // accept it. The rows run in order on the same block and buffer.
    struct {
        const char* what;
        uint32_t length;
        uint16_t sh;
        uint32_t so;
        uint16_t dh;
        uint32_t doff;
        uint16_t status;
        uint8_t error;
    } cases[] = {
        {"odd offsets in a block", 2, h, 1, h, 1021, 1, 0},
        {"up to the block's end", 24, h, 1000, 0, at + 1024, 1, 0},
        {"length 0", 0, h, 1024, 0, at, 1, 0},
        {"odd length", 3, 0, at, h, 0, 0, 0xA7},
        {"reads past the end", 2, h, 1023, 0, at, 0, 0xA4},
        {"writes past the end", 4, 0, at, h, 1022, 0, 0xA6},
        {"offset far beyond", 2, 0, at, h, 0xFFFFFFFEu, 0, 0xA6},
        {"unknown source", 2, 77, 0, 0, at, 0, 0xA3},
        {"unknown destination", 2, 0, at, 77, 0, 0, 0xA5},
        {"unmapped conventional source", 64, 0, unmapped, h, 0, 0, 0xA4},
        {"unmapped conventional destination", 64, h, 0, 0, unmapped, 0, 0xA6},
    };
    for (const auto& k : cases) {
        // Taken afresh for each row, since accepted moves change the block or the buffer.
        std::vector<uint8_t> block_before = emu_xms_block(h);
        std::vector<uint8_t> conv_before(conv, conv + 2048);
        size_t logged = emu_xms_moves().size();
        seam_regs r = move(k.length, k.sh, k.so, k.dh, k.doff);
        EXPECT_EQ(r.ax, k.status) << k.what;
        EXPECT_EQ(r.bx & 0xFF, k.error) << k.what;
        // Refused moves must be logged as well. Stopping here on a mismatch keeps the checks below
        // from reading an older entry.
        ASSERT_EQ(emu_xms_moves().size(), logged + 1) << k.what;
        const emu_xms_move& m = emu_xms_moves().back();
        EXPECT_TRUE(m.length == k.length && m.source_handle == k.sh && m.source_offset == k.so &&
                    m.dest_handle == k.dh && m.dest_offset == k.doff && m.status == k.status)
            << k.what;
        if (k.status == 0) {
            EXPECT_EQ(emu_xms_block(h), block_before) << k.what << ": nothing may be copied";
            EXPECT_EQ(std::vector<uint8_t>(conv, conv + 2048), conv_before) << k.what;
        }
    }
    // The accepted ones copied what they should.
    std::vector<uint8_t> block = emu_xms_block(h);
    // The first move filled the block from conv, so this byte was A7h before the overlapping-free
    // copy within the block and must now be 5Bh.
    EXPECT_EQ(block[1021], conv[1]);
    EXPECT_EQ(block[1022], conv[2]);
    // Holds only because this row ran after the copy to offset 1021 and no later accepted row
    // touched either range.
    EXPECT_EQ(memcmp(conv + 1024, block.data() + 1000, 24), 0);
    seam_free(conv);
}

}  // namespace
