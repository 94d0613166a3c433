// The voice table's calls by index (a player that owns voices) and by
// handle (one sound a start gave a handle for).
#include "mixlib/mixer/format.h"
#include "mixlib/mixer/voice.h"
#include "mixlib/mixer/voice_share.h"
#include "platform/seam.h"

// Starts, sets and stops single voices of voice_table, named by index or by handle. A handle call
// turns its handle into an index with voice_of and goes on through the index calls; volume, pan
// and step each pass through voice_index_set with the other two settings taken from the record.
// Records are changed with interrupts held off, because the interrupt can free a voice at its
// sound's end. Indexes are checked against voice_limit alone; voice_reserve only records its
// count.
int voice_reserve(int count)
{
    if (count < 0 || count > voice_limit)
        return 0;
    voice_reserved = count;
    return 1;
}

namespace {

int voice_index_valid(int index) { return index >= 0 && index < voice_limit; }

// 1 when the loop lies inside the sound.
int voice_loop_valid(const sound_rec* sound, int32_t loop_start, int32_t loop_length)
{
    // The length is held against what is left after loop_start, so no sum can overflow. In a sound
    // of 1000, a start of 600 allows a length up to 400.
    return loop_start >= 0 && loop_length >= 0 && loop_start <= sound->length &&
           loop_length <= sound->length - loop_start;
}

}  // namespace

int voice_index_start(int index, sound_rec* sound, int16_t id, int32_t offset,
                      int32_t loop_start, int32_t loop_length)
{
    if (!voice_index_valid(index) || sound == nullptr || id == VOICE_FREE_ID ||
        !voice_loop_valid(sound, loop_start, loop_length))
        return 0;
    // A loop ends the playable part early: start 200 and length 300 refuse an offset of 500, even
    // in a longer sound.
    int32_t end = loop_length != 0 ? loop_start + loop_length : sound->length;
    if (offset < 0 || offset >= end)
        return 0;
    // voice_publish needs an inactive voice. Withdrawing after the checks leaves the old sound
    // playing when a start is refused, and keeps volume, pan and step for the new one.
    voice_withdraw(index);
    voice_table[index].priority = 0;
    voice_publish(index, sound, id, offset, loop_start, loop_length, voice_table[index].step);
    return 1;
}

int voice_index_loop(int index, int32_t loop_start, int32_t loop_length)
{
    if (!voice_index_valid(index))
        return 0;
    int done = 0;
    uint16_t flags = seam_irq_save();
    voice_rec* voice = &voice_table[index];
    // The flag is tested inside the held section, as a freed voice has no sound to measure the
    // loop against.
    if (voice_active[index] != 0 && voice_loop_valid(voice->sound, loop_start, loop_length)) {
        voice->loop_start = loop_start;
        voice->loop_length = loop_length;
        done = 1;
    }
    seam_irq_restore(flags);
    return done;
}

namespace {

// A setting of the voice at index: the new volume, pan and step applied
// with interrupts held off.
int voice_index_set(int index, uint16_t volume, int16_t pan, uint32_t step)
{
    if (!voice_index_valid(index) || !voice_settings_valid(volume, pan, step))
        return 0;
    uint16_t flags = seam_irq_save();
    voice_table[index].volume = volume;
    voice_table[index].pan = pan;
    // Last, because voice_apply works from the volume and pan in the record.
    voice_apply(index, step);
    seam_irq_restore(flags);
    return 1;
}

}  // namespace

int voice_index_step(int index, uint32_t step)
{
    if (!voice_index_valid(index))
        return 0;
    // Step 0 makes voice_settings_valid refuse the call and set voice_error.
    if (step > VOICE_STEP_MAX)
        step = 0;  // out of range
    const voice_rec* voice = &voice_table[index];
    return voice_index_set(index, voice->volume, voice->pan, step);
}

int voice_index_volume(int index, uint16_t volume)
{
    if (!voice_index_valid(index))
        return 0;
    return voice_index_set(index, volume, voice_table[index].pan, voice_table[index].step);
}

int voice_index_pan(int index, int16_t pan)
{
    if (!voice_index_valid(index))
        return 0;
    return voice_index_set(index, voice_table[index].volume, pan, voice_table[index].step);
}

uint16_t voice_index_playing(int index)
{
    return voice_index_valid(index) && voice_active[index] != 0 ? 1 : 0;
}

void voice_index_stop(int index)
{
    if (!voice_index_valid(index))
        return;
    uint16_t flags = seam_irq_save();
    // Tested with interrupts held off, so a voice the interrupt has freed is not counted down
    // twice.
    if (voice_active[index] != 0) {
        voice_clear(index);
        voice_count = static_cast<uint16_t>(voice_count - 1);
    }
    seam_irq_restore(flags);
}

// --- by handle ---

namespace {

// The index of the voice the handle names while its sound plays, else -1
// (voice_error VOICE_ENDED).
int voice_of(voice_handle handle)
{
    // The low four bits are the index, the rest the generation: 0x35 is voice 5, generation 3.
    int index = handle & 0x0F;
    if (handle != 0 && index < voice_limit && voice_active[index] != 0 &&
        voice_generation[index] == handle >> 4)
        return index;
    voice_error = VOICE_ENDED;
    return -1;
}

}  // namespace

int voice_handle_volume(voice_handle handle, uint16_t volume)
{
    int index = voice_of(handle);
    return index >= 0 && voice_index_volume(index, volume);
}

int voice_handle_pan(voice_handle handle, int16_t pan)
{
    int index = voice_of(handle);
    return index >= 0 && voice_index_pan(index, pan);
}

int voice_handle_rate(voice_handle handle, uint16_t rate)
{
    int index = voice_of(handle);
    if (index < 0)
        return 0;
    uint32_t step = voice_step(rate, mixer_rate());
    if (step == 0) {
        voice_error = VOICE_BAD_SETTING;
        return 0;
    }
    return voice_index_step(index, step);
}

int voice_handle_stop(voice_handle handle)
{
    int index = voice_of(handle);
    if (index < 0)
        return 0;
    voice_index_stop(index);
    return 1;
}

uint16_t voice_handle_playing(voice_handle handle) { return voice_of(handle) >= 0 ? 1 : 0; }

int32_t voice_handle_position(voice_handle handle)
{
    int index = voice_of(handle);
    if (index < 0)
        return -1;
    uint16_t flags = seam_irq_save();
    // The sound may have ended since voice_of, so the flag is read again together with the
    // position.
    int32_t position = voice_active[index] != 0 ? voice_table[index].position : -1;
    seam_irq_restore(flags);
    return position;
}
