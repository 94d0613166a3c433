// Moving a voice's samples out of extended memory with the loop rules: the
// one fetch of the plain cycle (cycle.cpp), the shaped cycle (shaped.cpp)
// and the voices the shaped pass's assembly leaves to compiled code.
#ifndef MIXLIB_MIXER_FETCH_H
#define MIXLIB_MIXER_FETCH_H

#include <stdint.h>

#include "mixlib/mixer/voice.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

// The move record of every fetch; its destination handle stays 0 (every
// fetch goes into conventional memory), the rest is set per move.  The
// assembly of the shaped pass fills it for its usual block too.
extern xms_move_rec fetch_move;
// chunk_buffer's far address (the fetch area of the shaped cycle), set by
// the shaped cycle before its block.
extern far_addr fetch_area;

// count samples of the voice from its position on into buffer (address: its
// far address); the voice is not changed.  At its end (voice.h) a looping
// voice goes on at the loop's start, as often as a short loop needs; a
// one-shot takes what is left and the rest of the count is zeroed, which
// adds nothing to the sums.  The driver moves even lengths only: each move takes the byte
// behind its samples too, which lands behind them, where the next move or
// the zeroing overwrites it, or in the buffer's spare bytes.  A span inside
// the sound is one move.
void fetch_span(const voice_rec* voice, uint8_t* buffer, far_addr address, int32_t count);
// The position moved on by whole samples; a looping voice that reaches its
// end goes on in the loop (which becomes its end) by as much as it passed.
void fetch_advance(voice_rec* voice, int32_t whole);
// The plain cycle's fetch: the voice's next 256 samples into chunk, its
// position moved on by them.  Most blocks lie before the voice's end: one
// move of 256 bytes, in line; the others go through fetch_span.
inline void fetch_block(voice_rec* voice, uint8_t* chunk, far_addr address)
{
    int32_t position = voice->position;
    if (voice->end - position > BLOCK_SAMPLES) {
        const sound_rec* sound = voice->sound;
        fetch_move.source_handle = sound->xms_handle;
        fetch_move.length = BLOCK_SAMPLES;
        fetch_move.source_offset = static_cast<uint32_t>(sound->xms_start + position);
        fetch_move.dest_offset = address;
        voice->position = position + BLOCK_SAMPLES;
        xms_move_in_interrupt(&fetch_move);
        return;
    }
    fetch_span(voice, chunk, address, BLOCK_SAMPLES);
    fetch_advance(voice, BLOCK_SAMPLES);
}

// The shaped cycle's fetch of voice k: the samples its block's 256 steps
// reach (reached of them, shaped_reached) into the fetch area at offset, and
// its position moved on by the 256 steps (a loop wraps at the same
// fraction).  C linkage: the assembly of the shaped pass calls it for every
// voice but the usual one.
extern "C" void fetch_stepped(int k, uint16_t offset, uint16_t reached);

// A span: for one block, a voice heard only from frame first up to frame
// last (voice_index_span, voice.h).  Its settings are kept here meanwhile
// and its record shows step 1.0, fraction 0 and its end at its position, so
// that the gather takes it to fetch_stepped, which puts the span's 256
// frames into its place in the fetch area one sample a frame (zero outside
// the span: nothing added), moves the voice on by last - first of its steps
// and gives the record its settings back; a span ending before the block's
// end ends the voice (retired at the next block).  The samples the span
// reaches are moved first into fetch_span_scratch (FETCH_SPAN_SCRATCH bytes,
// given by the player that sets spans).  A span may change the voice's step
// at a frame inside it (voice_index_step_at): from frame turn on it moves at
// step_after, which the record keeps.
struct fetch_span_rec {
    uint32_t step;
    int32_t end;
    uint16_t fraction;
    uint16_t first;
    uint16_t last;
    uint16_t turn;  // BLOCK_SAMPLES or more: the step stays
    uint32_t step_after;
};
extern fetch_span_rec fetch_spans[VOICE_MAX];
extern volatile uint16_t fetch_spanned;  // bit i: voice i has a span this block
constexpr uint16_t FETCH_SPAN_SCRATCH = 4 * BLOCK_SAMPLES + 4;
extern uint8_t* fetch_span_scratch;
// The span's fetch (mixlib/mixer/voice_span.cpp, with the spans: linked into
// programs that play music only); weak, called only for a spanned voice.
void fetch_span_frames(int k, uint16_t offset) __attribute__((weak));

// The plain cycle's fetch of voice index into chunk n: its next 256 samples
// (fetch_span) and its position moved on by them.  C linkage: the DOS
// plain_gather calls it for every voice but the usual one.
extern "C" void fetch_plain(int index, int n);
// The plain cycle's voices, in the order of the table, fetched into chunks
// 0, 1, ... (PLAIN_STRIDE apart from chunks, chunk_buffer's far address): the
// number of them.  voices: how many records the table has.  On DOS in
// assembly (platform/dos/mix_pass.S), which takes the usual voice (its block
// inside its end) itself.
extern "C" int plain_gather(far_addr chunks, int voices);

#endif
