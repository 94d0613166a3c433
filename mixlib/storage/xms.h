// The extended memory interface: a thin layer over an XMS driver.
#ifndef MIXLIB_STORAGE_XMS_H
#define MIXLIB_STORAGE_XMS_H

#include <stddef.h>
#include <stdint.h>

#include "platform/seam.h"

// The XMS move record (function 0Bh): 16 bytes, little-endian, no gaps.
struct __attribute__((packed)) xms_move_rec {
    uint32_t length;         // bytes to copy; even
    uint16_t source_handle;  // 0: conventional memory
    uint32_t source_offset;  // with handle 0: offset low word, segment high word
    uint16_t dest_handle;
    uint32_t dest_offset;
};
static_assert(sizeof(xms_move_rec) == 16, "XMS move record is 16 bytes");
static_assert(offsetof(xms_move_rec, source_handle) == 4, "layout");
static_assert(offsetof(xms_move_rec, source_offset) == 6, "layout");
static_assert(offsetof(xms_move_rec, dest_handle) == 10, "layout");
static_assert(offsetof(xms_move_rec, dest_offset) == 12, "layout");

extern far_addr xms_entry;

int xms_open();
uint16_t xms_free_kb();
uint16_t xms_alloc(uint16_t* handle, uint16_t kb);
uint16_t xms_realloc(uint16_t handle, uint16_t kb);
uint16_t xms_release(uint16_t* handle);
// The driver is not reentrant, and the card's interrupt moves samples
// through it while output runs.  So while xms_shared_with_interrupt is 1 (set
// by mixer_open before output starts, cleared by mixer_close after it
// stopped) every call of the main flow below keeps the card's line masked
// at the interrupt controller for as long as the driver works on it: an
// interrupt due meanwhile waits that long (a move of 2 KB, the loader's
// piece, takes about 0.2 ms on a 386DX/33, a fiftieth of a block), then
// runs.  The interrupt's own moves (xms_move_in_interrupt) take no such
// care: nothing of the main flow runs while it does.
extern volatile int16_t xms_shared_with_interrupt;

// The record is in the program's own data (static, stack or heap), which the
// seam's move call hands to the driver as DS:SI as it is.
uint16_t xms_move(xms_move_rec* rec);
// The mixing cycle's move, from inside the card's interrupt.  Inline: the
// cycle moves at least once per voice.
inline uint16_t xms_move_in_interrupt(xms_move_rec* rec) { return seam_xms_move(&xms_entry, rec); }
uint16_t xms_version();

#endif
