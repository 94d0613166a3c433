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
// 1 when the selected library holds an entry with the key that sound_load
// would take (compared as sound_load compares); else 0 with sound_error
// saying why: SOUND_NO_KEY, or the library cannot be read (SOUND_NO_LIBRARY
// also when none is selected).  Lets a program report a missing key itself,
// where sound_load ends the program.  Reads the library file only: no
// extended memory is touched, so it may be called while sounds play.
int soundlib_has(const char* key);

// Why the last sound_load or soundlib_has failed; SOUND_OK after one that
// worked.  A failed load leaves the caller's variable null and moves nothing.
// (A key that no library entry matches still ends sound_load's program with
// status 1.)
enum sound_error_code {
    SOUND_OK = 0,
    SOUND_NO_LIBRARY,   // the library cannot be opened (or its name is too long)
    SOUND_BAD_LIBRARY,  // shorter than its directory claims, or a block outside the file
    SOUND_NO_FILE,      // the raw sample file cannot be opened
    SOUND_NO_MEMORY,    // no heap for the descriptor
    SOUND_NO_XMS,       // the extended memory block cannot be had
    SOUND_NO_KEY        // soundlib_has: no entry of the library has the key
};
extern int16_t sound_error;
// Text for an error line, e.g. "Can't open sound library"; "" for SOUND_OK.
const char* sound_error_text(int16_t code);

#endif
