// Voices that hand a sound over inside a block, for a player that changes a
// voice's sound between two blocks' starts (the module player's channels):
// the calls of voice.h's last part (voice_index_follow, voice_index_span,
// voice_index_step_at) and the fetch of a span (fetch.h).  Linked only into
// programs that play music (MOD_SOURCES): the mixer's fetch calls the span's
// fetch through a weak reference, which nothing sets a span for elsewhere.
#include <string.h>

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/fetch.h"
#include "mixlib/mixer/voice.h"
#include "mixlib/mixer/voice_share.h"
#include "platform/seam.h"

fetch_span_rec fetch_spans[VOICE_MAX];
uint8_t* fetch_span_scratch;

namespace {

int voice_span_valid(int index) { return index >= 0 && index < voice_limit; }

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

}  // namespace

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

int voice_index_follow(int index, int from, uint16_t frames)
{
    if (!voice_span_valid(index) || !voice_span_valid(from) || index == from ||
        frames > BLOCK_SAMPLES)
        return 0;
    voice_index_stop(index);
    uint16_t flags = seam_irq_save();
    voice_rec later = voice_table[from];
    int playing = voice_active[from] != 0;
    seam_irq_restore(flags);
    if (!playing)
        return 0;
    uint32_t moved = later.fraction + static_cast<uint32_t>(frames) * later.step;
    fetch_advance(&later, static_cast<int32_t>(moved >> 16));
    if (later.position >= later.end)
        return 0;
    voice_rec* voice = &voice_table[index];
    voice->volume = later.volume;
    voice->pan = later.pan;
    flags = seam_irq_save();
    voice_publish(index, later.sound, later.id, later.position, later.loop_start, later.loop_length,
                  later.step);
    voice->end = later.end;
    voice->fraction = static_cast<uint16_t>(moved);
    voice_apply(index, later.step);
    seam_irq_restore(flags);
    return 1;
}

int voice_index_span(int index, uint16_t first, uint16_t last)
{
    if (!voice_span_valid(index) || first > last || last > BLOCK_SAMPLES)
        return 0;
    int done = 0;
    uint16_t flags = seam_irq_save();
    if (voice_active[index] != 0) {
        voice_rec* voice = &voice_table[index];
        fetch_span_rec* span = &fetch_spans[index];
        span->step = voice->step;
        span->fraction = voice->fraction;
        span->end = voice->end;
        span->first = first;
        span->last = last;
        span->turn = BLOCK_SAMPLES;
        // The gather takes it to fetch_stepped (its end reached), at one
        // sample a frame.
        voice->step = VOICE_STEP_ONE;
        voice->fraction = 0;
        voice->end = voice->position;
        fetch_spanned = static_cast<uint16_t>(fetch_spanned | (1u << index));
        voice_shaped = static_cast<uint16_t>(voice_shaped | (1u << index));
        done = 1;
    }
    seam_irq_restore(flags);
    return done;
}

int voice_index_step_at(int index, uint16_t frame, uint32_t step)
{
    if (!voice_span_valid(index) || frame >= BLOCK_SAMPLES || step == 0 || step > VOICE_STEP_MAX ||
        !voice_index_span(index, 0, BLOCK_SAMPLES))
        return 0;
    fetch_spans[index].turn = frame;
    fetch_spans[index].step_after = step;
    return 1;
}
