// Operations on sample sequences that the sound search and the loop coverage
// share: emphasis, reading a reference between its samples, decimation and
// the energy of windows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// A window whose energy is below this (per sample, full scale 1) counts as
// silent: correlation with it means nothing.
constexpr double SC_SILENT_ENERGY = 1e-9;

// Pre-emphasis y[n] = x[n] - a x[n-1], with a set from a corner frequency so
// that the recording and the reference, at different rates, get about the same
// filter. It lifts the bright part of a sound over its low rumble: low
// frequencies carry few independent values per second, so two unrelated rumbles
// would otherwise correlate by chance. With `wrap`, x[-1] is the last sample.
std::vector<double> sc_emphasize(const std::vector<double>& x, double rate, bool wrap);

// A reference as doubles (full scale 1), emphasized. A looping reference wraps
// around its end.
std::vector<double> sc_ref_prepare(const std::vector<int8_t>& ref, double rate, bool wrap);

// The reference at a position between its samples (linear interpolation), 0
// outside it.
double sc_ref_at(const std::vector<double>& ref, double pos);

// The same, with the reference repeating endlessly.
double sc_loop_at(const std::vector<double>& ref, double pos);

// Averages blocks of d samples.
std::vector<double> sc_decimate(const std::vector<double>& x, size_t d);

void sc_remove_mean(std::vector<double>& v);

double sc_norm(const std::vector<double>& v);

// Prefix sums of x and x^2 for window energies.
struct sc_prefix_sums {
    std::vector<double> s, s2;
};

sc_prefix_sums sc_prefix_of(const std::vector<double>& x);

// Energy about the mean of x[a, a+n).
double sc_window_energy(const sc_prefix_sums& p, size_t a, size_t n);
