// The command line from the program segment prefix: a length byte at offset
// 80h, then that many characters, ended by a carriage return.  In the tiny
// model DS holds the prefix's segment, so the text is at DS:0080h.
#include "examples/play/cmdtail.h"

#include <stdint.h>

namespace {

constexpr uintptr_t TAIL_AT = 0x80;
constexpr int TAIL_MAX = 127;  // the length byte, then at most 127 bytes

char tail_copy[TAIL_MAX + 1];

// The prefix's bytes, through an address the compiler cannot see as a
// constant (it would take a small constant address for a null-based one).
const volatile uint8_t* tail_bytes()
{
    uintptr_t at = TAIL_AT;
    asm("" : "+r"(at));
    return reinterpret_cast<const volatile uint8_t*>(at);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

int cmdtail_words(char** words, int max_words)
{
    const volatile uint8_t* tail = tail_bytes();
    int length = tail[0];
    if (length > TAIL_MAX - 1)
        length = TAIL_MAX - 1;
    int n = 0;
    for (; n < length; ++n) {
        char c = static_cast<char>(tail[1 + n]);
        if (c == '\r' || c == '\0')
            break;
        tail_copy[n] = c;
    }
    tail_copy[n] = '\0';

    int count = 0;
    char* p = tail_copy;
    for (;;) {
        while (is_blank(*p))
            *p++ = '\0';
        if (*p == '\0')
            break;
        if (count < max_words)
            words[count] = p;
        ++count;
        while (*p != '\0' && !is_blank(*p))
            ++p;
    }
    return count;
}
