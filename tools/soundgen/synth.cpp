// Integer-only synthesis of the demo's sounds.
//
// Working signals are 32/64-bit integers in which 32768 is about full scale
// ("Q15"); each sound is built in a 64-bit buffer and scaled to its peak only at
// the end. Filters are one-pole low-passes; tones come from a 32-bit phase
// accumulator and a polynomial sine. No floating point is used, so the output
// does not depend on the machine's maths library or rounding modes.
#include "tools/soundgen/synth.h"

#include <stdlib.h>

#include <algorithm>

namespace {

constexpr int64_t ONE_Q15 = 32768;
constexpr int64_t ONE_Q30 = int64_t(1) << 30;

// ---- pseudo-random numbers (xorshift32) ----

struct synth_rng {
    uint32_t state;
};

uint32_t rng_next(synth_rng& r)
{
    uint32_t s = r.state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    r.state = s;
    return s;
}

// White noise, -32768..32767.
int32_t rng_noise(synth_rng& r) { return int32_t(rng_next(r) >> 16) - 32768; }

// A whole number from lo to hi inclusive.
int32_t rng_range(synth_rng& r, int32_t lo, int32_t hi)
{
    return lo + int32_t(rng_next(r) % uint32_t(hi - lo + 1));
}

// ---- small maths ----

uint64_t isqrt(uint64_t v)
{
    uint64_t result = 0;
    uint64_t bit = uint64_t(1) << 62;
    while (bit > v)
        bit >>= 2;
    while (bit != 0) {
        if (v >= result + bit) {
            v -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return result;
}

// Sine of a phase in 1/2^32 of a turn, as Q15. Over each half turn it is
// cos(pi/2 * z) for z in -1..1, from its Taylor series up to z^8 (error < 0.1%).
int32_t isin(uint32_t phase)
{
    int32_t p = int32_t(phase >> 16);  // 0..65535
    bool negative = (p & 0x8000) != 0;
    int64_t z = (p & 0x7FFF) - 16384;  // Q14, -16384..16383
    int64_t z2 = (z * z) >> 14;        // Q14
    int64_t t = 15;                    // (pi/2)^8 / 8!  in Q14
    t = 342 - ((z2 * t) >> 14);        // (pi/2)^6 / 6!
    t = 4157 - ((z2 * t) >> 14);       // (pi/2)^4 / 4!
    t = 20213 - ((z2 * t) >> 14);      // (pi/2)^2 / 2!
    int64_t c = 16384 - ((z2 * t) >> 14);
    int32_t s = int32_t(c * 2);  // Q15
    return negative ? -s : s;
}

// Phase increment per sample for a frequency in Hz.
uint32_t phase_step(int32_t hz) { return uint32_t((uint64_t(uint32_t(hz)) << 32) / SYNTH_RATE); }

// One-pole low-pass coefficient (Q16) for a cut-off in Hz: about 2*pi*f/rate.
int32_t lowpass_coef(int32_t hz)
{
    int64_t a = int64_t(hz) * 411775 / SYNTH_RATE;
    if (a > 65536)
        a = 65536;
    if (a < 1)
        a = 1;
    return int32_t(a);
}

// One-pole low-pass with 8 extra bits of state.
struct lowpass {
    int64_t y;  // Q23
    int32_t a;  // Q16
};

int32_t lowpass_run(lowpass& f, int32_t x)
{
    f.y += ((int64_t(x) * 256 - f.y) * f.a) >> 16;
    return int32_t(f.y >> 8);
}

// Band-limited noise: two low-passes in a row (when lp_hz > 0), minus a low-pass
// (when hp_hz > 0).
struct noise_shaper {
    lowpass lp1, lp2, hp;
    bool use_lp, use_hp;
};

noise_shaper shaper_make(int32_t lp_hz, int32_t hp_hz)
{
    noise_shaper s{};
    s.use_lp = lp_hz > 0;
    s.use_hp = hp_hz > 0;
    if (s.use_lp)
        s.lp1.a = s.lp2.a = lowpass_coef(lp_hz);
    if (s.use_hp)
        s.hp.a = lowpass_coef(hp_hz);
    return s;
}

int32_t shaper_run(noise_shaper& s, int32_t x)
{
    if (s.use_lp)
        x = lowpass_run(s.lp2, lowpass_run(s.lp1, x));
    if (s.use_hp)
        x -= lowpass_run(s.hp, x);
    return x;
}

// Scales a signal to an RMS of about `target` (Q15 units).
void scale_to_rms(std::vector<int32_t>& v, int64_t target)
{
    if (v.empty())
        return;
    uint64_t sum = 0;
    for (int32_t x : v)
        sum += uint64_t(int64_t(x) * x);
    int64_t rms = int64_t(isqrt(sum / v.size()));
    if (rms == 0)
        return;
    for (int32_t& x : v)
        x = int32_t(int64_t(x) * target / rms);
}

constexpr int64_t NOISE_RMS = 12000;

// Envelope: linear attack over `attack` samples, then exponential decay with
// time constant `tau` samples. Q30.
struct envelope {
    int64_t level;
    int32_t attack, tau, t;
};

envelope envelope_make(int32_t attack, int32_t tau)
{
    envelope e{};
    e.attack = attack > 0 ? attack : 1;
    e.tau = tau > 1 ? tau : 2;
    e.level = ONE_Q30;
    return e;
}

int64_t envelope_next(envelope& e)
{
    int64_t out;
    if (e.t < e.attack) {
        out = ONE_Q30 * e.t / e.attack;
    } else {
        out = e.level;
        e.level -= e.level / e.tau;
    }
    e.t++;
    return out;
}

// Adds x * env * amp to buf[i]; env Q30, amp Q15 (32768 = 1).
void mix_into(std::vector<int64_t>& buf, size_t i, int32_t x, int64_t env, int32_t amp)
{
    if (i >= buf.size())
        return;
    buf[i] += (((int64_t(x) * (env >> 15)) >> 15) * amp) >> 15;
}

struct burst {
    int32_t start, length;
    int32_t amp;           // Q15
    int32_t attack, tau;   // samples
    int32_t lp_hz, hp_hz;  // 0: no such filter
};

void add_noise_burst(std::vector<int64_t>& buf, synth_rng& rng, const burst& b)
{
    noise_shaper s = shaper_make(b.lp_hz, b.hp_hz);
    std::vector<int32_t> n(static_cast<size_t>(b.length));
    for (int32_t& x : n)
        x = shaper_run(s, rng_noise(rng));
    scale_to_rms(n, NOISE_RMS);
    envelope e = envelope_make(b.attack, b.tau);
    for (int32_t i = 0; i < b.length; i++)
        mix_into(buf, size_t(b.start + i), n[size_t(i)], envelope_next(e), b.amp);
}

struct tone {
    int32_t start, length;
    int32_t amp;          // Q15
    int32_t attack, tau;  // samples
    int32_t hz, end_hz;   // the pitch glides from hz towards end_hz
    int32_t glide_tau;    // samples
};

void add_tone(std::vector<int64_t>& buf, const tone& t)
{
    envelope e = envelope_make(t.attack, t.tau);
    int64_t step = int64_t(phase_step(t.hz)) << 16;
    int64_t end_step = int64_t(phase_step(t.end_hz)) << 16;
    uint32_t phase = 0;
    for (int32_t i = 0; i < t.length; i++) {
        mix_into(buf, size_t(t.start + i), isin(phase), envelope_next(e), t.amp);
        phase += uint32_t(step >> 16);
        step += (end_step - step) / (t.glide_tau > 0 ? t.glide_tau : 1);
    }
}

// Q15 amplitude from a percentage.
constexpr int32_t pct(int32_t p) { return int32_t(ONE_Q15 * p / 100); }

// A random start time in [lo, hi) that favours early times (squared uniform).
int32_t early_time(synth_rng& rng, int32_t lo, int32_t hi)
{
    int64_t u = rng_range(rng, 0, 999);
    return lo + int32_t(u * u * (hi - lo) / 1000000);
}

// Fades the last `n` samples linearly to zero, so that a sound ends quietly.
void fade_out(std::vector<int64_t>& buf, size_t n)
{
    if (n > buf.size())
        n = buf.size();
    size_t first = buf.size() - n;
    for (size_t i = 0; i < n; i++)
        buf[first + i] = buf[first + i] * int64_t(n - i) / int64_t(n);
}

// Scales to the given peak, rounding to nearest, and stores as signed 8-bit.
std::vector<int8_t> to_8bit(const std::vector<int64_t>& buf, int peak)
{
    int64_t raw_peak = 0;
    for (int64_t x : buf)
        raw_peak = std::max(raw_peak, x < 0 ? -x : x);
    std::vector<int8_t> out(buf.size());
    if (raw_peak == 0)
        return out;
    for (size_t i = 0; i < buf.size(); i++) {
        int64_t num = buf[i] * peak * 2;
        int64_t q = (num >= 0 ? num + raw_peak : num - raw_peak) / (2 * raw_peak);
        out[i] = int8_t(q);
    }
    return out;
}

size_t seconds_ms(int32_t ms) { return size_t(int64_t(SYNTH_RATE) * ms / 1000); }

// ---- the sounds ----

// Jet engine drone, one loop. Everything in it is periodic over the loop length:
// the noise is one fixed period that the filters run over twice, keeping only the
// second pass (their state at the loop's start then equals their state at its
// end), and every tone and modulation makes a whole number of cycles per loop.
std::vector<int64_t> make_jet(synth_rng& rng)
{
    const int32_t n = 33075;  // 1.5 s
    std::vector<int32_t> noise(static_cast<size_t>(n));
    for (int32_t& x : noise)
        x = rng_noise(rng);

    noise_shaper rumble_f = shaper_make(120, 0);
    noise_shaper low_f = shaper_make(500, 0);
    noise_shaper high_f = shaper_make(1800, 0);
    noise_shaper hiss_f = shaper_make(0, 4000);
    std::vector<int32_t> rumble(static_cast<size_t>(n)), roar(static_cast<size_t>(n)),
        hiss(static_cast<size_t>(n));
    for (int pass = 0; pass < 2; pass++) {
        for (int32_t k = 0; k < n; k++) {
            int32_t x = noise[size_t(k)];
            int32_t r = shaper_run(rumble_f, x);
            int32_t band = shaper_run(high_f, x) - shaper_run(low_f, x);
            int32_t h = shaper_run(hiss_f, x);
            if (pass == 1) {
                rumble[size_t(k)] = r;
                roar[size_t(k)] = band;
                hiss[size_t(k)] = h;
            }
        }
    }
    scale_to_rms(rumble, NOISE_RMS);
    scale_to_rms(roar, NOISE_RMS);
    scale_to_rms(hiss, NOISE_RMS);

    // Phase of a component with `cycles` whole cycles per loop at sample k.
    auto loop_phase = [n](int32_t k, int64_t cycles) {
        return uint32_t((uint64_t((int64_t(k) * cycles) % n) << 32) / uint64_t(n));
    };

    std::vector<int64_t> buf(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; k++) {
        int64_t throb = ONE_Q15 + isin(loop_phase(k, 3)) / 4;                       // 2 Hz, +-25%
        int64_t whine_level = ONE_Q15 - isin(loop_phase(k, 1)) / 5;                 // slow swell
        int64_t whine = isin(loop_phase(k, 2700)) + isin(loop_phase(k, 5400)) / 2;  // 1800 Hz
        int64_t x = int64_t(rumble[size_t(k)]) * 100 +
                    ((int64_t(roar[size_t(k)]) * throb) >> 15) * 55 + int64_t(hiss[size_t(k)]) * 8 +
                    ((whine * whine_level) >> 15) * 6;
        buf[size_t(k)] = x / 100;
    }
    return buf;
}

// Machine-gun burst: seven shots about 11 per second, each a sharp crack, a
// noisy body and a falling thump.
std::vector<int64_t> make_gun(synth_rng& rng)
{
    std::vector<int64_t> buf(seconds_ms(700));
    for (int shot = 0; shot < 7; shot++) {
        int32_t at = shot * 2000 + rng_range(rng, -60, 60);
        if (at < 0)
            at = 0;
        int32_t level = rng_range(rng, 85, 100);
        add_noise_burst(buf, rng, {at, 900, pct(level), 3, 110, 0, 1500});
        add_noise_burst(buf, rng,
                        {at, 2600, pct(level * 80 / 100), 8, 650, rng_range(rng, 700, 1100), 0});
        add_tone(buf, {at, 2600, pct(level * 45 / 100), 20, 800, 170, 55, 500});
    }
    fade_out(buf, 800);
    return buf;
}

// Crash: a heavy impact, then falling debris of varied brightness and a few
// metallic rings.
std::vector<int64_t> make_crash(synth_rng& rng)
{
    std::vector<int64_t> buf(seconds_ms(1000));
    const int32_t len = int32_t(buf.size());
    add_noise_burst(buf, rng, {0, len, pct(100), 10, 1300, 0, 0});
    add_noise_burst(buf, rng, {0, len, pct(80), 20, 3200, 300, 0});
    add_tone(buf, {0, len, pct(45), 30, 2600, 85, 45, 2500});
    for (int i = 0; i < 14; i++) {
        int32_t at = early_time(rng, 800, 16000);
        int32_t level = 75 * (len - at) / len;
        add_noise_burst(buf, rng,
                        {at, len - at, pct(level), 5, rng_range(rng, 200, 1500),
                         rng_range(rng, 1500, 5000), rng_range(rng, 200, 1500)});
    }
    for (int i = 0; i < 5; i++) {
        int32_t at = i == 0 ? 0 : early_time(rng, 500, 9000);
        int32_t hz = rng_range(rng, 400, 3200);
        add_tone(buf, {at, len - at, pct(12), 5, rng_range(rng, 2000, 5000), hz, hz, 1});
    }
    fade_out(buf, 2000);
    return buf;
}

// Cannon: a low boom falling in pitch, a dark blast and a short crack, with a
// rumbling tail.
std::vector<int64_t> make_cannon(synth_rng& rng)
{
    std::vector<int64_t> buf(seconds_ms(1000));
    const int32_t len = int32_t(buf.size());
    add_tone(buf, {0, len, pct(100), 30, 5000, 100, 38, 2500});
    add_noise_burst(buf, rng, {0, len, pct(90), 15, 2500, 350, 0});
    add_noise_burst(buf, rng, {0, 1500, pct(45), 2, 150, 0, 2000});
    add_noise_burst(buf, rng, {0, len, pct(45), 500, 7000, 90, 0});
    fade_out(buf, 2500);
    return buf;
}

// Laser: a tone with a second harmonic and a fast vibrato, sweeping down from
// 3 kHz to about 250 Hz.
std::vector<int64_t> make_laser(synth_rng&)
{
    std::vector<int64_t> buf(seconds_ms(600));
    const int32_t len = int32_t(buf.size());
    int64_t step = int64_t(phase_step(3000)) << 16;
    const int64_t end_step = int64_t(phase_step(150)) << 16;
    const uint32_t vibrato_step = phase_step(30);
    uint32_t phase = 0, vibrato = 0;
    envelope e = envelope_make(60, 20000);
    for (int32_t i = 0; i < len; i++) {
        int64_t x = isin(phase) + int64_t(isin(phase * 2)) * 35 / 100;
        mix_into(buf, size_t(i), int32_t(x), envelope_next(e), pct(100));
        int64_t s = step >> 16;
        phase += uint32_t(s + ((s * isin(vibrato)) >> 15) / 25);  // +-4%
        vibrato += vibrato_step;
        step += (end_step - step) / 4000;
    }
    fade_out(buf, 3000);
    return buf;
}

// Breaking glass: a bright crack, a hiss of shattering, short bright shard
// bursts and many resonant tinkles, most of them early.
std::vector<int64_t> make_glass(synth_rng& rng)
{
    std::vector<int64_t> buf(seconds_ms(900));
    const int32_t len = int32_t(buf.size());
    add_noise_burst(buf, rng, {0, 6000, pct(100), 2, 600, 0, 3000});
    add_noise_burst(buf, rng, {300, len - 300, pct(35), 200, 3500, 0, 1500});
    for (int i = 0; i < 6; i++) {
        int32_t at = early_time(rng, 1500, 12000);
        add_noise_burst(buf, rng, {at, 1500, pct(rng_range(rng, 20, 40)), 2, 150, 0, 2500});
    }
    for (int i = 0; i < 30; i++) {
        int32_t at = early_time(rng, 0, 14000);
        int32_t hz = rng_range(rng, 2200, 7500);
        int32_t level = rng_range(rng, 15, 45) * (len - at) / len;
        add_tone(buf, {at, len - at, pct(level), 3, rng_range(rng, 300, 1800), hz, hz, 1});
    }
    fade_out(buf, 2000);
    return buf;
}

}  // namespace

const char* synth_key(int n)
{
    static const char* const keys[SYNTH_SOUND_COUNT] = {"JET",    "GUN",   "CRASH",
                                                        "CANNON", "LASER", "GLASS"};
    return n >= 0 && n < SYNTH_SOUND_COUNT ? keys[n] : "";
}

int synth_peak(int n)
{
    static const int peaks[SYNTH_SOUND_COUNT] = {60, 100, 100, 100, 90, 90};
    return n >= 0 && n < SYNTH_SOUND_COUNT ? peaks[n] : 0;
}

std::vector<int8_t> synth_make(int n)
{
    synth_rng rng{0x2545F491u ^ (uint32_t(n + 1) * 0x9E3779B9u)};
    std::vector<int64_t> buf;
    switch (n) {
        case 0:
            buf = make_jet(rng);
            break;
        case 1:
            buf = make_gun(rng);
            break;
        case 2:
            buf = make_crash(rng);
            break;
        case 3:
            buf = make_cannon(rng);
            break;
        case 4:
            buf = make_laser(rng);
            break;
        case 5:
            buf = make_glass(rng);
            break;
        default:
            return {};
    }
    return to_8bit(buf, synth_peak(n));
}
