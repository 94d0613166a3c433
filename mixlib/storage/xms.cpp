// The extended memory interface: every operation is one call into the XMS
// driver, with the registers the XMS standard defines, and hands the driver's
// status word back.  The state kept is the driver's entry point and whether
// the card's interrupt shares the driver (xms.h).
#include "mixlib/storage/xms.h"

#include "mixlib/card/pic.h"

far_addr xms_entry;
volatile int16_t xms_shared_with_interrupt;

namespace {

// The card's line masked for one call of the main flow while the interrupt
// shares the driver; nonzero when it was masked already (and stays so).
// Interrupts are held off for the mask's read-modify-write only.
uint16_t xms_guard_begin()
{
    if (!xms_shared_with_interrupt)
        return 1;
    uint16_t flags = seam_irq_save();
    uint16_t masked = pic_irq_mask();
    seam_irq_restore(flags);
    return masked;
}

void xms_guard_end(uint16_t masked)
{
    if (masked)
        return;
    uint16_t flags = seam_irq_save();
    pic_irq_unmask();
    seam_irq_restore(flags);
}

// Driver functions (in AH) and the multiplex interrupt's XMS sub-functions.
constexpr uint16_t XMS_GET_VERSION = 0x00;
constexpr uint16_t XMS_QUERY_FREE = 0x08;
constexpr uint16_t XMS_ALLOC = 0x09;
constexpr uint16_t XMS_FREE = 0x0A;
constexpr uint16_t XMS_REALLOC = 0x0F;

constexpr uint16_t XMS_MUX_INSTALLED = 0x4300;
constexpr uint16_t XMS_MUX_ENTRY = 0x4310;
constexpr uint8_t XMS_MUX_PRESENT = 0x80;

// One far call into the driver with function `function` in AH.
void xms_call(uint16_t function, seam_regs* regs)
{
    regs->ax = static_cast<uint16_t>(function << 8);
    uint16_t masked = xms_guard_begin();
    seam_xms_call(xms_entry, regs);
    xms_guard_end(masked);
}

}  // namespace

uint16_t xms_move(xms_move_rec* rec)
{
    uint16_t masked = xms_guard_begin();
    uint16_t status = seam_xms_move(&xms_entry, rec);
    xms_guard_end(masked);
    return status;
}

int xms_open()
{
    seam_regs regs = {};

    // The entry point first; it means something only if the test below passes.
    regs.ax = XMS_MUX_ENTRY;
    seam_int2f(&regs);
    xms_entry = far_make(regs.es, regs.bx);

    regs = {};
    regs.ax = XMS_MUX_INSTALLED;
    seam_int2f(&regs);
    return (regs.ax & 0xFFu) == XMS_MUX_PRESENT ? 1 : 0;
}

uint16_t xms_free_kb()
{
    seam_regs regs = {};
    xms_call(XMS_QUERY_FREE, &regs);
    return regs.dx;  // total free; AX holds the largest free block
}

uint16_t xms_alloc(uint16_t* handle, uint16_t kb)
{
    seam_regs regs = {};
    regs.dx = kb;
    xms_call(XMS_ALLOC, &regs);
    // DX is no handle when the driver refused; 0 then, which callers must not
    // move with (handle 0 addresses conventional memory): test the status.
    *handle = regs.ax == 1 ? regs.dx : 0;
    return regs.ax;
}

uint16_t xms_realloc(uint16_t handle, uint16_t kb)
{
    seam_regs regs = {};
    regs.dx = handle;
    regs.bx = kb;
    xms_call(XMS_REALLOC, &regs);
    return regs.ax;
}

uint16_t xms_release(uint16_t* handle)
{
    seam_regs regs = {};
    regs.dx = *handle;
    xms_call(XMS_FREE, &regs);
    *handle = 0;  // also when the driver refused
    return regs.ax;
}

uint16_t xms_version()
{
    seam_regs regs = {};
    xms_call(XMS_GET_VERSION, &regs);
    return regs.ax;
}
