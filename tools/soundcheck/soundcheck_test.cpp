#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/soundcheck/capture.h"
#include "tools/soundcheck/cli.h"
#include "tools/soundcheck/levels.h"
#include "tools/soundcheck/search.h"
#include "tools/soundgen/synth.h"

namespace {

// Output samples by which a stop is known: the search looks for it block by block.
constexpr double BLOCK_SLACK = 256;

enum { jet, gun, crash, cannon, laser, glass };

// A voice as the mixer plays it: a sound from output sample `at` on, at
// `level` (1: full), for `samples` output samples (0: to its end; more than
// its length with `loop`), in the left, right or both channels, stepping
// through the sound by `step` (holding samples, as a plain mixer would).
struct voice {
    int sound;
    long at;
    double level = 1;
    long samples = 0;
    bool loop = false;
    int channels = 3;  // bit 0 left, bit 1 right
    double step = 1;
};

// The card's output: the voices summed per output sample, then x 32 (16-bit)
// or through the clip table and back to 16-bit as DOSBox records it (8-bit).
struct card_output {
    int bits;
    std::vector<int16_t> left, right;
};

card_output mix(const std::vector<voice>& voices, int bits, double seconds, double rate)
{
    const size_t n = size_t(seconds * rate);
    std::vector<double> sum[2] = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
    for (const voice& v : voices) {
        const std::vector<int8_t> s = synth_make(v.sound);
        const long total = v.samples ? v.samples : long(ceil(double(s.size()) / v.step));
        for (long k = 0; k < total && v.at + k < long(n); k++) {
            size_t pos = size_t(double(k) * v.step);
            if (pos >= s.size() && !v.loop)
                break;
            const double x = s[pos % s.size()] * v.level;
            for (int ch = 0; ch < 2; ch++)
                if (v.channels & (1 << ch))
                    sum[ch][size_t(v.at + k)] += x;
        }
    }
    card_output out{bits, {}, {}};
    for (int ch = 0; ch < 2; ch++) {
        std::vector<int16_t>& o = ch ? out.right : out.left;
        for (double x : sum[ch]) {
            long v = lround(x);
            if (bits == 8)
                o.push_back(int16_t(std::max(-128L, std::min(127L, v)) * 256));
            else
                o.push_back(int16_t(v * 32));
        }
    }
    return out;
}

// The recording: the card's output as is, or resampled to `rate` by linear
// interpolation with the position slipping by `slip` card samples every
// `slip_every` recording samples (as DOSBox's resampler does now and then).
sc_capture record(const card_output& o, double card_rate, int rate, double slip = 0,
                  long slip_every = 0)
{
    sc_capture c;
    c.rate = rate;
    c.channels = 2;
    const double q = card_rate / rate;
    double pos = 0;
    for (long n = 0;; n++) {
        if (slip_every && n > 0 && n % slip_every == 0)
            pos += slip;
        const size_t i = size_t(pos);
        if (i + 1 >= o.left.size())
            break;
        const double fr = pos - double(i);
        for (const std::vector<int16_t>* ch : {&o.left, &o.right})
            c.samples.push_back(int16_t(lround((*ch)[i] + fr * ((*ch)[i + 1] - (*ch)[i]))));
        pos += q;
    }
    sc_capture_mix(c);
    return c;
}

std::vector<sc_reference> references()
{
    std::vector<sc_reference> refs;
    for (int n = 0; n < SYNTH_SOUND_COUNT; n++)
        refs.push_back({synth_key(n), synth_make(n), 0});
    return refs;
}

// The demo's kind of run: JET loops from the start and is stopped inside its
// third pass, sounds overlap it and each other, GUN plays twice, and one
// sound (LASER) is stopped early. Every occurrence is found where it started,
// with a score of 1, at full level, and nothing else is found.
TEST(SoundcheckFind, FindsEveryOccurrenceOfAnExactMix)
{
    struct mode {
        int bits;
        double rate;
    };
    const mode modes[] = {{16, 22050}, {8, 22222}};
    const std::vector<sc_reference> refs = references();
    for (const mode& md : modes) {
        SCOPED_TRACE(testing::Message() << md.bits << "-bit at " << md.rate << " Hz");
        const long jet_len = long(refs[jet].samples.size());
        const long r = long(md.rate);
        std::vector<voice> voices = {
            {jet, 2000, 1, 2 * jet_len + 5000, true},
            {gun, r / 2 + 17},
            {crash, r + 333},
            {gun, 2 * r + 1},
            {cannon, 2 * r + r / 4},
            {laser, 3 * r, 1, 4096},
        };
        // 8-bit output clips where loud sounds meet; keep them apart there.
        if (md.bits == 8)
            voices[2].at = 3 * r + r / 2;
        const card_output out = mix(voices, md.bits, 5.0, md.rate);
        sc_capture c = record(out, md.rate, int(md.rate));
        sc_model model;
        model.bits = md.bits;
        const sc_findings f = sc_find_all(c, refs, model);
        EXPECT_TRUE(f.exact);
        // 8-bit output clips where JET meets the loudest sounds.
        EXPECT_LT(f.residue, md.bits == 8 ? 0.01 : 0.002);
        ASSERT_EQ(f.found.size(), voices.size() + 2) << "three JET passes";
        std::vector<std::pair<int, long>> expected;
        for (const voice& v : voices)
            expected.push_back({v.sound, v.at});
        expected.push_back({jet, 2000 + jet_len});
        expected.push_back({jet, 2000 + 2 * jet_len});
        for (const sc_occurrence& o : f.found) {
            SCOPED_TRACE(testing::Message() << synth_key(o.ref) << " at " << o.start);
            const long at = lround(o.start * md.rate);
            bool listed = false;
            for (const std::pair<int, long>& e : expected)
                listed = listed || (e.first == o.ref && e.second == at);
            EXPECT_TRUE(listed);
            EXPECT_GT(o.score, 0.999);
            EXPECT_NEAR(o.level, 1.0, 0.002);
            const bool stopped = o.ref == laser || (o.ref == jet && at == 2000 + 2 * jet_len);
            EXPECT_EQ(o.cut, stopped);
            if (o.ref == laser) {
                EXPECT_NEAR(o.seconds * md.rate, 4096, BLOCK_SLACK);
            }
        }
    }
}

// Sounds like recorded ones, unlike the demo's made-up six: a rumble of
// low-passed noise and hum, a shot, a crash of bright noise, a boom, a
// falling whistle and a bell of three partials. Their noise and tones make
// a shifted copy of a sound, or a piece of another, correlate well with it.
struct real_like_rng {
    uint32_t s;
    double next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return (s >> 8) / double(1 << 24) * 2 - 1;
    }
};

std::vector<int8_t> real_like(int kind)
{
    real_like_rng g{uint32_t(kind + 1) * 2654435761u + 12345};
    const double seconds[] = {1.6, 0.35, 1.4, 1.1, 0.7, 1.3};
    std::vector<double> x(size_t(seconds[kind] * 22050));
    double lp = 0, lp2 = 0;
    for (size_t i = 0; i < x.size(); i++) {
        const double t = i / 22050.0, w = g.next(), onset = std::min(1.0, t * 2000);
        switch (kind) {
            case 0:
                lp += 0.05 * (w - lp);
                lp2 += 0.2 * (w - lp2);
                x[i] = 3 * lp + 0.3 * lp2 + 0.2 * sin(2 * M_PI * 90 * t);
                break;
            case 1:
                lp += 0.3 * (w - lp);
                x[i] = (lp + 0.8 * sin(2 * M_PI * 120 * t * (1 - t))) * exp(-t * 14) * onset;
                break;
            case 2:
                x[i] = (w - lp + 0.5 * lp) * exp(-t * 3) * onset;
                lp += 0.4 * (w - lp);
                break;
            case 3:
                lp += 0.02 * (w - lp);
                x[i] = (6 * lp + sin(2 * M_PI * (55 - 20 * t) * t)) * exp(-t * 4) * onset;
                break;
            case 4: {
                const double f = 2000 * exp(-t * 3);
                x[i] = (0.7 * sin(2 * M_PI * f * t) + 0.2 * sin(4 * M_PI * f * t) + 0.1 * w) *
                       std::min(1.0, (0.7 - t) * 20);
                break;
            }
            default:
                x[i] = (sin(2 * M_PI * 1870 * t) * exp(-t * 3) +
                        0.6 * sin(2 * M_PI * 3312 * t + 1) * exp(-t * 5) +
                        0.4 * sin(2 * M_PI * 5013 * t) * exp(-t * 8) + 0.3 * w * exp(-t * 30)) *
                       onset;
        }
    }
    double peak = 0;
    for (double v : x)
        peak = std::max(peak, fabs(v));
    std::vector<int8_t> s(x.size());
    for (size_t i = 0; i < x.size(); i++)
        s[i] = int8_t(lround(x[i] / peak * 120));
    return s;
}

std::vector<sc_reference> real_like_references()
{
    std::vector<sc_reference> refs;
    for (int k = 0; k < 6; k++)
        refs.push_back({"S" + std::to_string(k), real_like(k), 0});
    return refs;
}

// 16-bit output of the voices (sound, start) over n samples, with white
// noise of up to `noise` of the samples' steps (x 32) added in each channel.
sc_capture real_like_mix(const std::vector<sc_reference>& refs,
                         const std::vector<std::pair<int, long>>& voices, size_t n, double noise)
{
    std::vector<double> sum(n, 0.0);
    for (const std::pair<int, long>& v : voices) {
        const std::vector<int8_t>& s = refs[size_t(v.first)].samples;
        for (size_t i = 0; i < s.size() && size_t(v.second) + i < n; i++)
            sum[size_t(v.second) + i] += s[i];
    }
    real_like_rng g{99};
    sc_capture c;
    c.rate = 22050;
    c.channels = 2;
    for (double x : sum)
        for (int ch = 0; ch < 2; ch++)
            c.samples.push_back(int16_t(lround((x + noise * g.next()) * 32)));
    sc_capture_mix(c);
    return c;
}

// Thirty voices of such sounds over 8 s, up to seven at once: the rumble
// from start to end, 25 others started at random blocks (two bells in the
// same block among them: one occurrence at twice the level). The greedy search alone split sounds into pieces
// at other starts and low levels, and never took a wrong piece back; the
// joint fit finds every voice where it started, at full level, and nothing
// else.
TEST(SoundcheckFind, FindsEveryVoiceOfManyOverlappingRealLikeSounds)
{
    const std::vector<sc_reference> refs = real_like_references();
    const size_t n = 8 * 22050;
    std::vector<std::pair<int, long>> voices;
    for (long at = 1000; at < long(n); at += long(refs[0].samples.size()))
        voices.push_back({0, at});
    real_like_rng g{2};
    for (int i = 0; i < 25; i++) {
        const int sound = 1 + int((g.next() + 1) / 2 * 5) % 5;
        voices.push_back({sound, 1000 + 256 * long((g.next() + 1) / 2 * (n - 30000) / 256)});
    }
    const sc_capture c = real_like_mix(refs, voices, n, 0);
    sc_model model;
    model.bits = 16;
    const sc_findings f = sc_find_all(c, refs, model);
    EXPECT_LT(f.residue, 1e-4);
    EXPECT_LT(f.residue_peak, 1e-3);
    EXPECT_EQ(f.found.size(), voices.size());
    for (const sc_occurrence& o : f.found) {
        const long at = lround(o.start * 22050);
        SCOPED_TRACE(testing::Message() << refs[size_t(o.ref)].name << " at " << at);
        EXPECT_NE(std::find(voices.begin(), voices.end(), std::make_pair(o.ref, at)), voices.end());
        EXPECT_NEAR(o.level, 1.0, 0.002);
        EXPECT_GT(o.score, 0.999);
    }
}

// In a noisy recording no occurrence scoring below the least asked for is
// reported (the search found pieces of the second bell there and printed
// them at 0.3), and what is not reported counts as left over.
TEST(SoundcheckFind, ReportsNothingScoringBelowTheLeastAskedFor)
{
    const std::vector<sc_reference> refs = real_like_references();
    const std::vector<std::pair<int, long>> voices = {{2, 1000},  {5, 9000},  {1, 20000},
                                                      {3, 30000}, {4, 45000}, {5, 60000}};
    const sc_capture c = real_like_mix(refs, voices, 4 * 22050, 20);
    sc_model model;
    model.bits = 16;
    const sc_findings all = sc_find_all(c, refs, model);
    ASSERT_EQ(all.found.size(), voices.size());
    for (size_t i = 0; i < voices.size(); i++) {
        EXPECT_EQ(all.found[i].ref, voices[i].first);
        EXPECT_EQ(lround(all.found[i].start * 22050), voices[i].second);
        EXPECT_GE(all.found[i].score, 0.5);
    }
    model.min_score = 0.95;
    const sc_findings best = sc_find_all(c, refs, model);
    ASSERT_EQ(best.found.size(), 1u);
    EXPECT_EQ(best.found[0].ref, 4);
    EXPECT_GT(best.residue, all.residue + 0.1);
}

// 8-bit output at 22222 Hz recorded at 22050 Hz, the position slipping by a
// fraction of a sample now and then: each sound is still found near its start,
// at about full level, and an absent one is not.
TEST(SoundcheckFind, FindsSoundsInAResampledRecording)
{
    const std::vector<sc_reference> refs = references();
    const double card = 1000000.0 / 45;
    const std::vector<voice> voices = {
        {jet, 3000, 1, 45000, true}, {glass, 8000}, {cannon, 30000}, {laser, 52000}};
    for (double slip : {0.0, 0.7}) {
        SCOPED_TRACE(testing::Message() << "slip " << slip);
        sc_capture c = record(mix(voices, 8, 3.5, card), card, 22050, slip, 3000);
        sc_model model;
        model.card_rate = card;
        model.bits = 8;
        model.factor_lo = 0.999;
        model.factor_hi = 1.001;
        const sc_findings f = sc_find_all(c, refs, model);
        EXPECT_FALSE(f.exact);
        int counts[SYNTH_SOUND_COUNT] = {};
        for (const sc_occurrence& o : f.found) {
            SCOPED_TRACE(synth_key(o.ref));
            counts[o.ref]++;
            EXPECT_GT(o.score, 0.95);
            EXPECT_NEAR(o.level, 1.0, 0.05);
            if (o.ref == glass) {
                EXPECT_NEAR(o.start, 8000 / card, 2.0 / 22050);
            }
        }
        EXPECT_EQ(counts[jet], 2);
        EXPECT_EQ(counts[glass], 1);
        EXPECT_EQ(counts[cannon], 1);
        EXPECT_EQ(counts[laser], 1);
        EXPECT_EQ(counts[gun] + counts[crash], 0);
    }
}

// A copy of a recording made by a good resampler, as sox makes one: each
// output sample from a Blackman-windowed sinc over 32 zero crossings either
// side, passing up to 95 % of the lower rate's half.
sc_capture band_limited_copy(const sc_capture& c, int rate)
{
    sc_capture out;
    out.rate = rate;
    out.channels = c.channels;
    const double g = 0.95 * std::min(c.rate, rate) / double(c.rate);
    const double half = 32 / g;
    const size_t frames = c.samples.size() / size_t(c.channels);
    for (size_t k = 0;; k++) {
        const double p = double(k) * c.rate / rate;
        if (p > double(frames - 1))
            break;
        for (int ch = 0; ch < c.channels; ch++) {
            double y = 0;
            for (long j = long(ceil(p - half)); j <= long(floor(p + half)); j++) {
                if (j < 0 || j >= long(frames))
                    continue;
                const double u = p - double(j), a = M_PI * g * u;
                const double w =
                    0.42 + 0.5 * cos(M_PI * u / half) + 0.08 * cos(2 * M_PI * u / half);
                y += c.samples[size_t(j) * size_t(c.channels) + size_t(ch)] * g *
                     (fabs(a) < 1e-12 ? 1 : sin(a) / a) * w;
            }
            out.samples.push_back(int16_t(std::max(-32768.0, std::min(32767.0, round(y)))));
        }
    }
    sc_capture_mix(out);
    return out;
}

// A recording at the card's rate resampled by such a resampler, up to
// 44100 Hz and to 22222 Hz: every sound is still found where it started
// (to a sample), at full level, and nothing else; the search compared the
// card's samples interpolated linearly (as DOSBox resamples) and lost sounds,
// took a sound for another and took seconds more.
TEST(SoundcheckFind, FindsEverySoundInABandLimitedCopy)
{
    const std::vector<sc_reference> refs = references();
    const std::vector<voice> voices = {{jet, 1000, 1, 60000, true},
                                       {glass, 8000},
                                       {cannon, 30000},
                                       {gun, 40000},
                                       {glass, 52000},
                                       {crash, 61000}};
    const sc_capture at_card = record(mix(voices, 16, 3.5, 22050), 22050, 22050);
    for (int rate : {44100, 22222}) {
        SCOPED_TRACE(rate);
        sc_model model;
        model.card_rate = 22050;
        model.bits = 16;
        model.factor_lo = 0.999;
        model.factor_hi = 1.001;
        const sc_findings f = sc_find_all(band_limited_copy(at_card, rate), refs, model);
        EXPECT_LT(f.residue, 0.01);
        EXPECT_STREQ(f.search, "resampled");
        int counts[SYNTH_SOUND_COUNT] = {};
        for (const sc_occurrence& o : f.found) {
            SCOPED_TRACE(testing::Message() << synth_key(o.ref) << " at " << o.start);
            counts[o.ref]++;
            bool listed = false;
            for (const voice& v : voices)
                listed = listed || (v.sound == o.ref && fabs(o.start * 22050 - v.at) < 1.5);
            EXPECT_TRUE(listed || o.ref == jet);
            EXPECT_NEAR(o.level, 1.0, 0.02);
        }
        EXPECT_EQ(counts[glass], 2);
        EXPECT_EQ(counts[cannon], 1);
        EXPECT_EQ(counts[gun], 1);
        EXPECT_EQ(counts[crash], 1);
        EXPECT_EQ(counts[laser], 0);
    }
}

// What the panning, volume and rate of a voice look like: the level in each
// channel, and a sound at half rate found as long as it played, whether the
// mixer steps by holding samples or by interpolating (the reference is then
// stepped the same way).
TEST(SoundcheckFind, ReportsLevelsPerChannelAndSoundsAtOtherRates)
{
    std::vector<sc_reference> refs = references();
    const std::vector<voice> voices = {
        {crash, 1000, 1, 0, false, 1},        // left only
        {gun, 30000, 0.5},                    // half level
        {laser, 50000, 1, 0, false, 3, 0.5},  // half rate
    };
    sc_capture c = record(mix(voices, 16, 4.0, 22050), 22050, 22050);
    refs[laser].rate = 11025;
    sc_model model;
    model.hold = true;
    const sc_findings f = sc_find_all(c, refs, model);
    ASSERT_EQ(f.found.size(), 3u);
    EXPECT_EQ(f.found[0].ref, crash);
    EXPECT_NEAR(f.found[0].level_ch[0], 1.0, 0.001);
    EXPECT_NEAR(f.found[0].level_ch[1], 0.0, 0.001);
    EXPECT_NEAR(f.found[0].level, 0.5, 0.001);
    EXPECT_EQ(f.found[1].ref, gun);
    EXPECT_NEAR(f.found[1].level, 0.5, 0.02);  // the mixer rounds each half-level sample
    EXPECT_EQ(f.found[2].ref, laser);
    EXPECT_GT(f.found[2].score, 0.999);
    EXPECT_NEAR(f.found[2].seconds, 1.2, 0.001);
    EXPECT_NEAR(f.found[2].start, 50000 / 22050.0, 1e-6);

    // Interpolated in the reference, the held sound still scores well.
    model.hold = false;
    const sc_findings g = sc_find_all(c, refs, model);
    ASSERT_EQ(g.found.size(), 3u);
    EXPECT_GT(g.found[2].score, 0.9);
    EXPECT_LT(g.found[2].score, 0.999);

    // Without the rate the half-speed sound is not there.
    refs[laser].rate = 0;
    model.hold = true;
    const sc_findings h = sc_find_all(c, refs, model);
    for (const sc_occurrence& o : h.found)
        EXPECT_NE(o.ref, laser);
}

// A sound at 16000 Hz through 16-bit output at 22050 Hz: the mixer steps
// by round(16000 x 65536 / 22050) 1/65536ths of a sample (15999.84 Hz in
// effect), and a long sound drifts from 16000 Hz by a fifth of a sample.
// Given 16000 Hz the reference is stepped the same way and explains all.
TEST(SoundcheckFind, SoundsAtAWholeRateStepAsTheMixer)
{
    std::vector<sc_reference> refs = references();
    const double step = double(lround(16000 * 65536.0 / 22050)) / 65536;
    const std::vector<voice> voices = {{crash, 1000, 1, 0, false, 3, step}};
    sc_capture c = record(mix(voices, 16, 4.0, 22050), 22050, 22050);
    refs[crash].rate = 16000;
    sc_model model;
    model.hold = true;
    const sc_findings f = sc_find_all(c, refs, model);
    ASSERT_EQ(f.found.size(), 1u);
    EXPECT_GT(f.found[0].score, 0.9999);
    EXPECT_LT(f.residue, 1e-3);
}

TEST(SoundcheckFind, SilenceAndTooShortInputsFindNothing)
{
    const std::vector<sc_reference> refs = references();
    sc_model model;
    sc_capture quiet = record(mix({}, 16, 2.0, 22050), 22050, 22050);
    EXPECT_TRUE(sc_find_all(quiet, refs, model).found.empty());
    sc_capture empty = record(mix({}, 16, 0.001, 22050), 22050, 22050);
    EXPECT_TRUE(sc_find_all(empty, refs, model).found.empty());
}

TEST(SoundcheckLevels, DropoutsFollowTheGaps)
{
    // A second of silence from 2 s, and 50 ms stuck at one level at 4.2 s.
    card_output out = mix({{jet, 0, 1, 5 * 22050, true}}, 16, 5.0, 22050);
    for (size_t i = 2 * 22050; i < 3 * 22050; i++)
        out.left[i] = out.right[i] = 0;
    for (size_t i = size_t(4.2 * 22050); i < size_t(4.25 * 22050); i++)
        out.left[i] = out.right[i] = 1234;
    sc_capture c = record(out, 22050, 22050);
    sc_dropouts d = sc_find_dropouts(c, 0.5, 4.5, 20);
    EXPECT_EQ(d.count, 2);
    EXPECT_NEAR(d.longest_ms, 1000, 1);
    EXPECT_NEAR(d.first_at, 2.0, 0.001);
    sc_dropouts late = sc_find_dropouts(c, 3.1, 4.5, 20);
    EXPECT_EQ(late.count, 1);
    EXPECT_NEAR(late.first_at, 4.2, 0.001);
    EXPECT_NEAR(late.longest_ms, 50, 0.1);
    EXPECT_EQ(sc_find_dropouts(c, 0.1, 1.9, 20).count, 0);
    EXPECT_EQ(sc_find_dropouts(c, 3.1, 4.5, 60).count, 0) << "shorter than the minimum";
}

TEST(SoundcheckLevels, ClippingAndRms)
{
    sc_capture c;
    c.rate = 22050;
    c.channels = 2;
    // 1000 frames: 10 at +full scale, 5 at -full scale on one channel only.
    for (int i = 0; i < 1000; i++) {
        int16_t l = i < 10 ? 32767 : 1000, r = (i >= 10 && i < 15) ? -32768 : 1000;
        c.samples.push_back(l);
        c.samples.push_back(r);
    }
    sc_capture_mix(c);
    EXPECT_NEAR(sc_clipping_percent(c, 32512), 100.0 * 15 / 2000, 1e-9);
    EXPECT_EQ(sc_clipping_percent(c, 32768), 100.0 * 5 / 2000);

    sc_capture tone;
    tone.rate = 8000;
    tone.channels = 1;
    for (int i = 0; i < 8000; i++)
        tone.samples.push_back(int16_t(lround(16384 * sin(2 * M_PI * 100 * i / 8000.0))));
    sc_capture_mix(tone);
    EXPECT_NEAR(sc_rms(tone), 0.5 / sqrt(2.0), 1e-4);
}

// ---- files ----

void put16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

std::vector<uint8_t> wav_image(const sc_capture& c, int bits = 16, int tag = 1,
                               uint32_t data_size = 0xFFFFFFFF)
{
    std::vector<uint8_t> b;
    uint32_t bytes = uint32_t(c.samples.size() * 2);
    for (char ch : std::string("RIFF"))
        b.push_back(uint8_t(ch));
    put32(b, 36 + bytes);
    for (char ch : std::string("WAVEfmt "))
        b.push_back(uint8_t(ch));
    put32(b, 16);
    put16(b, unsigned(tag));
    put16(b, unsigned(c.channels));
    put32(b, uint32_t(c.rate));
    put32(b, uint32_t(c.rate * c.channels * 2));
    put16(b, unsigned(c.channels * 2));
    put16(b, unsigned(bits));
    // An unknown chunk before the data, with odd size and its pad byte.
    for (char ch : std::string("LIST"))
        b.push_back(uint8_t(ch));
    put32(b, 3);
    b.insert(b.end(), {1, 2, 3, 0});
    for (char ch : std::string("data"))
        b.push_back(uint8_t(ch));
    put32(b, data_size == 0xFFFFFFFF ? bytes : data_size);
    for (int16_t s : c.samples)
        put16(b, uint16_t(s));
    return b;
}

TEST(SoundcheckWav, ReadsPcmAndRejectsWhatItCannotRead)
{
    sc_capture c;
    c.rate = 44100;
    c.channels = 2;
    c.samples = {100, 300, -32768, -32768, 32767, 1};
    sc_capture back;
    std::string err;
    ASSERT_TRUE(sc_parse_wav(wav_image(c), back, err)) << err;
    EXPECT_EQ(back.rate, 44100);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.samples, c.samples);
    ASSERT_EQ(back.mono.size(), 3u);
    EXPECT_DOUBLE_EQ(back.mono[0], 200 / 32768.0);
    EXPECT_DOUBLE_EQ(back.mono[1], -1.0);

    // A data size beyond the end of the file (as a streaming writer leaves it)
    // is cut to what is there.
    ASSERT_TRUE(sc_parse_wav(wav_image(c, 16, 1, 0x7FFFFFF0), back, err)) << err;
    EXPECT_EQ(back.samples, c.samples);

    struct bad_case {
        const char* what;
        std::vector<uint8_t> image;
    };
    std::vector<uint8_t> no_data = wav_image(c);
    no_data.resize(44);  // up to the LIST chunk
    const bad_case bad[] = {
        {"empty", {}},
        {"not RIFF", std::vector<uint8_t>(100, 'x')},
        {"8-bit", wav_image(c, 8)},
        {"float", wav_image(c, 16, 3)},
        {"no data chunk", no_data},
    };
    for (const bad_case& k : bad) {
        err.clear();
        EXPECT_FALSE(sc_parse_wav(k.image, back, err)) << k.what;
        EXPECT_FALSE(err.empty()) << k.what;
    }
}

// The command line as a DOSBox test calls it, on files in a scratch folder.
class SoundcheckCli : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/soundcheck_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // JET loops over the 3 s, GUN plays at 1 s. Two faulty runs of the
        // same: GUN mixed at 1.25 times its level, and one block of output
        // lost (the card played the previous one again).
        std::vector<voice> voices = {{jet, 0, 1, 3 * 22050, true}, {gun, 22050}};
        write(dir + "/cap.wav", wav_image(record(mix(voices, 16, 3.0, 22050), 22050, 22050)));
        voices[1].level = 1.25;
        write(dir + "/level.wav", wav_image(record(mix(voices, 16, 3.0, 22050), 22050, 22050)));
        voices[1].level = 1;
        card_output lost = mix(voices, 16, 3.0, 22050);
        for (size_t i = 0; i < 256; i++) {
            const size_t n = 22050 + 20 * 256 + i;
            lost.left[n] = lost.left[n - 256];
            lost.right[n] = lost.right[n - 256];
        }
        write(dir + "/lost.wav", wav_image(record(lost, 22050, 22050)));
        for (int n : {jet, gun, laser}) {
            std::vector<int8_t> s = synth_make(n);
            write(dir + "/" + synth_key(n) + ".RAW", std::vector<uint8_t>(s.begin(), s.end()));
        }
    }
    void TearDown() override
    {
        for (const char* f : {"cap.wav", "level.wav", "lost.wav", "JET.RAW", "GUN.RAW", "LASER.RAW",
                              "out.txt", "err.txt"})
            remove((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    }
    static void write(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    // Runs soundcheck on the capture with the references and `extra` options.
    int run(std::vector<std::string> extra, const std::string& capture = "cap.wav")
    {
        std::vector<std::string> args = {"soundcheck", dir + "/" + capture,
                                         "--ref",      "JET=" + dir + "/JET.RAW",
                                         "--ref",      "GUN=" + dir + "/GUN.RAW@22050",
                                         "--ref",      "LASER=" + dir + "/LASER.RAW"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        FILE* out = fopen((dir + "/out.txt").c_str(), "w+");
        FILE* err = fopen((dir + "/err.txt").c_str(), "w+");
        int rc = sc_main(int(argv.size()), argv.data(), out, err);
        output = slurp(out);
        errors = slurp(err);
        return rc;
    }
    static std::string slurp(FILE* f)
    {
        std::string s;
        rewind(f);
        int ch;
        while ((ch = fgetc(f)) != EOF)
            s += char(ch);
        fclose(f);
        return s;
    }
    std::string dir, output, errors;
};

TEST_F(SoundcheckCli, ChecksPassAndFailByExitStatus)
{
    EXPECT_EQ(run({"--expect", "GUN:0.6", "--absent", "LASER:0.3", "--loop", "JET:0.2-2.8",
                   "--min-coverage", "JET:95", "--no-dropouts", "0.2-2.8", "--max-clipping", "0"}),
              0)
        << output << errors;
    EXPECT_NE(output.find("ref.GUN.time 1.0000\n"), std::string::npos) << output;
    EXPECT_NE(output.find("found GUN start=1.0000 seconds=0.7000 score=1.0000 level=1.000 "
                          "left=1.000 right=1.000 factor=1.00000 cut=0\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("ref.JET.count 2\n"), std::string::npos) << output;
    EXPECT_NE(output.find("ref.JET.coverage "), std::string::npos) << output;
    EXPECT_NE(output.find("result pass\n"), std::string::npos) << output;
    // No check given: the figures, and no pass.
    EXPECT_EQ(run({}), 0) << output;
    EXPECT_NE(output.find("result none\n"), std::string::npos) << output;

    const std::vector<std::string> failing[] = {
        {"--expect", "LASER:0.5"},
        {"--absent", "GUN:0.5"},
        {"--no-dropouts", "2.5-3.5"},  // the capture ends at 3 s
        {"--loop", "JET:0-3", "--min-coverage", "JET:101"},
        {"--count", "JET:3"},
        {"--level", "GUN:0.5-0.9"},
        {"--level-right", "GUN:0-0.1"},
    };
    for (const std::vector<std::string>& f : failing) {
        EXPECT_EQ(run(f), 1) << f[0] << " " << f[1] << "\n" << output;
        EXPECT_NE(output.find("result fail\n"), std::string::npos);
    }
}

// The checks the DOSBox tests make of a 16-bit recording tell a voice at the
// wrong level and a lost block from a good run.
TEST_F(SoundcheckCli, AWrongLevelOrALostBlockFails)
{
    const std::vector<std::string> strict = {
        "--card",  "sb16",          "--each-score", "0.99",          "--max-residue", "0.01",
        "--level", "GUN:0.99-1.01", "--level",      "JET:0.99-1.01", "--count",       "GUN:1"};
    EXPECT_EQ(run(strict), 0) << output;
    EXPECT_EQ(run(strict, "level.wav"), 1) << output;
    EXPECT_NE(output.find("failed level GUN 1.25"), std::string::npos) << output;
    EXPECT_EQ(run(strict, "lost.wav"), 1) << output;
    EXPECT_NE(output.find("failed residue\n"), std::string::npos) << output;
}

// A run stopped while sounds play: of the two started just before the
// stop, one is heard for 48 samples, the other for 700 (32 ms), too short
// to be found, and left out only by a cut 50 ms before the end.  With
// --ignore-end 25 the strict checks pass, at that cut, and still catch a
// lost block before it.
TEST_F(SoundcheckCli, SoundsStartedJustBeforeTheStopAreLeftOut)
{
    const long end = 3 * 22050;
    std::vector<voice> voices = {
        {jet, 0, 1, end, true}, {gun, 22050}, {laser, end - 700}, {gun, end - 48}};
    card_output played = mix(voices, 16, 3.0, 22050);
    write(dir + "/end.wav", wav_image(record(played, 22050, 22050)));
    for (size_t i = 0; i < 256; i++) {
        const size_t n = 22050 + 20 * 256 + i;
        played.left[n] = played.left[n - 256];
        played.right[n] = played.right[n - 256];
    }
    write(dir + "/endlost.wav", wav_image(record(played, 22050, 22050)));
    const std::vector<std::string> strict = {"--card",
                                             "sb16",
                                             "--each-score",
                                             "0.99",
                                             "--max-residue",
                                             "0.01",
                                             "--max-block-residue",
                                             "0.05",
                                             "--level",
                                             "LASER:0.98-1.02",
                                             "--level",
                                             "GUN:0.98-1.02",
                                             "--ignore-end",
                                             "25"};
    EXPECT_EQ(run(strict, "end.wav"), 0) << output;
    EXPECT_NE(output.find("ignored_end_ms 50\n"), std::string::npos) << output;
    EXPECT_EQ(run(strict, "endlost.wav"), 1) << output;
    EXPECT_NE(output.find("ignored_end_ms 100\n"), std::string::npos) << output;
    EXPECT_NE(output.find("failed block residue"), std::string::npos) << output;
    remove((dir + "/end.wav").c_str());
    remove((dir + "/endlost.wav").c_str());
}

// 8-bit stereo output plays 1,000,000 / 46 frames a second: recorded at
// that rate (DOSBox runs it at whole hertz), --stereo tells the checker so, and GUN, recorded at 22050 Hz,
// steps as the mixer steps it at 21739 Hz; taken for 22222 Hz nothing fits.
TEST_F(SoundcheckCli, EightBitStereoPlaysAtItsOwnRate)
{
    const double step = double(lround(22050 * 65536.0 / 21739)) / 65536;
    const std::vector<voice> voices = {{jet, 0, 1, 3 * 21739, true},
                                       {gun, 21739, 1, 0, false, 3, step}};
    write(dir + "/stereo.wav", wav_image(record(mix(voices, 8, 3.0, 21739), 21739, 21739)));
    const std::vector<std::string> strict = {"--expect", "GUN:0.99",      "--count",
                                             "GUN:1",    "--max-residue", "0.01"};
    std::vector<std::string> args = {"--hold", "--card", "sbpro2", "--stereo"};
    args.insert(args.end(), strict.begin(), strict.end());
    EXPECT_EQ(run(args, "stereo.wav"), 0) << output;
    EXPECT_NE(output.find("model.card_rate 21739.1\n"), std::string::npos) << output;
    args.erase(args.begin() + 3);
    EXPECT_EQ(run(args, "stereo.wav"), 1) << output;
    remove((dir + "/stereo.wav").c_str());
}

TEST_F(SoundcheckCli, BadUsageAndInputExitWithTwo)
{
    const std::vector<std::string> bad[] = {
        {"--bogus", "1"},
        {"--expect", "NOPE:0.5"},
        {"--expect", "GUN"},
        {"--min-coverage", "JET:50"},  // no --loop for it
        {"--loop", "JET:3-1"},
        {"--ref", "X=" + dir + "/missing.raw"},
        {"--raw", "fast"},
        {"--card", "gus"},
        {"--count", "GUN:x"},
        {"--bits", "12"},
        {"--stereo", "--card", "sb1"},
        {"--stereo", "--hold"},
    };
    for (const std::vector<std::string>& b : bad) {
        EXPECT_EQ(run(b), 2) << b[0] << " " << b[1];
        EXPECT_NE(errors.find("ERROR:  "), std::string::npos) << b[0];
        EXPECT_EQ(output, "") << b[0];
    }
}

}  // namespace
