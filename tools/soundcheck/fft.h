// The FFT that the sound search correlates with.
#pragma once

#include <stddef.h>

#include <complex>
#include <vector>

using sc_cplx = std::complex<double>;

// The smallest power of two not below n.
size_t sc_next_pow2(size_t n);

// In-place radix-2 FFT of a power-of-two length; inverse when `inverse`
// (unscaled).
void sc_fft(std::vector<sc_cplx>& a, bool inverse);
