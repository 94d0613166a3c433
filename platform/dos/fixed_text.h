// Decimal text of a double in fixed notation (printf's %f), worked out from its
// bit pattern with integers only: the DOS programs use no floating-point
// instructions, so that they run on a 386SX or 486SX without a coprocessor.
// Plain C++ without the runtime, so that the host tests can use it as well.
#ifndef PLATFORM_DOS_FIXED_TEXT_H
#define PLATFORM_DOS_FIXED_TEXT_H

#include <stdint.h>

constexpr int FIXED_NAN = -1;
constexpr int FIXED_HUGE = -2;  // 4294967295 or more: printed as "inf"
constexpr int FIXED_DECIMALS_MAX = 9;
constexpr int FIXED_TEXT_SIZE = 24;  // enough for any result and its 0

// The exact value rounded to `decimals` decimals (at most 9), to nearest with
// ties to even, written to out ("123.45", no sign) with its length returned;
// or FIXED_NAN, or FIXED_HUGE when the value's size is 4294967295 or more.
// *negative is 1 for a negative value other than -0.
inline int fixed_text(uint64_t bits, int decimals, char* out, int* negative)
{
    uint32_t biased = static_cast<uint32_t>(bits >> 52) & 0x7FFu;
    uint64_t m = bits & ((static_cast<uint64_t>(1) << 52) - 1);
    *negative = 0;
    if (biased == 0x7FF && m != 0)
        return FIXED_NAN;
    *negative = (bits >> 63) != 0 && (biased != 0 || m != 0);
    if (biased == 0x7FF)
        return FIXED_HUGE;
    int e = -1074;
    if (biased != 0) {
        m |= static_cast<uint64_t>(1) << 52;
        e = static_cast<int>(biased) - 1075;
    }
    if (decimals > FIXED_DECIMALS_MAX)
        decimals = FIXED_DECIMALS_MAX;
    if (decimals < 0)
        decimals = 0;

    // value = m x 2^e.  The whole part, then the fraction as 1088 bits (bit i
    // of the words stands for 2^(i - 1088)), which holds every double exactly.
    if (m != 0 && e >= 0)
        return FIXED_HUGE;
    uint64_t whole = (m == 0 || -e >= 64) ? 0 : m >> -e;
    if (whole >= 0xFFFFFFFFu)
        return FIXED_HUGE;
    constexpr int WORDS = 34;
    uint32_t fraction[WORDS] = {};
    for (int j = 0; j < 53; ++j) {
        if (((m >> j) & 1) == 0 || j + e >= 0)
            continue;
        int i = j + e + 32 * WORDS;
        fraction[i / 32] |= static_cast<uint32_t>(1) << (i % 32);
    }

    // Digits, most significant first: the whole part, then the decimals, each
    // taken from the fraction times 10.
    char digits[FIXED_TEXT_SIZE];
    int n = 0;
    char rev[12];
    int w = 0;
    uint32_t u = static_cast<uint32_t>(whole);
    do {
        rev[w++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    int whole_digits = w;
    while (w)
        digits[n++] = rev[--w];
    for (int d = 0; d < decimals; ++d) {
        uint32_t carry = 0;
        for (int i = 0; i < WORDS; ++i) {
            uint64_t t = static_cast<uint64_t>(fraction[i]) * 10 + carry;
            fraction[i] = static_cast<uint32_t>(t);
            carry = static_cast<uint32_t>(t >> 32);
        }
        digits[n++] = static_cast<char>('0' + carry);
    }
    // What is left decides the rounding: more than a half up, a half exactly
    // to the even digit.
    uint32_t top = fraction[WORDS - 1];
    int below = 0;
    for (int i = 0; i < WORDS - 1; ++i)
        below |= fraction[i] != 0;
    int last_odd = (digits[n - 1] - '0') & 1;
    if (top > 0x80000000u || (top == 0x80000000u && (below || last_odd))) {
        int i = n - 1;
        while (i >= 0 && digits[i] == '9')
            digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {
            for (int k = n; k > 0; --k)
                digits[k] = digits[k - 1];
            digits[0] = '1';
            ++n;
            ++whole_digits;
        }
    }

    int length = 0;
    for (int i = 0; i < whole_digits; ++i)
        out[length++] = digits[i];
    if (decimals > 0) {
        out[length++] = '.';
        for (int i = whole_digits; i < n; ++i)
            out[length++] = digits[i];
    }
    out[length] = 0;
    return length;
}

// The double a float widens to, as bit patterns (exact).
inline uint64_t float_bits_to_double_bits(uint32_t f)
{
    uint64_t sign = static_cast<uint64_t>(f >> 31) << 63;
    uint32_t biased = (f >> 23) & 0xFFu;
    uint32_t m = f & 0x7FFFFFu;
    if (biased == 0xFF)
        return sign | (static_cast<uint64_t>(0x7FF) << 52) | (static_cast<uint64_t>(m) << 29);
    if (biased == 0) {
        if (m == 0)
            return sign;
        // Subnormal: normalise the significand.
        int e = -126;
        while ((m & 0x800000u) == 0) {
            m <<= 1;
            --e;
        }
        m &= 0x7FFFFFu;
        return sign | (static_cast<uint64_t>(e + 1023) << 52) | (static_cast<uint64_t>(m) << 29);
    }
    return sign | (static_cast<uint64_t>(biased - 127 + 1023) << 52) |
           (static_cast<uint64_t>(m) << 29);
}

#endif
