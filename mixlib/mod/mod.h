// Music: ProTracker modules (4, 6 or 8 channels) loaded into extended memory
// and played tick by tick.  The player drives its channels through the seam of
// mod_chan.h; whoever mixes calls mod_tick when mod_frames_to_tick says a tick
// is due, so that every tick falls on its own output frame.
#ifndef MIXLIB_MOD_MOD_H
#define MIXLIB_MOD_MOD_H

#include <stdint.h>

#include "mixlib/mod/mod_format.h"
#include "mixlib/storage/sound.h"

// One sample of a module, its bytes counted from the start of the module's
// image in extended memory.  Lengths are as far as the file holds them.
struct mod_sample {
    uint32_t start;
    uint32_t length;       // bytes; 0: an empty sample
    uint32_t loop_start;   // bytes from the sample's start
    uint32_t loop_length;  // bytes; 0: plays once
    uint8_t finetune;      // 0..15: 0..7 and then -8..-1, the period table's row
    uint8_t volume;        // 0..64
};

// A loaded module: all that the player keeps in conventional memory (about
// 700 bytes); the patterns and samples stay in the image.
struct mod_song {
    sound_rec* image;       // the whole file in extended memory
    uint32_t patterns_at;   // the first pattern's offset in the image
    uint16_t pattern_size;  // bytes of one pattern (a pair for FLT8)
    uint8_t channels;       // 4, 6 or 8
    uint8_t flt8;           // 8 channels stored as pairs of 4-channel patterns
    uint8_t noisetracker;   // an M.K. module with none of ProTracker's own effects
    uint8_t sample_count;   // 31, or 15 for an untagged module
    uint8_t song_length;    // orders played, 1..128
    uint8_t pattern_count;  // whole patterns the file holds
    uint8_t orders[MOD_ORDER_COUNT];
    mod_sample samples[MOD_SAMPLE_COUNT];
};

enum mod_error_code {
    MOD_OK = 0,
    MOD_NO_SOURCE,  // the library or file cannot be read, or has no such key (sound_error says which)
    MOD_NO_MEMORY,    // no heap for the song record
    MOD_NO_XMS,       // no extended memory for the image
    MOD_NOT_A_MODULE  // too short for a module's header, or its header makes no sense
};
extern int16_t mod_error;
const char* mod_error_text(int16_t code);

// Loads a module: with a sound library selected (soundlib_select) the entry
// with that key, else the file of that name, into extended memory through the
// sound loader (sound_load, so sounds_share_begin applies to it too).  1 with
// *song set; 0 with *song null and mod_error set.  A missing key is an error
// here (MOD_NO_SOURCE, sound_error SOUND_NO_KEY), not the end of the program.
int mod_load(mod_song** song, const char* name);
// Reads the header of a module already in extended memory into song: 1, or
// 0 with mod_error MOD_NOT_A_MODULE.  Every length, loop and pattern is bounded
// by the image; the player never reads outside it.
int mod_parse(mod_song* song, sound_rec* image);
// Stops the song if it plays, frees the record and its image; null is fine.
void mod_release(mod_song** song);

// --- the player: one song at a time -------------------------------------------
// The output's frames a second, set before mod_play (22050 unless set).
void mod_set_rate(uint16_t frames_per_second);
// Starts song from the first row of order (0 when past the song's end): loop 1
// plays on from its restart after the end, loop 0 stops there.  The first tick
// is due at once.  Replaces a song that plays.
void mod_play(mod_song* song, uint8_t order, int loop);
void mod_stop();
// 1 holds the song where it is (its channels silent), 0 goes on.
void mod_pause(int on);
// The music's own volume, 0..64 (64 as the module says, the default).
void mod_set_volume(uint8_t volume);
// Stereo placement of the Amiga (channels 1 and 4 left, 2 and 3 right, the
// same again for 5-8) at 0 (mono) to 100 (hard left and right) percent;
// 100 unless set.  Takes effect at the next mod_play.
void mod_set_separation(uint8_t percent);
// Where the song is: the order and row of the row playing.
void mod_position(uint8_t* order, uint8_t* row);
// 1 once a song played once has reached its end (or after mod_stop), 0 while
// one plays.
int mod_ended();

// --- the clock: the mixer's side ----------------------------------------------
// Output frames until the next tick; 0: a tick is due now.  0xFFFF when no
// song plays (or it is paused): no tick will come.
uint16_t mod_frames_to_tick();
// Runs the tick that is due: the row's notes and effects, the channels' new
// settings through mod_chan.h.
void mod_tick();
// count frames have been mixed (at most mod_frames_to_tick()).
void mod_advance(uint16_t count);

#endif
