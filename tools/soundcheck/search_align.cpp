// Finding and placing sounds: the correlation of the remainder with every
// reference by FFT (on a decimated copy over a grid of rate factors when the
// recording was resampled), the rounds that take the strongest starts, and
// the alignment of each start, sample for sample or slipping block by block.
#include <math.h>

#include <algorithm>

#include "tools/soundcheck/search_parts.h"

namespace sc_search {

// The card stream between its samples, by linear interpolation as DOSBox
// resamples; 0 outside it (past the last sample the voice has ended).
double lerp_at(const std::vector<double>& v, double pos)
{
    if (pos < 0 || v.empty())
        return 0;
    size_t i = size_t(pos);
    if (i + 1 >= v.size())
        return i + 1 == v.size() ? v[i] : 0;
    double fr = pos - double(i);
    return v[i] + fr * (v[i + 1] - v[i]);
}

std::vector<double> render(const std::vector<double>& v, const placement& p)
{
    std::vector<double> out(p.length);
    if (p.q == 1 && p.offset.empty() && p.t == double(p.first)) {
        for (size_t i = 0; i < p.length && i < v.size(); i++)
            out[i] = v[i];
        return out;
    }
    for (size_t i = 0; i < p.length; i++) {
        double off = p.offset.empty() ? 0 : p.offset[std::min(i / BLOCK, p.offset.size() - 1)];
        double pos = (double(p.first + long(i)) - p.t - off) * p.q;
        out[i] = lerp_at(v, pos);
    }
    return out;
}

// Capture samples a card stream of `len` samples covers at q card samples per
// recording sample.
size_t covered(size_t len, double q) { return size_t(ceil(double(len) / q)); }

std::vector<double> mix_of(const channel_set& cs)
{
    std::vector<double> m(cs.n, 0.0);
    for (const std::vector<double>& ch : cs.x)
        for (size_t i = 0; i < cs.n; i++)
            m[i] += ch[i];
    for (double& v : m)
        v /= double(cs.x.size());
    return m;
}

std::vector<double> prefix_squares(const std::vector<double>& v)
{
    std::vector<double> p(v.size() + 1, 0.0);
    for (size_t i = 0; i < v.size(); i++)
        p[i + 1] = p[i] + v[i] * v[i];
    return p;
}

// Correlates `e` with every target and appends the local maxima above the
// noise. `step` is the recording samples per sample of e.
void correlate(const std::vector<double>& e, std::vector<target>& targets, size_t nfft, size_t step,
               size_t min_overlap, double floor, std::vector<candidate>& out)
{
    std::vector<sc_cplx> ef(nfft, 0.0);
    for (size_t i = 0; i < e.size(); i++)
        ef[i] = e[i];
    sc_fft(ef, false);
    const std::vector<double> e2 = prefix_squares(e);
    for (size_t k = 0; k < targets.size(); k += 2) {
        const bool pair = k + 1 < targets.size();
        std::vector<sc_cplx> z(nfft);
        for (size_t i = 0; i < nfft; i++) {
            sc_cplx a = ef[i] * std::conj(targets[k].spectrum[i]);
            sc_cplx b = pair ? ef[i] * std::conj(targets[k + 1].spectrum[i]) : sc_cplx(0, 0);
            z[i] = a + sc_cplx(0, 1) * b;
        }
        sc_fft(z, true);
        for (size_t j = 0; j < (pair ? 2u : 1u); j++) {
            const target& tg = targets[k + j];
            const size_t len = tg.r.size();
            const size_t need = std::min(len, min_overlap);
            std::vector<double> score(e.size(), 0.0);
            for (size_t t = 0; t + need <= e.size(); t++) {
                size_t m = std::min(len, e.size() - t);
                double ee = e2[t + m] - e2[t];
                double rr = tg.r2[m];
                // Too quiet for the sound at the lowest level searched.
                if (ee <= floor * rr || rr <= 0)
                    continue;
                double c = (j ? z[t].imag() : z[t].real()) / double(nfft);
                score[t] = c / sqrt(ee * rr);
            }
            const long reach = 64 / long(step) + 1;
            for (size_t t = 0; t < score.size(); t++) {
                if (score[t] < DETECT_SCORE)
                    continue;
                bool peak = true;
                for (long d = -reach; d <= reach && peak; d++) {
                    long u = long(t) + d;
                    if (d != 0 && u >= 0 && u < long(score.size()) &&
                        (score[size_t(u)] > score[t] || (score[size_t(u)] == score[t] && d < 0)))
                        peak = false;
                }
                if (peak)
                    out.push_back({score[t], tg.ref, long(t * step), tg.factor});
            }
        }
    }
}

void make_spectrum(target& tg, size_t nfft)
{
    tg.spectrum.assign(nfft, 0.0);
    for (size_t i = 0; i < tg.r.size() && i < nfft; i++)
        tg.spectrum[i] = tg.r[i];
    sc_fft(tg.spectrum, false);
    tg.r2 = prefix_squares(tg.r);
}

// Low-pass below `keep` of the band (brick wall in the spectrum), then every
// d-th sample.
std::vector<double> decimate(const std::vector<double>& x, size_t d)
{
    const size_t nfft = sc_next_pow2(x.size() + 1);
    std::vector<sc_cplx> f(nfft, 0.0);
    for (size_t i = 0; i < x.size(); i++)
        f[i] = x[i];
    sc_fft(f, false);
    const size_t cut = size_t(double(nfft) / (2.0 * double(d)) * 0.8);
    for (size_t i = cut; i <= nfft - cut; i++)
        f[i] = 0;
    sc_fft(f, true);
    std::vector<double> out(x.size() / d);
    for (size_t i = 0; i < out.size(); i++)
        out[i] = f[i * d].real() / double(nfft);
    return out;
}

// 8-bit output recorded at the card's rate holds only multiples of 256 (up
// to the rounding of DOSBox's volume); anything else is taken for 16-bit.
int guess_bits(const sc_capture& c)
{
    size_t loud = 0, on_steps = 0;
    for (int16_t v : c.samples) {
        if (v == 0)
            continue;
        loud++;
        const int off = (int(v) + 32768) % 256;
        on_steps += off <= 8 || off >= 248;
    }
    return loud > 0 && on_steps * 10 >= loud * 9 ? 8 : 16;
}

void finder::prepare_exact()
{
    size_t longest = 0;
    for (const std::vector<double>& v : streams_)
        longest = std::max(longest, v.size());
    nfft_ = sc_next_pow2(cs_.n + longest);
    const size_t prefix = size_t(PREFIX_SECONDS * rate_);
    for (size_t k = 0; k < refs_.size(); k++) {
        target full{int(k), 1.0, streams_[k], {}, {}};
        make_spectrum(full, nfft_);
        targets_.push_back(full);
        if (streams_[k].size() > 2 * prefix) {
            target part{
                int(k),
                1.0,
                std::vector<double>(streams_[k].begin(), streams_[k].begin() + long(prefix)),
                {},
                {}};
            make_spectrum(part, nfft_);
            targets_.push_back(part);
        }
    }
}

void finder::prepare_coarse()
{
    size_t longest = 0;
    for (const std::vector<double>& v : streams_)
        longest = std::max(longest, covered(v.size(), q_));
    nfft_ = sc_next_pow2(cs_.n / DECIMATE + longest / DECIMATE + 1);
    for (size_t k = 0; k < refs_.size(); k++) {
        const size_t len = covered(streams_[k].size(), q_);
        // Neighbouring factors differ by half a coarse sample over the sound.
        const double step = 0.5 * DECIMATE / double(std::max<size_t>(len, 1));
        const double lo = std::min(model_.factor_lo, model_.factor_hi);
        const double hi = std::max(model_.factor_lo, model_.factor_hi);
        for (double f = lo; f <= hi + step / 2; f += step) {
            placement p;
            p.q = q_ * std::min(f, hi);
            p.length = covered(streams_[k].size(), p.q);
            target tg{int(k), std::min(f, hi), decimate(render(streams_[k], p), DECIMATE), {}, {}};
            make_spectrum(tg, nfft_);
            targets_.push_back(tg);
            if (hi - lo < 1e-12)
                break;
        }
    }
}

// The spans taken in this round, for the overlap test.
bool finder::overlaps(long a, long b, const std::vector<std::pair<long, long>>& spans) const
{
    for (const std::pair<long, long>& s : spans)
        if (a < s.second && s.first < b)
            return true;
    return false;
}

bool finder::duplicate(int ref, long t) const
{
    for (const occurrence_state& o : found_)
        if (o.occ.ref == ref && fabs(o.at.t - double(t)) < 128)
            return true;
    return false;
}

bool finder::taken_back(int ref, long t) const
{
    for (const taken& b : taken_back_)
        if (b.ref == ref && labs(b.t - t) <= b.reach)
            return true;
    return false;
}

bool finder::one_round()
{
    std::vector<double> e = mix_of(residue_);
    std::vector<candidate> cands;
    if (exact_) {
        correlate(e, targets_, nfft_, 1, size_t(0.1 * rate_), floor_, cands);
    } else {
        correlate(decimate(e, DECIMATE), targets_, nfft_, DECIMATE, size_t(0.1 * rate_) / DECIMATE,
                  floor_, cands);
    }
    std::sort(cands.begin(), cands.end(),
              [](const candidate& a, const candidate& b) { return a.score > b.score; });
    std::vector<std::pair<long, long>> spans;
    bool any = false;
    for (const candidate& cd : cands) {
        if (any && cd.score < STRONG_SCORE)
            break;
        const long len = long(covered(streams_[size_t(cd.ref)].size(), q_ * cd.factor));
        if (overlaps(cd.t - long(SLIP_REACH), cd.t + len + long(SLIP_REACH), spans) ||
            duplicate(cd.ref, cd.t) || taken_back(cd.ref, cd.t))
            continue;
        occurrence_state o;
        o.occ.ref = cd.ref;
        o.occ.factor = cd.factor;
        if (!place(o, cd))
            continue;
        apply(o, -1);
        spans.push_back({o.at.first, o.at.first + long(o.at.length)});
        found_.push_back(o);
        any = true;
    }
    return any;
}

// The placement of a candidate and its first fit.
bool finder::place(occurrence_state& o, const candidate& cd)
{
    const std::vector<double>& v = streams_[size_t(cd.ref)];
    placement& p = o.at;
    p.q = q_ * cd.factor;
    if (exact_) {
        p.t = double(cd.t);
        p.first = cd.t;
    } else {
        p.first = std::max(0L, cd.t - long(SLIP_REACH) - 1);
        p.t = double(cd.t);
    }
    p.length = covered(v.size(), p.q) + (exact_ ? 0 : size_t(2 * SLIP_REACH) + 2);
    if (p.first + long(p.length) > long(cs_.n))
        p.length = cs_.n - size_t(p.first);
    if (p.length < 16)
        return false;
    if (!exact_) {
        occurrence_state whole = o;
        const bool have_whole = unslipped(whole, cd);
        align(o);
        o.rendered = render(v, p);
        fit(o);
        if (have_whole) {
            whole.rendered = render(v, whole.at);
            fit(whole);
            if (whole.occ.score + 1e-4 >= o.occ.score)
                o = whole;
        }
    } else {
        o.rendered = render(v, p);
        fit(o);
    }
    return fabs(o.occ.level) >= MIN_LEVEL;
}

// The start from `from` to `to` (none before 0) where the sound v correlates
// best (normalised) with e over the n samples there are; `best` comes in as the
// score to beat and goes out as the best score, and `otherwise` is returned
// when no start beats it.
static long best_start(const std::vector<double>& e, const std::vector<double>& v, size_t n,
                       long from, long to, long otherwise, double& best)
{
    long at = otherwise;
    for (long t = std::max(0L, from); t <= to; t++) {
        double sx = 0, sxx = 0, srr = 0;
        for (size_t i = 0; i < v.size() && t + long(i) < long(n); i++) {
            const double x = e[size_t(t) + i];
            sx += x * v[i];
            sxx += x * x;
            srr += v[i] * v[i];
        }
        const double c = sxx > 0 && srr > 0 ? sx / sqrt(sxx * srr) : 0;
        if (c > best) {
            best = c;
            at = t;
        }
    }
    return at;
}

// The correlation of sound ref with the remainder's channel mean at every
// start from lo to hi (by FFT over the span the sound covers from there).
std::vector<double> finder::local_correlation(int ref, long lo, long hi)
{
    const std::vector<double>& v = streams_[size_t(ref)];
    const long to = std::min(long(cs_.n), hi + long(v.size()));
    // Long enough that no product wraps round, also where the sound would
    // run past the recording's end.
    const size_t span = size_t(to - lo), nfft = sc_next_pow2(size_t(hi - lo + 1) + v.size());
    std::vector<sc_cplx>& vf = local_spectra_[size_t(ref)];
    if (vf.size() != nfft) {
        vf.assign(nfft, 0.0);
        for (size_t i = 0; i < v.size() && i < nfft; i++)
            vf[i] = v[i];
        sc_fft(vf, false);
    }
    std::vector<sc_cplx> ef(nfft, 0.0);
    for (size_t i = 0; i < span; i++)
        ef[i] = residue_mean(size_t(lo) + i);
    sc_fft(ef, false);
    for (size_t i = 0; i < nfft; i++)
        ef[i] *= std::conj(vf[i]);
    sc_fft(ef, true);
    std::vector<double> c(size_t(hi - lo + 1));
    for (size_t i = 0; i < c.size(); i++)
        c[i] = ef[i].real() / double(nfft);
    return c;
}

// The start within SETTLE_REACH samples either way where the sound, fitted
// alone against the remainder with the others subtracted, explains the most
// of it. As far as a block: where the first search placed two pieces of a
// sound on either side of where it played, one of them moves there and the
// joint fit then makes the other small. Not onto another occurrence of the
// same sound.
void finder::settle(occurrence_state& o)
{
    std::vector<long> taken;
    for (const occurrence_state& other : found_)
        if (&other != &o && other.occ.ref == o.occ.ref)
            taken.push_back(other.at.first);
    placement& p = o.at;
    const long t =
        best_placement(o.occ.ref, p.first - SETTLE_REACH, p.first + SETTLE_REACH, taken, p.first);
    if (t < 0)
        return;
    p.first = t;
    p.t = double(t);
    p.length = std::min(streams_[size_t(o.occ.ref)].size(), cs_.n - size_t(t));
}

// A rate search over a recording at the card's own rate: the placement
// sample for sample at the best whole-sample start, which the search
// keeps where it scores at least as well as the slipping one.
bool finder::unslipped(occurrence_state& o, const candidate& cd)
{
    if (q_ != 1)
        return false;
    const std::vector<double>& v = streams_[size_t(cd.ref)];
    const std::vector<double> e = mix_of(residue_);
    double best = 0;
    const long at =
        best_start(e, v, cs_.n, cd.t - long(SLIP_REACH), cd.t + long(SLIP_REACH), 0, best);
    if (best <= 0)
        return false;
    placement& p = o.at;
    p.q = 1;
    p.t = double(at);
    p.first = at;
    p.length = std::min(v.size(), cs_.n - size_t(at));
    p.offset.clear();
    o.fixed = true;
    o.occ.factor = 1;
    return true;
}

// The slipping alignment: for every block an offset within reach of the
// start, moving little from block to block, that makes the sum of the
// blocks' correlations with the remainder largest.
void finder::align(occurrence_state& o)
{
    const std::vector<double>& v = streams_[size_t(o.occ.ref)];
    placement& p = o.at;
    const std::vector<double> e = mix_of(residue_);
    const size_t blocks = (p.length + BLOCK - 1) / BLOCK;
    const int states = int(2 * SLIP_REACH / SLIP_STEP) + 1;
    const int max_move = int(SLIP_MAX_STEP / SLIP_STEP);
    std::vector<double> num(blocks * size_t(states), 0.0);
    double typical = 0;
    for (size_t b = 0; b < blocks; b++) {
        double best = 0;
        for (int s = 0; s < states; s++) {
            const double off = -SLIP_REACH + s * SLIP_STEP;
            double acc = 0;
            for (size_t i = b * BLOCK; i < std::min(p.length, (b + 1) * BLOCK); i++) {
                const long n = p.first + long(i);
                acc += e[size_t(n)] * lerp_at(v, (double(n) - p.t - off) * p.q);
            }
            num[b * size_t(states) + size_t(s)] = acc;
            best = std::max(best, acc);
        }
        typical += best;
    }
    // Each step of offset costs a little of a block's typical correlation.
    const double penalty = 0.02 * typical / double(blocks) / SLIP_STEP;
    std::vector<double> value(num.begin(), num.begin() + states);
    std::vector<int> from(blocks * size_t(states), 0);
    for (size_t b = 1; b < blocks; b++) {
        std::vector<double> next(size_t(states), -1e300);
        for (int s = 0; s < states; s++) {
            for (int d = -max_move; d <= max_move; d++) {
                int u = s + d;
                if (u < 0 || u >= states)
                    continue;
                double val = value[size_t(u)] - penalty * abs(d) * SLIP_STEP;
                if (val > next[size_t(s)]) {
                    next[size_t(s)] = val;
                    from[b * size_t(states) + size_t(s)] = u;
                }
            }
            next[size_t(s)] += num[b * size_t(states) + size_t(s)];
        }
        value = next;
    }
    int s = int(std::max_element(value.begin(), value.end()) - value.begin());
    p.offset.assign(blocks, 0.0);
    for (size_t b = blocks; b-- > 0;) {
        p.offset[b] = -SLIP_REACH + s * SLIP_STEP;
        s = from[b * size_t(states) + size_t(s)];
    }
    // The rate found: the drift of the offsets over the sound.
    o.occ.factor = p.q / q_;
    if (blocks > 2)
        o.occ.factor *= 1 - (p.offset.back() - p.offset.front()) / double((blocks - 1) * BLOCK);
}

}  // namespace sc_search
