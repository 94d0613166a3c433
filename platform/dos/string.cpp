// String and memory functions of the DOS runtime.  The compiler also calls
// memcpy, memmove, memset and memcmp by itself.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

// Keep the compiler from turning the loops below into calls to themselves.
#pragma GCC optimize("no-tree-loop-distribute-patterns")

// The string instructions run with 16-bit addressing (SI, DI, CX): every
// pointer and length lies inside our 64 KB segment.
// Four bytes a step, then the rest: the mixer clears and copies whole blocks
// in interrupt time.
extern "C" void* memcpy(void* dest, const void* src, size_t n)
{
    void* d = dest;
    size_t words = n >> 2;
    size_t rest = n & 3;
    asm volatile("rep movsl" : "+D"(d), "+S"(src), "+c"(words) : : "memory");
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(rest) : : "memory");
    return dest;
}

extern "C" void* memmove(void* dest, const void* src, size_t n)
{
    if (dest <= src || static_cast<const char*>(src) + n <= static_cast<char*>(dest))
        return memcpy(dest, src, n);
    char* d = static_cast<char*>(dest) + n - 1;
    const char* s = static_cast<const char*>(src) + n - 1;
    asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return dest;
}

extern "C" void* memset(void* dest, int c, size_t n)
{
    void* d = dest;
    unsigned long pattern = static_cast<unsigned char>(c) * 0x01010101ul;
    size_t words = n >> 2;
    size_t rest = n & 3;
    asm volatile("rep stosl" : "+D"(d), "+c"(words) : "a"(pattern) : "memory");
    asm volatile("rep stosb" : "+D"(d), "+c"(rest) : "a"(pattern) : "memory");
    return dest;
}

extern "C" int memcmp(const void* a, const void* b, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
    for (; n; --n, ++p, ++q) {
        if (*p != *q)
            return *p < *q ? -1 : 1;
    }
    return 0;
}

extern "C" void* memchr(const void* s, int c, size_t n)
{
    const unsigned char* p = static_cast<const unsigned char*>(s);
    for (; n; --n, ++p) {
        if (*p == static_cast<unsigned char>(c))
            return const_cast<unsigned char*>(p);
    }
    return nullptr;
}

extern "C" size_t strlen(const char* s)
{
    const char* p = s;
    while (*p)
        ++p;
    return static_cast<size_t>(p - s);
}

extern "C" char* strcpy(char* dest, const char* src)
{
    char* d = dest;
    while ((*d++ = *src++) != 0) {
    }
    return dest;
}

// Copies at most n characters and pads with zeros up to n.
extern "C" char* strncpy(char* dest, const char* src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; ++i)
        dest[i] = src[i];
    for (; i < n; ++i)
        dest[i] = 0;
    return dest;
}

extern "C" char* strcat(char* dest, const char* src)
{
    strcpy(dest + strlen(dest), src);
    return dest;
}

extern "C" char* strncat(char* dest, const char* src, size_t n)
{
    char* d = dest + strlen(dest);
    for (; n && *src; --n)
        *d++ = *src++;
    *d = 0;
    return dest;
}

extern "C" int strcmp(const char* a, const char* b)
{
    for (; *a && *a == *b; ++a, ++b) {
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

extern "C" int strncmp(const char* a, const char* b, size_t n)
{
    for (; n; --n, ++a, ++b) {
        if (*a != *b || !*a)
            return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
    }
    return 0;
}

extern "C" char* strchr(const char* s, int c)
{
    for (;; ++s) {
        if (*s == static_cast<char>(c))
            return const_cast<char*>(s);
        if (!*s)
            return nullptr;
    }
}

extern "C" char* strrchr(const char* s, int c)
{
    const char* found = nullptr;
    for (;; ++s) {
        if (*s == static_cast<char>(c))
            found = s;
        if (!*s)
            return const_cast<char*>(found);
    }
}

extern "C" char* strstr(const char* haystack, const char* needle)
{
    size_t n = strlen(needle);
    for (; *haystack; ++haystack) {
        if (strncmp(haystack, needle, n) == 0)
            return const_cast<char*>(haystack);
    }
    return n == 0 ? const_cast<char*>(haystack) : nullptr;
}
