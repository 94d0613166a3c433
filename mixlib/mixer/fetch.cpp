// Moving a voice's samples out of extended memory with the loop rules.
#include <string.h>

#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/fetch.h"

// Copies voice samples from extended memory into chunk_buffer, then moves each voice on.
// fetch_span works on local copies of position and end, and fetch_advance afterwards applies the
// same loop rule to the record, so the copy has to come first. fetch_plain and fetch_stepped pair
// the two for their cycles, and every move reuses the one record fetch_move.
xms_move_rec fetch_move;
far_addr fetch_area;
volatile uint16_t fetch_spanned;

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
            // The first end may differ from the loop's own, so it is replaced at the wrap.
            end = voice->loop_start + voice->loop_length;
        }
        int32_t left = end - position;
        int32_t m = count < left ? count : left;
        // Rounded up to even: m = 5 moves 6 bytes, 256 stays 256.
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
    // A one-shot may pass its end here; the next fetch_span then moves nothing and zeroes the
    // whole count.
    if (position >= voice->end && voice->loop_length != 0) {
        int32_t over = position - voice->end;
        voice->end = voice->loop_start + voice->loop_length;
        // The remainder covers loops shorter than the advance: with loop start 100, length 50, end
        // 150, position 140 and whole 256, over is 246 and the position becomes 146.
        position = voice->loop_start + over % voice->loop_length;
    }
    voice->position = position;
}

void fetch_stepped(int k, uint16_t offset, uint16_t reached)
{
    if (fetch_spanned & (1u << k)) {
        fetch_span_frames(k, offset);
        return;
    }
    voice_rec* voice = &voice_table[k];
    fetch_span(voice, chunk_buffer[0] + offset, fetch_area + offset, reached);
    // 256 steps in 16.16 fixed point: step 0x18000 (1.5) with fraction 0x8000 gives 0x1808000, so
    // 384 whole samples, and 0x8000 carries into the next block.
    uint32_t moved = voice->fraction + (voice->step << 8);
    fetch_advance(voice, static_cast<int32_t>(moved >> 16));
    voice->fraction = static_cast<uint16_t>(moved);
}

void fetch_plain(int index, int n)
{
    voice_rec* voice = &voice_table[index];
    far_addr address = seam_far_address(chunk_buffer) + static_cast<uint32_t>(n * PLAIN_STRIDE);
    fetch_span(voice, &chunk_buffer[0][0] + n * PLAIN_STRIDE, address, BLOCK_SAMPLES);
    fetch_advance(voice, BLOCK_SAMPLES);
}

#if !MIXLIB_DOS_TARGET
int plain_gather(far_addr, int voices)
{
    int n = 0;
    for (int index = 0; index < voices; ++index) {
        // Idle voices take no chunk: with only voices 0 and 3 active, they fill chunks 0 and 1 and
        // the result is 2.
        if (voice_active[index] != 0)
            fetch_plain(index, n++);
    }
    return n;
}
#endif
