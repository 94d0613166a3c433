// The voice table: up to sixteen voices shared by the main flow and the
// card's interrupt.
//
// Sharing rules (one processor, no locks):
//  - a voice is published by writing its record first and setting its flag
//    last, and withdrawn by clearing the flag first; the compiler fences below
//    keep the compiler from moving the record's stores across the flag;
//  - every change of voice_count is one indivisible read-modify-write with
//    respect to the interrupt (interrupts are held off for it);
//  - a voice is tested and freed (stopped, or taken for another sound) with
//    interrupts held off, so a voice that the interrupt retires meanwhile is
//    not freed (and counted down) twice;
//  - a voice's settings (table key, step, loop) change with interrupts held
//    off, so the cycle mixes a block with the old settings or with the new
//    ones, and its position is read with them held off;
//  - voice_shaped changes only with interrupts held off, in the interrupt, or
//    while output does not run.
// The identifier -1 marks a free voice: a start under it is refused (nothing
// could tell it from a free voice), and stop and playing ignore it, so that
// they never take free voices for playing ones.
#include "mixlib/mixer/voice.h"

#include "mixlib/card/card.h"
#include "mixlib/mixer/format.h"
#include "mixlib/mixer/shaped_tables.h"
#include "mixlib/mixer/voice_share.h"
#include "platform/seam.h"

voice_rec voice_table[VOICE_MAX];
volatile uint16_t voice_active[VOICE_MAX];
volatile uint16_t voice_count;
volatile uint16_t voice_shaped;
int16_t voice_error;
uint16_t voice_master = VOICE_VOLUME_FULL;
uint32_t voice_generation[VOICE_MAX];
int16_t voice_reserved;

namespace {

// Starts so far, for voice_rec::started.
uint16_t voice_starts;

void voice_count_add(int16_t delta)
{
    uint16_t flags = seam_irq_save();
    voice_count = static_cast<uint16_t>(voice_count + delta);
    seam_irq_restore(flags);
}

}  // namespace

int voice_settings_plain(uint16_t volume, int16_t pan, uint32_t step)
{
    return volume == VOICE_VOLUME_FULL && voice_master == VOICE_VOLUME_FULL &&
           (pan == 0 || !output_stereo) && step == VOICE_STEP_ONE;
}

int voice_tables_for(uint16_t volume, int16_t pan, uint32_t step)
{
    return voice_settings_plain(volume, pan, step) || shaped_tables_get();
}

int voice_settings_valid(uint16_t volume, int16_t pan, uint32_t step)
{
    if (volume > VOICE_VOLUME_FULL || pan < VOICE_PAN_LEFT || pan > VOICE_PAN_RIGHT || step == 0) {
        voice_error = VOICE_BAD_SETTING;
        return 0;
    }
    if (!voice_tables_for(volume, pan, step)) {
        voice_error = VOICE_NO_TABLES;
        return 0;
    }
    return 1;
}

void voice_apply(int index, uint32_t step)
{
    voice_rec* voice = &voice_table[index];
    uint16_t volume = voice->volume;
    if (voice_master != VOICE_VOLUME_FULL)
        volume = static_cast<uint16_t>(static_cast<uint32_t>(volume) * voice_master >> 6);
    // A mono output ignores the pan: one channel, at the volume.
    uint16_t left = volume;
    uint16_t right = 0;
    if (output_stereo)
        voice_gains(volume, voice->pan, &left, &right);
    voice->table_key = shaped_table_key(left, right, card_16bit);
    voice->step = step;
    if (!voice_settings_plain(voice->volume, voice->pan, step) || voice->fraction != 0)
        voice_shaped = static_cast<uint16_t>(voice_shaped | (1u << index));
}

voice_handle voice_publish(int index, sound_rec* sound, int16_t id, int32_t offset,
                           int32_t loop_start, int32_t loop_length, uint32_t step)
{
    voice_rec* voice = &voice_table[index];
    voice->sound = sound;
    voice->id = id;
    voice->position = offset;
    voice->fraction = 0;
    voice->end = loop_length != 0 ? loop_start + loop_length : sound->length;
    voice->loop_start = loop_start;
    voice->loop_length = loop_length;
    voice->started = ++voice_starts;
    // A generation of 28 bits, never 0, so that no handle is 0.
    uint32_t generation = (voice_generation[index] + 1) & 0x0FFFFFFFu;
    voice_generation[index] = generation != 0 ? generation : 1;
    // The record is not active, so the interrupt does not read it; but it
    // clears the bits of the voices it retires in voice_shaped.
    uint16_t flags = seam_irq_save();
    voice_apply(index, step);
    seam_irq_restore(flags);
    voice_count_add(1);
    voice_fence();
    voice_active[index] = 1;
    voice_error = VOICE_OK;
    return voice_generation[index] << 4 | static_cast<uint32_t>(index);
}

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
    voice->priority = 0;
    voice_shaped = static_cast<uint16_t>(voice_shaped & ~(1u << index));
}

void voices_reset(int count)
{
    for (int index = 0; index < VOICE_MAX; ++index)
        voice_clear(index);
    voice_count = 0;
    voice_shaped = 0;
    voice_limit = static_cast<int16_t>(count);
    voice_reserved = 0;
    voice_master = VOICE_VOLUME_FULL;
}

// The loop tests its end at its foot (voice_limit is at least eight), which
// saves an instruction a voice in every cycle.
void voices_retire()
{
    const int limit = voice_limit;
    int index = 0;
    do {
        if (voice_active[index] != 0) {
            const voice_rec* voice = &voice_table[index];
            if (voice->position >= voice->end) {
                voice_clear(index);
                voice_count_add(-1);
            }
        }
    } while (++index < limit);
}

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
    if (rate < VOICE_RATE_MIN)
        return 0;
    uint32_t step = static_cast<uint32_t>(((static_cast<uint64_t>(rate) << 16) + output_rate / 2) /
                                          output_rate);
    return step > VOICE_STEP_MAX ? 0 : step;
}

// --- starting by identifier ---

namespace {

// The voice a start at the priority takes: the first free one above the
// reserved ones, else the one of the lowest priority below it that started
// first; -1 when there is none.
int voice_pick(int16_t priority)
{
    int taken = -1;
    for (int index = voice_reserved; index < voice_limit; ++index) {
        if (voice_active[index] == 0)
            return index;
        const voice_rec* voice = &voice_table[index];
        if (voice->priority >= priority)
            continue;
        if (taken < 0) {
            taken = index;
            continue;
        }
        const voice_rec* best = &voice_table[taken];
        if (voice->priority < best->priority ||
            (voice->priority == best->priority &&
             static_cast<int16_t>(voice->started - best->started) < 0))
            taken = index;
    }
    return taken;
}

}  // namespace

voice_handle voice_play_priority(sound_rec* sound, int16_t id, uint16_t loop, uint16_t volume,
                                 int16_t pan, uint16_t rate, int16_t priority)
{
    uint32_t step = voice_step(rate, mixer_rate());
    if (!voice_settings_valid(volume, pan, step))
        return 0;
    if (id == VOICE_FREE_ID) {
        voice_error = VOICE_BAD_ID;
        return 0;
    }
    int index = voice_pick(priority);
    if (index < 0) {
        voice_error = VOICE_BUSY;
        return 0;
    }
    // A voice taken from a sound of lower priority: that sound ends here.
    uint16_t flags = seam_irq_save();
    if (voice_active[index] != 0) {
        voice_clear(index);
        voice_count = static_cast<uint16_t>(voice_count - 1);
    }
    seam_irq_restore(flags);
    voice_rec* voice = &voice_table[index];
    voice->volume = volume;
    voice->pan = pan;
    voice->priority = priority;
    return voice_publish(index, sound, id, 0, 0, loop ? sound->length : 0, step);
}

voice_handle voice_play(sound_rec* sound, int16_t id, uint16_t loop, uint16_t volume, int16_t pan,
                        uint16_t rate)
{
    return voice_play_priority(sound, id, loop, volume, pan, rate, 0);
}

voice_handle voice_start(sound_rec* sound, int16_t id, uint16_t loop)
{
    return voice_play(sound, id, loop, VOICE_VOLUME_FULL, 0, VOICE_RATE_OUTPUT);
}

// --- by identifier ---

namespace {

// What changes a setting of the voice: kind 0 volume, 1 pan, 2 rate.
enum voice_setting { SET_VOLUME, SET_PAN, SET_RATE };

void voice_set(int16_t id, voice_setting what, int16_t value, uint32_t step)
{
    if (id == VOICE_FREE_ID)
        return;
    for (int index = 0; index < voice_limit; ++index) {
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
    if (!voice_settings_valid(volume, 0, VOICE_STEP_ONE))
        return 0;
    voice_set(id, SET_VOLUME, static_cast<int16_t>(volume), 0);
    return 1;
}

int voice_set_pan(int16_t id, int16_t pan)
{
    if (!voice_settings_valid(VOICE_VOLUME_FULL, pan, VOICE_STEP_ONE))
        return 0;
    voice_set(id, SET_PAN, pan, 0);
    return 1;
}

int voice_set_rate(int16_t id, uint16_t rate)
{
    uint32_t step = voice_step(rate, mixer_rate());
    if (!voice_settings_valid(VOICE_VOLUME_FULL, 0, step))
        return 0;
    voice_set(id, SET_RATE, 0, step);
    return 1;
}

void voice_stop(int16_t id)
{
    if (id == VOICE_FREE_ID)
        return;
    for (int index = 0; index < voice_limit; ++index) {
        uint16_t flags = seam_irq_save();
        if (voice_table[index].id == id) {
            voice_clear(index);
            voice_count = static_cast<uint16_t>(voice_count - 1);
        }
        seam_irq_restore(flags);
    }
}

void voice_stop_all() { voice_stop_sound(nullptr); }

void voice_stop_sound(const sound_rec* sound)
{
    for (int index = 0; index < voice_limit; ++index) {
        uint16_t flags = seam_irq_save();
        if (voice_active[index] != 0 && (sound == nullptr || voice_table[index].sound == sound)) {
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
    for (int index = 0; index < voice_limit; ++index) {
        if (voice_table[index].id == id)
            return 1;
    }
    return 0;
}

int voice_master_volume(uint16_t volume)
{
    if (volume > VOICE_VOLUME_FULL) {
        voice_error = VOICE_BAD_SETTING;
        return 0;
    }
    if (volume != VOICE_VOLUME_FULL && !shaped_tables_get()) {
        voice_error = VOICE_NO_TABLES;
        return 0;
    }
    for (int index = 0; index < voice_limit; ++index) {
        uint16_t flags = seam_irq_save();
        voice_master = volume;
        if (voice_active[index] != 0)
            voice_apply(index, voice_table[index].step);
        seam_irq_restore(flags);
    }
    voice_master = volume;
    return 1;
}
