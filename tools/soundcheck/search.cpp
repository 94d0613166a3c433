// The search follows how the mixer made the recording: each channel is, up to
// clipping, a sum of reference sounds at known levels and unknown starts. So:
//  1. The remainder (at first the recording) is correlated with every
//     reference by FFT, normalised by the energy under the reference at every
//     start (and once more with only the reference's first quarter second, so
//     that a sound stopped early still stands out).
//  2. The best start is taken, refined, its level fitted by least squares in
//     each channel and the sound subtracted; so is every other strong start
//     whose sound does not overlap one taken in the same round.
//  3. After every round the levels of all occurrences found so far are
//     solved together by least squares (search_joint.cpp): a sound placed a
//     little off, or a piece of another sound taken for one, then gives way
//     to the occurrence that explains that part better. Rounds repeat until
//     no start is above the noise.
//  4. Then, in cycles until nothing changes: every start is moved (by up to
//     a block either way) to where its sound explains the most with the
//     others in place and every stop looked for; close occurrences of one
//     sound are placed again together; the levels are solved together again;
//     the occurrences the joint fit makes small (or that score too low) are
//     taken back, and the remainder is searched again. The score reported is
//     the correlation with the remainder with the occurrence's own sound put
//     back; what scores below --min-score is taken back at the end.
// Where the card's rate is the recording's and no rate search is asked for,
// the card's samples are the recording's (x 32 or x 256) and starts are whole
// samples. A recording at another rate is first resampled back to the card's,
// band-limited (sc_find_all), and searched so. Where that leaves much over
// (an 8-bit card at 22222 Hz recorded at 22050 Hz by DOSBox, which resamples
// linearly and not quite evenly), it is searched at its own rate: starts on a
// low-passed, decimated copy over a grid of rate factors, and the refinement
// lets the alignment slip by a fraction of a sample from block to block
// (dynamic programming over the offsets), as DOSBox's resampler does.
#include "tools/soundcheck/search.h"

#include <math.h>

#include <algorithm>

#include "tools/soundcheck/fft.h"
#include "tools/soundcheck/resample.h"
#include "tools/soundcheck/search_parts.h"

namespace sc_search {

finder::finder(const sc_capture& c, const std::vector<sc_reference>& refs, const sc_model& m)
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
    for (const sc_reference& r : refs) {
        streams_.push_back(sc_card_stream(r, card_rate_, m.hold));
        if (m.lowpass_hz > 0)
            streams_.back() = sc_resample(streams_.back(), card_rate_, card_rate_, m.lowpass_hz);
        energy_.push_back(prefix_squares(streams_.back()));
    }
    local_spectra_.resize(refs.size());
    residue_ = cs_;
    clip_.assign(cs_.n, 0);
    if (model_.bits == 8)
        for (size_t i = 0; i < cs_.n; i++)
            for (const std::vector<double>& ch : cs_.x)
                if (ch[i] >= CLIP_HIGH || ch[i] <= CLIP_LOW)
                    clip_[i] = 1;
}

sc_findings finder::run()
{
    sc_findings f;
    f.exact = exact_;
    f.search = exact_ ? "exact" : "slipping";
    f.rate = rate_;
    f.bits = model_.bits;
    if (cs_.n < 64 || rate_ <= 0 || refs_.empty())
        return f;
    if (exact_)
        prepare_exact();
    else
        prepare_coarse();
    cycles();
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
            f.remainder.push_back(
                int16_t(std::max(-32768.0, std::min(32767.0, round(residue_.x[ch][i] * 32768)))));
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

bool finder::silent(size_t n) const
{
    for (const std::vector<double>& ch : cs_.x)
        if (ch[n] != 0)
            return false;
    return true;
}

// The remainder at recording sample n, the channels' mean.
double finder::residue_mean(size_t n) const
{
    double e = 0;
    for (const std::vector<double>& x : residue_.x)
        e += x[n];
    return e / double(residue_.x.size());
}

// Levels, stop, score and times of an occurrence against the remainder
// with its own sound still in it.
void finder::fit(occurrence_state& o)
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
        const double e = residue_mean(n);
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
            sn += residue_mean(n) * r[i];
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
    set_gains(o, srr > 0 ? sxc[0] / srr : 0, srr > 0 ? sxc[nch - 1] / srr : 0);
    o.heard = m;
    // Zero what lies past the stop, so that only the heard part is subtracted.
    for (size_t i = m; i < o.rendered.size(); i++)
        o.rendered[i] = 0;
    o.id = ++next_id_;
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
void finder::apply(const occurrence_state& o, int sign)
{
    for (size_t ch = 0; ch < residue_.x.size(); ch++) {
        std::vector<double>& x = residue_.x[ch];
        const double g = sign * o.gain[ch];
        for (size_t i = 0; i < o.rendered.size(); i++)
            x[size_t(o.at.first) + i] += g * o.rendered[i];
    }
}

void finder::refit(occurrence_state& o, bool move)
{
    apply(o, +1);
    const std::vector<double>& v = streams_[size_t(o.occ.ref)];
    if (exact_ && move)
        settle(o);
    if (!exact_ && !o.fixed)
        align(o);
    o.rendered = render(v, o.at);
    fit(o);
    apply(o, -1);
}

}  // namespace sc_search

using sc_search::finder;

std::vector<double> sc_card_stream(const sc_reference& r, double card_rate, bool hold)
{
    const std::vector<int8_t>& s = r.samples;
    double step = r.rate > 0 && card_rate > 0 ? r.rate / card_rate : 1.0;
    // The mixer steps through a sound by round(rate x 65536 / output rate)
    // 1/65536ths of a sample, its output rate whole hertz (22050, 22222, or
    // 21739 in 8-bit stereo): a rate in whole hertz is played at that step.
    const long output_rate = lround(card_rate);
    if (r.rate > 0 && output_rate > 0 && r.rate == floor(r.rate))
        step = double(lround(r.rate * 65536 / double(output_rate))) / 65536;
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
    const double card_rate = model.card_rate > 0 ? model.card_rate : c.rate;
    if (fabs(card_rate - c.rate) < 1 || c.channels < 1 || c.rate <= 0) {
        finder f(c, refs, model);
        return f.run();
    }
    // Back to the card's rate (whole hertz, as DOSBox runs it), passing what
    // lies well below half of either rate; the references the same.
    const long rate = lround(card_rate);
    const double cutoff = 0.4 * std::min(double(c.rate), double(rate));
    const size_t nch = size_t(std::min(2, c.channels)),
                 frames = c.samples.size() / size_t(c.channels);
    sc_capture back;
    back.rate = int(rate);
    back.channels = int(nch);
    std::vector<std::vector<double>> channels;
    for (size_t ch = 0; ch < nch; ch++) {
        std::vector<double> x(frames);
        for (size_t i = 0; i < frames; i++)
            x[i] = c.samples[i * size_t(c.channels) + ch];
        channels.push_back(sc_resample(x, c.rate, double(rate), cutoff));
    }
    for (size_t i = 0; i < channels[0].size(); i++)
        for (size_t ch = 0; ch < nch; ch++)
            back.samples.push_back(
                int16_t(std::max(-32768.0, std::min(32767.0, round(channels[ch][i])))));
    sc_capture_mix(back);
    sc_model at_card = model;
    at_card.card_rate = double(rate);
    at_card.factor_lo = at_card.factor_hi = 1;
    at_card.lowpass_hz = cutoff;
    if (at_card.bits == 0)
        at_card.bits = sc_search::guess_bits(c);
    finder resampled(back, refs, at_card);
    sc_findings a = resampled.run();
    a.exact = false;
    a.search = "resampled";
    if (a.residue <= RESAMPLED_RESIDUE)
        return a;
    finder slipping(c, refs, model);
    sc_findings b = slipping.run();
    return b.residue < a.residue ? b : a;
}
