// The summing passes of the mixing cycle in hand-written 386 code
// (mix_pass.S); mixlib/mixer/cycle.cpp uses them in place of its templates on
// DOS.  Each writes one block for n voices into the half at `half`.
#ifndef PLATFORM_DOS_MIX_PASS_H
#define PLATFORM_DOS_MIX_PASS_H

#include <stdint.h>

// The stride of the chunks (chunk_buffer) that mix_pass.S is assembled for.
constexpr int MIX_PASS_CHUNK_BYTES = 258;

extern "C" {
void mix_pass_8_1(uint8_t* half);
void mix_pass_8_2(uint8_t* half);
void mix_pass_8_3(uint8_t* half);
void mix_pass_8_4(uint8_t* half);
void mix_pass_8_5(uint8_t* half);
void mix_pass_8_6(uint8_t* half);
void mix_pass_8_7(uint8_t* half);
void mix_pass_8_8(uint8_t* half);
void mix_pass_16_1(uint8_t* half);
void mix_pass_16_2(uint8_t* half);
void mix_pass_16_3(uint8_t* half);
void mix_pass_16_4(uint8_t* half);
void mix_pass_16_5(uint8_t* half);
void mix_pass_16_6(uint8_t* half);
void mix_pass_16_7(uint8_t* half);
void mix_pass_16_8(uint8_t* half);
}

#endif
