// The mixer: voice table, mixing buffers and clip table, mixing cycle.
#ifndef MIXLIB_MIXER_MIXER_H
#define MIXLIB_MIXER_MIXER_H

#include <stdint.h>

#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

constexpr int VOICE_COUNT = 8;
constexpr int BLOCK_SAMPLES = 256;

// --- voice table ---------------------------------------------------------------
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

// --- mixing buffers and clip table ------------------------------------------------
extern uint8_t* buffer_alloc;
extern uint8_t* double_buffer;
extern uint8_t* half_buffer[2];
extern volatile uint16_t current_half;
extern uint16_t dma_buffer_address;
extern uint8_t dma_buffer_page;
extern uint16_t half_dma_address[2];
extern uint8_t half_dma_page[2];
extern uint8_t* clip_alloc;
extern uint8_t* clip_table;

// 1 after a mixer_open that got its buffers and started output.
extern int16_t mixer_ready;

void mixer_open();
void mixer_close();
void half_select(uint16_t h);
void clip_table_build();

// --- mixing cycle ----------------------------------------------------------------
// Every playing voice is fetched into a chunk of its own (the n-th playing
// voice of a cycle into chunk n); each output sample is then the sum of the
// chunks' samples at its place, converted at once into the half.  A chunk's
// bytes behind the 256 samples take the extra byte of an odd-length move.
constexpr int CHUNK_BYTES = BLOCK_SAMPLES + 2;

extern volatile uint32_t interrupt_count;
// Not private to the cycle: the DOS passes (platform/dos/mix_pass.S) address
// the chunks by this name.
extern uint8_t chunk_buffer[VOICE_COUNT][CHUNK_BYTES];

// mixer_isr(), the card interrupt's handler: declared in platform/seam.h.
void voices_mix_all();
// The main flow's view of interrupt_count, read as one 32-bit value.
uint32_t mixer_interrupt_count();

#endif
