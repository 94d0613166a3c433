// The voice table's own parts, shared by its two files: voice.cpp (the
// table, starts and calls by identifier) and voice_index.cpp (calls by
// index and by handle).  The sharing rules are in voice.cpp's opening
// comment.
#ifndef MIXLIB_MIXER_VOICE_SHARE_H
#define MIXLIB_MIXER_VOICE_SHARE_H

#include <stdint.h>

#include "mixlib/mixer/voice.h"

constexpr int16_t VOICE_FREE_ID = -1;

inline void voice_fence() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// Each voice's generation: bumped by each start, the upper 12 bits of its
// handles.
extern uint32_t voice_generation[VOICE_MAX];
// The voices below this index are the index calls' (voice_reserve).
extern int16_t voice_reserved;

// 1 when the settings are those of a plain voice (a mono output ignores the
// pan; the master volume counts).
int voice_settings_plain(uint16_t volume, int16_t pan, uint32_t step);
// A setting other than the plain one needs the shaped cycle's tables: 1
// when it is plain or they are there.
int voice_tables_for(uint16_t volume, int16_t pan, uint32_t step);
// voice_tables_for after the ranges (step 0: out of range), voice_error set
// when 0.
int voice_settings_valid(uint16_t volume, int16_t pan, uint32_t step);
// The record's table key and step from its volume, pan, the master volume
// and the step given, and its bit in voice_shaped; called with interrupts
// held off or on a voice that is not active.
void voice_apply(int index, uint32_t step);
// Starts the voice (not active) on sound from offset with the loop and the
// step, its volume and pan as they are in its record: the record written
// first, the flag set last.  Its new handle.
voice_handle voice_publish(int index, sound_rec* sound, int16_t id, int32_t offset,
                           int32_t loop_start, int32_t loop_length, uint32_t step);
// Withdraws the voice if it plays (its flag cleared, counted down once),
// keeping its settings for a start that follows.
void voice_withdraw(int index);

#endif
