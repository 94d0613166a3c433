// The shaped cycle's tables.
#include "mixlib/mixer/shaped_tables.h"
#include "platform/seam.h"

// Keeps one heap block with a lookup table per voice and the block's sums behind them.
// shaped_tables_get must succeed before shaped_table_update, which rebuilds a voice's table
// through shaped_table_fill only when its key differs from the one in shaped_keys.
// shaped_tables_renew makes every key stale and drops a block sized for another voice_limit.
uint32_t* shaped_tables;
uint32_t* shaped_sums;
uint8_t* shaped_tables_block;
uint16_t shaped_keys[VOICE_MAX];

namespace {

// The voices the tables were taken for.
int16_t shaped_tables_voices;

}  // namespace

int shaped_tables_get()
{
    if (shaped_tables_block != nullptr)
        return 1;
    const uint16_t TABLE_BYTES = static_cast<uint16_t>(voice_limit * 256 * sizeof(uint32_t));
    constexpr uint16_t SUM_BYTES = BLOCK_SAMPLES * sizeof(uint32_t);
    // 32-bit entries on 32-bit boundaries, which a 386 reads in one access.
    constexpr uint16_t ALIGN = 4;
    shaped_tables_block = static_cast<uint8_t*>(seam_malloc(TABLE_BYTES + SUM_BYTES + ALIGN - 1));
    if (shaped_tables_block == nullptr)
        return 0;
    uintptr_t at = reinterpret_cast<uintptr_t>(shaped_tables_block);
    // Rounds up, so an address ending in 5 becomes 8; the ALIGN - 1 spare bytes pay for it.
    // shaped_tables_block keeps the unrounded address for seam_free.
    at = (at + ALIGN - 1) & ~static_cast<uintptr_t>(ALIGN - 1);
    shaped_tables = reinterpret_cast<uint32_t*>(at);
    shaped_sums = shaped_tables + voice_limit * 256;
    shaped_tables_voices = voice_limit;
    for (uint16_t& key : shaped_keys)
        key = 0;
    return 1;
}

void shaped_tables_release()
{
    if (shaped_tables_block != nullptr)
        seam_free(shaped_tables_block);
    shaped_tables_block = nullptr;
    shaped_tables = nullptr;
    shaped_sums = nullptr;
}

void shaped_tables_renew()
{
    if (shaped_tables_block != nullptr && shaped_tables_voices != voice_limit)
        shaped_tables_release();
    for (uint16_t& key : shaped_keys)
        key = 0;
}

void shaped_table_update(int k, uint16_t key)
{
    if (shaped_keys[k] == key)
        return;
    // Key D040h, for instance, is 16-bit output with left gain 64 and right gain 32: shift 1, or 2
    // above VOICE_PLAIN_MAX voices.
    int shift = (key & 0x4000 ? 1 : 6) + (voice_limit > VOICE_PLAIN_MAX ? 1 : 0);
    shaped_table_fill(shaped_tables + 256 * k, key & 0x7F, key >> 7 & 0x7F, shift);
    shaped_keys[k] = key;
}

#if !MIXLIB_DOS_TARGET

void shaped_table_fill(uint32_t* table, int gain_left, int gain_right, int shift)
{
    for (int b = 0; b < 256; ++b) {
        int32_t s = static_cast<int8_t>(b);
        // Right shifts of negative numbers round down (as g++ does them).
        int32_t left = (s * gain_left) >> shift;
        int32_t right = (s * gain_right) >> shift;
        // A negative left part borrows one from the right half: -96 in both channels gives
        // FF9FFFA0h, and shaped_sum_right's added 8000h undoes the borrow.
        table[b] = (static_cast<uint32_t>(right) << 16) + static_cast<uint32_t>(left);
    }
}

#endif
