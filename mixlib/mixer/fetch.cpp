// Moving a voice's samples out of extended memory with the loop rules.
#include <string.h>

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/fetch.h"

xms_move_rec fetch_move;
far_addr fetch_area;
fetch_span_rec fetch_spans[VOICE_MAX];
volatile uint16_t fetch_spanned;
uint8_t* fetch_span_scratch;

void fetch_span(const voice_rec* voice, uint8_t* buffer, far_addr address, int32_t count)
{
    const sound_rec* sound = voice->sound;
    int32_t position = voice->position;
    int32_t end = voice->end;
    int32_t wanted = count;
    fetch_move.source_handle = sound->xms_handle;
    int32_t at = 0;
    while (count > 0) {
        if (position >= end) {
            if (voice->loop_length == 0)
                break;
            position = voice->loop_start;
            end = voice->loop_start + voice->loop_length;
        }
        int32_t left = end - position;
        int32_t m = count < left ? count : left;
        fetch_move.length = static_cast<uint32_t>((m + 1) & ~1);
        fetch_move.source_offset = static_cast<uint32_t>(sound->xms_start + position);
        fetch_move.dest_offset = address + static_cast<uint32_t>(at);
        xms_move_in_interrupt(&fetch_move);
        position += m;
        at += m;
        count -= m;
    }
    if (at < wanted)
        memset(buffer + at, 0, static_cast<size_t>(wanted - at));
}

void fetch_advance(voice_rec* voice, int32_t whole)
{
    int32_t position = voice->position + whole;
    if (position >= voice->end && voice->loop_length != 0) {
        int32_t over = position - voice->end;
        voice->end = voice->loop_start + voice->loop_length;
        position = voice->loop_start + over % voice->loop_length;
    }
    voice->position = position;
}

namespace {

// count frames of samples from `from` on into `to`, one a frame, the place
// at (16.16, from from) moving on by step: its end place returned.  A
// function of its own, so that its few values stay in registers.
__attribute__((noinline)) uint32_t fetch_frames(uint8_t* to, const uint8_t* from, uint32_t at,
                                                uint32_t step, int16_t count)
{
    for (int16_t i = 0; i < count; ++i, at += step)
        to[i] = from[at >> 16];
    return at;
}

// The span of voice k into the fetch area at offset, one sample a frame.
void fetch_span_frames(int k, uint16_t offset)
{
    voice_rec* voice = &voice_table[k];
    const fetch_span_rec* span = &fetch_spans[k];
    voice->step = span->step;
    voice->fraction = span->fraction;
    voice->end = span->end;
    fetch_spanned = static_cast<uint16_t>(fetch_spanned & ~(1u << k));
    uint8_t* out = chunk_buffer[0] + offset;
    memset(out, 0, span->first);
    memset(out + span->last, 0, static_cast<size_t>(BLOCK_SAMPLES - span->last));
    int32_t count = span->last - span->first;
    if (count > 0) {
        // The frames before the turn at the step, the others at the step after.
        int32_t before = span->turn < span->last ? span->turn - span->first : count;
        uint32_t step = voice->step;
        uint32_t after = before < count ? span->step_after : step;
        uint32_t at = voice->fraction;
        // The last frame's place (modulo 2^32, where no frame is after the
        // turn the last term takes one step back).
        uint32_t last = at + static_cast<uint32_t>(before) * step +
                        static_cast<uint32_t>(count - before - 1) * after;
        int32_t reached = static_cast<int32_t>(last >> 16) + 1;
        fetch_span(voice, fetch_span_scratch, seam_far_address(fetch_span_scratch), reached);
        uint8_t* to = out + span->first;
        at = fetch_frames(to, fetch_span_scratch, at, step, static_cast<int16_t>(before));
        at = fetch_frames(to + before, fetch_span_scratch, at, after,
                          static_cast<int16_t>(count - before));
        fetch_advance(voice, static_cast<int32_t>(at >> 16));
        voice->fraction = static_cast<uint16_t>(at);
        voice->step = after;
    }
    if (span->last < BLOCK_SAMPLES)
        voice->position = voice->end;
}

}  // namespace

void fetch_stepped(int k, uint16_t offset, uint16_t reached)
{
    if (fetch_spanned & (1u << k)) {
        fetch_span_frames(k, offset);
        return;
    }
    voice_rec* voice = &voice_table[k];
    fetch_span(voice, chunk_buffer[0] + offset, fetch_area + offset, reached);
    uint32_t moved = voice->fraction + (voice->step << 8);
    fetch_advance(voice, static_cast<int32_t>(moved >> 16));
    voice->fraction = static_cast<uint16_t>(moved);
}
