// The C++ client of the resident sound driver SNDDRV, for programs built by
// g++ -m16 (any .COM of this tree's kind).  The calls have the mixing
// library's names and meanings where they fit, so that a program moves from
// the linked library to the driver by including this header in place of the
// library's and linking clients/cpp/snddrv.cpp in place of ${MIXLIB_SOURCES}.
// What differs:
//   - card_open, xms_open and mixer_open find the driver, which owns the
//     card and the memory (no BLASTER needed: the driver has read it);
//   - a key the library lacks is an error (SOUND_NO_KEY), not the end of the
//     program;
//   - voice_start and voice_play return the driver's voice handle (0 when the
//     sound did not start), and voice_count is a call;
//   - a load the driver cannot take now (DOS busy, or no driver) gives
//     SOUND_BUSY.
// When the program ends, however it ends, the driver stops its voices and
// frees its sounds.
#ifndef CLIENTS_CPP_SNDDRV_H
#define CLIENTS_CPP_SNDDRV_H

#include <stdint.h>

#include "resident/api.h"

// --- the raw interface -------------------------------------------------------------
struct snddrv_regs {
    uint16_t ax, bx, cx, dx, si, di, es;
};
// The multiplex number of the driver, found by snddrv_find (0: not loaded).
extern uint8_t snddrv_id;
// 1 when the driver is loaded (and snddrv_id set).
int snddrv_find();
// INT 2Fh with AH = snddrv_id, AL = function and the other registers from r;
// they come back in r.  1 on success, 0 with r->ax the error (snddrv_error).
int snddrv_call(uint8_t function, snddrv_regs* r);
// The last call's error, SNDDRV_OK after one that worked.
extern uint16_t snddrv_error_code;
int snddrv_status_get(snddrv_status* status);

// --- the library's calls -----------------------------------------------------------
int blaster_read_env(uint16_t* base, int16_t* irq, int16_t* dma8, int16_t* dma16);
int card_open(uint16_t base, int16_t irq, int16_t dma8, int16_t dma16);
void card_close();  // the driver stops this program's voices and frees its sounds
int xms_open();
uint16_t xms_free_kb();
void mixer_open();
void mixer_close();  // every voice stops
uint16_t mixer_rate();
extern int16_t mixer_ready;
extern int16_t mixer_stereo;   // the driver's choice (SNDDRV /S:ON or /S:OFF); read only
extern int16_t output_stereo;  // set by mixer_open from the driver's status

struct sound_rec {
    uint16_t handle;  // the driver's sound handle
};
void sounds_share_begin();  // the driver keeps sounds its own way: nothing to do
void sounds_share_end();
void soundlib_select(const char* name);
void soundlib_deselect();
void sound_load(sound_rec** sound, const char* name);
void sound_release(sound_rec** sound);

enum sound_error_code {
    SOUND_OK = 0,
    SOUND_NO_LIBRARY,
    SOUND_BAD_LIBRARY,
    SOUND_NO_FILE,
    SOUND_NO_MEMORY,
    SOUND_NO_XMS,
    SOUND_NO_KEY,
    SOUND_BUSY  // the driver is not loaded, or cannot take the load now (DOS busy)
};
extern int16_t sound_error;
const char* sound_error_text(int16_t code);

constexpr uint16_t VOICE_VOLUME_FULL = 64;
constexpr int16_t VOICE_PAN_LEFT = -64;
constexpr int16_t VOICE_PAN_RIGHT = 64;
constexpr uint16_t VOICE_RATE_OUTPUT = 0;
uint16_t voice_start(sound_rec* sound, int16_t id, uint16_t loop);
uint16_t voice_play(sound_rec* sound, int16_t id, uint16_t loop, uint16_t volume, int16_t pan,
                    uint16_t rate);
void voice_stop(int16_t id);
uint16_t voice_playing(int16_t id);
int voice_set_volume(int16_t id, uint16_t volume);
int voice_set_pan(int16_t id, int16_t pan);
int voice_set_rate(int16_t id, uint16_t rate);
uint16_t voice_count();

#endif
