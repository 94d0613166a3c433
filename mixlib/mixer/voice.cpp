// The voice table: eight voices shared by the main flow and the card's interrupt.
//
// Sharing rules (one processor, no locks):
//  - a voice is published by writing its record first and setting its flag
//    last, and withdrawn by clearing the flag first; the compiler fences below
//    keep the compiler from moving the record's stores across the flag;
//  - every change of voice_count is one indivisible read-modify-write with
//    respect to the interrupt (interrupts are held off for it);
//  - voice_stop tests and frees each voice with interrupts held off, so a voice
//    that the interrupt retires meanwhile is not freed (and counted down) twice.
//  - a voice's settings (gains, step) change with interrupts held off, so the
//    cycle mixes a block with the old settings or with the new ones;
//  - voice_shaped changes only with interrupts held off, in the interrupt, or
//    while output does not run.
// The identifier -1 marks a free voice: a start under it is dropped (nothing
// could tell it from a free voice), and stop and playing ignore it, so that
// they never take free voices for playing ones.
#include "mixlib/mixer/format.h"
#include "mixlib/card/card.h"
#include "mixlib/mixer/shaped_tables.h"
#include "mixlib/mixer/voice.h"
#include "platform/seam.h"

voice_rec voice_table[VOICE_COUNT];
volatile uint16_t voice_active[VOICE_COUNT];
volatile uint16_t voice_count;
volatile uint16_t voice_shaped;

namespace {

constexpr int16_t VOICE_FREE_ID = -1;

inline void voice_fence() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

void voice_count_add(int16_t delta)
{
    uint16_t flags = seam_irq_save();
    voice_count = static_cast<uint16_t>(voice_count + delta);
    seam_irq_restore(flags);
}

}  // namespace

void voice_clear(int index)
{
    voice_active[index] = 0;
    voice_fence();
    voice_rec* voice = &voice_table[index];
    voice->sound = nullptr;
    voice->id = VOICE_FREE_ID;
    voice->table_key = 0;
    voice->position = voice->end = voice->loop_start = voice->loop_length = 0;
    voice->volume = VOICE_VOLUME_FULL;
    voice->pan = 0;
    voice->step = VOICE_STEP_ONE;
    voice->fraction = 0;
    voice_shaped = static_cast<uint16_t>(voice_shaped & ~(1u << index));
}

void voices_reset()
{
    for (int index = 0; index < VOICE_COUNT; ++index)
        voice_clear(index);
    voice_count = 0;
    voice_shaped = 0;
}

namespace {

// 1 when the settings are those of a plain voice (a mono output ignores
// the pan).
int voice_settings_plain(uint16_t volume, int16_t pan, uint32_t step)
{
    return volume == VOICE_VOLUME_FULL && (pan == 0 || !output_stereo) && step == VOICE_STEP_ONE;
}

// The record's table key and step from its volume, pan and the step given, and
// its bit in voice_shaped; called with interrupts held off or on a voice
// that is not active.
void voice_apply(int index, uint32_t step)
{
    voice_rec* voice = &voice_table[index];
    // A mono output ignores the pan: one channel, at the volume.
    uint16_t left = voice->volume;
    uint16_t right = 0;
    if (output_stereo)
        voice_gains(voice->volume, voice->pan, &left, &right);
    voice->table_key = shaped_table_key(left, right, card_16bit);
    voice->step = step;
    if (!voice_settings_plain(voice->volume, voice->pan, step) || voice->fraction != 0)
        voice_shaped = static_cast<uint16_t>(voice_shaped | (1u << index));
}

int voice_reserved;

// Starts the voice (not active) on sound from offset with the loop and the
// step, its volume and pan as they are in its record: the record written
// first, the flag set last.
void voice_publish(int index, sound_rec* sound, int16_t id, int32_t offset, int32_t loop_start,
                   int32_t loop_length, uint32_t step)
{
    voice_rec* voice = &voice_table[index];
    voice->sound = sound;
    voice->id = id;
    voice->position = offset;
    voice->fraction = 0;
    voice->end = loop_length != 0 ? loop_start + loop_length : sound->length;
    voice->loop_start = loop_start;
    voice->loop_length = loop_length;
    // The record is not active, so the interrupt does not read it; but it
    // clears the bits of the voices it retires in voice_shaped.
    uint16_t flags = seam_irq_save();
    voice_apply(index, step);
    seam_irq_restore(flags);
    voice_count_add(1);
    voice_fence();
    voice_active[index] = 1;
}

int voice_volume_valid(uint16_t volume) { return volume <= VOICE_VOLUME_FULL; }
int voice_pan_valid(int16_t pan) { return pan >= VOICE_PAN_LEFT && pan <= VOICE_PAN_RIGHT; }

// A setting other than the plain one needs the shaped cycle's tables: 1
// when it is plain or they are there.
int voice_tables_for(uint16_t volume, int16_t pan, uint32_t step)
{
    return voice_settings_plain(volume, pan, step) || shaped_tables_get();
}

}  // namespace

void voice_gains(uint16_t volume, int16_t pan, uint16_t* left, uint16_t* right)
{
    int16_t cut_left = pan > 0 ? pan : 0;
    int16_t cut_right = pan < 0 ? static_cast<int16_t>(-pan) : 0;
    *left = static_cast<uint16_t>(volume * (64 - cut_left) / 64);
    *right = static_cast<uint16_t>(volume * (64 - cut_right) / 64);
}

uint32_t voice_step(uint16_t rate, uint16_t output_rate)
{
    if (rate == VOICE_RATE_OUTPUT)
        return VOICE_STEP_ONE;
    uint32_t step = static_cast<uint32_t>(((static_cast<uint64_t>(rate) << 16) + output_rate / 2) /
                                          output_rate);
    return step == 0 || step > VOICE_STEP_MAX ? 0 : step;
}

int voice_play(sound_rec* sound, int16_t id, uint16_t loop, uint16_t volume, int16_t pan,
               uint16_t rate)
{
    uint32_t step = voice_step(rate, mixer_rate());
    if (!voice_volume_valid(volume) || !voice_pan_valid(pan) || step == 0)
        return 0;
    if (!voice_tables_for(volume, pan, step))
        return 0;
    if (id == VOICE_FREE_ID)
        return 1;
    int index = voice_reserved;
    while (index < VOICE_COUNT && voice_active[index] != 0)
        ++index;
    if (index == VOICE_COUNT)
        return 1;  // all voices busy: the request is dropped

    voice_rec* voice = &voice_table[index];
    voice->volume = volume;
    voice->pan = pan;
    voice_publish(index, sound, id, 0, 0, loop ? sound->length : 0, step);
    return 1;
}

// The plain settings, which never need the tables: voice_play cannot fail.
void voice_start(sound_rec* sound, int16_t id, uint16_t loop)
{
    (void)voice_play(sound, id, loop, VOICE_VOLUME_FULL, 0, VOICE_RATE_OUTPUT);
}

namespace {

// What changes a setting of the voice: kind 0 volume, 1 pan, 2 rate.
enum voice_setting { SET_VOLUME, SET_PAN, SET_RATE };

void voice_set(int16_t id, voice_setting what, int16_t value, uint32_t step)
{
    if (id == VOICE_FREE_ID)
        return;
    for (int index = 0; index < VOICE_COUNT; ++index) {
        uint16_t flags = seam_irq_save();
        voice_rec* voice = &voice_table[index];
        if (voice->id == id) {
            if (what == SET_VOLUME)
                voice->volume = static_cast<uint16_t>(value);
            else if (what == SET_PAN)
                voice->pan = value;
            voice_apply(index, what == SET_RATE ? step : voice->step);
        }
        seam_irq_restore(flags);
    }
}

}  // namespace

int voice_set_volume(int16_t id, uint16_t volume)
{
    if (!voice_volume_valid(volume) || !voice_tables_for(volume, 0, VOICE_STEP_ONE))
        return 0;
    voice_set(id, SET_VOLUME, static_cast<int16_t>(volume), 0);
    return 1;
}

int voice_set_pan(int16_t id, int16_t pan)
{
    if (!voice_pan_valid(pan) || !voice_tables_for(VOICE_VOLUME_FULL, pan, VOICE_STEP_ONE))
        return 0;
    voice_set(id, SET_PAN, pan, 0);
    return 1;
}

int voice_set_rate(int16_t id, uint16_t rate)
{
    uint32_t step = voice_step(rate, mixer_rate());
    if (step == 0 || !voice_tables_for(VOICE_VOLUME_FULL, 0, step))
        return 0;
    voice_set(id, SET_RATE, 0, step);
    return 1;
}

void voice_stop(int16_t id)
{
    if (id == VOICE_FREE_ID)
        return;
    for (int index = 0; index < VOICE_COUNT; ++index) {
        uint16_t flags = seam_irq_save();
        if (voice_table[index].id == id) {
            voice_clear(index);
            voice_count = static_cast<uint16_t>(voice_count - 1);
        }
        seam_irq_restore(flags);
    }
}

uint16_t voice_playing(int16_t id)
{
    if (id == VOICE_FREE_ID)
        return 0;
    for (int index = 0; index < VOICE_COUNT; ++index) {
        if (voice_table[index].id == id)
            return 1;
    }
    return 0;
}

void voices_retire()
{
    for (int index = 0; index < VOICE_COUNT; ++index) {
        if (voice_active[index] == 0)
            continue;
        const voice_rec* voice = &voice_table[index];
        if (voice->position >= voice->end) {
            voice_clear(index);
            voice_count_add(-1);
        }
    }
}

// --- voices by index ---

int voice_reserve(int count)
{
    if (count < 0 || count > VOICE_COUNT)
        return 0;
    voice_reserved = count;
    return 1;
}

namespace {

int voice_index_valid(int index) { return index >= 0 && index < VOICE_COUNT; }

// 1 when the loop lies inside the sound.
int voice_loop_valid(const sound_rec* sound, int32_t loop_start, int32_t loop_length)
{
    return loop_start >= 0 && loop_length >= 0 && loop_start <= sound->length &&
           loop_length <= sound->length - loop_start;
}

// Withdraws the voice if it plays (its flag cleared, counted down once),
// keeping its settings for the start that follows.
void voice_withdraw(int index)
{
    uint16_t flags = seam_irq_save();
    if (voice_active[index] != 0) {
        voice_active[index] = 0;
        voice_shaped = static_cast<uint16_t>(voice_shaped & ~(1u << index));
        voice_count = static_cast<uint16_t>(voice_count - 1);
    }
    seam_irq_restore(flags);
}

}  // namespace

int voice_index_start(int index, sound_rec* sound, int16_t id, int32_t offset,
                      int32_t loop_start, int32_t loop_length)
{
    if (!voice_index_valid(index) || sound == nullptr || id == VOICE_FREE_ID ||
        !voice_loop_valid(sound, loop_start, loop_length))
        return 0;
    int32_t end = loop_length != 0 ? loop_start + loop_length : sound->length;
    if (offset < 0 || offset >= end)
        return 0;
    voice_withdraw(index);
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
    if (!voice_index_valid(index) || !voice_tables_for(volume, pan, step))
        return 0;
    uint16_t flags = seam_irq_save();
    voice_table[index].volume = volume;
    voice_table[index].pan = pan;
    voice_apply(index, step);
    seam_irq_restore(flags);
    return 1;
}

}  // namespace

int voice_index_step(int index, uint32_t step)
{
    if (!voice_index_valid(index) || step == 0 || step > VOICE_STEP_MAX)
        return 0;
    const voice_rec* voice = &voice_table[index];
    return voice_index_set(index, voice->volume, voice->pan, step);
}

int voice_index_volume(int index, uint16_t volume)
{
    if (!voice_index_valid(index) || !voice_volume_valid(volume))
        return 0;
    const voice_rec* voice = &voice_table[index];
    return voice_index_set(index, volume, voice->pan, voice->step);
}

int voice_index_pan(int index, int16_t pan)
{
    if (!voice_index_valid(index) || !voice_pan_valid(pan))
        return 0;
    const voice_rec* voice = &voice_table[index];
    return voice_index_set(index, voice->volume, pan, voice->step);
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
    if (voice_active[index] != 0) {
        voice_clear(index);
        voice_count = static_cast<uint16_t>(voice_count - 1);
    }
    seam_irq_restore(flags);
}
