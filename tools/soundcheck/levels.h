// A recording's level, clipping and dropouts.
#pragma once

#include "tools/soundcheck/capture.h"

// Runs of at least min_ms milliseconds over which the recording does not change
// (silence is a run of zeros), inside [from, to) seconds.
struct sc_dropouts {
    int count = 0;
    double longest_ms = 0;
    double first_at = -1;  // seconds, -1 when none
};

sc_dropouts sc_find_dropouts(const sc_capture& c, double from, double to, double min_ms);

// Percentage of all samples (every channel) whose magnitude reaches `level`.
double sc_clipping_percent(const sc_capture& c, int level);

// RMS of the channel average, relative to full scale.
double sc_rms(const sc_capture& c);
