// The resident sound driver's interface: the multiplex interrupt's function
// numbers, the error codes, and the records that pass through the caller's
// buffer.  One header for the driver and the C++ client; docs/driver.md has
// the same table for every other language.
//
// Every call is INT 2Fh with AH = the driver's multiplex number (found by
// the installation check, C0h to FFh) and AL = the function.  On return the
// carry flag is clear on success, or set with AX = an error code.  Names and
// records are passed in a buffer in conventional memory at ES:DI, so that a
// protected-mode program can make every call through DPMI function 0300h
// from its DOS transfer buffer.
#ifndef RESIDENT_API_H
#define RESIDENT_API_H

#include <stddef.h>
#include <stdint.h>

// The installation check answers AL = FFh and these in BX, CX and DX.
constexpr uint16_t SNDDRV_SIGNATURE_BX = 0x4453;  // "SD"
constexpr uint16_t SNDDRV_SIGNATURE_CX = 0x5652;  // "RV"
constexpr uint16_t SNDDRV_VERSION = 0x0100;       // 1.00
constexpr uint8_t SNDDRV_MUX_FIRST = 0xC0;        // the numbers DOS leaves to programs
constexpr uint8_t SNDDRV_INSTALLED = 0xFF;

// Functions (AL).
enum snddrv_function : uint8_t {
    SNDDRV_CHECK = 0x00,       // -> AL FFh, BX CX signature, DX version
    SNDDRV_STATUS = 0x01,      // ES:DI -> snddrv_status to fill
    SNDDRV_LOAD_KEY = 0x02,    // ES:DI -> "LIBRARY\0KEY\0"; -> AX sound handle
    SNDDRV_LOAD_FILE = 0x03,   // ES:DI -> "FILE\0"; -> AX sound handle
    SNDDRV_FREE = 0x04,        // BX sound handle
    SNDDRV_PLAY = 0x05,        // BX sound, CX identifier, DL volume, DH pan, SI rate,
                               // DI bit 0 loop; -> AX voice handle
    SNDDRV_STOP_VOICE = 0x06,  // BX voice handle
    SNDDRV_STOP_ID = 0x07,     // CX identifier
    SNDDRV_STOP_ALL = 0x08,
    SNDDRV_SET_VOLUME = 0x09,   // CX identifier, DX volume 0-64
    SNDDRV_SET_PAN = 0x0A,      // CX identifier, DX pan -64 to 64
    SNDDRV_SET_RATE = 0x0B,     // CX identifier, DX rate in Hz (0: the output's)
    SNDDRV_VOICE_PLAYS = 0x0C,  // BX voice handle; -> AX 1 or 0
    SNDDRV_ID_PLAYS = 0x0D,     // CX identifier; -> AX 1 or 0
    SNDDRV_DONE = 0x0E,         // the caller's voices stopped and sounds freed
    SNDDRV_UNLOAD = 0x0F,       // -> ES the driver's segment to free; BX the taken vector on error
};

// Error codes (AX with the carry set).
enum snddrv_error : uint16_t {
    SNDDRV_OK = 0,
    SNDDRV_ERR_FUNCTION = 1,     // no such function
    SNDDRV_ERR_SOUND = 2,        // not a sound handle of a loaded sound
    SNDDRV_ERR_VOICE = 3,        // not a voice handle the driver gave
    SNDDRV_ERR_NO_FILE = 4,      // the raw sound file cannot be read
    SNDDRV_ERR_NO_LIBRARY = 5,   // the library cannot be opened
    SNDDRV_ERR_BAD_LIBRARY = 6,  // the library is damaged
    SNDDRV_ERR_NO_KEY = 7,       // no sound with that key in the library
    SNDDRV_ERR_NO_XMS = 8,       // no extended memory for the sound
    SNDDRV_ERR_FULL = 9,         // the sound table or the driver's memory is full
    SNDDRV_ERR_NO_VOICE = 10,    // all voices play
    SNDDRV_ERR_VALUE = 11,       // a volume, pan, rate or identifier out of range
    SNDDRV_ERR_BUSY = 12,        // not now: a call runs, or DOS is busy
    SNDDRV_ERR_NAME = 13,        // a name without its end within 64 characters, or empty
    SNDDRV_ERR_HOOKED = 14,      // unload refused: a vector was hooked after the driver
};

constexpr uint16_t SNDDRV_NAME_MAX = 63;  // characters of a file name or key, before the 0
constexpr uint16_t SNDDRV_FLAG_LOOP = 1;  // DI of SNDDRV_PLAY
// The pan in DH is a signed byte; the rate in SI is Hz, at most four times the output's.

// What SNDDRV_STATUS writes at ES:DI (32 bytes, little-endian).
struct __attribute__((packed)) snddrv_status {
    uint16_t version;  // SNDDRV_VERSION
    uint16_t base;     // the card's base port
    uint8_t irq;       // as BLASTER names it (2 for a card that interrupts on 9)
    uint8_t dma8;
    uint8_t dma16;  // 0: none
    uint8_t dsp_major;
    uint8_t dsp_minor;
    uint8_t bits;             // 8 or 16
    uint8_t stereo;           // 1 when the output is stereo
    uint8_t voices;           // voices playing now
    uint16_t rate;            // output frames per second
    uint16_t sounds;          // sounds loaded
    uint32_t interrupts;      // card interrupts served since installation
    uint16_t xms_free_kb;     // free extended memory, the driver's reserve not counted
    uint16_t xms_reserve_kb;  // held back for the driver's loads (/M:kb)
    uint16_t xms_used_kb;     // taken by the loaded sounds
    uint16_t resident_paragraphs;
    uint16_t clients;  // programs with sounds or voices now
    uint16_t reserved;
};
static_assert(sizeof(snddrv_status) == 32, "status record is 32 bytes");
static_assert(offsetof(snddrv_status, rate) == 12, "layout");
static_assert(offsetof(snddrv_status, interrupts) == 16, "layout");
static_assert(offsetof(snddrv_status, xms_free_kb) == 20, "layout");
static_assert(offsetof(snddrv_status, resident_paragraphs) == 26, "layout");

#endif
