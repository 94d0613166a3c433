// Reading the card settings from BLASTER.
#include "mixlib/card/blaster.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

constexpr int16_t KEEP = 0x5A5A;  // what the caller had in an output before the call

struct env_case {
    const char* value;
    int result;
    uint16_t base;
    int16_t irq, dma8, dma16;
};

// Outputs not written by the parser still hold KEEP (base: 0x5A5A).
const env_case ENV_CASES[] = {
    {"A220 I5 D1 H5 P330 T6", 1, 0x220, 5, 1, 5},
    {"a220 i7 d1", 1, 0x220, 7, 1, KEEP},
    {"T6 D3 I10 A240", 1, 0x240, 10, 3, KEEP},
    {"I5 D1 H5", 0, 0x5A5A, KEEP, KEEP, KEEP},
    {"A220 D1 H5", 0, 0x220, KEEP, KEEP, KEEP},
    {"A220 I5 H5", 0, 0x220, 5, KEEP, KEEP},
    {"A220 I5 D1 H", 1, 0x220, 5, 1, 0},               // letter standing last: value 0
    {"A I5 D1", 1, 0, 5, 1, KEEP},                     // A with no text: just the prefix
    {"A220 I010 D08", 1, 0x220, 8, 0, KEEP},           // a leading zero means octal
    {"A0x220 I5 D1", 1, 0, 5, 1, KEEP},                // 0x0X220 stops at the second X
    {"A220,I5,D1", 1, 0x220, 5, 1, KEEP},              // commas do not separate fields
    {"P3D0 A220 I5 D1", 1, 0x220, 5, 0, KEEP},         // D found inside P3D0 first: "0"
    {"H5 T6 A2D0 I7 D1", 1, 0x2D0, 7, 0, 5},           // D of the base port: "0 I7 D1"
    {"A220 I0x0A D1", 1, 0x220, 10, 1, KEEP},          // a 0X prefix selects hexadecimal
    {"A220 I99999999999 D1", 1, 0x220, -1, 1, KEEP},   // beyond 32 bits: FFFFFFFFh
    {"A220 I-5 D1", 1, 0x220, -5, 1, KEEP},            // minus negates modulo 2^32
    {"A220 Ixyz D1", 1, 0x220, 0, 1, KEEP},            // no digits: present, value 0
    {"A1FFFF I5 D1", 1, 0xFFFF, 5, 1, KEEP},           // low 16 bits of the number
    {"A123456789 I5 D1", 1, 0xFFFF, 5, 1, KEEP},       // hexadecimal beyond 32 bits
    {"A220 I4294901765 D1", 1, 0x220, 5, 1, KEEP},     // FFFF0005h still fits
    {"A220 I4294967301 D1", 1, 0x220, -1, 1, KEEP},    // 100000005h: FFFFFFFFh, not 5
    {"A220 I-99999999999 D1", 1, 0x220, -1, 1, KEEP},  // beyond 32 bits: the sign is lost
    {"A220 I+5 D-0x3", 1, 0x220, 5, -3, KEEP},         // signs before the 0x prefix
    {"A220 I\t5 D-\t1 H0x", 1, 0x220, 5, 0, 0},        // leading blank; none after a sign
};

TEST(BlasterReadEnv, TableOfValues)
{
    for (const env_case& c : ENV_CASES) {
        SCOPED_TRACE(c.value);
        setenv("BLASTER", c.value, 1);
        uint16_t base = 0x5A5A;
        int16_t irq = KEEP, dma8 = KEEP, dma16 = KEEP;
        EXPECT_EQ(blaster_read_env(&base, &irq, &dma8, &dma16), c.result);
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(irq, c.irq);
        EXPECT_EQ(dma8, c.dma8);
        EXPECT_EQ(dma16, c.dma16);
    }
}

TEST(BlasterReadEnv, MissingVariableClearsAllOutputs)
{
    unsetenv("BLASTER");
    uint16_t base = 1;
    int16_t irq = 2, dma8 = 3, dma16 = 4;
    EXPECT_EQ(blaster_read_env(&base, &irq, &dma8, &dma16), 0);
    EXPECT_EQ(base, 0);
    EXPECT_EQ(irq, 0);
    EXPECT_EQ(dma8, 0);
    EXPECT_EQ(dma16, 0);
}

TEST(BlasterReadEnv, LongValueIsCutAt127Characters)
{
    // The fields that fit in the first 127 characters are read; the rest is cut.
    std::string value = "A220 I5 D1 P" + std::string(112, '3');  // 124 characters
    value += " H6";                                              // ends at 127
    value += " T6";                                              // beyond 127
    ASSERT_EQ(value.size(), 130u);
    setenv("BLASTER", value.c_str(), 1);
    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    EXPECT_EQ(blaster_read_env(&base, &irq, &dma8, &dma16), 1);
    EXPECT_EQ(dma16, 6);

    // A field cut in the middle reads what is left of it.
    value = std::string(120, 'X') + " A22 I5 D1";  // D's text would be "1" at 130
    setenv("BLASTER", value.c_str(), 1);
    base = 0;
    irq = dma8 = dma16 = KEEP;
    EXPECT_EQ(blaster_read_env(&base, &irq, &dma8, &dma16), 0);  // D is cut away
    EXPECT_EQ(base, 0x22);
    EXPECT_EQ(irq, 5);
}

TEST(BlasterReadField, LeavesTheCallersTextAlone)
{
    char text[] = "A220 I5 D1";
    uint16_t out = 7;
    EXPECT_EQ(blaster_read_field(text, 'I', 0, &out), 1);
    EXPECT_EQ(out, 5);
    EXPECT_STREQ(text, "A220 I5 D1");
    out = 7;
    EXPECT_EQ(blaster_read_field(text, 'Q', 0, &out), 0);
    EXPECT_EQ(out, 7);
}

}  // namespace
