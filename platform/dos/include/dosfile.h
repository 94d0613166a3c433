// DOS file calls of the runtime (platform/dos/dosfile.cpp), for DOS-only
// code that needs what the POSIX calls of unistd.h, fcntl.h and sys/stat.h do
// not say: attributes, the canonical name of a file, sharing modes on open,
// the disk reset. Each call returns 1 on success and 0 on failure, with
// errno set from the DOS error code; names are NUL-terminated in our segment.
#ifndef DOSRT_DOSFILE_H
#define DOSRT_DOSFILE_H

#include <stdint.h>

// INT 21h functions, in AH.
constexpr uint8_t DOS_PRINT_STRING = 0x09;  // DS:DX, ended by '$'
constexpr uint8_t DOS_DISK_RESET = 0x0D;
constexpr uint8_t DOS_SET_VECTOR = 0x25;  // AL: vector, DS:DX: handler
constexpr uint8_t DOS_GET_TIME = 0x2C;    // CH:CL hours:minutes, DH seconds
constexpr uint8_t DOS_GET_VERSION = 0x30;
constexpr uint8_t DOS_CREATE = 0x3C;  // create or truncate
constexpr uint8_t DOS_OPEN = 0x3D;    // AL: access mode
constexpr uint8_t DOS_CLOSE = 0x3E;
constexpr uint8_t DOS_READ = 0x3F;
constexpr uint8_t DOS_WRITE = 0x40;  // 0 bytes: truncates at the position
constexpr uint8_t DOS_DELETE = 0x41;
constexpr uint8_t DOS_SEEK = 0x42;        // AL: whence
constexpr uint8_t DOS_ATTRIBUTES = 0x43;  // AL 0 get, 1 set
constexpr uint8_t DOS_IOCTL = 0x44;       // AL 0: device information of a handle
constexpr uint8_t DOS_DUPLICATE = 0x45;
constexpr uint8_t DOS_RENAME = 0x56;
constexpr uint8_t DOS_CREATE_NEW = 0x5B;  // fails when the file exists
constexpr uint8_t DOS_TRUENAME = 0x60;
constexpr uint8_t DOS_COMMIT = 0x68;      // DOS 3.3 and later
constexpr uint8_t DOS_GET_VECTOR = 0x35;  // AL: vector; ES:BX back
constexpr uint8_t DOS_RESIZE = 0x4A;      // ES: block, BX: paragraphs
constexpr uint8_t DOS_EXIT = 0x4C;        // AL: exit status

// Access modes of DOS_OPEN (AL).
constexpr uint8_t DOS_OPEN_READ = 0;
constexpr uint8_t DOS_OPEN_WRITE = 1;
constexpr uint8_t DOS_OPEN_READ_WRITE = 2;
// Sharing mode of DOS_OPEN (AL bits 4-6, DOS 3 and later; only enforced
// with SHARE loaded): no other open of the file while this one lasts.
constexpr uint8_t DOS_SHARE_DENY_ALL = 0x10;

// File attribute bits.
constexpr uint16_t DOS_ATTR_READ_ONLY = 0x01;
constexpr uint16_t DOS_ATTR_HIDDEN = 0x02;
constexpr uint16_t DOS_ATTR_SYSTEM = 0x04;
constexpr uint16_t DOS_ATTR_VOLUME = 0x08;
constexpr uint16_t DOS_ATTR_DIRECTORY = 0x10;
constexpr uint16_t DOS_ATTR_ARCHIVE = 0x20;

// Device information (DOS_IOCTL, AL 0): set for a character device.
constexpr uint16_t DOS_INFO_DEVICE = 0x80;

int dos_open(const char* name, uint8_t access, uint16_t* handle);
int dos_create(const char* name, uint16_t attributes, uint16_t* handle);
int dos_create_new(const char* name, uint16_t attributes, uint16_t* handle);
int dos_close(uint16_t handle);
int dos_read(uint16_t handle, void* data, uint16_t n, uint16_t* got);
// Writes up to n bytes; DOS writes fewer only when the disk is full.
int dos_write_some(uint16_t handle, const void* data, uint16_t n, uint16_t* written);
// Fails with ENOSPC when DOS wrote fewer bytes (a full disk); n = 0 writes nothing.
int dos_write_all(uint16_t handle, const void* data, uint16_t n);
int dos_set_length(uint16_t handle, uint32_t length);  // truncates or extends
int dos_position(uint16_t handle, int32_t offset, uint8_t whence, uint32_t* pos);
int dos_commit(uint16_t handle);  // buffers and directory entry to the disk
void dos_disk_reset();            // every buffer of DOS to the disk
int dos_delete(const char* name);
int dos_rename(const char* from, const char* to);
int dos_get_attributes(const char* name, uint16_t* attributes);
int dos_set_attributes(const char* name, uint16_t attributes);
int dos_device_info(uint16_t handle, uint16_t* info);
int dos_truename(const char* name, char out[128]);
// The errno value for a DOS error code.
int dos_errno(uint16_t dos_error);

#endif
