// The voice table: up to sixteen voices shared by the main flow and the
// card's interrupt.  A game starts sounds under identifiers (voice_play) and
// the table picks the voice, handing back a handle for that one voice; a
// player that owns voices (a tracker module's channels) drives them by index
// (the last part of this header).
#ifndef MIXLIB_MIXER_VOICE_H
#define MIXLIB_MIXER_VOICE_H

#include <stdint.h>

#include "mixlib/mixer/format.h"
#include "mixlib/storage/sound.h"

// A voice's settings.  Volume 0 to 64 (64: the sound as recorded), pan -64
// (left) to 64 (right), rate in Hz (the rate the sound was recorded at,
// VOICE_RATE_MIN to 65535; 0: the output rate, one sound sample per output
// sample).
constexpr uint16_t VOICE_VOLUME_FULL = 64;
constexpr int16_t VOICE_PAN_LEFT = -64;
constexpr int16_t VOICE_PAN_RIGHT = 64;
constexpr uint16_t VOICE_RATE_OUTPUT = 0;
// Below this rate a voice would hold each sample for more than 22 output
// frames and, ramped down towards 0, end as a held sample: such rates are
// refused.
constexpr uint16_t VOICE_RATE_MIN = 1000;
// The step through the sound per output sample, 16.16 fixed point: 1.0 plays
// the sound at the output rate; at most 4.0 (65535 Hz at every output rate
// is below it).
constexpr uint32_t VOICE_STEP_ONE = 0x10000;
constexpr uint32_t VOICE_STEP_MAX = 4 * VOICE_STEP_ONE;

struct voice_rec {
    sound_rec* sound;
    int16_t id;
    // The key of the table its gains need in the shaped cycle
    // (shaped_table_key), set with the gains.
    uint16_t table_key;
    // The loop rules, in samples from the sound's start.  The voice plays
    // from position up to end; there it takes the loop: it goes on at
    // loop_start and the loop's end becomes its end, so that it repeats
    // [loop_start, loop_start + loop_length); loop_length 0: no loop, the
    // voice ends at end.  A sound started with loop 1 plays 0 to its length
    // and loops it whole (start 0, the whole length).
    int32_t position;  // the sound's next sample
    int32_t end;
    int32_t loop_start;
    int32_t loop_length;
    // The step as the cycle uses it (written with interrupts held off, as
    // table_key); fraction: the part of a sample the position has gone past,
    // in 1/65536.
    uint32_t step;
    uint16_t fraction;
    // The settings as given (what voice_set_volume, voice_set_pan and the
    // master volume combine into the gains of the table: voice_gains).
    uint16_t volume;
    int16_t pan;
    // Who may take the voice when all are busy (voice_play_priority), and
    // when it started (a count of starts: the older one is taken first).
    int16_t priority;
    uint16_t started;
};

// voice_limit of them are in use (format.h).
extern voice_rec voice_table[VOICE_MAX];
extern volatile uint16_t voice_active[VOICE_MAX];
extern volatile uint16_t voice_count;
// Bit i set: voice i has a setting other than full volume, centre and the
// output rate (or had one: its position may be between two samples).  While
// no bit is set, the output is mono and at most eight voices are in use,
// the cycle takes its plain passes.
extern volatile uint16_t voice_shaped;

// A voice handle: the voice (the low 4 bits) and the start it was given for
// (a generation count of 28 bits above them), so that it names that one
// sound on that voice and nothing after it: once the sound has ended, been
// stopped or lost its voice, calls with the handle are refused.  0 is no
// voice.
typedef uint32_t voice_handle;

// Why the last start or call by handle failed (VOICE_OK after one that
// worked).
enum voice_error_code {
    VOICE_OK = 0,
    VOICE_BAD_SETTING,  // volume, pan or rate out of range
    VOICE_NO_TABLES,    // a setting other than the plain one, and no heap for the tables
    VOICE_BUSY,         // every voice busy with sounds of the same or a higher priority
    VOICE_BAD_ID,       // the identifier -1, which marks free voices
    VOICE_ENDED         // a handle whose sound no longer plays
};
extern int16_t voice_error;

// Plays sound on a free voice under id (any value but -1) with the settings
// given, in force from its first block; loop 1 repeats it until stopped.
// The voice's handle, or 0 (and nothing started, voice_error saying why).
voice_handle voice_play(sound_rec* sound, int16_t id, uint16_t loop, uint16_t volume, int16_t pan,
                        uint16_t rate);
// voice_play at a priority (voice_play's is 0).  When every voice is busy,
// the sound takes the voice of the lowest priority below its own, and of
// those the one that started first; the sound there stops at once.  With
// none below it, nothing starts (VOICE_BUSY).  Reserved voices
// (voice_reserve) are never taken.
voice_handle voice_play_priority(sound_rec* sound, int16_t id, uint16_t loop, uint16_t volume,
                                 int16_t pan, uint16_t rate, int16_t priority);
// voice_play with the plain settings (full volume, centre, the output rate).
voice_handle voice_start(sound_rec* sound, int16_t id, uint16_t loop);

// By identifier: every voice playing under id.  The setters give it the new
// setting, heard from the next block on: 0 (and nothing changed) when the
// value is out of range or needs tables there is no heap for, 1 otherwise
// (also when no voice plays under id).
void voice_stop(int16_t id);
uint16_t voice_playing(int16_t id);
int voice_set_volume(int16_t id, uint16_t volume);
int voice_set_pan(int16_t id, int16_t pan);
int voice_set_rate(int16_t id, uint16_t rate);
// Stops every voice; every voice that plays sound (before it is released
// while output runs: the record must stay valid while a voice plays it).
void voice_stop_all();
void voice_stop_sound(const sound_rec* sound);

// By handle: the one sound the handle was given for.  1, or 0 when it no
// longer plays (VOICE_ENDED) or the value is refused as above.
int voice_handle_volume(voice_handle handle, uint16_t volume);
int voice_handle_pan(voice_handle handle, int16_t pan);
int voice_handle_rate(voice_handle handle, uint16_t rate);
int voice_handle_stop(voice_handle handle);
// 1 while the sound plays.
uint16_t voice_handle_playing(voice_handle handle);
// The sample it plays next (from the sound's start; in a loop, inside the
// loop), as of the last block mixed; -1 when it no longer plays.
int32_t voice_handle_position(voice_handle handle);

// The master volume, 0 to 64 (64 at first and after every mixer_open): every
// voice's volume is taken times master / 64, rounded down, before the pan
// law.  Below 64 every voice takes the shaped cycle; each change rebuilds
// each playing voice's table once.  0 when out of range or no heap for the
// tables.
int voice_master_volume(uint16_t volume);
extern uint16_t voice_master;

// The table's own: free a voice (interrupts held off, or the voice not
// active), retire the voices that have ended (the interrupt), and every
// voice free with count voices in use (mixer_open).
void voice_clear(int index);
void voices_retire();
void voices_reset(int count);

// --- Voices by index -------------------------------------------------------
//
// A player that owns voices drives each one by its index (0 to
// voice_limit - 1) as a tracker drives a hardware channel: start a sample
// (where it starts, its loop), its step (the pitch: a period converted to
// a step by the player), volume and pan, and a new loop queued for when the
// current one ends.  Each call returns 1, or 0 (and changes nothing) when a
// value is out of range or, for a setting other than the plain one, the
// shaped cycle's tables cannot be had.  Everything set between two blocks is
// heard together from the next block on.  The calls take interrupts off
// only for the record's few stores, as the calls above do.
//
// The lowest `count` voices are left to the index calls: voice_play never
// takes them (it plays on the others).  0 to voice_limit; 0 at first.  Set
// it after mixer_open and before starting anything on them.
int voice_reserve(int count);
// The voice plays sound from sample offset on, under id (which voice_stop,
// voice_playing and the setters by identifier see), up to the loop's end,
// then the loop [loop_start, loop_start + loop_length) over and over; with
// loop_length 0 up to the sound's end, then it ends.  Also on a voice that
// plays: the new sound replaces it at once (a note struck anew).  The
// voice's volume, pan and step stay as set; a voice that ended or was
// stopped is back at full volume, centre and the output rate.  0 when the
// loop does not lie inside the sound or offset is not before the end.
int voice_index_start(int index, sound_rec* sound, int16_t id, int32_t offset,
                      int32_t loop_start, int32_t loop_length);
// The loop the playing voice takes when it reaches its end: at the end of
// the sound (or of the first pass to the loop's end) and at the end of each
// lap of the current loop.  loop_length 0: the voice ends there instead.
// 0 when no sound plays on the voice or the loop does not lie in it.
int voice_index_loop(int index, int32_t loop_start, int32_t loop_length);
// Step (16.16, 1 to VOICE_STEP_MAX), volume (0 to 64) and pan (-64 to 64).
int voice_index_step(int index, uint32_t step);
int voice_index_volume(int index, uint16_t volume);
int voice_index_pan(int index, int16_t pan);
// 1 while the voice plays.
uint16_t voice_index_playing(int index);
void voice_index_stop(int index);
// For a player that changes a voice's sound inside a block (a tick that
// falls between two blocks' starts), from the mixing cycle's music call
// (mixer_music, cycle.h) before the block is mixed; in
// mixlib/mixer/voice_span.cpp, which only programs that play music link
// (MOD_SOURCES):
// voice_index_follow: the voice at index (stopped first) plays on what the
// voice at from plays, as from will be after frames frames of this block
// (its position moved on by that many steps, its loop rules, volume, pan and
// step); 0 (and index silent) when from plays nothing then.
// voice_index_span: the playing voice is heard in the coming block only from
// frame first up to frame last (0 <= first <= last <= 256), silent outside,
// and moves on by last - first steps; with last below 256 it ends with the
// block.  The two together split a block exactly: one voice with the old
// settings up to the frame, the other with the new ones from it.
// voice_index_step_at: the playing voice takes step (as voice_index_step)
// from frame (below 256) of the coming block on, heard at the old one before
// it.
int voice_index_follow(int index, int from, uint16_t frames);
int voice_index_span(int index, uint16_t first, uint16_t last);
int voice_index_step_at(int index, uint16_t frame, uint32_t step);

// The gains of the two output channels for a volume and pan (the pan law):
//   left  = volume * (64 - max(pan, 0)) / 64
//   right = volume * (64 + min(pan, 0)) / 64
// rounded down: centre leaves both at the volume, -64 silences the right.
void voice_gains(uint16_t volume, int16_t pan, uint16_t* left, uint16_t* right);
// The step for a sound recorded at rate Hz, played at output_rate Hz:
// round(rate * 65536 / output_rate); rate 0 gives 1.0.  0 for a rate below
// VOICE_RATE_MIN or a step above VOICE_STEP_MAX.
uint32_t voice_step(uint16_t rate, uint16_t output_rate);

#endif
