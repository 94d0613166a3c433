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
// The record is in the program's own data (static, stack or heap), which the
// seam's move call hands to the driver as DS:SI as it is.  Inline: the mixing
// cycle moves at least once per voice.
inline uint16_t xms_move(xms_move_rec* rec) { return seam_xms_move(&xms_entry, rec); }
uint16_t xms_version();

#endif
