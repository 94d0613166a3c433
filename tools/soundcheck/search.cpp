// The search for a reference in a recording works in two stages:
//  1. Coarse: the recording and the reference are averaged down to about
//     5.5 kHz, the recording once from each of the first samples of a block,
//     so that one of them averages in step with the sound. The loudest second
//     or so of the reference (1024 coarse samples) is correlated with each
//     whole recording by FFT, once for every rate factor of a grid fine enough
//     that the segment drifts by less than half a coarse sample between
//     neighbouring factors. The correlation is normalized by the
//     energy of the recording under the segment at every offset (Pearson), so a
//     quiet sound in a loud mix still scores by its shape. The best few offsets
//     become candidates.
//  2. Fine: around each candidate, the reference is resampled (linear
//     interpolation) at full rate over a window that doubles at every step until
//     it covers the whole reference, while a small grid over time offset and rate
//     factor, shrinking at every step, follows the maximum.
// The reported correlation is the Pearson correlation of the whole reference
// (as far as it lies inside the recording) at the best offset and factor.
#include "tools/soundcheck/search.h"

#include <math.h>

#include <algorithm>

#include "tools/soundcheck/fft.h"
#include "tools/soundcheck/samples.h"

namespace {

// Rate of the coarse stage.
constexpr double COARSE_RATE = 5512.5;
// Length of the reference segment the coarse stage correlates, in coarse samples.
constexpr size_t COARSE_SEGMENT = 1024;
// Candidates the coarse stage hands to the fine stage.
constexpr size_t CANDIDATES = 3;

// What every step of the search works from.
struct search_inputs {
    std::vector<double> x;    // the recording, emphasized
    std::vector<double> ref;  // the reference, emphasized
    double fc;                // the recording's rate
    size_t d;                 // recording samples per coarse sample
    double q1;                // reference samples per recording sample at factor 1
    size_t seg;               // the coarse segment's length in coarse samples
    double p0;                // the reference position of the segment's start
    std::vector<double> factors;
    double fstep;  // step of the factor grid
    double lo;     // lowest factor searched
};

struct candidate {
    double score;
    size_t at;  // recording sample where the segment starts
    double factor;
};

// Step 1: emphasis, the decimation and the segment's length. False when the
// recording or the reference is too short to search.
bool search_prepare(const sc_capture& c, const std::vector<int8_t>& ref8, double ref_rate,
                    search_inputs& s)
{
    if (ref8.size() < 16 || c.mono.size() < 16 || c.rate <= 0 || ref_rate <= 0)
        return false;
    s.x = sc_emphasize(c.mono, c.rate, false);
    s.ref = sc_ref_prepare(ref8, ref_rate, false);
    s.fc = c.rate;
    s.d = std::max<size_t>(1, size_t(lround(s.fc / COARSE_RATE)));
    s.q1 = ref_rate / s.fc;
    return true;
}

// Step 2: the loudest coarse segment of the reference at factor 1; returns the
// reference position of its start.
double loudest_segment(const search_inputs& s, size_t ref_d_len)
{
    std::vector<double> whole(ref_d_len * s.d);
    for (size_t n = 0; n < whole.size(); n++)
        whole[n] = sc_ref_at(s.ref, double(n) * s.q1);
    sc_prefix_sums rp = sc_prefix_of(sc_decimate(whole, s.d));
    size_t seg_start = 0;
    double seg_energy = -1;
    for (size_t a = 0; a + s.seg <= ref_d_len; a++) {
        double e = sc_window_energy(rp, a, s.seg);
        if (e > seg_energy) {
            seg_energy = e;
            seg_start = a;
        }
    }
    return double(seg_start * s.d) * s.q1;
}

// Step 3: the rate factors. Neighbours differ by 1.5 / seg, so the segment's
// ends drift by under 0.4 coarse samples from the nearest factor.
void factor_grid(const sc_search& search, search_inputs& s)
{
    s.fstep = 1.5 / double(s.seg);
    s.lo = std::min(search.factor_lo, search.factor_hi);
    const double hi = std::max(search.factor_lo, search.factor_hi);
    for (double f = s.lo; f < hi + s.fstep / 2; f += s.fstep)
        s.factors.push_back(std::min(f, hi));
    if (s.factors.empty())
        s.factors.push_back(1.0);
}

// The coarse segment of the reference played at factor f, without its mean.
std::vector<double> coarse_segment(const search_inputs& s, double f)
{
    std::vector<double> seg(s.seg * s.d);
    const double q = s.q1 * f;
    for (size_t n = 0; n < seg.size(); n++)
        seg[n] = sc_ref_at(s.ref, s.p0 + double(n) * q);
    std::vector<double> sd = sc_decimate(seg, s.d);
    sc_remove_mean(sd);
    return sd;
}

// Keeps the best `keep` candidates at least min_gap apart.
void keep_candidate(std::vector<candidate>& list, candidate c, size_t min_gap, size_t keep)
{
    for (candidate& k : list) {
        size_t gap = k.at > c.at ? k.at - c.at : c.at - k.at;
        if (gap < min_gap) {
            if (c.score > k.score)
                k = c;
            return;
        }
    }
    list.push_back(c);
    std::sort(list.begin(), list.end(),
              [](const candidate& a, const candidate& b) { return a.score > b.score; });
    if (list.size() > keep)
        list.resize(keep);
}

// The recording averaged down from sample `phase` on, its spectrum and the
// prefix sums for the energy under the segment.
struct coarse_recording {
    size_t phase;
    size_t length;
    std::vector<sc_cplx> spectrum;
    sc_prefix_sums sums;
};

// Step 4: the coarse correlation over every factor, two factors per FFT (one
// in the real part, one in the imaginary part), against the recording
// averaged down from each of its first d samples. A bright sound has much of
// its energy above the coarse band, and there the average over a block of d
// samples depends on where within the block the sound starts: the reference's
// segment only matches the recording averaged in step with it.
std::vector<candidate> coarse_candidates(const search_inputs& s)
{
    const size_t seg = s.seg;
    const size_t nfft = sc_next_pow2(s.x.size() / s.d + seg);
    std::vector<coarse_recording> recordings(s.d);
    for (size_t phase = 0; phase < s.d; phase++) {
        coarse_recording& r = recordings[phase];
        const std::vector<double> xd =
            sc_decimate(std::vector<double>(s.x.begin() + long(phase), s.x.end()), s.d);
        r.phase = phase;
        r.length = xd.size();
        r.spectrum.assign(nfft, 0.0);
        for (size_t i = 0; i < xd.size(); i++)
            r.spectrum[i] = xd[i];
        sc_fft(r.spectrum, false);
        r.sums = sc_prefix_of(xd);
    }

    std::vector<candidate> cands;
    const size_t min_gap = seg * s.d / 2;
    for (size_t fi = 0; fi < s.factors.size(); fi += 2) {
        std::vector<double> sa = coarse_segment(s, s.factors[fi]);
        bool pair = fi + 1 < s.factors.size();
        std::vector<double> sb =
            pair ? coarse_segment(s, s.factors[fi + 1]) : std::vector<double>(seg, 0.0);
        double na = sc_norm(sa), nb = sc_norm(sb);
        std::vector<sc_cplx> sf(nfft);
        for (size_t i = 0; i < seg; i++)
            sf[i] = sc_cplx(sa[i], sb[i]);
        sc_fft(sf, false);
        for (const coarse_recording& r : recordings) {
            std::vector<sc_cplx> rf(nfft);
            for (size_t i = 0; i < nfft; i++)
                rf[i] = r.spectrum[i] * std::conj(sf[i]);
            sc_fft(rf, true);
            for (size_t t = 0; t + seg <= r.length; t++) {
                double e = sc_window_energy(r.sums, t, seg);
                if (e <= SC_SILENT_ENERGY * double(seg))
                    continue;
                double se = sqrt(e);
                double ca = rf[t].real() / double(nfft);
                double cb = -rf[t].imag() / double(nfft);
                const size_t at = t * s.d + r.phase;
                if (na > 0)
                    keep_candidate(cands, {ca / (na * se), at, s.factors[fi]}, min_gap, CANDIDATES);
                if (pair && nb > 0)
                    keep_candidate(cands, {cb / (nb * se), at, s.factors[fi + 1]}, min_gap,
                                   CANDIDATES);
            }
        }
    }
    return cands;
}

// Pearson correlation of the recording with the reference under the model
// "recording sample n holds reference position anchor + (n - t) * q", over the
// recording samples n in [t - half, t + half] whose reference position lies
// inside the reference.
double fine_corr(const std::vector<double>& x, const std::vector<double>& ref, double anchor,
                 double t, double q, double half)
{
    const double last = double(ref.size() - 1);
    // n range where 0 <= anchor + (n - t) * q <= last
    double n_lo = std::max(t - half, t - anchor / q);
    double n_hi = std::min(t + half, t + (last - anchor) / q);
    long a = long(ceil(std::max(n_lo, 0.0)));
    long b = long(floor(std::min(n_hi, double(x.size()) - 1)));
    if (b - a < 16)
        return 0;
    double sx = 0, sxx = 0, sr = 0, srr = 0, sxr = 0;
    for (long n = a; n <= b; n++) {
        double r = sc_ref_at(ref, anchor + (double(n) - t) * q);
        double v = x[size_t(n)];
        sx += v;
        sxx += v * v;
        sr += r;
        srr += r * r;
        sxr += v * r;
    }
    double m = double(b - a + 1);
    double vx = sxx - sx * sx / m, vr = srr - sr * sr / m;
    if (vx <= SC_SILENT_ENERGY * m || vr <= 0)
        return 0;
    return (sxr - sx * sr / m) / sqrt(vx * vr);
}

// A point of the fine search: the recording sample t at which the reference
// position `anchor` plays, the rate factor f, and the correlation there.
struct fine_point {
    double t, f, score;
};

// Step 5: a dense scan around a candidate: in time over the coarse sample's
// width, since the emphasized correlation peak is only about a sample wide; in
// factor over three coarse steps each way, since a segment ruled by one loud
// transient fixes its time well but its factor poorly. The factor step df lets
// the window's ends drift by half a sample.
fine_point dense_scan(const search_inputs& s, double anchor, double t0, double f0, double half,
                      double df)
{
    fine_point p = {t0, f0, -2};
    const int span = int(s.d) + 2;  // half-samples: the coarse sample and one more each way
    const int fspan = int(ceil(3 * s.fstep / df));
    for (int j = -fspan; j <= fspan; j++) {
        for (int i = -span; i <= span; i++) {
            double score = fine_corr(s.x, s.ref, anchor, t0 + i * 0.5, s.q1 * (f0 + j * df), half);
            if (score > p.score) {
                p.score = score;
                p.t = t0 + i * 0.5;
                p.f = f0 + j * df;
            }
        }
    }
    return p;
}

// Step 6: a 5 x 5 grid over time and factor follows the maximum while the
// window doubles up to `need` and the grid's steps halve; four rounds more
// over the whole window.
fine_point follow_maximum(const search_inputs& s, double anchor, fine_point p, double half,
                          double df, double need)
{
    double dt = 0.25;
    int full_rounds = 0;
    while (full_rounds < 4) {
        double bt = p.t, bf = p.f;
        for (int i = -2; i <= 2; i++) {
            for (int j = -2; j <= 2; j++) {
                double ft = p.f + j * df;
                double score = fine_corr(s.x, s.ref, anchor, p.t + i * dt, s.q1 * ft, half);
                if (score > p.score) {
                    p.score = score;
                    bt = p.t + i * dt;
                    bf = ft;
                }
            }
        }
        p.t = bt;
        p.f = bf;
        if (half >= need) {
            full_rounds++;
        } else {
            half = std::min(half * 2, need);
            // The score over the larger window is the one to beat now.
            p.score = fine_corr(s.x, s.ref, anchor, p.t, s.q1 * p.f, half);
        }
        dt = std::max(dt / 2, 1.0 / 32);
        df /= 2;
    }
    return p;
}

// Steps 5 to 7 for one candidate: the match it leads to.
sc_match refine_candidate(const search_inputs& s, const candidate& cd)
{
    const double ref_end = double(s.ref.size() - 1);
    const double half = double(s.seg * s.d) / 2;
    // Anchor: the reference position at the segment's centre.
    const double anchor = s.p0 + half * s.q1 * cd.factor;
    // The window must reach both ends of the reference: from the anchor that
    // is anchor / q before and (ref_end - anchor) / q after.
    const double need = std::max(anchor, ref_end - anchor) / (s.q1 * s.lo) + 1;
    const double df = 0.5 / half;
    fine_point p = dense_scan(s, anchor, double(cd.at) + half, cd.factor, half, df);
    p = follow_maximum(s, anchor, p, half, df, need);
    // Step 7: the score of the whole reference.
    sc_match m;
    m.corr = fine_corr(s.x, s.ref, anchor, p.t, s.q1 * p.f, need);
    m.factor = p.f;
    m.time = (p.t - anchor / (s.q1 * p.f)) / s.fc;
    return m;
}

}  // namespace

sc_match sc_find(const sc_capture& c, const std::vector<int8_t>& ref8, double ref_rate,
                 const sc_search& search)
{
    sc_match best;
    search_inputs s;
    if (!search_prepare(c, ref8, ref_rate, s))
        return best;
    const size_t ref_d_len = size_t(double(s.ref.size() - 1) / s.q1) / s.d;
    s.seg = std::min<size_t>({COARSE_SEGMENT, ref_d_len, s.x.size() / s.d});
    if (s.seg < 8)
        return best;
    s.p0 = loudest_segment(s, ref_d_len);
    factor_grid(search, s);
    for (const candidate& cd : coarse_candidates(s)) {
        sc_match m = refine_candidate(s, cd);
        if (m.corr > best.corr)
            best = m;
    }
    return best;
}
