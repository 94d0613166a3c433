// The ProTracker module file: where its parts lie.  Big-endian words; the
// pattern cells are four bytes: sample number high nibble | 12-bit period |
// sample number low nibble | effect | parameter.
#ifndef MIXLIB_MOD_MOD_FORMAT_H
#define MIXLIB_MOD_MOD_FORMAT_H

#include <stdint.h>

constexpr uint16_t MOD_SAMPLES_AT = 20;  // after the 20-byte title
constexpr uint16_t MOD_SAMPLE_HEADER_SIZE = 30;
constexpr uint16_t MOD_SAMPLE_NAME_SIZE =
    22;  // then length, finetune, volume, loop start, loop length
constexpr uint8_t MOD_SAMPLE_COUNT = 31;
constexpr uint8_t MOD_OLD_SAMPLE_COUNT = 15;  // an untagged module of the first trackers
constexpr uint16_t MOD_SONG_LENGTH_AT = MOD_SAMPLES_AT + MOD_SAMPLE_COUNT * MOD_SAMPLE_HEADER_SIZE;
constexpr uint16_t MOD_OLD_SONG_LENGTH_AT =
    MOD_SAMPLES_AT + MOD_OLD_SAMPLE_COUNT * MOD_SAMPLE_HEADER_SIZE;
constexpr uint16_t MOD_ORDER_COUNT = 128;  // after the song length and the restart byte
constexpr uint16_t MOD_TAG_AT = MOD_SONG_LENGTH_AT + 2 + MOD_ORDER_COUNT;
constexpr uint16_t MOD_PATTERNS_AT = MOD_TAG_AT + 4;
constexpr uint16_t MOD_OLD_PATTERNS_AT = MOD_OLD_SONG_LENGTH_AT + 2 + MOD_ORDER_COUNT;
constexpr uint8_t MOD_ROWS = 64;
constexpr uint8_t MOD_CELL_SIZE = 4;
constexpr uint8_t MOD_MAX_CHANNELS = 8;
static_assert(MOD_SONG_LENGTH_AT == 950, "the song length of a 31-sample module");
static_assert(MOD_TAG_AT == 1080 && MOD_PATTERNS_AT == 1084, "the tag and the first pattern");
static_assert(MOD_OLD_SONG_LENGTH_AT == 470 && MOD_OLD_PATTERNS_AT == 600, "a 15-sample module");

// Offsets inside a sample header.
constexpr uint8_t MOD_SAMPLE_LENGTH_AT = 22;       // words
constexpr uint8_t MOD_SAMPLE_FINETUNE_AT = 24;     // low nibble, -8..7
constexpr uint8_t MOD_SAMPLE_VOLUME_AT = 25;       // 0..64
constexpr uint8_t MOD_SAMPLE_LOOP_START_AT = 26;   // words
constexpr uint8_t MOD_SAMPLE_LOOP_LENGTH_AT = 28;  // words; 0 or 1: no loop

inline uint16_t mod_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

#endif
