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
    voice->position = 0;
    voice->loop = 0;
    voice->gain_left = voice->gain_right = voice->volume = VOICE_VOLUME_FULL;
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
int voice_plain(const voice_rec* voice)
{
    return voice->volume == VOICE_VOLUME_FULL && (voice->pan == 0 || !output_stereo) &&
           voice->step == VOICE_STEP_ONE;
}

// The record's gains, table key and step from its volume, pan and the step given, and
// its bit in voice_shaped; called with interrupts held off or on a voice
// that is not active.
void voice_apply(int index, uint32_t step)
{
    voice_rec* voice = &voice_table[index];
    voice_gains(voice->volume, voice->pan, &voice->gain_left, &voice->gain_right);
    // A mono output ignores the pan: one channel, at the volume.
    if (output_stereo)
        voice->table_key = shaped_table_key(voice->gain_left, voice->gain_right, card_16bit);
    else
        voice->table_key = shaped_table_key(voice->volume, 0, card_16bit);
    voice->step = step;
    if (!voice_plain(voice) || voice->fraction != 0)
        voice_shaped = static_cast<uint16_t>(voice_shaped | (1u << index));
}

int voice_volume_valid(uint16_t volume) { return volume <= VOICE_VOLUME_FULL; }
int voice_pan_valid(int16_t pan) { return pan >= VOICE_PAN_LEFT && pan <= VOICE_PAN_RIGHT; }

// A setting other than the plain one needs the shaped cycle's tables: 1
// when it is plain or they are there.
int voice_tables_for(uint16_t volume, int16_t pan, uint32_t step)
{
    if (volume == VOICE_VOLUME_FULL && (pan == 0 || !output_stereo) && step == VOICE_STEP_ONE)
        return 1;
    return shaped_tables_get();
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
    int index = 0;
    while (index < VOICE_COUNT && voice_active[index] != 0)
        ++index;
    if (index == VOICE_COUNT)
        return 1;  // all voices busy: the request is dropped

    voice_rec* voice = &voice_table[index];
    voice->sound = sound;
    voice->id = id;
    voice->position = 0;
    voice->fraction = 0;
    voice->loop = loop;
    voice->volume = volume;
    voice->pan = pan;
    // The record is not active, so the interrupt does not read it; but it
    // clears the bits of the voices it retires in voice_shaped.
    uint16_t flags = seam_irq_save();
    voice_apply(index, step);
    seam_irq_restore(flags);
    voice_count_add(1);
    voice_fence();
    voice_active[index] = 1;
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
        if (voice->position >= voice->sound->length) {
            voice_clear(index);
            voice_count_add(-1);
        }
    }
}
