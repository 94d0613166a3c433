// Synthesis of the demo's six sounds: signed 8-bit mono at 22050 Hz.
//
// Everything is integer arithmetic driven by an own pseudo-random generator, so
// the bytes are the same on every run and on every machine.
#pragma once

#include <stdint.h>

#include <vector>

constexpr int SYNTH_RATE = 22050;
constexpr int SYNTH_SOUND_COUNT = 6;

// Key of sound n (0 to 5) in the demo's library order: JET, GUN, CRASH, CANNON,
// LASER, GLASS.
const char* synth_key(int n);

// Peak amplitude that sound n is scaled to.
int synth_peak(int n);

// Synthesizes sound n (0 to 5). Each call starts from the same generator state.
std::vector<int8_t> synth_make(int n);
