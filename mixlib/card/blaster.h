// Card settings from the BLASTER environment variable.
#ifndef MIXLIB_CARD_BLASTER_H
#define MIXLIB_CARD_BLASTER_H

#include <stdint.h>

// 1 when BLASTER exists and has A, I and D fields (H is optional), else 0.
int blaster_read_env(uint16_t* base, int16_t* irq, int16_t* dma8, int16_t* dma16);
// 1 when letter occurs in text (out written), else 0 (out untouched).
int blaster_read_field(const char* text, char letter, int hex, uint16_t* out);

#endif
