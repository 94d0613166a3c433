/*
 * Exercises the synthesizer through its public functions: synth_make supplies samples, synth_peak
 * the expected maximum and synth_key the label on some failures. Each test generates its own
 * sounds and shares no state, so order does not matter. The loop and pitch tests pin indices 0 and
 * 4, so reordering the sounds breaks them.
 */
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "tools/soundgen/synth.h"

namespace {

// Returns int because -128 has magnitude 128, one more than int8_t holds; an empty vector gives 0.
int peak_of(const std::vector<int8_t>& s)
{
    int p = 0;
    for (int8_t x : s)
        p = std::max(p, abs(int(x)));
    return p;
}

TEST(Soundgen, EverySoundHasItsPeakAndAModestSize)
{
    size_t total = 0;
    for (int n = 0; n < SYNTH_SOUND_COUNT; n++) {
        std::vector<int8_t> s = synth_make(n);
        SCOPED_TRACE(synth_key(n));
        EXPECT_GE(s.size(), size_t(SYNTH_RATE / 4));
        EXPECT_LE(s.size(), size_t(2 * SYNTH_RATE));
        EXPECT_EQ(peak_of(s), synth_peak(n));
        total += s.size();
    }
    EXPECT_LE(synth_peak(0), 70) << "the loop plays under everything else";
    for (int n = 0; n < SYNTH_SOUND_COUNT; n++)
        EXPECT_LE(synth_peak(n), 110);
    // At one byte per sample the six sounds take 125685 of these 153600 bytes.
    EXPECT_LT(total, size_t(150 * 1024));
}

TEST(Soundgen, SameBytesOnEveryCall)
{
    for (int n = 0; n < SYNTH_SOUND_COUNT; n++) {
        SCOPED_TRACE(synth_key(n));
        std::vector<int8_t> first = synth_make(n);
        // Making every sound in between would expose generator state carried over between calls.
        for (int other = 0; other < SYNTH_SOUND_COUNT; other++)
            synth_make(other);
        EXPECT_EQ(first, synth_make(n));
    }
}

TEST(Soundgen, SoundsDifferFromEachOther)
{
    std::vector<int8_t> s[SYNTH_SOUND_COUNT];
    for (int n = 0; n < SYNTH_SOUND_COUNT; n++)
        s[n] = synth_make(n);
    for (int a = 0; a < SYNTH_SOUND_COUNT; a++)
        for (int b = a + 1; b < SYNTH_SOUND_COUNT; b++)
            EXPECT_NE(s[a], s[b]) << a << " " << b;
}

// The jet loops: across the join from its last sample back to its first, the
// step between neighbours and the change of the local level (16-sample means)
// must look like anywhere else in the signal.
TEST(Soundgen, JetLoopJoinsWithoutAClick)
{
    std::vector<int8_t> jet = synth_make(0);
    const long n = long(jet.size());
    ASSERT_GT(n, 1000);
    // Wraps negative indices too: at(-1) is the last sample, so step(0) measures the join itself.
    auto at = [&](long i) { return int(jet[size_t(((i % n) + n) % n)]); };
    auto step = [&](long i) { return abs(at(i) - at(i - 1)); };
    auto level_change = [&](long i) {
        int before = 0, after = 0;
        for (long j = 0; j < 16; j++) {
            after += at(i + j);
            before += at(i - 1 - j);
        }
        return abs(after - before);
    };
    auto p95 = [&](auto measure) {
        std::vector<int> v;
        // The margin of 20 keeps the 16-sample windows from reaching across the join.
        for (long i = 20; i < n - 20; i++)
            v.push_back(measure(i));
        std::sort(v.begin(), v.end());
        return v[v.size() * 95 / 100];
    };
    EXPECT_LE(step(0), p95(step));
    EXPECT_LE(level_change(0), p95(level_change));
}

// The laser sweeps down: its zero crossings thin out from start to end.
TEST(Soundgen, LaserFallsInPitch)
{
    std::vector<int8_t> laser = synth_make(4);
    const size_t quarter = laser.size() / 4;
    auto crossings = [&](size_t from) {
        int c = 0;
        for (size_t i = from + 1; i < from + quarter; i++)
            c += (laser[i - 1] < 0) != (laser[i] < 0);
        return c;
    };
    // The later window, samples 6614 to 9920 of 13230, ends before the fade-out starts at 10230.
    EXPECT_GT(crossings(0), 2 * crossings(2 * quarter));
}

}  // namespace
