// The host's shaped pass: the same work as the assembly of the same names
// (platform/dos/shaped_pass.S, shaped_convert.S), in compiled code.
#if !MIXLIB_DOS_TARGET

#include "mixlib/mixer/fetch.h"
#include "mixlib/mixer/shaped_pass.h"
#include "mixlib/mixer/shaped_tables.h"

// Mixes a block's voices by table lookup: shaped_gather walks the active voices, fetches each
// one's samples and runs shaped_pass_sum whenever the takes or chunk_buffer are full. The last
// batch is left to the caller, who adds it with shaped_pass_sum or shaped_pass_out. The totals
// build up in shaped_sums, so a conversion must come after the last pass.
void shaped_pass_sum(const shaped_take* takes, int count, int add)
{
    for (int v = 0; v < count; ++v) {
        const shaped_take& t = takes[v];
        const uint32_t* table = shaped_tables + 256 * t.voice;
        const uint8_t* samples = &chunk_buffer[0][0] + t.offset;
        uint32_t step = static_cast<uint32_t>(t.step_whole) << 16 | t.step_fraction;
        uint32_t at = t.fraction;
        // The whole part of at picks the sample: from fraction 0.5 with step 1.5, frames 0, 1 and
        // 2 take samples 0, 2 and 3.
        for (int i = 0; i < BLOCK_SAMPLES; ++i, at += step) {
            uint32_t entry = table[samples[at >> 16]];
            shaped_sums[i] = v == 0 && !add ? entry : shaped_sums[i] + entry;
        }
    }
}

// 16-bit stereo output: each sum's channels into the half, left then right.
void shaped_convert_16_stereo(int16_t* out)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        out[2 * i] = shaped_sum_left(shaped_sums[i]);
        out[2 * i + 1] = shaped_sum_right(shaped_sums[i]);
    }
}

void shaped_convert_16_mono(int16_t* out)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        out[i] = shaped_sum_left(shaped_sums[i]);
}

void shaped_convert_8_stereo(uint8_t* half)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i) {
        // The index is signed: eight voices at gain 64 reach -1024 to 1016, so clip_table is read
        // on both sides of its entry 0.
        half[2 * i] = clip_table[shaped_sum_left(shaped_sums[i])];
        half[2 * i + 1] = clip_table[shaped_sum_right(shaped_sums[i])];
    }
}

void shaped_convert_8_mono(uint8_t* half)
{
    for (int i = 0; i < BLOCK_SAMPLES; ++i)
        half[i] = clip_table[shaped_sum_left(shaped_sums[i])];
}

void shaped_pass_out(const shaped_take* takes, int count, int16_t* out)
{
    // Always adds, so an earlier pass must have stored this block's sums; otherwise the last
    // block's would be mixed in.
    shaped_pass_sum(takes, count, 1);
    shaped_convert_16_stereo(out);
}

int shaped_gather(shaped_take* takes, uint16_t* passes)
{
    int taken = 0;
    uint16_t used = 0;
    for (int k = 0; k < voice_limit; ++k) {
        if (voice_active[k] == 0)
            continue;
        const voice_rec* voice = &voice_table[k];
        uint16_t reached = shaped_reached(voice->step, voice->fraction);
        uint16_t bytes = shaped_fetch_bytes(reached);
        // The pass has to run before used returns to 0, since the next fetch overwrites the
        // samples it reads. At step 1.0 a voice needs 258 bytes and four fit; at step 4.0 it needs
        // 1022, so a third starts a new pass.
        if (taken == SHAPED_PASS_VOICES || used + bytes > SHAPED_FETCH_AREA) {
            shaped_pass_sum(takes, taken, *passes);
            ++*passes;
            taken = 0;
            used = 0;
        }
        shaped_take* take = &takes[taken++];
        take->offset = used;
        take->fraction = voice->fraction;
        take->step_whole = static_cast<uint16_t>(voice->step >> 16);
        take->step_fraction = static_cast<uint16_t>(voice->step);
        take->voice = static_cast<uint16_t>(k);
        shaped_table_update(k, voice->table_key);
        fetch_stepped(k, used, reached);
        used = static_cast<uint16_t>(used + bytes);
    }
    return taken;
}

#endif
