// Fuzz target: the BLASTER parser. The first input byte picks a field letter
// and the number form for blaster_read_field; the rest, up to the first NUL,
// is the text (for blaster_read_env: the variable's value).
//
// What must hold: nothing is read past the text's terminator (the text lies in
// a heap block of exactly its size), the caller's text is never changed, and
// every result equals what the documented rules give, worked out here on their
// own: the first occurrence of the letter in the first 127 characters, the
// field's text up to the next space, "0x" in front of a hexadecimal field,
// conversion as a 32-bit strtoul with base 0, the low 16 bits stored; outputs
// of fields not read keep what the caller had in them.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mixlib/card/blaster.h"
#include "fuzz/fuzz_check.h"

const char* const FUZZ_TARGET = "blaster_fuzz";

namespace {

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// strtoul(text, nullptr, 0) where unsigned long has 32 bits.
uint32_t strtoul32(const std::string& text)
{
    size_t p = 0;
    while (p < text.size() && is_space(text[p]))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    int base = 10;
    if (p + 2 < text.size() && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X') &&
        digit(text[p + 2]) < 16) {
        base = 16;
        p += 2;
    } else if (p < text.size() && text[p] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; p < text.size() && digit(text[p]) < base; ++p) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit(text[p]));
        if (value > 0xFFFFFFFFu) {
            overflow = true;
            value &= 0xFFFFFFFFu;
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(value))
                    : static_cast<uint32_t>(value);
}

// The value of one field, or false when the letter does not occur.
bool field_value(const std::string& text, char letter, bool hex, uint16_t* value)
{
    std::string copy = text.substr(0, 127);
    size_t at = letter == '\0' ? std::string::npos : copy.find(letter);
    if (at == std::string::npos)
        return false;
    std::string field = copy.substr(at + 1);
    size_t blank = field.find(' ');
    if (blank != std::string::npos)
        field.resize(blank);
    std::string number = (hex ? "0x" : "") + field;
    number.resize(number.size() < 127 ? number.size() : 127);
    *value = static_cast<uint16_t>(strtoul32(number) & 0xFFFFu);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char letters[] = "AIDHPT\0aZ";
    char letter = letters[data[0] % (sizeof letters - 1)];
    bool hex = (data[0] & 0x80) != 0;
    const char* begin = reinterpret_cast<const char*>(data + 1);
    std::string text(begin, strnlen(begin, size - 1));

    // The text in a block of exactly its size, so that a read past the
    // terminator is caught.
    char* exact = static_cast<char*>(malloc(text.size() + 1));
    CHECK(exact != nullptr, 0);
    memcpy(exact, text.c_str(), text.size() + 1);

    const uint16_t keep = 0x5A5A;
    uint16_t out = keep;
    uint16_t want = keep;
    bool present = field_value(text, letter, hex, &want);
    CHECK(blaster_read_field(exact, letter, hex ? 1 : 0, &out) == (present ? 1 : 0), present);
    CHECK(out == want, out);
    CHECK(text.compare(exact) == 0, 0);
    free(exact);

    // The whole variable.
    std::string upper = text.substr(0, 127);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    uint16_t fields[4] = {keep, keep, keep, keep};
    static const char order[4] = {'A', 'I', 'D', 'H'};
    int expected_result = 1;
    for (int i = 0; i < 4; ++i) {
        if (!field_value(upper, order[i], i == 0, &fields[i]) && i < 3) {
            expected_result = 0;
            break;
        }
    }
    // putenv with one buffer of its own: setenv keeps every old value, and
    // millions of runs would fill the memory.
    static char variable[8 + 65536 + 1] = "BLASTER=";
    CHECK(text.size() <= sizeof variable - 9, text.size());
    memcpy(variable + 8, text.c_str(), text.size() + 1);
    CHECK(putenv(variable) == 0, 0);
    uint16_t base = keep;
    int16_t irq = static_cast<int16_t>(keep), dma8 = static_cast<int16_t>(keep),
            dma16 = static_cast<int16_t>(keep);
    CHECK(blaster_read_env(&base, &irq, &dma8, &dma16) == expected_result, expected_result);
    CHECK(base == fields[0], base);
    CHECK(static_cast<uint16_t>(irq) == fields[1], irq);
    CHECK(static_cast<uint16_t>(dma8) == fields[2], dma8);
    CHECK(static_cast<uint16_t>(dma16) == fields[3], dma16);
    return 0;
}
