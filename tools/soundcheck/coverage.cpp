// Loop coverage: every 100 ms window of the recording is correlated with every
// phase of the loop at once, by FFT.
#include "tools/soundcheck/coverage.h"

#include <math.h>

#include <algorithm>

#include "tools/soundcheck/fft.h"
#include "tools/soundcheck/samples.h"

// Cuts the span into windows of 100 ms and counts those that match the loop at some phase. One
// period of the loop is resampled to the recording's rate and transformed once; two windows at a
// time then share one forward and one inverse FFT. The best normalised correlation of each window
// is held against min_corr. Bad rates, an empty reference or a span shorter than a window give 0.
double sc_loop_coverage(const sc_capture& c, const std::vector<int8_t>& ref8, double ref_rate,
                        double factor, double from, double to, double min_corr)
{
    if (ref8.empty() || c.rate <= 0 || ref_rate <= 0 || factor <= 0)
        return 0;
    const std::vector<double> x = sc_emphasize(c.mono, c.rate, false);
    const std::vector<double> ref = sc_ref_prepare(ref8, ref_rate, true);
    // Reference samples per recorded frame: 11025 Hz in a 44100 Hz recording gives 0.25, so 1000
    // prepared samples last 4000 frames.
    const double q = ref_rate * factor / c.rate;
    const size_t period = size_t(lround(double(ref.size()) / q));
    const size_t w = std::max<size_t>(16, size_t(lround(0.1 * c.rate)));
    long a0 = std::max(0L, long(lround(from * c.rate)));
    long a1 = std::min(long(x.size()), long(lround(to * c.rate)));
    if (a1 - a0 < long(w) || period == 0)
        return 0;
    // A remainder shorter than a window is left out: 1.05 s gives 10 windows.
    size_t windows = size_t(a1 - a0) / w;

    // One period of the loop and the first window's length again, so that every
    // phase has a whole window after it.
    std::vector<double> e(period + w);
    for (size_t n = 0; n < e.size(); n++)
        e[n] = sc_loop_at(ref, double(n) * q);
    sc_prefix_sums ep = sc_prefix_of(e);
    const size_t nfft = sc_next_pow2(e.size());
    std::vector<sc_cplx> ef(nfft);
    for (size_t i = 0; i < e.size(); i++)
        ef[i] = e[i];
    sc_fft(ef, false);

    size_t covered = 0;
    for (size_t k = 0; k < windows; k += 2) {
        bool pair = k + 1 < windows;
        std::vector<double> wa(x.begin() + a0 + long(k * w), x.begin() + a0 + long((k + 1) * w));
        std::vector<double> wb = pair ? std::vector<double>(x.begin() + a0 + long((k + 1) * w),
                                                            x.begin() + a0 + long((k + 2) * w))
                                      : std::vector<double>(w, 0.0);
        sc_remove_mean(wa);
        sc_remove_mean(wb);
        double na = sc_norm(wa), nb = sc_norm(wb);
        std::vector<sc_cplx> z(nfft);
        // One window goes into the real part and the other into the imaginary part. Both are real,
        // so their correlations come out apart.
        for (size_t i = 0; i < w; i++)
            z[i] = sc_cplx(wa[i], wb[i]);
        sc_fft(z, false);
        // The conjugate turns the product into a correlation, and negates the second window's
        // share, hence the minus sign at best_b. Phases below period never wrap, as nfft is at
        // least period + w.
        for (size_t i = 0; i < nfft; i++)
            z[i] = std::conj(z[i]) * ef[i];
        sc_fft(z, true);
        double best_a = 0, best_b = 0;
        for (size_t t = 0; t < period; t++) {
            double re = sc_window_energy(ep, t, w);
            if (re <= 0)
                continue;
            double sr = sqrt(re);
            // Divided by nfft because the inverse FFT is unscaled.
            best_a = std::max(best_a, z[t].real() / double(nfft) / sr);
            best_b = std::max(best_b, -z[t].imag() / double(nfft) / sr);
        }
        // Silent windows are not covered but still count in the total.
        if (na * na > SC_SILENT_ENERGY * double(w) && best_a / na >= min_corr)
            covered++;
        if (pair && nb * nb > SC_SILENT_ENERGY * double(w) && best_b / nb >= min_corr)
            covered++;
    }
    return 100.0 * double(covered) / double(windows);
}
