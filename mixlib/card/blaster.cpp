// Card settings from the BLASTER environment variable, e.g. "A220 I5 D1 H5 P330 T6".
#include "mixlib/card/blaster.h"

#include <stdlib.h>
#include <string.h>

#include "format/text.h"

namespace {

constexpr int BLASTER_TEXT_SIZE = 128;  // at most 127 characters and the terminator

// strtoul with base 0, as a 32-bit unsigned long does it on DOS: a number
// beyond 32 bits gives FFFFFFFFh, and a minus sign negates modulo 2^32.  On a
// host whose unsigned long is wider, the same results are produced here.
uint32_t blaster_strtoul32(const char* text)
{
    if (sizeof(unsigned long) == 4)
        return static_cast<uint32_t>(strtoul(text, nullptr, 0));

    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = (*p == '-');
        ++p;
    }
    // A second sign, or white space, after the sign is no number: strtoul
    // would give 0 too (here it would skip the white space).
    if (*p == '-' || *p == '+' || *p == ' ' || (*p >= '\t' && *p <= '\r'))
        return 0;
    unsigned long magnitude = strtoul(p, nullptr, 0);
    if (magnitude > 0xFFFFFFFFul)
        return 0xFFFFFFFFu;
    uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? static_cast<uint32_t>(0u - value) : value;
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

    *out = static_cast<uint16_t>(blaster_strtoul32(number) & 0xFFFFu);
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
