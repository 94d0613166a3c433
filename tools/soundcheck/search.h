// Finding a known sound in a recording of the sound output.
#pragma once

#include <stdint.h>

#include <vector>

#include "tools/soundcheck/capture.h"

// Where a reference sound was found: the normalized correlation (-1..1) of the
// whole reference with the recording, the time of the reference's first sample
// in the recording in seconds (negative when it began before the recording),
// and the factor by which the reference's rate had to be scaled to match.
struct sc_match {
    double corr = 0;
    double time = 0;
    double factor = 1;
};

struct sc_search {
    double factor_lo = 0.99;
    double factor_hi = 1.01;
};

// Searches the recording for a reference of signed 8-bit samples played at
// `ref_rate`.
sc_match sc_find(const sc_capture& c, const std::vector<int8_t>& ref, double ref_rate,
                 const sc_search& search = sc_search());
