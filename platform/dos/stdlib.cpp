// Program exit, the heap, environment lookup, number conversion and the
// pseudo-random generator of the DOS runtime.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/dos/dos_internal.h"

// --- start-up and exit ----------------------------------------------------------

typedef void (*dos_ctor)();
extern "C" dos_ctor __init_array_start[];
extern "C" dos_ctor __init_array_end[];

extern "C" void __dos_run_constructors()
{
    for (dos_ctor* c = __init_array_start; c != __init_array_end; ++c)
        (*c)();
}

static void (*exit_handlers[ATEXIT_MAX])();
static int exit_handler_count;

extern "C" int atexit(void (*handler)())
{
    if (exit_handler_count >= ATEXIT_MAX)
        return 1;
    exit_handlers[exit_handler_count++] = handler;
    return 0;
}

int dos_exiting;

// Handlers run last-registered first; a handler that calls exit again ends
// the program at once with that status instead of rerunning the others.
// Ctrl-C and Ctrl-Break come here too (break.S), and are ignored once
// dos_exiting is set, so that the clean-up is not cut short.
extern "C" void exit(int status)
{
    if (!dos_exiting) {
        dos_exiting = 1;
        while (exit_handler_count > 0)
            exit_handlers[--exit_handler_count]();
        dos_streams_close_all();
    }
    dos_leave(static_cast<uint8_t>(status));
}

extern "C" void _Exit(int status)
{
    dos_exiting = 1;
    dos_leave(static_cast<uint8_t>(status));
}

extern "C" void abort()
{
    static const char text[] = "Abnormal program termination\r\n";
    dos_exiting = 1;
    dos_write(2, text, sizeof text - 1);
    dos_leave(3);
}

// --- heap -----------------------------------------------------------------------
// First fit over one run of blocks from the end of the bss to the bottom of
// the stack.  Each block starts with a 4-byte header; sizes include it and are
// multiples of 4, so every payload is 4-byte aligned.  Free neighbours are
// joined when a block is freed.

extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace {
struct heap_block {
    uint16_t size;   // bytes of the whole block, header included
    uint16_t state;  // HEAP_FREE or HEAP_USED
};
static_assert(sizeof(heap_block) == 4, "heap header is 4 bytes");

constexpr uint16_t HEAP_FREE = 0x4652;  // "RF"
constexpr uint16_t HEAP_USED = 0x5355;  // "US"
constexpr uint16_t HEAP_SPLIT_MIN = 16;

heap_block* heap_first;
heap_block* heap_limit;

heap_block* heap_next(heap_block* b)
{
    return reinterpret_cast<heap_block*>(reinterpret_cast<char*>(b) + b->size);
}

void heap_init()
{
    heap_first = reinterpret_cast<heap_block*>(__heap_start);
    heap_limit = reinterpret_cast<heap_block*>(__heap_end);
    uintptr_t bytes =
        reinterpret_cast<uintptr_t>(__heap_end) - reinterpret_cast<uintptr_t>(__heap_start);
    heap_first->size = static_cast<uint16_t>(bytes & ~3u);
    heap_first->state = HEAP_FREE;
}

// Join b with the free blocks that directly follow it.
void heap_join(heap_block* b)
{
    for (heap_block* n = heap_next(b); n < heap_limit && n->state == HEAP_FREE; n = heap_next(b))
        b->size = static_cast<uint16_t>(b->size + n->size);
}
}  // namespace

extern "C" void* malloc(size_t bytes)
{
    if (!heap_first)
        heap_init();
    if (bytes == 0 || bytes > 0xFFF0u)
        return nullptr;
    uint16_t need = static_cast<uint16_t>((bytes + sizeof(heap_block) + 3) & ~3u);
    for (heap_block* b = heap_first; b < heap_limit; b = heap_next(b)) {
        if (b->state != HEAP_FREE || b->size < need)
            continue;
        if (b->size - need >= HEAP_SPLIT_MIN) {
            heap_block* rest = reinterpret_cast<heap_block*>(reinterpret_cast<char*>(b) + need);
            rest->size = static_cast<uint16_t>(b->size - need);
            rest->state = HEAP_FREE;
            b->size = need;
        }
        b->state = HEAP_USED;
        return b + 1;
    }
    return nullptr;
}

extern "C" void free(void* p)
{
    if (!p || !heap_first)
        return;
    heap_block* target = static_cast<heap_block*>(p) - 1;
    heap_block* prev = nullptr;
    for (heap_block* b = heap_first; b < heap_limit; prev = b, b = heap_next(b)) {
        if (b != target)
            continue;
        if (b->state != HEAP_USED)
            return;  // not a live block: leave the heap as it is
        b->state = HEAP_FREE;
        heap_join(b);
        if (prev && prev->state == HEAP_FREE)
            heap_join(prev);
        return;
    }
}

// A resident program gives back what lies above its heap when it stays:
// the heap then ends at end, above or below where it ended, its last block
// (free) grown or cut to reach it.  0 when the last block is in use below
// end's reach or end is not above it; the memory between the old and the
// new end must be the program's own and unused from then on.
extern "C" void* heap_used_end()
{
    if (!heap_first)
        heap_init();
    heap_block* last = heap_first;
    for (heap_block* b = heap_first; b < heap_limit; b = heap_next(b))
        last = b;
    return last->state == HEAP_FREE ? static_cast<void*>(last) : static_cast<void*>(heap_limit);
}

extern "C" int heap_set_end(void* end)
{
    if (!heap_first)
        heap_init();
    heap_block* last = heap_first;
    for (heap_block* b = heap_first; b < heap_limit; b = heap_next(b))
        last = b;
    uintptr_t from = reinterpret_cast<uintptr_t>(last);
    uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~3u;
    if (last->state != HEAP_FREE || to <= from + sizeof(heap_block) || to - from > 0xFFF0u)
        return 0;
    last->size = static_cast<uint16_t>(to - from);
    heap_limit = reinterpret_cast<heap_block*>(to);
    return 1;
}

extern "C" void* calloc(size_t count, size_t size)
{
    if (size && count > 0xFFF0u / size)
        return nullptr;
    void* p = malloc(count * size);
    if (p)
        memset(p, 0, count * size);
    return p;
}

extern "C" void* realloc(void* p, size_t bytes)
{
    if (!p)
        return malloc(bytes);
    if (bytes == 0) {
        free(p);
        return nullptr;
    }
    heap_block* b = static_cast<heap_block*>(p) - 1;
    size_t have = b->size - sizeof(heap_block);
    if (have >= bytes)
        return p;
    void* q = malloc(bytes);
    if (q) {
        memcpy(q, p, have);
        free(p);
    }
    return q;
}

// --- environment ----------------------------------------------------------------
// The environment block lies in its own segment (PSP:2Ch): "NAME=value" strings,
// each ended by a zero byte, and an empty string after the last.  It is copied
// into the heap on first use, so that getenv can hand out near pointers.

static char* env_copy;

static void env_load()
{
    uint16_t segment = dos_peek16(dos_segment(), PSP_ENV_SEGMENT);
    uint16_t size = 0;
    while (size < 0x7FFE && (dos_peek8(segment, size) || dos_peek8(segment, size + 1)))
        ++size;
    size = static_cast<uint16_t>(size + 2);
    env_copy = static_cast<char*>(malloc(size));
    if (!env_copy)
        return;
    for (uint16_t i = 0; i < size; ++i)
        env_copy[i] = static_cast<char>(dos_peek8(segment, i));
    if (env_copy[0] == 0)
        env_copy[1] = 0;  // an empty block has a single zero byte
}

extern "C" char* getenv(const char* name)
{
    if (!env_copy)
        env_load();
    if (!env_copy)
        return nullptr;
    size_t length = strlen(name);
    for (char* entry = env_copy; *entry; entry += strlen(entry) + 1) {
        if (strncmp(entry, name, length) == 0 && entry[length] == '=')
            return entry + length + 1;
    }
    return nullptr;
}

// --- numbers --------------------------------------------------------------------

static int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Base 0 picks the base from the text: 0x or 0X hexadecimal, a leading 0
// octal, else decimal.  A value beyond 32 bits gives 0xFFFFFFFF; a text
// without digits gives 0 with *end at the start of the text.
extern "C" unsigned long strtoul(const char* text, char** end, int base)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        digit_value(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    if (base < 2 || base > 36) {
        if (end)
            *end = const_cast<char*>(text);
        return 0;
    }
    unsigned long value = 0;
    int overflow = 0;
    const char* first = p;
    for (int d; (d = digit_value(*p)) < base; ++p) {
        unsigned long limit =
            (0xFFFFFFFFul - static_cast<unsigned long>(d)) / static_cast<unsigned long>(base);
        if (value > limit)
            overflow = 1;
        value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
    }
    if (end)
        *end = const_cast<char*>(p == first ? text : p);
    if (overflow)
        return 0xFFFFFFFFul;
    return negative ? 0ul - value : value;
}

extern "C" long strtol(const char* text, char** end, int base)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    int negative = *p == '-';
    unsigned long magnitude = strtoul(negative ? p + 1 : p, end, base);
    if (end && *end == (negative ? p + 1 : p))
        *end = const_cast<char*>(text);
    if (!negative)
        return magnitude > 0x7FFFFFFFul ? 0x7FFFFFFFl : static_cast<long>(magnitude);
    return magnitude > 0x80000000ul ? static_cast<long>(-0x7FFFFFFFl - 1)
                                    : static_cast<long>(0ul - magnitude);
}

extern "C" long atol(const char* text) { return strtol(text, nullptr, 10); }
extern "C" int atoi(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }
extern "C" int abs(int x) { return x < 0 ? -x : x; }
extern "C" long labs(long x) { return x < 0 ? -x : x; }

// --- pseudo-random numbers --------------------------------------------------------

static uint32_t rand_state = 1;

extern "C" int rand()
{
    rand_state = rand_state * 1103515245u + 12345u;
    return static_cast<int>((rand_state >> 16) & 0x7FFF);
}

extern "C" void srand(unsigned int seed) { rand_state = seed; }
