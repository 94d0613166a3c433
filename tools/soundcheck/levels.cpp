// Dropouts, clipping and RMS.
#include "tools/soundcheck/levels.h"

#include <math.h>

#include <algorithm>

// Measures a recording directly from its samples: runs of unchanging frames, the share at full
// scale, and the RMS of the mono mix. The functions share no state, and empty recordings give zero
// counts and levels.
sc_dropouts sc_find_dropouts(const sc_capture& c, double from, double to, double min_ms)
{
    sc_dropouts r;
    if (c.rate <= 0 || c.channels <= 0)
        return r;
    const size_t frames = c.samples.size() / size_t(c.channels);
    long a = std::max(0L, long(lround(from * c.rate)));
    long b = std::min(long(frames), long(lround(to * c.rate)));
    const double min_frames = min_ms * c.rate / 1000.0;
    auto same = [&](long i, long j) {
        for (int ch = 0; ch < c.channels; ch++)
            if (c.samples[size_t(i) * size_t(c.channels) + size_t(ch)] !=
                c.samples[size_t(j) * size_t(c.channels) + size_t(ch)])
                return false;
        return true;
    };
    long run_start = a;
    // i runs up to b itself, so that a run reaching the end of the span is closed too.
    for (long i = a + 1; i <= b; i++) {
        if (i < b && same(i, i - 1))
            continue;
        long len = i - run_start;
        // At 22050 Hz, 20 ms is 441 frames. A single frame is no run, however small min_ms is.
        if (len >= min_frames && len > 1) {
            r.count++;
            r.longest_ms = std::max(r.longest_ms, 1000.0 * double(len) / c.rate);
            if (r.first_at < 0)
                r.first_at = double(run_start) / c.rate;
        }
        run_start = i;
    }
    return r;
}

double sc_clipping_percent(const sc_capture& c, int level)
{
    if (c.samples.empty())
        return 0;
    size_t n = 0;
    // Compared as int, so negating the level and a sample of -32768 cause no overflow.
    for (int16_t s : c.samples)
        n += (s >= level || s <= -level);
    return 100.0 * double(n) / double(c.samples.size());
}

double sc_rms(const sc_capture& c)
{
    if (c.mono.empty())
        return 0;
    double s = 0;
    for (double v : c.mono)
        s += v * v;
    return sqrt(s / double(c.mono.size()));
}
