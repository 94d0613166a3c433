// Band-limited resampling: what a good resampler (sox's, say) makes of a
// recording, and the same low-pass for the sounds compared with it.
#pragma once

#include <vector>

// x, sampled at from_rate, at to_rate: every output sample interpolated by a
// Kaiser-windowed sinc that passes what lies below cutoff_hz (which must be
// below half of both rates). With equal rates, a low-pass filter.
std::vector<double> sc_resample(const std::vector<double>& x, double from_rate, double to_rate,
                                double cutoff_hz);
