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
// The identifier -1 marks a free voice: a start under it is dropped (nothing
// could tell it from a free voice), and stop and playing ignore it, so that
// they never take free voices for playing ones.
#include "mixlib/mixer/voice.h"
#include "platform/seam.h"

voice_rec voice_table[VOICE_COUNT];
volatile uint16_t voice_active[VOICE_COUNT];
volatile uint16_t voice_count;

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
    voice->position = 0;
    voice->loop = 0;
}

void voice_start(sound_rec* sound, int16_t id, uint16_t loop)
{
    if (id == VOICE_FREE_ID)
        return;
    int index = 0;
    while (index < VOICE_COUNT && voice_active[index] != 0)
        ++index;
    if (index == VOICE_COUNT)
        return;  // all voices busy: the request is dropped

    voice_rec* voice = &voice_table[index];
    voice->sound = sound;
    voice->id = id;
    voice->position = 0;
    voice->loop = loop;
    voice_count_add(1);
    voice_fence();
    voice_active[index] = 1;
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
