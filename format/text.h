// Upper-casing as every part of the package does it: the letters a to z
// become A to Z and every other byte stays, whatever the system's locale
// (bytes above 127 are never letters here).
//
// Freestanding: only <stdint.h>, so that the DOS programs include it as well
// as the host tools.
#ifndef FORMAT_TEXT_H
#define FORMAT_TEXT_H

#include <stdint.h>

inline uint8_t text_upcase(uint8_t c)
{
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// A NUL-terminated text, in place.
inline void text_upcase_all(char* text)
{
    for (char* p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    }
}

#endif
