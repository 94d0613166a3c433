// The emulated XMS driver: the multiplex interrupt's XMS functions and the
// driver's entry point, over a modelled extended memory.
//
// Extended memory is one linear space of total_kb kilobytes.  Every block has
// a place in it (whole kilobytes, first fit), so the total free memory and the
// largest free block can differ as they do in a real driver.  A block's bytes
// live in a host buffer of its own; the place is only bookkeeping.  A 0 KB
// block takes no room.  Growing a block keeps its bytes: in place when the
// kilobytes behind it are free, else it moves to the first gap that fits,
// unless the test made the driver one that grows only in place or never.
#include <string.h>

#include <string>
#include <vector>

#include "format/le.h"
#include "platform/host/emu_internal.h"

namespace {

constexpr int XMS_HANDLES = 50;
// Where INT 2Fh AX=4310h says the driver's entry point is.
constexpr far_addr XMS_ENTRY_POINT = far_make(0xC800, 0x0010);

// Error codes returned in BL with a status of 0.
constexpr uint8_t XMS_ERR_NOT_IMPLEMENTED = 0x80;
constexpr uint8_t XMS_ERR_NO_MEMORY = 0xA0;
constexpr uint8_t XMS_ERR_NO_HANDLES = 0xA1;
constexpr uint8_t XMS_ERR_BAD_HANDLE = 0xA2;
constexpr uint8_t XMS_ERR_BAD_SOURCE_HANDLE = 0xA3;
constexpr uint8_t XMS_ERR_BAD_SOURCE_OFFSET = 0xA4;
constexpr uint8_t XMS_ERR_BAD_DEST_HANDLE = 0xA5;
constexpr uint8_t XMS_ERR_BAD_DEST_OFFSET = 0xA6;
constexpr uint8_t XMS_ERR_BAD_LENGTH = 0xA7;

struct xms_block {
    bool used;
    uint32_t start_kb;  // place in the linear space
    uint32_t kb;
    std::vector<uint8_t> bytes;  // kb * 1024 bytes
};

struct xms_state {
    emu_xms_config config;
    xms_block blocks[XMS_HANDLES];  // handle = index + 1
    std::vector<emu_xms_move> moves;
};

xms_state xms;

xms_block* xms_block_of(uint16_t handle)
{
    if (handle == 0 || handle > XMS_HANDLES || !xms.blocks[handle - 1].used)
        return nullptr;
    return &xms.blocks[handle - 1];
}

// The first gap of at least kb kilobytes, ignoring block `skip`; returns its
// start, or -1 when none.  Also reports the largest gap.
long xms_first_fit(uint32_t kb, const xms_block* skip, uint32_t* largest)
{
    long found = kb == 0 ? 0 : -1;
    uint32_t at = 0;
    uint32_t biggest = 0;
    for (;;) {
        // The next occupied place at or after `at`.
        const xms_block* next = nullptr;
        for (const xms_block& b : xms.blocks)
            if (b.used && &b != skip && b.kb > 0 && b.start_kb >= at &&
                (next == nullptr || b.start_kb < next->start_kb))
                next = &b;
        uint32_t gap_end = next != nullptr ? next->start_kb : xms.config.total_kb;
        uint32_t gap = gap_end - at;
        if (gap > biggest)
            biggest = gap;
        if (found < 0 && gap >= kb)
            found = static_cast<long>(at);
        if (next == nullptr)
            break;
        at = next->start_kb + next->kb;
    }
    if (largest != nullptr)
        *largest = biggest;
    return found;
}

uint32_t xms_used_kb()
{
    uint32_t used = 0;
    for (const xms_block& b : xms.blocks)
        if (b.used)
            used += b.kb;
    return used;
}

void xms_fail(seam_regs* regs, uint8_t error)
{
    regs->ax = 0;
    regs->bx = static_cast<uint16_t>((regs->bx & 0xFF00u) | error);
}

void xms_ok(seam_regs* regs)
{
    regs->ax = 1;
    regs->bx = regs->bx & 0xFF00u;
}

void xms_query_free(seam_regs* regs)
{
    uint32_t largest = 0;
    xms_first_fit(0, nullptr, &largest);
    regs->ax = static_cast<uint16_t>(largest);
    regs->dx = static_cast<uint16_t>(xms.config.total_kb - xms_used_kb());
    regs->bx =
        static_cast<uint16_t>((regs->bx & 0xFF00u) | (regs->dx == 0 ? XMS_ERR_NO_MEMORY : 0));
}

void xms_alloc(seam_regs* regs)
{
    uint32_t kb = regs->dx;
    if (xms.config.refuse_alloc)
        return xms_fail(regs, XMS_ERR_NO_MEMORY);
    int free_index = -1;
    for (int i = 0; i < XMS_HANDLES && free_index < 0; ++i)
        if (!xms.blocks[i].used)
            free_index = i;
    if (free_index < 0)
        return xms_fail(regs, XMS_ERR_NO_HANDLES);
    long start = xms_first_fit(kb, nullptr, nullptr);
    if (start < 0)
        return xms_fail(regs, XMS_ERR_NO_MEMORY);
    xms_block& b = xms.blocks[free_index];
    b.used = true;
    b.start_kb = static_cast<uint32_t>(start);
    b.kb = kb;
    b.bytes.assign(kb * 1024u, 0);
    xms_ok(regs);
    regs->dx = static_cast<uint16_t>(free_index + 1);
}

void xms_free(seam_regs* regs)
{
    xms_block* b = xms_block_of(regs->dx);
    if (b == nullptr)
        return xms_fail(regs, XMS_ERR_BAD_HANDLE);
    b->used = false;
    b->kb = 0;
    b->bytes.clear();
    xms_ok(regs);
}

void xms_realloc(seam_regs* regs)
{
    xms_block* b = xms_block_of(regs->dx);
    uint32_t kb = regs->bx;
    if (xms.config.refuse_alloc)
        return xms_fail(regs, XMS_ERR_NO_MEMORY);
    if (b == nullptr)
        return xms_fail(regs, XMS_ERR_BAD_HANDLE);
    if (kb > b->kb) {
        if (xms.config.growth == EMU_XMS_GROW_NEVER)
            return xms_fail(regs, XMS_ERR_NO_HANDLES);
        // In place when the gap behind the block is wide enough, else the
        // first gap that fits (the block's own room counts as free).
        uint32_t end = b->start_kb + kb;
        bool in_place = b->kb > 0 && end <= xms.config.total_kb;
        for (const xms_block& other : xms.blocks)
            if (in_place && other.used && &other != b && other.kb > 0 && other.start_kb < end &&
                other.start_kb + other.kb > b->start_kb)
                in_place = false;
        if (!in_place && xms.config.growth == EMU_XMS_GROW_IN_PLACE)
            return xms_fail(regs, XMS_ERR_NO_MEMORY);
        if (!in_place) {
            long start = xms_first_fit(kb, b, nullptr);
            if (start < 0)
                return xms_fail(regs, XMS_ERR_NO_MEMORY);
            b->start_kb = static_cast<uint32_t>(start);
        }
    }
    b->kb = kb;
    b->bytes.resize(kb * 1024u, 0);
    xms_ok(regs);
}

// The bytes a move reads or writes on one side, or null when the side is
// refused.  Handle 0 is conventional memory at the segment:offset address.
uint8_t* xms_move_side(uint16_t handle, uint32_t offset, uint32_t length, bool* bad_handle)
{
    *bad_handle = false;
    static uint8_t nothing;
    if (handle == 0) {
        if (length == 0)
            return &nothing;  // nothing is read or written
        return emu_memory(linear_address(offset), length);
    }
    xms_block* b = xms_block_of(handle);
    if (b == nullptr) {
        *bad_handle = true;
        return nullptr;
    }
    if (static_cast<uint64_t>(offset) + length > b->bytes.size())
        return nullptr;
    return b->bytes.data() + offset;
}

void xms_move(seam_regs* regs)
{
    emu_xms_move move = {};
    const uint8_t* rec = emu_memory(linear_address(far_make(regs->ds, regs->si)), 16);
    if (rec == nullptr) {
        emu_fault("XMS move: the move record at DS:SI is outside memory");
        xms.moves.push_back(move);
        return xms_fail(regs, XMS_ERR_BAD_LENGTH);
    }
    move.length = le_get32(rec + 0);
    move.source_handle = le_get16(rec + 4);
    move.source_offset = le_get32(rec + 6);
    move.dest_handle = le_get16(rec + 10);
    move.dest_offset = le_get32(rec + 12);

    uint8_t error = 0;
    bool bad_handle = false;
    uint8_t* source = nullptr;
    uint8_t* dest = nullptr;
    if (move.length % 2 != 0) {
        error = XMS_ERR_BAD_LENGTH;
    } else if ((source = xms_move_side(move.source_handle, move.source_offset, move.length,
                                       &bad_handle)) == nullptr) {
        error = bad_handle ? XMS_ERR_BAD_SOURCE_HANDLE : XMS_ERR_BAD_SOURCE_OFFSET;
    } else if ((dest = xms_move_side(move.dest_handle, move.dest_offset, move.length,
                                     &bad_handle)) == nullptr) {
        error = bad_handle ? XMS_ERR_BAD_DEST_HANDLE : XMS_ERR_BAD_DEST_OFFSET;
    }
    if (error != 0) {
        xms_fail(regs, error);
    } else {
        if (move.length > 0)
            memmove(dest, source, move.length);
        xms_ok(regs);
    }
    move.status = regs->ax;
    xms.moves.push_back(move);
}

}  // namespace

void emu_xms_reset_state() { emu_xms_install(emu_xms_config()); }

void emu_xms_install(const emu_xms_config& config)
{
    xms.config = config;
    for (xms_block& b : xms.blocks) {
        b.used = false;
        b.start_kb = 0;
        b.kb = 0;
        b.bytes.clear();
    }
    xms.moves.clear();
}

void seam_int2f(seam_regs* regs)
{
    if (!xms.config.present)
        return;  // nobody answers: AL stays 00h for 4300h, ES:BX unchanged
    if (regs->ax == 0x4300) {
        regs->ax = 0x4380;
    } else if (regs->ax == 0x4310) {
        regs->es = far_segment(XMS_ENTRY_POINT);
        regs->bx = far_offset(XMS_ENTRY_POINT);
    }
}

void seam_xms_call(far_addr entry, seam_regs* regs)
{
    if (!xms.config.present || entry != XMS_ENTRY_POINT) {
        emu_fault("XMS call to " + std::to_string(far_segment(entry)) + ":" +
                  std::to_string(far_offset(entry)) + ", which is no driver's entry point");
        return xms_fail(regs, XMS_ERR_NOT_IMPLEMENTED);
    }
    switch (regs->ax >> 8) {
        case 0x00:
            regs->ax = 0x0300;  // version 3.00
            regs->bx = 0x0001;  // driver revision
            regs->dx = 0;       // no HMA
            break;
        case 0x08:
            xms_query_free(regs);
            break;
        case 0x09:
            xms_alloc(regs);
            break;
        case 0x0A:
            xms_free(regs);
            break;
        case 0x0B:
            xms_move(regs);
            break;
        case 0x0F:
            xms_realloc(regs);
            break;
        default:
            xms_fail(regs, XMS_ERR_NOT_IMPLEMENTED);
            break;
    }
}

uint16_t seam_xms_move(const far_addr* entry, const void* rec)
{
    seam_regs regs = {};
    far_addr where = seam_far_address(rec);
    regs.ax = 0x0B00;
    regs.ds = far_segment(where);
    regs.si = far_offset(where);
    seam_xms_call(*entry, &regs);
    return regs.ax;
}

const std::vector<emu_xms_move>& emu_xms_moves() { return xms.moves; }

int emu_xms_handles_in_use()
{
    int n = 0;
    for (const xms_block& b : xms.blocks)
        if (b.used)
            ++n;
    return n;
}

uint32_t emu_xms_block_size(uint16_t handle)
{
    const xms_block* b = xms_block_of(handle);
    return b != nullptr ? static_cast<uint32_t>(b->bytes.size()) : 0;
}

std::vector<uint8_t> emu_xms_block(uint16_t handle)
{
    const xms_block* b = xms_block_of(handle);
    return b != nullptr ? b->bytes : std::vector<uint8_t>();
}
