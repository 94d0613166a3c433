// The search follows how the mixer made the recording: each channel is, up to
// clipping, a sum of reference sounds at known levels and unknown starts. So:
//  1. The remainder (at first the recording) is correlated with every
//     reference by FFT, normalised by the energy under the reference at every
//     start (and once more with only the reference's first quarter second, so
//     that a sound stopped early still stands out).
//  2. The best start is taken, refined, its level fitted by least squares in
//     each channel and the sound subtracted; so is every other strong start
//     whose sound does not overlap one taken in the same round.
//  3. Rounds repeat until no start is above the noise. Then every occurrence
//     is fitted once more against the remainder with the others subtracted,
//     which is also the score it is reported with.
// Where the card's rate is the recording's and no rate search is asked for,
// the card's samples are the recording's (x 32 or x 256) and starts are whole
// samples. Otherwise (an 8-bit card at 22222 Hz recorded at 22050 Hz) DOSBox
// resampled the output, and not quite evenly: starts are searched on a
// low-passed, decimated copy over a grid of rate factors, and the refinement
// lets the alignment slip by a fraction of a sample from block to block
// (dynamic programming over the offsets), as DOSBox's resampler does.
#include "tools/soundcheck/search.h"

#include <math.h>

#include <algorithm>

#include "tools/soundcheck/fft.h"

namespace {

// Correlation below which a start is noise.
constexpr double DETECT_SCORE = 0.3;
// A start that is not the round's best must be this strong to be taken in the
// same round.
constexpr double STRONG_SCORE = 0.5;
// Length of the prefix correlated to find sounds stopped early, in seconds.
constexpr double PREFIX_SECONDS = 0.25;
// Blocks (recording samples) over which a stop is looked for and the
// alignment may slip.
constexpr size_t BLOCK = 256;
// A stop is reported only when the part not heard holds at least this share
// of the sound's energy.
constexpr double CUT_ENERGY = 0.01;
// ... and explains this much more of the recording than the whole sound.
constexpr double CUT_GAIN = 0.03;
// Decimation of the coarse search.
constexpr size_t DECIMATE = 8;
// Offsets of the slipping alignment: step and reach in recording samples,
// the most it moves between blocks.
constexpr double SLIP_STEP = 0.125;
constexpr double SLIP_REACH = DECIMATE + 2;
constexpr double SLIP_MAX_STEP = 1.25;
constexpr int ROUNDS = 200;
// How far the refit moves a start in a recording at the card's rate.
constexpr long SETTLE_REACH = 3;
// How near a whole multiple of the full level an occurrence must be to count
// as that many voices started together.
constexpr double SAME_START_TOLERANCE = 0.03;
// The rails of 8-bit output in the recording (127 and -128 x 256): anything
// nearer to them than to the next step in (DOSBox's volume records 32512 as
// anything down to 32508).
constexpr double CLIP_HIGH = 126.5 * 256 / 32768.0;
constexpr double CLIP_LOW = -127.5 * 256 / 32768.0;
// The lowest level searched (1: a voice at the mixer's full level): what is
// quieter is the recording's rounding, not a sound.
constexpr double MIN_LEVEL = 0.02;

struct channel_set {
    std::vector<std::vector<double>> x;  // each channel, full scale 1
    size_t n = 0;
};

// Where and how a sound lies in the recording: recording sample n holds card
// sample (n - t - offset[block]) * q, block = (n - first) / BLOCK.
struct placement {
    double t = 0;
    double q = 1;
    long first = 0;  // first recording sample it touches
    size_t length = 0;
    std::vector<double> offset;  // per block; empty: none
};

struct occurrence_state {
    sc_occurrence occ;
    placement at;
    std::vector<double> rendered;  // the reference over [first, first + length)
    double gain[2] = {0, 0};
    bool fixed = false;  // placed sample for sample: no slipping
};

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

struct candidate {
    double score;
    int ref;
    long t;         // recording sample of the start (coarse: approximate)
    double factor;  // rate factor of the coarse search
};

// One correlation target: a rendered reference (or its prefix), its spectrum,
// and the prefix sums of its squares.
struct target {
    int ref;
    double factor;
    std::vector<double> r;
    std::vector<double> r2;  // prefix sums of squares
    std::vector<sc_cplx> spectrum;
};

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

class finder {
public:
    finder(const sc_capture& c, const std::vector<sc_reference>& refs, const sc_model& m)
        : refs_(refs), model_(m)
    {
        const size_t nch = size_t(std::max(1, std::min(2, c.channels)));
        cs_.n = c.channels > 0 ? c.samples.size() / size_t(c.channels) : 0;
        cs_.x.assign(nch, std::vector<double>(cs_.n));
        for (size_t i = 0; i < cs_.n; i++)
            for (size_t ch = 0; ch < nch; ch++)
                cs_.x[ch][i] = c.samples[i * size_t(c.channels) + ch] / 32768.0;
        rate_ = c.rate;
        card_rate_ = m.card_rate > 0 ? m.card_rate : c.rate;
        // DOSBox runs the card at whole hertz: 22222 Hz for 1,000,000 / 45.
        q_ = fabs(card_rate_ - rate_) < 1 ? 1.0 : card_rate_ / double(rate_);
        exact_ = q_ == 1 && m.factor_lo == 1 && m.factor_hi == 1;
        if (model_.bits == 0)
            model_.bits = guess_bits(c);
        nominal_ = model_.bits == 8 ? 1.0 : 32.0 / 256.0;
        floor_ = MIN_LEVEL * MIN_LEVEL * nominal_ * nominal_;
        for (const sc_reference& r : refs)
            streams_.push_back(sc_card_stream(r, card_rate_, m.hold));
        residue_ = cs_;
    }

    sc_findings run()
    {
        sc_findings f;
        f.exact = exact_;
        f.bits = model_.bits;
        if (cs_.n < 64 || rate_ <= 0 || refs_.empty())
            return f;
        if (exact_)
            prepare_exact();
        else
            prepare_coarse();
        for (int round = 0; round < ROUNDS; round++)
            if (!one_round())
                break;
        // Every occurrence fitted again with the others subtracted; those
        // left weak are noise (or stood in for a sound placed a little off):
        // they are put back and the search runs again over what is left.
        for (int cycle = 0; cycle < 4; cycle++) {
            for (int pass = 0; pass < 3; pass++) {
                stops_ = pass > 0;
                for (occurrence_state& o : found_)
                    refit(o);
            }
            stops_ = false;
            std::vector<occurrence_state> kept;
            for (occurrence_state& o : found_) {
                if (o.occ.score >= model_.min_score && fabs(o.occ.level) >= MIN_LEVEL) {
                    kept.push_back(o);
                } else {
                    apply(o, +1);
                }
            }
            const bool dropped = kept.size() < found_.size();
            found_ = kept;
            if (!dropped)
                break;
            for (int round = 0; round < ROUNDS; round++)
                if (!one_round())
                    break;
        }
        std::sort(found_.begin(), found_.end(),
                  [](const occurrence_state& a, const occurrence_state& b) {
                      return a.occ.start < b.occ.start ||
                             (a.occ.start == b.occ.start && a.occ.ref < b.occ.ref);
                  });
        for (const occurrence_state& o : found_) {
            // Voices of one sound started in the same block sum to one
            // occurrence at twice (or more) the level: so many occurrences.
            int voices = int(lround(o.occ.level));
            if (voices < 2 || fabs(o.occ.level / voices - 1) > SAME_START_TOLERANCE)
                voices = 1;
            sc_occurrence each = o.occ;
            each.level /= voices;
            each.level_ch[0] /= voices;
            each.level_ch[1] /= voices;
            for (int v = 0; v < voices; v++)
                f.found.push_back(each);
        }
        // What no occurrence explains. 8-bit output went through the clip
        // table: where the recording sits at a rail and the occurrences sum
        // beyond it, the clipping explains the difference.
        double total = 0, left = 0;
        std::vector<double> block_left((cs_.n + BLOCK - 1) / BLOCK, 0.0);
        for (size_t ch = 0; ch < cs_.x.size(); ch++)
            for (size_t i = 0; i < cs_.n; i++) {
                const double x = cs_.x[ch][i];
                double r = residue_.x[ch][i];
                if (model_.bits == 8 && ((x >= CLIP_HIGH && r <= 0) || (x <= CLIP_LOW && r >= 0)))
                    r = 0;
                total += x * x;
                left += r * r;
                block_left[i / BLOCK] += r * r;
            }
        f.residue = total > 0 ? sqrt(left / total) : 0;
        for (size_t i = 0; i < cs_.n; i++)
            for (size_t ch = 0; ch < cs_.x.size(); ch++)
                f.remainder.push_back(int16_t(
                    std::max(-32768.0, std::min(32767.0, round(residue_.x[ch][i] * 32768)))));
        const double mean_square = total / double(cs_.n * cs_.x.size());
        for (size_t b = 0; b < block_left.size(); b++) {
            const size_t n = std::min(BLOCK, cs_.n - b * BLOCK) * cs_.x.size();
            const double peak = mean_square > 0 ? sqrt(block_left[b] / double(n) / mean_square) : 0;
            if (peak > f.residue_peak) {
                f.residue_peak = peak;
                f.residue_peak_at = double(b * BLOCK) / rate_;
            }
        }
        return f;
    }

private:
    void prepare_exact()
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

    void prepare_coarse()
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
                target tg{
                    int(k), std::min(f, hi), decimate(render(streams_[k], p), DECIMATE), {}, {}};
                make_spectrum(tg, nfft_);
                targets_.push_back(tg);
                if (hi - lo < 1e-12)
                    break;
            }
        }
    }

    // The spans taken in this round, for the overlap test.
    bool overlaps(long a, long b, const std::vector<std::pair<long, long>>& spans) const
    {
        for (const std::pair<long, long>& s : spans)
            if (a < s.second && s.first < b)
                return true;
        return false;
    }

    bool duplicate(int ref, long t) const
    {
        for (const occurrence_state& o : found_)
            if (o.occ.ref == ref && fabs(o.at.t - double(t)) < 128)
                return true;
        return false;
    }

    bool one_round()
    {
        std::vector<double> e = mix_of(residue_);
        std::vector<candidate> cands;
        if (exact_) {
            correlate(e, targets_, nfft_, 1, size_t(0.1 * rate_), floor_, cands);
        } else {
            correlate(decimate(e, DECIMATE), targets_, nfft_, DECIMATE,
                      size_t(0.1 * rate_) / DECIMATE, floor_, cands);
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
                duplicate(cd.ref, cd.t))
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
    bool place(occurrence_state& o, const candidate& cd)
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

    // The start within a few samples that correlates best with the rest,
    // now that the other sounds are subtracted: where sounds overlap, the
    // first search may have been pulled off by one another.
    void settle(occurrence_state& o)
    {
        const std::vector<double>& v = streams_[size_t(o.occ.ref)];
        const std::vector<double> e = mix_of(residue_);
        placement& p = o.at;
        long best_t = p.first;
        double best = -2;
        for (long t = std::max(0L, p.first - SETTLE_REACH); t <= p.first + SETTLE_REACH; t++) {
            double sx = 0, sxx = 0, srr = 0;
            for (size_t i = 0; i < v.size() && t + long(i) < long(cs_.n); i++) {
                const double x = e[size_t(t) + i];
                sx += x * v[i];
                sxx += x * x;
                srr += v[i] * v[i];
            }
            const double c = sxx > 0 && srr > 0 ? sx / sqrt(sxx * srr) : 0;
            if (c > best) {
                best = c;
                best_t = t;
            }
        }
        p.first = best_t;
        p.t = double(best_t);
        p.length = std::min(v.size(), cs_.n - size_t(best_t));
    }

    // A rate search over a recording at the card's own rate: the placement
    // sample for sample at the best whole-sample start, which the search
    // keeps where it scores at least as well as the slipping one.
    bool unslipped(occurrence_state& o, const candidate& cd)
    {
        if (q_ != 1)
            return false;
        const std::vector<double>& v = streams_[size_t(cd.ref)];
        const std::vector<double> e = mix_of(residue_);
        double best = 0;
        long at = 0;
        for (long t = std::max(0L, cd.t - long(SLIP_REACH)); t <= cd.t + long(SLIP_REACH); t++) {
            double sx = 0, sxx = 0, srr = 0;
            for (size_t i = 0; i < v.size() && t + long(i) < long(cs_.n); i++) {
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
    void align(occurrence_state& o)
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

    bool silent(size_t n) const
    {
        for (const std::vector<double>& ch : cs_.x)
            if (ch[n] != 0)
                return false;
        return true;
    }

    // An 8-bit output sample at a rail of the clip table: it says only that
    // the sum went beyond, so the fit leaves it out.
    bool clipped(size_t n) const
    {
        if (model_.bits != 8)
            return false;
        for (const std::vector<double>& ch : cs_.x)
            if (ch[n] >= CLIP_HIGH || ch[n] <= CLIP_LOW)
                return true;
        return false;
    }

    // Levels, stop, score and times of an occurrence against the remainder
    // with its own sound still in it.
    void fit(occurrence_state& o)
    {
        const placement& p = o.at;
        const std::vector<double>& r = o.rendered;
        const size_t nch = residue_.x.size();
        // The stop: the prefix of blocks that explains the most energy.
        const size_t blocks = (p.length + BLOCK - 1) / BLOCK;
        std::vector<double> num(blocks, 0.0), rr(blocks, 0.0);
        for (size_t i = 0; i < p.length; i++) {
            const size_t n = size_t(p.first) + i;
            if (clipped(n))
                continue;
            double e = 0;
            for (size_t ch = 0; ch < nch; ch++)
                e += residue_.x[ch][n];
            e /= double(nch);
            num[i / BLOCK] += e * r[i];
            rr[i / BLOCK] += r[i] * r[i];
        }
        double total_rr = 0;
        for (double v : rr)
            total_rr += v;
        double s_num = 0, s_rr = 0, best = -1;
        size_t keep = blocks;
        for (size_t b = 0; b < blocks; b++) {
            s_num += num[b];
            s_rr += rr[b];
            if (s_rr <= 0)
                continue;
            double explained = s_num > 0 ? s_num * s_num / s_rr : 0;
            if (explained > best) {
                best = explained;
                keep = b + 1;
            }
        }
        double kept_rr = 0;
        for (size_t b = 0; b < keep; b++)
            kept_rr += rr[b];
        // The whole sound explains this much; a stop must explain clearly more.
        const double whole_explained = s_num > 0 && s_rr > 0 ? s_num * s_num / s_rr : 0;
        if (!stops_ || total_rr - kept_rr < CUT_ENERGY * total_rr ||
            best < (1 + CUT_GAIN) * whole_explained)
            keep = blocks;
        size_t m = std::min(p.length, keep * BLOCK);
        if (keep < blocks) {
            // To the sample, within the blocks on either side of the stop.
            const size_t from = (keep >= 2 ? keep - 2 : 0) * BLOCK;
            const size_t to = std::min(p.length, (keep + 1) * BLOCK);
            double sn = 0, sr = 0;
            for (size_t b = 0; b < from / BLOCK; b++) {
                sn += num[b];
                sr += rr[b];
            }
            double top = -1;
            for (size_t i = from; i < to; i++) {
                const size_t n = size_t(p.first) + i;
                if (clipped(n))
                    continue;
                double e = 0;
                for (size_t ch = 0; ch < nch; ch++)
                    e += residue_.x[ch][n];
                sn += e / double(nch) * r[i];
                sr += r[i] * r[i];
                double explained = sn > 0 && sr > 0 ? sn * sn / sr : 0;
                if (explained > top) {
                    top = explained;
                    m = i + 1;
                }
            }
        }
        // Output that falls silent for the rest of the sound's span (the
        // program closed the mixer, the card halted mid-block) ends the sound
        // at its last sample, however quiet the part not heard.
        // A stop found block by block that lies next to the silence is that
        // same stop.
        size_t last = p.length;
        while (last > 0 && silent(size_t(p.first) + last - 1))
            last--;
        if (p.length - last >= 16 && last < m) {
            double unheard = 0;
            for (size_t i = last; i < m; i++)
                unheard += r[i] * r[i];
            if (unheard > 0)
                m = std::max<size_t>(last, 1);
        } else if (p.length - last >= 16 && keep < blocks && last > m && last <= m + 2 * BLOCK) {
            m = last;
        }
        double sx = 0, sxx = 0, srr = 0, sxc[2] = {0, 0};
        for (size_t i = 0; i < m; i++) {
            const size_t n = size_t(p.first) + i;
            if (clipped(n))
                continue;
            double e = 0;
            for (size_t ch = 0; ch < nch; ch++) {
                sxc[ch] += residue_.x[ch][n] * r[i];
                e += residue_.x[ch][n];
            }
            e /= double(nch);
            sx += e * r[i];
            sxx += e * e;
            srr += r[i] * r[i];
        }
        o.occ.score = sxx > 0 && srr > 0 ? sx / sqrt(sxx * srr) : 0;
        for (size_t ch = 0; ch < 2; ch++) {
            o.gain[ch] = srr > 0 ? sxc[std::min(ch, nch - 1)] / srr : 0;
            o.occ.level_ch[ch] = o.gain[ch] / nominal_;
        }
        if (nch == 1)
            o.gain[1] = 0;
        o.occ.level = (o.occ.level_ch[0] + o.occ.level_ch[1]) / 2;
        // Zero what lies past the stop, so that only the heard part is subtracted.
        for (size_t i = m; i < o.rendered.size(); i++)
            o.rendered[i] = 0;
        const std::vector<double>& v = streams_[size_t(o.occ.ref)];
        const double whole = double(covered(v.size(), p.q));
        // The first recording sample of the sound, and where the heard part ends.
        double played = exact_ ? double(m) : double(m) - (p.t - double(p.first));
        played = std::min(played, whole);
        o.occ.cut = played < whole - 1;
        o.occ.start = (p.t + (p.offset.empty() ? 0 : p.offset.front())) / rate_;
        o.occ.seconds = played / rate_;
    }

    // Adds (sign +1) or subtracts (-1) an occurrence's sound from the remainder.
    void apply(const occurrence_state& o, int sign)
    {
        for (size_t ch = 0; ch < residue_.x.size(); ch++) {
            std::vector<double>& x = residue_.x[ch];
            const double g = sign * o.gain[ch];
            for (size_t i = 0; i < o.rendered.size(); i++)
                x[size_t(o.at.first) + i] += g * o.rendered[i];
        }
    }

    void refit(occurrence_state& o)
    {
        apply(o, +1);
        const std::vector<double>& v = streams_[size_t(o.occ.ref)];
        if (exact_)
            settle(o);
        if (!exact_ && !o.fixed)
            align(o);
        o.rendered = render(v, o.at);
        fit(o);
        apply(o, -1);
    }

    const std::vector<sc_reference>& refs_;
    sc_model model_;
    channel_set cs_, residue_;
    int rate_ = 0;
    double card_rate_ = 0, q_ = 1, nominal_ = 1, floor_ = 0;
    bool exact_ = true;
    std::vector<std::vector<double>> streams_;
    std::vector<target> targets_;
    size_t nfft_ = 0;
    std::vector<occurrence_state> found_;
    // Stops are looked for only once every sound is fitted with the others
    // subtracted: two copies of a low sound a block apart cancel where their
    // phases oppose, and each would look stopped there while the other is in.
    bool stops_ = false;
};

}  // namespace

std::vector<double> sc_card_stream(const sc_reference& r, double card_rate, bool hold)
{
    const std::vector<int8_t>& s = r.samples;
    double step = r.rate > 0 && card_rate > 0 ? r.rate / card_rate : 1.0;
    if (fabs(r.rate - card_rate) < 1)
        step = 1;  // whole hertz, as above
    std::vector<double> v;
    if (s.empty())
        return v;
    if (step == 1.0) {
        for (int8_t x : s)
            v.push_back(x / 128.0);
        return v;
    }
    // One output sample per step through the sound, up to its last sample.
    for (size_t k = 0;; k++) {
        const double pos = double(k) * step;
        if (pos > double(s.size() - 1))
            break;
        const size_t i = size_t(pos);
        const double fr = pos - double(i);
        double val = s[i];
        if (!hold && fr > 0 && i + 1 < s.size())
            val += fr * (s[i + 1] - s[i]);
        v.push_back(val / 128.0);
    }
    return v;
}

sc_findings sc_find_all(const sc_capture& c, const std::vector<sc_reference>& refs,
                        const sc_model& model)
{
    finder f(c, refs, model);
    return f.run();
}
