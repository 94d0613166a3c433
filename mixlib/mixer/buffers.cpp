// Mixing buffers and clip table.
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/buffers.h"

alignas(4) uint8_t chunk_buffer[VOICE_PLAIN_MAX][CHUNK_BYTES];
uint8_t* buffer_alloc;
uint8_t* double_buffer;
uint8_t* half_buffer[2];
volatile uint16_t current_half;
uint16_t dma_buffer_address;
uint8_t dma_buffer_page;
uint16_t half_dma_address[2];
uint8_t half_dma_page[2];
uint8_t* clip_alloc;
uint8_t* clip_table;

namespace {

constexpr uint16_t HALF_BYTES_8 = BLOCK_SAMPLES;       // 256 unsigned 8-bit samples
constexpr uint16_t HALF_BYTES_16 = BLOCK_SAMPLES * 2;  // 256 signed 16-bit samples
constexpr uint32_t PAGE_8 = 0x10000;                   // 8-bit DMA page: 64 KB
constexpr uint32_t PAGE_16 = 0x20000;                  // 16-bit DMA page: 128 KB

// Where the double buffer lies inside buffer_alloc (which holds twice its
// size): at the start, unless the DMA controller would have to carry the
// address across a page there; then at the start of the next page, which lies
// inside buffer_alloc because the crossing is less than one double buffer away.
// 16-bit transfers count words, so that buffer also starts at an even address.
uint8_t* double_buffer_place(uint8_t* block, uint32_t page, uint32_t bytes)
{
    uint32_t p = linear_address(seam_far_address(block));
    uint32_t skip = 0;
    if (page == PAGE_16 && (p & 1u) != 0)
        skip = 1;
    uint32_t start = (p + skip) % page;
    if (start + bytes > page)
        skip += page - start;
    return block + skip;
}

}  // namespace

void half_select(uint16_t h) { current_half = h; }

void clip_table_build()
{
    clip_alloc = static_cast<uint8_t*>(seam_malloc(2048));
    if (clip_alloc == nullptr)
        return;
    clip_table = clip_alloc + 1024;
    for (int s = -1024; s < 1024; ++s) {
        int clamped = s < -128 ? -128 : (s > 127 ? 127 : s);
        clip_table[s] = static_cast<uint8_t>(clamped + 128);
    }
}

int buffers_open()
{
    // 16-bit output: halves of 256 words in a 128 KB DMA page, silence 0;
    // 8-bit output: halves of 256 bytes in a 64 KB page, silence 128.
    // Stereo: twice the samples, a left and a right one per frame.
    uint16_t half_bytes = card_16bit ? HALF_BYTES_16 : HALF_BYTES_8;
    if (output_stereo)
        half_bytes = static_cast<uint16_t>(2 * half_bytes);
    buffer_alloc = static_cast<uint8_t*>(seam_malloc(4 * half_bytes));
    if (buffer_alloc == nullptr)
        return 0;
    double_buffer =
        double_buffer_place(buffer_alloc, card_16bit ? PAGE_16 : PAGE_8, 2 * half_bytes);
    half_buffer[0] = double_buffer;
    half_buffer[1] = double_buffer + half_bytes;
    uint32_t p = linear_address(seam_far_address(double_buffer));
    dma_buffer_page = static_cast<uint8_t>((p >> 16) & 0xFF);
    dma_buffer_address = static_cast<uint16_t>((card_16bit ? p >> 1 : p) & 0xFFFF);

    if (card_16bit) {
        memset(double_buffer, 0, 2 * half_bytes);
    } else {
        for (int i = 0; i < 2; ++i) {
            uint32_t q = linear_address(seam_far_address(half_buffer[i]));
            half_dma_page[i] = static_cast<uint8_t>((q >> 16) & 0xFF);
            half_dma_address[i] = static_cast<uint16_t>(q & 0xFFFF);
        }
        memset(double_buffer, 128, 2 * half_bytes);
        clip_table_build();
        if (clip_alloc == nullptr) {
            seam_free(buffer_alloc);
            buffer_alloc = nullptr;
            return 0;
        }
    }
    return 1;
}

void buffers_close()
{
    if (clip_alloc != nullptr) {
        seam_free(clip_alloc);
        clip_alloc = nullptr;
    }
    if (buffer_alloc != nullptr) {
        seam_free(buffer_alloc);
        buffer_alloc = nullptr;
    }
}
