// Sound loading into extended memory, from raw files or by key from a library.
#ifndef MIXLIB_STORAGE_SOUND_H
#define MIXLIB_STORAGE_SOUND_H

#include <stdint.h>

struct sound_rec {
    uint16_t xms_handle;
    int32_t xms_start;
    int32_t length;
    // Storage's own: the next sound in the shared block, so that all of them
    // follow the block when it has to move to a new handle.
    sound_rec* shared_next;
};

void sounds_share_begin();
void sounds_share_end();
void soundlib_select(const char* name);
void soundlib_deselect();
void sound_load(sound_rec** sound, const char* name);
void sound_release(sound_rec** sound);

// Why the last sound_load failed; SOUND_OK after a load that worked.  A failed
// load leaves the caller's variable null and moves nothing.  (A key that no
// library entry matches still ends the program with status 1.)
enum sound_error_code {
    SOUND_OK = 0,
    SOUND_NO_LIBRARY,   // the library cannot be opened (or its name is too long)
    SOUND_BAD_LIBRARY,  // shorter than its directory claims, or a block outside the file
    SOUND_NO_FILE,      // the raw sample file cannot be opened
    SOUND_NO_MEMORY,    // no heap for the descriptor
    SOUND_NO_XMS        // the extended memory block cannot be had
};
extern int16_t sound_error;
// Text for an error line, e.g. "Can't open sound library"; "" for SOUND_OK.
const char* sound_error_text(int16_t code);

#endif
