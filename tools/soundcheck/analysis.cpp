// Sound search and level measurements on recordings.
//
// The search for a reference works in two stages:
//  1. Coarse: the recording and the reference are averaged down to about
//     5.5 kHz. The loudest second or so of the reference (1024 coarse samples)
//     is correlated with the whole recording by FFT, once for every rate factor
//     of a grid fine enough that the segment drifts by less than half a coarse
//     sample between neighbouring factors. The correlation is normalized by the
//     energy of the recording under the segment at every offset (Pearson), so a
//     quiet sound in a loud mix still scores by its shape. The best few offsets
//     become candidates.
//  2. Fine: around each candidate, the reference is resampled (linear
//     interpolation) at full rate over a window that doubles at every step until
//     it covers the whole reference, while a small grid over time offset and rate
//     factor, shrinking at every step, follows the maximum.
// The reported correlation is the Pearson correlation of the whole reference
// (as far as it lies inside the recording) at the best offset and factor.
#include "tools/soundcheck/analysis.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <complex>

#include "format/soundlib.h"

namespace {

using cplx = std::complex<double>;

// ---- FFT ----

size_t next_pow2(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// In-place radix-2 FFT; inverse when `inverse` (unscaled).
void fft(std::vector<cplx> &a, bool inverse) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        double ang = 2 * M_PI / double(len) * (inverse ? 1 : -1);
        cplx wl(cos(ang), sin(ang));
        // Twiddles for this stage, computed once.
        std::vector<cplx> w(len / 2);
        w[0] = 1;
        for (size_t k = 1; k < len / 2; k++) {
            if ((k & 63) == 0) {
                w[k] = cplx(cos(ang * double(k)), sin(ang * double(k)));
            } else {
                w[k] = w[k - 1] * wl;
            }
        }
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; k++) {
                cplx u = a[i + k];
                cplx v = a[i + k + len / 2] * w[k];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// ---- helpers ----

// Pre-emphasis y[n] = x[n] - a x[n-1], with a set from a corner frequency so
// that the recording and the reference, at different rates, get about the same
// filter. It lifts the bright part of a sound over its low rumble: low
// frequencies carry few independent values per second, so two unrelated rumbles
// would otherwise correlate by chance.
constexpr double emphasis_corner_hz = 250;

std::vector<double> emphasize(const std::vector<double> &x, double rate, bool wrap) {
    const double a = exp(-2 * M_PI * emphasis_corner_hz / rate);
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); n++) {
        double prev = n > 0 ? x[n - 1] : (wrap ? x.back() : 0.0);
        y[n] = x[n] - a * prev;
    }
    return y;
}

// A reference as doubles (full scale 1), emphasized. A looping reference wraps
// around its end.
std::vector<double> ref_prepare(const std::vector<int8_t> &ref, double rate, bool wrap) {
    std::vector<double> r(ref.size());
    for (size_t i = 0; i < ref.size(); i++) r[i] = ref[i] / 128.0;
    return emphasize(r, rate, wrap);
}

double ref_at(const std::vector<double> &ref, double pos) {
    if (pos < 0) return 0;
    size_t i = size_t(pos);
    if (i + 1 >= ref.size()) return i < ref.size() ? ref[i] : 0;
    double fr = pos - double(i);
    return ref[i] * (1 - fr) + ref[i + 1] * fr;
}

// The same, with the reference repeating endlessly.
double loop_at(const std::vector<double> &ref, double pos) {
    const double len = double(ref.size());
    pos = fmod(pos, len);
    if (pos < 0) pos += len;
    size_t i = size_t(pos);
    if (i >= ref.size()) i = ref.size() - 1;
    double fr = pos - double(i);
    size_t j = i + 1 == ref.size() ? 0 : i + 1;
    return ref[i] * (1 - fr) + ref[j] * fr;
}

// Averages blocks of d samples.
std::vector<double> decimate(const std::vector<double> &x, size_t d) {
    std::vector<double> out(x.size() / d);
    for (size_t m = 0; m < out.size(); m++) {
        double s = 0;
        for (size_t k = 0; k < d; k++) s += x[m * d + k];
        out[m] = s / double(d);
    }
    return out;
}

void remove_mean(std::vector<double> &v) {
    if (v.empty()) return;
    double m = 0;
    for (double x : v) m += x;
    m /= double(v.size());
    for (double &x : v) x -= m;
}

double norm_of(const std::vector<double> &v) {
    double s = 0;
    for (double x : v) s += x * x;
    return sqrt(s);
}

// Prefix sums of x and x^2 for window energies.
struct prefix_sums {
    std::vector<double> s, s2;
};

prefix_sums prefix_of(const std::vector<double> &x) {
    prefix_sums p;
    p.s.assign(x.size() + 1, 0);
    p.s2.assign(x.size() + 1, 0);
    for (size_t i = 0; i < x.size(); i++) {
        p.s[i + 1] = p.s[i] + x[i];
        p.s2[i + 1] = p.s2[i] + x[i] * x[i];
    }
    return p;
}

// Energy about the mean of x[a, a+n).
double window_energy(const prefix_sums &p, size_t a, size_t n) {
    double s = p.s[a + n] - p.s[a];
    double e = p.s2[a + n] - p.s2[a] - s * s / double(n);
    return e > 0 ? e : 0;
}

// A window whose energy is below this (per sample, full scale 1) counts as
// silent: correlation with it means nothing.
constexpr double silent_energy = 1e-9;

struct candidate {
    double score;
    size_t at;      // coarse sample where the segment starts
    double factor;
};

void keep_candidate(std::vector<candidate> &list, candidate c, size_t min_gap, size_t keep) {
    for (candidate &k : list) {
        size_t gap = k.at > c.at ? k.at - c.at : c.at - k.at;
        if (gap < min_gap) {
            if (c.score > k.score) k = c;
            return;
        }
    }
    list.push_back(c);
    std::sort(list.begin(), list.end(), [](const candidate &a, const candidate &b) { return a.score > b.score; });
    if (list.size() > keep) list.resize(keep);
}

// Pearson correlation of the recording with the reference under the model
// "recording sample n holds reference position anchor + (n - t) * q", over the
// recording samples n in [t - half, t + half] whose reference position lies
// inside the reference.
double fine_corr(const std::vector<double> &x, const std::vector<double> &ref, double anchor, double t,
                 double q, double half) {
    const double last = double(ref.size() - 1);
    // n range where 0 <= anchor + (n - t) * q <= last
    double n_lo = std::max(t - half, t - anchor / q);
    double n_hi = std::min(t + half, t + (last - anchor) / q);
    long a = long(ceil(std::max(n_lo, 0.0)));
    long b = long(floor(std::min(n_hi, double(x.size()) - 1)));
    if (b - a < 16) return 0;
    double sx = 0, sxx = 0, sr = 0, srr = 0, sxr = 0;
    for (long n = a; n <= b; n++) {
        double r = ref_at(ref, anchor + (double(n) - t) * q);
        double v = x[size_t(n)];
        sx += v;
        sxx += v * v;
        sr += r;
        srr += r * r;
        sxr += v * r;
    }
    double m = double(b - a + 1);
    double vx = sxx - sx * sx / m, vr = srr - sr * sr / m;
    if (vx <= silent_energy * m || vr <= 0) return 0;
    return (sxr - sx * sr / m) / sqrt(vx * vr);
}

}  // namespace

void sc_capture_mix(sc_capture &c) {
    c.mono.clear();
    if (c.channels <= 0) return;
    size_t frames = c.samples.size() / size_t(c.channels);
    c.mono.resize(frames);
    for (size_t f = 0; f < frames; f++) {
        double s = 0;
        for (int ch = 0; ch < c.channels; ch++) s += c.samples[f * size_t(c.channels) + size_t(ch)];
        c.mono[f] = s / (32768.0 * c.channels);
    }
}

bool sc_parse_raw16(const std::vector<uint8_t> &bytes, int rate, int channels, sc_capture &c, std::string &error) {
    if (rate <= 0 || channels <= 0) {
        error = "bad rate or channel count";
        return false;
    }
    c = sc_capture();
    c.rate = rate;
    c.channels = channels;
    size_t n = bytes.size() / 2;
    n -= n % size_t(channels);
    c.samples.resize(n);
    for (size_t i = 0; i < n; i++) c.samples[i] = int16_t(le_get16(&bytes[2 * i]));
    sc_capture_mix(c);
    return true;
}

bool sc_parse_wav(const std::vector<uint8_t> &bytes, sc_capture &c, std::string &error) {
    if (bytes.size() < 12 || memcmp(&bytes[0], "RIFF", 4) != 0 || memcmp(&bytes[8], "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool have_fmt = false;
    int channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint8_t *h = &bytes[pos];
        size_t size = le_get32(h + 4);
        size_t body = pos + 8;
        size_t avail = bytes.size() - body;
        if (memcmp(h, "fmt ", 4) == 0) {
            if (size < 16 || avail < 16) {
                error = "short fmt chunk";
                return false;
            }
            uint16_t tag = le_get16(&bytes[body]);
            channels = le_get16(&bytes[body + 2]);
            rate = le_get32(&bytes[body + 4]);
            bits = le_get16(&bytes[body + 14]);
            if (tag != 1 && tag != 0xFFFE) {
                error = "not PCM data (format tag " + std::to_string(tag) + ")";
                return false;
            }
            if (bits != 16) {
                error = "not 16-bit samples (" + std::to_string(bits) + " bits)";
                return false;
            }
            if (channels < 1 || rate < 1000 || rate > 400000) {
                error = "bad channel count or rate";
                return false;
            }
            have_fmt = true;
        } else if (memcmp(h, "data", 4) == 0) {
            if (!have_fmt) {
                error = "data chunk before fmt chunk";
                return false;
            }
            // Writers that stream may leave the size unset or too large.
            if (size > avail) size = avail;
            std::vector<uint8_t> data(bytes.begin() + long(body), bytes.begin() + long(body + size));
            return sc_parse_raw16(data, int(rate), channels, c, error);
        }
        if (size > avail) break;
        pos = body + size + (size & 1);
    }
    error = have_fmt ? "no data chunk" : "no fmt chunk";
    return false;
}

bool sc_read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    bytes.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    if (!ok) error = "cannot read " + path;
    return ok;
}

sc_match sc_find(const sc_capture &c, const std::vector<int8_t> &ref8, double ref_rate, const sc_search &search) {
    sc_match best;
    if (ref8.size() < 16 || c.mono.size() < 16 || c.rate <= 0 || ref_rate <= 0) return best;
    const std::vector<double> x = emphasize(c.mono, c.rate, false);
    const std::vector<double> ref = ref_prepare(ref8, ref_rate, false);
    const double fc = c.rate;
    const size_t d = std::max<size_t>(1, size_t(lround(fc / 5512.5)));

    // Coarse recording, and the FFT of it that every factor shares.
    std::vector<double> xd = decimate(x, d);
    const double q1 = ref_rate / fc;  // reference samples per recording sample at factor 1
    size_t ref_d_len = size_t(double(ref.size() - 1) / q1) / d;
    const size_t seg = std::min<size_t>({1024, ref_d_len, xd.size()});
    if (seg < 8) return best;

    // The loudest coarse segment of the reference at factor 1.
    std::vector<double> whole(ref_d_len * d);
    for (size_t n = 0; n < whole.size(); n++) whole[n] = ref_at(ref, double(n) * q1);
    prefix_sums rp = prefix_of(decimate(whole, d));
    size_t seg_start = 0;
    double seg_energy = -1;
    for (size_t a = 0; a + seg <= ref_d_len; a++) {
        double e = window_energy(rp, a, seg);
        if (e > seg_energy) {
            seg_energy = e;
            seg_start = a;
        }
    }
    const double p0 = double(seg_start * d) * q1;  // reference position of the segment's start

    const size_t nfft = next_pow2(xd.size() + seg);
    std::vector<cplx> xf(nfft);
    for (size_t i = 0; i < xd.size(); i++) xf[i] = xd[i];
    fft(xf, false);
    prefix_sums xp = prefix_of(xd);

    // Factors: neighbours differ by 1.5 / seg, so the segment's ends drift by
    // under 0.4 coarse samples from the nearest factor.
    std::vector<double> factors;
    const double fstep = 1.5 / double(seg);
    const double lo = std::min(search.factor_lo, search.factor_hi), hi = std::max(search.factor_lo, search.factor_hi);
    for (double f = lo; f < hi + fstep / 2; f += fstep) factors.push_back(std::min(f, hi));
    if (factors.empty()) factors.push_back(1.0);

    std::vector<candidate> cands;
    const size_t keep = 3;
    auto segment_at = [&](double f) {
        std::vector<double> s(seg * d);
        const double q = q1 * f;
        for (size_t n = 0; n < s.size(); n++) s[n] = ref_at(ref, p0 + double(n) * q);
        std::vector<double> sd = decimate(s, d);
        remove_mean(sd);
        return sd;
    };
    for (size_t fi = 0; fi < factors.size(); fi += 2) {
        std::vector<double> sa = segment_at(factors[fi]);
        bool pair = fi + 1 < factors.size();
        std::vector<double> sb = pair ? segment_at(factors[fi + 1]) : std::vector<double>(seg, 0.0);
        double na = norm_of(sa), nb = norm_of(sb);
        std::vector<cplx> rf(nfft);
        for (size_t i = 0; i < seg; i++) rf[i] = cplx(sa[i], sb[i]);
        fft(rf, false);
        for (size_t i = 0; i < nfft; i++) rf[i] = xf[i] * std::conj(rf[i]);
        fft(rf, true);
        for (size_t t = 0; t + seg <= xd.size(); t++) {
            double e = window_energy(xp, t, seg);
            if (e <= silent_energy * double(seg)) continue;
            double se = sqrt(e);
            double ca = rf[t].real() / double(nfft);
            double cb = -rf[t].imag() / double(nfft);
            if (na > 0) keep_candidate(cands, {ca / (na * se), t, factors[fi]}, seg / 2, keep);
            if (pair && nb > 0) keep_candidate(cands, {cb / (nb * se), t, factors[fi + 1]}, seg / 2, keep);
        }
    }

    // Fine search around each candidate.
    const double ref_end = double(ref.size() - 1);
    for (const candidate &cd : cands) {
        double f = cd.factor;
        double half = double(seg * d) / 2;
        // Anchor: the reference position at the segment's centre.
        const double anchor = p0 + half * q1 * f;
        // The window must reach both ends of the reference: from the anchor that
        // is anchor / q before and (ref_end - anchor) / q after.
        const double need = std::max(anchor, ref_end - anchor) / (q1 * lo) + 1;
        double t = double(cd.at * d) + half;
        // First a dense scan: in time over the coarse sample's width, since the
        // emphasized correlation peak is only about a sample wide; in factor over
        // three coarse steps each way, since a segment ruled by one loud transient
        // fixes its time well but its factor poorly. The factor step lets the
        // window's ends drift by half a sample.
        double df = 0.5 / half;
        double score = -2;
        {
            const double t0 = t, f0 = f;
            const int span = int(d) + 2;  // half-samples: the coarse sample and one more each way
            const int fspan = int(ceil(3 * fstep / df));
            for (int j = -fspan; j <= fspan; j++) {
                for (int i = -span; i <= span; i++) {
                    double s = fine_corr(x, ref, anchor, t0 + i * 0.5, q1 * (f0 + j * df), half);
                    if (s > score) {
                        score = s;
                        t = t0 + i * 0.5;
                        f = f0 + j * df;
                    }
                }
            }
        }
        double dt = 0.25;
        int full_rounds = 0;
        while (full_rounds < 4) {
            double bt = t, bf = f;
            for (int i = -2; i <= 2; i++) {
                for (int j = -2; j <= 2; j++) {
                    double ft = f + j * df;
                    double s = fine_corr(x, ref, anchor, t + i * dt, q1 * ft, half);
                    if (s > score) {
                        score = s;
                        bt = t + i * dt;
                        bf = ft;
                    }
                }
            }
            t = bt;
            f = bf;
            if (half >= need) {
                full_rounds++;
            } else {
                half = std::min(half * 2, need);
                // The score over the larger window is the one to beat now.
                score = fine_corr(x, ref, anchor, t, q1 * f, half);
            }
            dt = std::max(dt / 2, 1.0 / 32);
            df /= 2;
        }
        score = fine_corr(x, ref, anchor, t, q1 * f, need);
        if (score > best.corr) {
            best.corr = score;
            best.factor = f;
            best.time = (t - anchor / (q1 * f)) / fc;
        }
    }
    return best;
}

double sc_loop_coverage(const sc_capture &c, const std::vector<int8_t> &ref8, double ref_rate, double factor,
                        double from, double to, double min_corr) {
    if (ref8.empty() || c.rate <= 0 || ref_rate <= 0 || factor <= 0) return 0;
    const std::vector<double> x = emphasize(c.mono, c.rate, false);
    const std::vector<double> ref = ref_prepare(ref8, ref_rate, true);
    const double q = ref_rate * factor / c.rate;
    const size_t period = size_t(lround(double(ref.size()) / q));
    const size_t w = std::max<size_t>(16, size_t(lround(0.1 * c.rate)));
    long a0 = std::max(0L, long(lround(from * c.rate)));
    long a1 = std::min(long(x.size()), long(lround(to * c.rate)));
    if (a1 - a0 < long(w) || period == 0) return 0;
    size_t windows = size_t(a1 - a0) / w;

    // One period of the loop and the first window's length again, so that every
    // phase has a whole window after it.
    std::vector<double> e(period + w);
    for (size_t n = 0; n < e.size(); n++) e[n] = loop_at(ref, double(n) * q);
    prefix_sums ep = prefix_of(e);
    const size_t nfft = next_pow2(e.size());
    std::vector<cplx> ef(nfft);
    for (size_t i = 0; i < e.size(); i++) ef[i] = e[i];
    fft(ef, false);

    size_t covered = 0;
    for (size_t k = 0; k < windows; k += 2) {
        bool pair = k + 1 < windows;
        std::vector<double> wa(x.begin() + a0 + long(k * w), x.begin() + a0 + long((k + 1) * w));
        std::vector<double> wb = pair ? std::vector<double>(x.begin() + a0 + long((k + 1) * w),
                                                            x.begin() + a0 + long((k + 2) * w))
                                      : std::vector<double>(w, 0.0);
        remove_mean(wa);
        remove_mean(wb);
        double na = norm_of(wa), nb = norm_of(wb);
        std::vector<cplx> z(nfft);
        for (size_t i = 0; i < w; i++) z[i] = cplx(wa[i], wb[i]);
        fft(z, false);
        for (size_t i = 0; i < nfft; i++) z[i] = std::conj(z[i]) * ef[i];
        fft(z, true);
        double best_a = 0, best_b = 0;
        for (size_t t = 0; t < period; t++) {
            double re = window_energy(ep, t, w);
            if (re <= 0) continue;
            double sr = sqrt(re);
            best_a = std::max(best_a, z[t].real() / double(nfft) / sr);
            best_b = std::max(best_b, -z[t].imag() / double(nfft) / sr);
        }
        if (na * na > silent_energy * double(w) && best_a / na >= min_corr) covered++;
        if (pair && nb * nb > silent_energy * double(w) && best_b / nb >= min_corr) covered++;
    }
    return 100.0 * double(covered) / double(windows);
}

sc_dropouts sc_find_dropouts(const sc_capture &c, double from, double to, double min_ms) {
    sc_dropouts r;
    if (c.rate <= 0 || c.channels <= 0) return r;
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
    for (long i = a + 1; i <= b; i++) {
        if (i < b && same(i, i - 1)) continue;
        long len = i - run_start;
        if (len >= min_frames && len > 1) {
            r.count++;
            r.longest_ms = std::max(r.longest_ms, 1000.0 * double(len) / c.rate);
            if (r.first_at < 0) r.first_at = double(run_start) / c.rate;
        }
        run_start = i;
    }
    return r;
}

double sc_clipping_percent(const sc_capture &c, int level) {
    if (c.samples.empty()) return 0;
    size_t n = 0;
    for (int16_t s : c.samples) n += (s >= level || s <= -level);
    return 100.0 * double(n) / double(c.samples.size());
}

double sc_rms(const sc_capture &c) {
    if (c.mono.empty()) return 0;
    double s = 0;
    for (double v : c.mono) s += v * v;
    return sqrt(s / double(c.mono.size()));
}
