// How much of a stretch of a recording a looping sound covers.
#pragma once

#include <stdint.h>

#include <vector>

#include "tools/soundcheck/capture.h"

// For a reference that plays as an endless loop at ref_rate * factor: the share
// (0..100) of the 100 ms windows in [from, to) seconds in which some phase of the
// loop correlates with the recording by at least min_corr.
double sc_loop_coverage(const sc_capture& c, const std::vector<int8_t>& ref, double ref_rate,
                        double factor, double from, double to, double min_corr);
