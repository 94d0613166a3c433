// Radix-2 FFT.
#include "tools/soundcheck/fft.h"

#include <math.h>

#include <utility>

// Supplies the transform for correlating by FFT: sc_next_pow2 picks a length that sc_fft can
// handle, and sc_fft reorders the values and combines them in place. Lengths 0 and 1 yield 1.
size_t sc_next_pow2(size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

void sc_fft(std::vector<sc_cplx>& a, bool inverse)
{
    const size_t n = a.size();
    // Bit-reversal order: for n = 8, index 1 swaps with 4. Testing i < j swaps each pair once.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double ang = 2 * M_PI / double(len) * (inverse ? 1 : -1);
        sc_cplx wl(cos(ang), sin(ang));
        // Twiddles for this stage, computed once.
        std::vector<sc_cplx> w(len / 2);
        w[0] = 1;
        for (size_t k = 1; k < len / 2; k++) {
            // Every 64th factor is computed afresh, so that rounding errors from repeated
            // multiplication don't build up.
            if ((k & 63) == 0) {
                w[k] = sc_cplx(cos(ang * double(k)), sin(ang * double(k)));
            } else {
                w[k] = w[k - 1] * wl;
            }
        }
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; k++) {
                sc_cplx u = a[i + k];
                sc_cplx v = a[i + k + len / 2] * w[k];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}
