// The voice table: eight voices shared by the main flow and the card's interrupt.
#ifndef MIXLIB_MIXER_VOICE_H
#define MIXLIB_MIXER_VOICE_H

#include <stdint.h>

#include "mixlib/storage/sound.h"

constexpr int VOICE_COUNT = 8;

struct voice_rec {
    sound_rec* sound;
    int16_t id;
    int32_t position;
    uint16_t loop;
};

extern voice_rec voice_table[VOICE_COUNT];
extern volatile uint16_t voice_active[VOICE_COUNT];
extern volatile uint16_t voice_count;

void voice_start(sound_rec* sound, int16_t id, uint16_t loop);
void voice_stop(int16_t id);
uint16_t voice_playing(int16_t id);
void voice_clear(int index);
void voices_retire();

#endif
