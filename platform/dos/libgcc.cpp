// The helpers the compiler calls: 64-bit division for uint64_t and int64_t on
// a 32-bit target (the host's libgcc is 64-bit only), and the one floating-
// point routine the programs need without a coprocessor.
#include <stdint.h>

#include "platform/dos/fixed_text.h"

static uint64_t divide_u64(uint64_t n, uint64_t d, uint64_t* remainder)
{
    if (d == 0) {
        *remainder = 0;
        return 0;  // the hardware would trap; callers never divide by zero
    }
    if ((n >> 32) == 0 && (d >> 32) == 0) {
        uint32_t n32 = static_cast<uint32_t>(n), d32 = static_cast<uint32_t>(d);
        *remainder = n32 % d32;
        return n32 / d32;
    }
    uint64_t q = 0, r = 0;
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1);
        if (r >= d) {
            r -= d;
            q |= uint64_t(1) << bit;
        }
    }
    *remainder = r;
    return q;
}

extern "C" uint64_t __udivdi3(uint64_t n, uint64_t d)
{
    uint64_t r;
    return divide_u64(n, d, &r);
}

extern "C" uint64_t __umoddi3(uint64_t n, uint64_t d)
{
    uint64_t r;
    divide_u64(n, d, &r);
    return r;
}

// Quotient and remainder at once (when both are used).
extern "C" uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* remainder)
{
    uint64_t r;
    uint64_t q = divide_u64(n, d, &r);
    if (remainder)
        *remainder = r;
    return q;
}

extern "C" int64_t __divdi3(int64_t n, int64_t d)
{
    uint64_t r;
    uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    uint64_t q = divide_u64(un, ud, &r);
    return (n < 0) != (d < 0) ? -static_cast<int64_t>(q) : static_cast<int64_t>(q);
}

extern "C" int64_t __moddi3(int64_t n, int64_t d)
{
    uint64_t r;
    uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
    divide_u64(un, ud, &r);
    return n < 0 ? -static_cast<int64_t>(r) : static_cast<int64_t>(r);
}

// Widening a float to a double (printf's arguments), from the bit patterns:
// the programs are built without coprocessor instructions.

extern "C" double __extendsfdf2(float f)
{
    uint32_t in;
    __builtin_memcpy(&in, &f, sizeof in);
    uint64_t out = float_bits_to_double_bits(in);
    double d;
    __builtin_memcpy(&d, &out, sizeof d);
    return d;
}
