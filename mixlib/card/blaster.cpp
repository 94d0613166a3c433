// Card settings from the BLASTER environment variable, e.g. "A220 I5 D1 H5 P330 T6".
#include "mixlib/card/blaster.h"

#include <stdlib.h>
#include <string.h>

#include "format/text.h"

namespace {

constexpr int BLASTER_TEXT_SIZE = 128;  // at most 127 characters and the terminator

bool blaster_is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value of c as a digit of any base up to 36, or 36 for no digit.
unsigned blaster_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A' + 10);
    return 36;
}

// A number as strtoul with base 0 reads it into a 32-bit unsigned long, the
// same on DOS and on the host: white space skipped, one optional sign, 0x or
// 0X with a hexadecimal digit after it for hexadecimal, a leading 0 for octal,
// else decimal; digits up to the first that does not belong to the base.  A
// value beyond 32 bits gives FFFFFFFFh (sign or not), a minus sign negates
// modulo 2^32, and a text without digits gives 0.
uint32_t blaster_number(const char* text)
{
    const char* p = text;
    while (blaster_is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && blaster_digit(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint32_t value = 0;
    bool overflow = false;
    for (unsigned d; (d = blaster_digit(*p)) < base; ++p) {
        if (value > (0xFFFFFFFFu - d) / base)
            overflow = true;
        value = value * base + d;
    }
    if (overflow)
        return 0xFFFFFFFFu;
    return negative ? 0u - value : value;
}

}  // namespace

int blaster_read_field(const char* text, char letter, int hex, uint16_t* out)
{
    char copy[BLASTER_TEXT_SIZE];
    char number[BLASTER_TEXT_SIZE];

    strncpy(copy, text, BLASTER_TEXT_SIZE - 1);
    copy[BLASTER_TEXT_SIZE - 1] = '\0';

    // The letter may stand anywhere, also inside an earlier field's text.
    char* field = strchr(copy, letter);
    if (field == nullptr || letter == '\0')
        return 0;
    ++field;

    // Only the space character separates fields.
    char* blank = strchr(field, ' ');
    if (blank != nullptr)
        *blank = '\0';

    // "0x" + field, cut to fit: the copy is at most 127 characters, so the
    // number text can lose at most the last two characters of a long field.
    size_t used = 0;
    if (hex) {
        number[0] = '0';
        number[1] = 'x';
        used = 2;
    }
    strncpy(number + used, field, BLASTER_TEXT_SIZE - 1 - used);
    number[BLASTER_TEXT_SIZE - 1] = '\0';

    *out = static_cast<uint16_t>(blaster_number(number) & 0xFFFFu);
    return 1;
}

int blaster_read_env(uint16_t* base, int16_t* irq, int16_t* dma8, int16_t* dma16)
{
    const char* value = getenv("BLASTER");
    if (value == nullptr) {
        *base = 0;
        *irq = 0;
        *dma8 = 0;
        *dma16 = 0;
        return 0;
    }

    // A value longer than 127 characters is cut to its first 127.
    char text[BLASTER_TEXT_SIZE];
    strncpy(text, value, BLASTER_TEXT_SIZE - 1);
    text[BLASTER_TEXT_SIZE - 1] = '\0';
    text_upcase_all(text);

    if (!blaster_read_field(text, 'A', 1, base))
        return 0;
    if (!blaster_read_field(text, 'I', 0, reinterpret_cast<uint16_t*>(irq)))
        return 0;
    if (!blaster_read_field(text, 'D', 0, reinterpret_cast<uint16_t*>(dma8)))
        return 0;
    blaster_read_field(text, 'H', 0, reinterpret_cast<uint16_t*>(dma16));
    return 1;
}
