#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/soundcheck/capture.h"
#include "tools/soundcheck/cli.h"
#include "tools/soundcheck/coverage.h"
#include "tools/soundcheck/levels.h"
#include "tools/soundcheck/search.h"
#include "tools/soundgen/synth.h"

namespace {

enum { jet, gun, crash, cannon, laser, glass };

// The capture as a mix of doubles at the capture rate, full scale 1.
struct mix {
    int rate;
    std::vector<double> v;
};

// Plays `sound` (made at SYNTH_RATE) as a card at card_rate would, and adds it
// resampled by linear interpolation to the capture's rate, starting at `at`
// seconds, `repeat` times in a row.
void play(mix& m, const std::vector<int8_t>& sound, double card_rate, double at, double gain = 1,
          int repeat = 1)
{
    const double step = card_rate / m.rate;  // sound samples per capture sample
    const double total = double(sound.size()) * repeat;
    for (long n = 0;; n++) {
        double pos = double(n) * step;
        if (pos >= total - 1)
            break;
        long out = lround(at * m.rate) + n;
        if (out < 0)
            continue;
        if (out >= long(m.v.size()))
            break;
        size_t i = size_t(pos);
        double fr = pos - double(i);
        double a = sound[i % sound.size()], b = sound[(i + 1) % sound.size()];
        m.v[size_t(out)] += gain * (a * (1 - fr) + b * fr) / 128.0 * 0.25;
    }
}

void add_noise(mix& m, double level)
{
    uint32_t s = 12345;
    for (double& x : m.v) {
        s = s * 1103515245u + 12345u;
        x += level * (double(s >> 8) / double(1 << 24) - 0.5);
    }
}

sc_capture to_capture(const mix& m, int channels)
{
    sc_capture c;
    c.rate = m.rate;
    c.channels = channels;
    for (double x : m.v) {
        long s = lround(x * 32768);
        s = std::max(-32768L, std::min(32767L, s));
        for (int ch = 0; ch < channels; ch++)
            c.samples.push_back(int16_t(s));
    }
    sc_capture_mix(c);
    return c;
}

mix silence(int rate, double seconds)
{
    return {rate, std::vector<double>(size_t(rate * seconds), 0.0)};
}

// A mix like the demo's: the jet loops under a machine gun and a crash that
// overlap, over a little noise. The other three sounds are absent.
struct search_case {
    int capture_rate;
    double card_rate;
    int channels;
};

TEST(SoundcheckFind, FindsPresentSoundsAndRejectsAbsentOnes)
{
    const search_case cases[] = {
        {22050, 22050, 2}, {22050, 22222.2, 2}, {44100, 22222.2, 1},
        {44100, 22050, 2}, {48000, 22222.2, 2},
    };
    std::vector<int8_t> sounds[SYNTH_SOUND_COUNT];
    for (int n = 0; n < SYNTH_SOUND_COUNT; n++)
        sounds[n] = synth_make(n);
    for (const search_case& k : cases) {
        SCOPED_TRACE(testing::Message() << "capture " << k.capture_rate << " Hz, card "
                                        << k.card_rate << " Hz, " << k.channels << " channel(s)");
        mix m = silence(k.capture_rate, 4.0);
        play(m, sounds[jet], k.card_rate, -0.4, 1, 4);
        play(m, sounds[gun], k.card_rate, 1.3);
        play(m, sounds[crash], k.card_rate, 1.75);
        add_noise(m, 0.01);
        sc_capture c = to_capture(m, k.channels);

        // References are given at the nominal rate: the search must find the factor.
        sc_match present[3];
        const int present_keys[3] = {jet, gun, crash};
        for (int i = 0; i < 3; i++)
            present[i] = sc_find(c, sounds[present_keys[i]], SYNTH_RATE);
        EXPECT_GT(present[0].corr, 0.4) << "jet";
        EXPECT_GT(present[1].corr, 0.4) << "gun";
        EXPECT_NEAR(present[1].time, 1.3, 0.002);
        EXPECT_GT(present[2].corr, 0.4) << "crash";
        EXPECT_NEAR(present[2].time, 1.75, 0.002);
        EXPECT_NEAR(present[1].factor, k.card_rate / SYNTH_RATE, 0.0005);

        for (int absent : {cannon, laser, glass}) {
            sc_match a = sc_find(c, sounds[absent], SYNTH_RATE);
            EXPECT_LT(a.corr, 0.15) << synth_key(absent);
        }
    }
}

// Each sound alone, starting at every offset within a coarse sample (4
// recording samples at 22050 Hz, 8 at 44100 Hz), is found at its true time and
// rate. The bright sounds (LASER, GLASS) have most of their energy above the
// coarse stage's band, where averaging blocks of samples gives a different
// picture at every offset within a block. A copy at the reference's own rate
// scores about 1; at 44100 Hz the emphasis, applied after the resampling in
// the recording and before it in the reference, leaves about 0.95.
TEST(SoundcheckFind, FindsEachSoundAtEveryOffsetWithinACoarseSample)
{
    struct offset_case {
        int capture_rate;
        std::vector<int> keys;
        double min_corr;
    };
    const offset_case cases[] = {
        {22050, {jet, gun, crash, cannon, laser, glass}, 0.99},
        {44100, {laser, glass}, 0.9},
    };
    for (const offset_case& c : cases) {
        const int block = c.capture_rate / 5512;
        for (int key : c.keys) {
            std::vector<int8_t> s = synth_make(key);
            for (int k = 0; k < block; k++) {
                const double at = (0.1 * c.capture_rate + k) / c.capture_rate;
                SCOPED_TRACE(testing::Message() << synth_key(key) << " at 0.1 s + " << k
                                                << " samples, capture " << c.capture_rate << " Hz");
                mix m = silence(c.capture_rate, 1.6);
                play(m, s, SYNTH_RATE, at);
                sc_match found = sc_find(to_capture(m, 1), s, SYNTH_RATE);
                EXPECT_GT(found.corr, c.min_corr);
                EXPECT_NEAR(found.time, at, 0.5 / c.capture_rate);
                EXPECT_NEAR(found.factor, 1.0, 0.0002);
            }
        }
    }
}

TEST(SoundcheckFind, SilenceAndTooShortInputsFindNothing)
{
    std::vector<int8_t> g = synth_make(gun);
    sc_capture quiet = to_capture(silence(22050, 2.0), 2);
    EXPECT_EQ(sc_find(quiet, g, SYNTH_RATE).corr, 0);
    sc_capture empty = to_capture(silence(22050, 0), 2);
    EXPECT_EQ(sc_find(empty, g, SYNTH_RATE).corr, 0);
    mix m = silence(22050, 2.0);
    play(m, g, SYNTH_RATE, 0.5);
    EXPECT_EQ(sc_find(to_capture(m, 1), std::vector<int8_t>(4, 10), SYNTH_RATE).corr, 0);
}

// The jet loops for 5 s with a gap of silence from 2 to 3 s, and a stretch where
// the output sticks at one level (as a stalled transfer repeats a sample).
TEST(SoundcheckLoop, CoverageAndDropoutsFollowTheGaps)
{
    std::vector<int8_t> j = synth_make(jet);
    mix m = silence(22050, 5.0);
    play(m, j, 22222.2, 0.0, 1, 4);
    play(m, synth_make(cannon), 22222.2, 3.5, 1.5);
    for (size_t i = 2 * 22050; i < 3 * 22050; i++)
        m.v[i] = 0;
    for (size_t i = size_t(4.2 * 22050); i < size_t(4.25 * 22050); i++)
        m.v[i] = 0.0377;
    sc_capture c = to_capture(m, 2);

    sc_match found = sc_find(c, j, SYNTH_RATE);
    ASSERT_GT(found.corr, 0.5);
    double cov = sc_loop_coverage(c, j, SYNTH_RATE, found.factor, 0.5, 4.5, 0.4);
    EXPECT_NEAR(cov, 72.5, 4.0) << "1 s of 4 is silent, 50 ms stuck";
    EXPECT_GT(sc_loop_coverage(c, j, SYNTH_RATE, found.factor, 0.1, 1.9, 0.4), 99.0);
    EXPECT_EQ(sc_loop_coverage(c, synth_make(glass), SYNTH_RATE, 1.0, 0.1, 1.9, 0.4), 0);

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
        mix m = silence(22050, 3.0);
        play(m, synth_make(jet), 22222.2, 0, 1, 3);
        play(m, synth_make(gun), 22222.2, 1.0);
        write(dir + "/cap.wav", wav_image(to_capture(m, 2)));
        for (int n : {jet, gun, laser}) {
            std::vector<int8_t> s = synth_make(n);
            write(dir + "/" + synth_key(n) + ".RAW", std::vector<uint8_t>(s.begin(), s.end()));
        }
    }
    void TearDown() override
    {
        for (const char* f : {"cap.wav", "JET.RAW", "GUN.RAW", "LASER.RAW", "out.txt", "err.txt"})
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
    int run(std::vector<std::string> extra)
    {
        std::vector<std::string> args = {"soundcheck", dir + "/cap.wav",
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
    EXPECT_NE(output.find("ref.GUN.time 1.0"), std::string::npos) << output;
    EXPECT_NE(output.find("ref.JET.coverage "), std::string::npos) << output;
    EXPECT_NE(output.find("result pass\n"), std::string::npos) << output;

    const std::vector<std::string> failing[] = {
        {"--expect", "LASER:0.5"},
        {"--absent", "GUN:0.5"},
        {"--no-dropouts", "2.5-3.5"},  // the capture ends at 3 s
        {"--loop", "JET:0-3", "--min-coverage", "JET:101"},
    };
    for (const std::vector<std::string>& f : failing) {
        EXPECT_EQ(run(f), 1) << f[0] << " " << f[1] << "\n" << output;
        EXPECT_NE(output.find("result fail\n"), std::string::npos);
    }
}

TEST_F(SoundcheckCli, BadUsageAndInputExitWithTwo)
{
    const std::vector<std::string> bad[] = {
        {"--bogus", "1"},      {"--expect", "NOPE:0.5"},
        {"--expect", "GUN"},   {"--min-coverage", "JET:50"},  // no --loop for it
        {"--loop", "JET:3-1"}, {"--ref", "X=" + dir + "/missing.raw"},
        {"--raw", "fast"},
    };
    for (const std::vector<std::string>& b : bad) {
        EXPECT_EQ(run(b), 2) << b[0] << " " << b[1];
        EXPECT_NE(errors.find("ERROR:  "), std::string::npos) << b[0];
        EXPECT_EQ(output, "") << b[0];
    }
}

}  // namespace
