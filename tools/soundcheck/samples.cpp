// Emphasis, interpolation, decimation and window energies.
#include "tools/soundcheck/samples.h"

#include <math.h>

namespace {

// Corner of the pre-emphasis.
constexpr double EMPHASIS_CORNER_HZ = 250;

}  // namespace

std::vector<double> sc_emphasize(const std::vector<double>& x, double rate, bool wrap)
{
    // The coefficient grows with the rate: about 0.867 at 11025 Hz and 0.931 at 22050 Hz.
    const double a = exp(-2 * M_PI * EMPHASIS_CORNER_HZ / rate);
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); n++) {
        double prev = n > 0 ? x[n - 1] : (wrap ? x.back() : 0.0);
        y[n] = x[n] - a * prev;
    }
    return y;
}

std::vector<double> sc_ref_prepare(const std::vector<int8_t>& ref, double rate, bool wrap)
{
    std::vector<double> r(ref.size());
    for (size_t i = 0; i < ref.size(); i++)
        r[i] = ref[i] / 128.0;
    return sc_emphasize(r, rate, wrap);
}

double sc_ref_at(const std::vector<double>& ref, double pos)
{
    if (pos < 0)
        return 0;
    size_t i = size_t(pos);
    // From the last sample on there is no right neighbour: positions less than one past it hold
    // its value, later ones give 0, as does an empty reference.
    if (i + 1 >= ref.size())
        return i < ref.size() ? ref[i] : 0;
    double fr = pos - double(i);
    return ref[i] * (1 - fr) + ref[i + 1] * fr;
}

double sc_loop_at(const std::vector<double>& ref, double pos)
{
    const double len = double(ref.size());
    pos = fmod(pos, len);
    // fmod keeps the sign of pos: in a loop of 4, -5 becomes -1 and then 3.
    if (pos < 0)
        pos += len;
    size_t i = size_t(pos);
    // A tiny negative pos plus len can round to len itself; i then steps back, fr becomes 1 and
    // the result is ref[0].
    if (i >= ref.size())
        i = ref.size() - 1;
    double fr = pos - double(i);
    size_t j = i + 1 == ref.size() ? 0 : i + 1;
    return ref[i] * (1 - fr) + ref[j] * fr;
}

std::vector<double> sc_decimate(const std::vector<double>& x, size_t d)
{
    // Samples after the last full block are dropped: 10 samples with d = 4 give 2 values.
    std::vector<double> out(x.size() / d);
    for (size_t m = 0; m < out.size(); m++) {
        double s = 0;
        for (size_t k = 0; k < d; k++)
            s += x[m * d + k];
        out[m] = s / double(d);
    }
    return out;
}

void sc_remove_mean(std::vector<double>& v)
{
    if (v.empty())
        return;
    double m = 0;
    for (double x : v)
        m += x;
    m /= double(v.size());
    for (double& x : v)
        x -= m;
}

double sc_norm(const std::vector<double>& v)
{
    double s = 0;
    for (double x : v)
        s += x * x;
    return sqrt(s);
}

sc_prefix_sums sc_prefix_of(const std::vector<double>& x)
{
    sc_prefix_sums p;
    // The leading zero lets a window starting at 0 use the same subtraction as the others.
    p.s.assign(x.size() + 1, 0);
    p.s2.assign(x.size() + 1, 0);
    for (size_t i = 0; i < x.size(); i++) {
        p.s[i + 1] = p.s[i] + x[i];
        p.s2[i + 1] = p.s2[i] + x[i] * x[i];
    }
    return p;
}

double sc_window_energy(const sc_prefix_sums& p, size_t a, size_t n)
{
    double s = p.s[a + n] - p.s[a];
    // Sum of squares less the mean's share; for {1, 3} that is 10 - 16 / 2 = 2. n must not be 0.
    double e = p.s2[a + n] - p.s2[a] - s * s / double(n);
    // Rounding can leave a nearly constant window slightly below zero.
    return e > 0 ? e : 0;
}
