// The real-mode address space of the host tests.
//
// Conventional memory is one array covering linear 0 to 10FFEFh (1 MB plus
// the 64 KB that FFFF:FFFF reaches).  It starts zeroed at emu_reset().
//
// The heap (seam_malloc/seam_free) lives inside it, in linear 10000h-9FFFFh:
// first fit, blocks paragraph-aligned unless emu_heap_place_next() asks for
// an exact start.  The block list is kept outside the array, so the array
// holds only what the program wrote.  As with a real C runtime, a new block is
// not cleared: it is filled with CCh, and a freed block with DDh, so code that
// relies on fresh memory being zero or reads freed memory shows it.
//
// The library also hands devices pointers to its static data and its stack
// (the mixer's chunk buffer, the loader's piece buffer, XMS move records),
// which are host memory outside the array.  For such a pointer
// seam_far_address() opens a "window": the 64 KB of host address space that
// starts at the pointer is given a fresh paragraph-aligned linear range in
// A0000h-10FFEFh, where the array is not used while the window exists.  A
// later pointer inside the first half of an open window reuses it, so an
// object of up to 32 KB there always lies whole inside the window.  Seven
// windows fit; asking for an eighth is a fault.
//
// emu_memory() resolves a linear range to a host pointer: inside one window,
// or inside the array, or null.  Devices touch only the bytes they resolve,
// so AddressSanitizer sees any read past the library's own buffers.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/core.h"
#include "platform/host/emu_internal.h"
#include "platform/seam.h"

namespace {

constexpr uint32_t MEMORY_SIZE = 0x10FFF0;
constexpr uint32_t HEAP_START = 0x10000;
constexpr uint32_t HEAP_END = 0xA0000;
constexpr uint32_t WINDOW_START = 0xA0000;
constexpr uint32_t WINDOW_SIZE = 0x10000;
constexpr uint32_t WINDOW_REUSE = WINDOW_SIZE / 2;
constexpr int MAX_WINDOWS = 7;
constexpr uint8_t FRESH_FILL = 0xCC;
constexpr uint8_t FREED_FILL = 0xDD;

struct heap_block {
    uint32_t start;
    uint32_t size;
};

struct memory_window {
    uintptr_t host;
    uint32_t linear;
    uint32_t size;
};

uint8_t memory_array[MEMORY_SIZE];
std::vector<heap_block> heap_blocks;  // sorted by start
bool heap_placed = false;
uint32_t heap_placed_at = 0;
memory_window windows[MAX_WINDOWS];
int window_count = 0;

bool heap_range_free(uint32_t start, uint32_t size, size_t* insert_at)
{
    if (start < HEAP_START || start > HEAP_END || size > HEAP_END - start)
        return false;
    size_t i = 0;
    while (i < heap_blocks.size() && heap_blocks[i].start + heap_blocks[i].size <= start)
        ++i;
    if (i < heap_blocks.size() && heap_blocks[i].start < start + size)
        return false;
    *insert_at = i;
    return true;
}

// First fit, paragraph-aligned; HEAP_END when nothing fits.
uint32_t heap_first_fit(uint32_t size, size_t* insert_at)
{
    uint32_t candidate = HEAP_START;
    for (size_t i = 0; i <= heap_blocks.size(); ++i) {
        uint32_t limit = i < heap_blocks.size() ? heap_blocks[i].start : HEAP_END;
        if (candidate + size <= limit) {
            *insert_at = i;
            return candidate;
        }
        if (i < heap_blocks.size())
            candidate = (heap_blocks[i].start + heap_blocks[i].size + 15u) & ~15u;
    }
    return HEAP_END;
}

}  // namespace

void memory_reset()
{
    memset(memory_array, 0, sizeof memory_array);
    heap_blocks.clear();
    heap_placed = false;
    heap_placed_at = 0;
    window_count = 0;
}

void emu_heap_place_next(uint32_t linear)
{
    heap_placed = true;
    heap_placed_at = linear;
}

void* seam_malloc(uint16_t bytes)
{
    uint32_t size = bytes ? bytes : 1;
    size_t insert_at = 0;
    uint32_t start = HEAP_END;
    if (heap_placed) {
        heap_placed = false;
        if (heap_range_free(heap_placed_at, size, &insert_at))
            start = heap_placed_at;
        else
            emu_fault("emu_heap_place_next: the block cannot start at linear " +
                      emu_hex(heap_placed_at) + " (outside the heap or taken)");
    }
    if (start == HEAP_END)
        start = heap_first_fit(size, &insert_at);
    if (start == HEAP_END)
        return nullptr;
    heap_blocks.insert(heap_blocks.begin() + static_cast<long>(insert_at), heap_block{start, size});
    memset(memory_array + start, FRESH_FILL, size);
    return memory_array + start;
}

void seam_free(void* p)
{
    if (!p)
        return;
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t base = reinterpret_cast<uintptr_t>(memory_array);
    if (at >= base && at < base + MEMORY_SIZE) {
        uint32_t linear = static_cast<uint32_t>(at - base);
        for (size_t i = 0; i < heap_blocks.size(); ++i) {
            if (heap_blocks[i].start == linear) {
                memset(memory_array + linear, FREED_FILL, heap_blocks[i].size);
                heap_blocks.erase(heap_blocks.begin() + static_cast<long>(i));
                return;
            }
        }
    }
    emu_fault("seam_free: not a block of the heap (freed twice or never allocated)");
}

far_addr seam_far_address(const void* p)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(p);
    uintptr_t base = reinterpret_cast<uintptr_t>(memory_array);
    uint32_t linear;
    if (at >= base && at < base + MEMORY_SIZE) {
        linear = static_cast<uint32_t>(at - base);
    } else {
        int w = 0;
        while (w < window_count && !(at >= windows[w].host && at - windows[w].host < WINDOW_REUSE))
            ++w;
        if (w == window_count) {
            if (window_count == MAX_WINDOWS || !p) {
                emu_fault(p ? "seam_far_address: no linear range left for another memory window"
                            : "seam_far_address: null pointer");
                return 0;
            }
            uint32_t start = WINDOW_START + static_cast<uint32_t>(window_count) * WINDOW_SIZE;
            uint32_t size = start + WINDOW_SIZE <= MEMORY_SIZE ? WINDOW_SIZE : MEMORY_SIZE - start;
            windows[window_count++] = memory_window{at, start, size};
        }
        linear = windows[w].linear + static_cast<uint32_t>(at - windows[w].host);
    }
    // Normalised: the largest segment that reaches the byte, at most FFFFh.
    uint32_t segment = linear >> 4;
    if (segment > 0xFFFF)
        segment = 0xFFFF;
    return far_make(static_cast<uint16_t>(segment), static_cast<uint16_t>(linear - segment * 16));
}

uint8_t* emu_memory(uint32_t linear, uint32_t length)
{
    for (int w = 0; w < window_count; ++w) {
        const memory_window& win = windows[w];
        if (linear >= win.linear && linear < win.linear + win.size) {
            if (length > win.linear + win.size - linear)
                return nullptr;
            return reinterpret_cast<uint8_t*>(win.host + (linear - win.linear));
        }
    }
    if (linear > MEMORY_SIZE || length > MEMORY_SIZE - linear)
        return nullptr;
    return memory_array + linear;
}
