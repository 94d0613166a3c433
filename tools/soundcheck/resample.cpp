// Band-limited resampling by a Kaiser-windowed sinc, evaluated directly.
#include "tools/soundcheck/resample.h"

#include <math.h>

#include <algorithm>

namespace {

// Zero crossings of the sinc on either side of its centre, and the window's
// shape (about 90 dB of stop-band).
constexpr double ZERO_CROSSINGS = 24;
constexpr double KAISER_BETA = 8.6;

// The modified Bessel function of the first kind, order 0, by its series.
double bessel_i0(double x)
{
    double sum = 1, term = 1;
    for (int k = 1; k < 50 && term > 1e-12 * sum; k++) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

}  // namespace

std::vector<double> sc_resample(const std::vector<double>& x, double from_rate, double to_rate,
                                double cutoff_hz)
{
    std::vector<double> y;
    if (x.empty() || from_rate <= 0 || to_rate <= 0 || cutoff_hz <= 0)
        return y;
    // The kernel in input samples: g is the cutoff as a share of the input
    // rate, twice over; the sinc's zero crossings lie 1 / g apart.
    const double g = 2 * cutoff_hz / from_rate;
    const double half = ZERO_CROSSINGS / g;
    const double norm = bessel_i0(KAISER_BETA);
    // The kernel tabulated finely and interpolated: the same for every sample.
    constexpr int STEPS = 512;
    const size_t table_size = size_t(ceil(half * STEPS)) + 2;
    std::vector<double> table(table_size);
    for (size_t i = 0; i < table_size; i++) {
        const double u = double(i) / STEPS;
        const double r = u / half;
        const double w = r < 1 ? bessel_i0(KAISER_BETA * sqrt(1 - r * r)) / norm : 0;
        const double a = M_PI * g * u;
        table[i] = g * (u == 0 ? 1 : sin(a) / a) * w;
    }
    const size_t n = size_t(floor(double(x.size() - 1) * to_rate / from_rate)) + 1;
    y.resize(n);
    const double step = from_rate / to_rate;
    for (size_t k = 0; k < n; k++) {
        const double p = double(k) * step;
        const long lo = std::max(0L, long(ceil(p - half)));
        const long hi = std::min(long(x.size()) - 1, long(floor(p + half)));
        double s = 0;
        for (long j = lo; j <= hi; j++) {
            const double at = fabs(p - double(j)) * STEPS;
            const size_t i = size_t(at);
            if (i + 1 >= table_size)
                continue;
            const double fr = at - double(i);
            s += x[size_t(j)] * (table[i] + fr * (table[i + 1] - table[i]));
        }
        y[k] = s;
    }
    return y;
}
