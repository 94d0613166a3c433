// The player against the reference renderers: libopenmpt's openmpt123
// (nearest sample, no ramps, no Amiga filter) on modules written here, one or
// a few effects each, and on Debian's circuslinux modules; libxmp's xmp as a
// second opinion, reported only.  Each module's figures are printed.  Tests
// skip, saying why, where a tool or the modules are not installed.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mixlib/mod/host/test_modules.h"

namespace {

// Renders each module with the player and with an outside tool, then compares the two sample
// streams. Modules come from effect_cases, which write_case puts into a scratch folder, or from
// the installed game's data. check_against_openmpt runs both renders and feeds them to compare,
// whose figures are printed and held to bounds; the xmp test prints the same figures without
// bounds. The scratch folder is shared by the tests of a run and removed at exit, so files in it
// are overwritten by name.
constexpr uint16_t RATE = 22050;
const char* const CIRCUS_DIR = "/usr/share/games/circuslinux/data/music";

// Asks the shell, whose "command -v" ends with status 0 only when it finds the name.
bool have_tool(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

// The modules and renders of a run, removed at its end unless
// MOD_REFERENCE_KEEP is set (to listen to them).
std::string scratch;

void scratch_remove()
{
    // Any value keeps the folder, an empty one included, since only the variable's presence is
    // tested.
    if (getenv("MOD_REFERENCE_KEEP") != nullptr) {
        fprintf(stderr, "modules and renders kept in %s\n", scratch.c_str());
        return;
    }
    std::string command = "rm -rf '" + scratch + "'";
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", scratch.c_str());
}

const std::string& scratch_dir()
{
    if (scratch.empty()) {
        // A writable array, because mkdtemp replaces the X's in place with the name it made.
        char name[] = "/tmp/mod_reference_XXXXXX";
        if (mkdtemp(name) != nullptr) {
            scratch = name;
            // Registered only once the folder exists, and only once a run, as later calls find
            // scratch filled.
            atexit(scratch_remove);
        }
    }
    return scratch;
}

uint32_t get32(const uint8_t* p)
{
    // Lowest byte first. The top byte is made unsigned before its shift, since 128 or more shifted
    // by 24 would not fit an int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The samples of a 16-bit PCM WAV file (interleaved); false when unreadable.
bool read_wav(const std::string& path, int* channels, std::vector<int16_t>* samples)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0)
        return false;
    // Chunks begin after the 12-byte RIFF header, each with a four-byte name and a four-byte size
    // before its body.
    size_t at = 12;
    *channels = 0;
    while (at + 8 <= bytes.size()) {
        uint32_t size = get32(&bytes[at + 4]);
        // The channel count is the second 16-bit field of the body, hence 8 + 2. Its low byte is
        // enough for the one or two channels compared here.
        if (memcmp(&bytes[at], "fmt ", 4) == 0 && at + 8 + 16 <= bytes.size())
            *channels = bytes[at + 10];
        if (memcmp(&bytes[at], "data", 4) == 0) {
            // A data size that runs past the file's end is cut to the bytes there are, so a render
            // with an overlong size field can still be read.
            size_t end = at + 8 + size <= bytes.size() ? at + 8 + size : bytes.size();
            samples->clear();
            // Two bytes a sample, low byte first; an odd byte left at the end is dropped.
            for (size_t i = at + 8; i + 1 < end; i += 2)
                samples->push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
            // The format chunk has to come before the data: without it the channel count is still
            // 0 and the file is refused.
            return *channels > 0;
        }
        // Bodies are padded to an even length, and the size does not count the pad byte: a body of
        // 5 moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return false;
}

// openmpt123's render of path: the song's frames, without the tenth of a
// second of silence it writes after the song's end.  The song as it plays
// from its first order (--subsong 0): by default openmpt123 goes on with the
// orders it never reached, as further songs.
bool reference_render(const std::string& path, int channels, int stereo_percent,
                      std::vector<int16_t>* samples, uint32_t* length)
{
    // The render settings must stay in step with the player's own: same rate and channels, nearest
    // sample, no ramps. The path stands in single quotes, so spaces in it are fine but a single
    // quote would end it.
    std::string command = "openmpt123 --quiet --force --render --samplerate " +
                          std::to_string(RATE) + " --channels " + std::to_string(channels) +
                          " --no-float --filter 1 --ramping 0 --ctl "
                          "render.resampler.emulate_amiga=0 --subsong 0 --stereo " +
                          std::to_string(stereo_percent) + " '" + path + "' >/dev/null 2>&1";
    if (system(command.c_str()) != 0)
        return false;
    int got = 0;
    // The tool names its output after the module with .wav added. A channel count other than the
    // one asked for would misalign the interleaved samples, so it counts as a failure.
    if (!read_wav(path + ".wav", &got, samples) || got != channels)
        return false;
    // A frame is one sample for each channel. The silence is 2205 frames at this rate, so a file
    // of 46305 frames gives a song of 44100; a file no longer than the silence gives 0.
    uint32_t frames = static_cast<uint32_t>(samples->size() / static_cast<size_t>(channels));
    *length = frames > RATE / 10 ? frames - RATE / 10 : 0;
    samples->resize(static_cast<size_t>(*length) * static_cast<size_t>(channels));
    return true;
}

// The frame is counted from the song's start, whatever the number of channels, so that dividing by
// RATE gives seconds.
struct window_figure {
    uint32_t frame;
    double correlation;
};

struct figures {
    double correlation = 0;
    int windows = 0;                 // 20 ms windows with sound
    int good = 0;                    // of them at 0.99 or more
    int misaligned = 0;              // windows that match best more than one frame away
    std::vector<window_figure> low;  // the windows under 0.9
    // With no window to judge, as when both renders are silent, the figure is 100 and passes the
    // bound.
    double percent() const { return windows ? 100.0 * good / windows : 100.0; }
};

// The products' sum over the root of both energies, so loudness cancels out: {1, 2} against {2, 4}
// gives 10 / sqrt(5 * 20) = 1. A render at half volume therefore still scores 1, while an inverted
// one scores -1. Silence on both sides counts as a match, on one side as none, which also keeps
// the division away from zero.
double correlation(const int16_t* a, const int16_t* b, size_t n)
{
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    if (aa == 0 && bb == 0)
        return 1;
    return aa == 0 || bb == 0 ? 0 : ab / sqrt(aa * bb);
}

// The samples widen to int before abs, so -32768 gives 32768 and does not overflow.
int peak(const int16_t* a, size_t n)
{
    int p = 0;
    for (size_t i = 0; i < n; ++i)
        p = std::max(p, abs(a[i]));
    return p;
}

// Normalised correlation of the whole song and of every 20 ms window where
// either render has sound (above -50 dB of its own peak), with the best
// alignment of each window within three frames either way.
figures compare(const std::vector<int16_t>& ours, const std::vector<int16_t>& ref, int channels)
{
    figures f;
    // Only the common part is compared. A surplus at the end of either render does not show in
    // these figures; check_against_openmpt tests the lengths on its own.
    size_t n = std::min(ours.size(), ref.size());
    f.correlation = correlation(ours.data(), ref.data(), n);
    // A 300th of the peak is about -50 dB: a peak of 30000 puts the floor at 100. The least floor
    // is 1, so that all-zero windows of a very quiet render are not taken for sound.
    int ours_floor = std::max(1, peak(ours.data(), n) / 300);
    int ref_floor = std::max(1, peak(ref.data(), n) / 300);
    // 441 frames, which makes 882 samples in stereo. A shorter rest at the song's end is not
    // judged as a window.
    size_t window = static_cast<size_t>(RATE / 50) * channels;
    for (size_t at = 0; at + window <= n; at += window) {
        // Both sides must be quiet for a window to be left out. A note that only one render plays
        // is thus still counted, and scores badly.
        if (peak(&ours[at], window) < ours_floor && peak(&ref[at], window) < ref_floor)
            continue;
        ++f.windows;
        double c = correlation(&ours[at], &ref[at], window);
        if (c >= 0.99)
            ++f.good;
        if (c < 0.9)
            f.low.push_back({static_cast<uint32_t>(at / channels), c});
        if (c < 0.99) {
            double best = c;
            int best_lag = 0;
            for (int lag = -3; lag <= 3; ++lag) {
                // The lag moves by whole frames, so left is never compared with right. Our window
                // stays in place and the reference's moves: a positive lag means that the
                // reference has the same sound later.
                long from = static_cast<long>(at) + lag * channels;
                if (lag == 0 || from < 0 || static_cast<size_t>(from) + window > ref.size())
                    continue;
                double cl = correlation(&ours[at], &ref[static_cast<size_t>(from)], window);
                // A lag has to win by more than 0.01 over the best so far, starting from no lag.
                // Otherwise a steady tone, which matches nearly as well a frame away, would be
                // reported as shifted.
                if (cl > best + 0.01) {
                    best = cl;
                    best_lag = lag;
                }
            }
            // One frame either way is put down to rounding of the tick lengths and not counted.
            if (abs(best_lag) > 1)
                ++f.misaligned;
        }
    }
    return f;
}

void print_figures(const char* who, const std::string& name, const figures& f, uint32_t ours_length,
                   uint32_t ref_length)
{
    printf(
        "[%s] %-22s correlation %.4f, windows %d of %d at 0.99 or more (%.1f %%), "
        "length %u against %u frames (%+d), %d shifted, %zu windows under 0.9",
        who, name.c_str(), f.correlation, f.good, f.windows, f.percent(), ours_length, ref_length,
        static_cast<int>(ours_length) - static_cast<int>(ref_length), f.misaligned, f.low.size());
    // At most six weak windows are listed, the earliest ones; their full number is already in the
    // line above.
    for (size_t i = 0; i < f.low.size() && i < 6; ++i)
        printf("%s %.2f s: %.3f", i == 0 ? ":" : ",", f.low[i].frame / double(RATE),
               f.low[i].correlation);
    printf("\n");
    fflush(stdout);
}

// Our render of path against openmpt123's at the same rate and channels; our
// separation is the Amiga's hard placement at 100 %, openmpt123's at 200 %.
void check_against_openmpt(const std::string& path, const std::string& name, int channels,
                           uint8_t separation, double known_difference = 0)
{
    // The assertions below return from this function only, so after a failed render a caller's
    // loop still goes on to its next module.
    test_render ours = test_render_file(path, RATE, channels == 2, separation);
    ASSERT_TRUE(ours.loaded) << name << ": " << mod_error_text(mod_error);
    std::vector<int16_t> ref;
    uint32_t ref_length = 0;
    // The two scales differ by a factor of two: our 50 is asked for as 100 %, and our 100 as 200
    // %.
    ASSERT_TRUE(reference_render(path, channels, separation * 2, &ref, &ref_length)) << name;
    figures f = compare(ours.frames, ref, channels);
    print_figures("openmpt", name, f, ours.length, ref_length);
    // Lengths must agree to the frame even for a case with a known difference, since those
    // differences concern the sound and not the timing.
    EXPECT_EQ(ours.length, ref_length) << name;
    // 0 stands for no known difference. Otherwise the case's own bound replaces both general ones,
    // including the one on windows.
    if (known_difference > 0) {
        EXPECT_GE(f.correlation, known_difference) << name;
        return;
    }
    // The whole song's figure is weighted by loudness and can hide a short wrong passage; the
    // share of good windows gives every 20 ms the same weight and brings it out.
    EXPECT_GE(f.correlation, 0.99) << name;
    EXPECT_GE(f.percent(), 95.0) << name;
}

// --- the modules written here ------------------------------------------------

constexpr uint16_t C2 = 428, D2 = 381, E2 = 339, G2 = 285, C3 = 214, A1 = 508, C1 = 856;

// The name does more than label the output: write_case makes the file name from it, and the mono
// and hard stereo test picks its cases by it. Names must therefore stay distinct.
struct effect_case {
    const char* name;
    test_module module;
    // Where this player and libopenmpt are known to part (the comment at the
    // case says how): the figures are printed and held to this correlation
    // only, so that a change for the worse still shows.
    double known_difference = 0;
};

// A cell is row, channel, sample, period, effect and parameter. Samples count from 1 in the order
// given here, and a sample or period of 0 leaves that part of the cell empty.
test_module base_module(std::vector<test_cell> cells)
{
    test_module m;
    m.samples = {test_wave(), test_burst(), test_wave(40)};
    m.patterns = {cells};
    return m;
}

std::vector<effect_case> effect_cases()
{
    // Several cases end by setting the volume to 0 (effect C), such as the arpeggio at row 8. The
    // rest of the 64 rows is then silent, and compare leaves those windows out instead of counting
    // them as easy matches.
    std::vector<effect_case> cases;
    // The parameter's two digits are semitones added in turn, tick by tick: 0x37 plays the note,
    // then 3 and 7 above it. Later rows carry the effect without a new note, and 0xC0 leaves the
    // third step at the note itself.
    cases.push_back({"arpeggio", base_module({{0, 0, 1, C2, 0x0, 0x37},
                                              {1, 0, 0, 0, 0x0, 0x37},
                                              {2, 0, 0, 0, 0x0, 0x4C},
                                              {3, 0, 0, 0, 0x0, 0xC0},
                                              {0, 1, 1, C3, 0x0, 0x12},
                                              {4, 1, 0, 0, 0x0, 0x12},
                                              {8, 0, 0, 0, 0xC, 0},
                                              {8, 1, 0, 0, 0xC, 0}})});
    // A slide acts on every tick of a row but the first. At the usual six ticks, 104 takes 4 off
    // the period five times, 428 to 408. The 0xFF rows ask for more than the whole range of
    // periods, so they test the limits at both ends.
    cases.push_back({"slides", base_module({{0, 0, 1, C2, 0x1, 0x04},
                                            {1, 0, 0, 0, 0x1, 0x10},
                                            {2, 0, 0, 0, 0x1, 0x40},
                                            {3, 0, 0, 0, 0x1, 0xFF},
                                            {0, 1, 1, C3, 0x2, 0x08},
                                            {1, 1, 0, 0, 0x2, 0x30},
                                            {3, 1, 0, 0, 0x2, 0xFF},
                                            {6, 0, 0, 0, 0xC, 0},
                                            {6, 1, 0, 0, 0xC, 0}})});
    // With effect 3 a note is the target of the slide and does not restart the sample. On channel
    // 0, row 1 slides by 8 a tick from 428 to 388, row 2 goes on to 348 with the remembered speed,
    // and row 3 turns back by 32 a tick to reach 508. Effect 5 keeps sliding while it changes the
    // volume.
    cases.push_back({"tone portamento", base_module({{0, 0, 1, C2, 0, 0},
                                                     {1, 0, 0, G2, 0x3, 0x08},
                                                     {2, 0, 0, 0, 0x3, 0},
                                                     {3, 0, 0, A1, 0x3, 0x20},
                                                     {4, 0, 0, 0, 0x5, 0x02},
                                                     {5, 0, 2, C3, 0x3, 0x10},
                                                     {6, 0, 0, 0, 0x5, 0x20},
                                                     {0, 1, 1, C3, 0, 0},
                                                     {1, 1, 0, C1, 0x3, 0xFF},
                                                     {2, 1, 0, 0, 0xE, 0x31},
                                                     {2, 1, 0, C2, 0x3, 0x04},
                                                     {3, 1, 0, 0, 0x3, 0},
                                                     {8, 0, 0, 0, 0xC, 0},
                                                     {8, 1, 0, 0, 0xC, 0}})});
    // The digits are speed and depth, and a 0 keeps the last value, so row 1 goes on with 4 and 8.
    // Effect 6 at row 3 holds the vibrato of row 2 while the volume slides down, and E4 chooses
    // the waveform for the rows after it.
    cases.push_back({"vibrato", base_module({{0, 0, 1, C2, 0x4, 0x48},
                                             {1, 0, 0, 0, 0x4, 0},
                                             {2, 0, 0, 0, 0x4, 0x8F},
                                             {3, 0, 0, 0, 0x6, 0x02},
                                             {4, 0, 0, 0, 0xE, 0x41},
                                             {4, 0, 0, 0, 0x4, 0x66},
                                             {5, 0, 0, C2, 0x4, 0},
                                             {6, 0, 0, 0, 0xE, 0x42},
                                             {7, 0, 0, 0, 0x4, 0x5A},
                                             {8, 0, 0, 0, 0xE, 0x44},
                                             {9, 0, 1, D2, 0x4, 0x38},
                                             {10, 0, 0, 0, 0x4, 0},
                                             {0, 1, 1, C3, 0x4, 0x2F},
                                             {3, 1, 0, 0, 0x4, 0xF1},
                                             {12, 0, 0, 0, 0xC, 0},
                                             {12, 1, 0, 0, 0xC, 0}})});
    // Known difference: on the last tick of a row continuing a tremolo
    // (700) libopenmpt's volume is that of half a step less.
    cases.push_back({"tremolo",
                     base_module({{0, 0, 1, C2, 0x7, 0x48},
                                  {1, 0, 0, 0, 0x7, 0},
                                  {2, 0, 0, 0, 0x7, 0x8F},
                                  {3, 0, 0, 0, 0xE, 0x72},
                                  {3, 0, 0, 0, 0x7, 0x66},
                                  {4, 0, 0, C2, 0x7, 0},
                                  {5, 0, 0, 0, 0xE, 0x74},
                                  {6, 0, 0, 0, 0x7, 0x38},
                                  {7, 0, 0, E2, 0x7, 0},
                                  {9, 0, 0, 0, 0xC, 0}}),
                     0.98});
    // The parameter counts blocks of 256 bytes: 0x04 starts at 1024, 0x0C at 3072 and 0x20 at
    // 8192. Row 2 gives 0, which takes the last offset again; row 8 uses the largest offset on the
    // other sample, and row 10 plays without the effect after all of these.
    cases.push_back({"sample offset", base_module({{0, 0, 2, C2, 0x9, 0x04},
                                                   {2, 0, 2, C2, 0x9, 0},
                                                   {4, 0, 2, C3, 0x9, 0x0C},
                                                   {6, 0, 2, C2, 0x9, 0x20},
                                                   {8, 0, 1, C2, 0x9, 0x20},
                                                   {10, 0, 2, C2, 0, 0},
                                                   {12, 0, 0, 0, 0xC, 0}})});
    // The high digit of effect A slides up, the low one down, on each tick but the first: 0x04
    // takes off 20 in a row of six ticks. Row 4 sets both digits, and row 5 asks for 0x50 = 80,
    // above the maximum of 64. EA and EB move once a row. Row 8 names a sample without a note.
    cases.push_back({"volume", base_module({{0, 0, 1, C2, 0xA, 0x04},
                                            {1, 0, 0, 0, 0xA, 0x20},
                                            {2, 0, 0, 0, 0xA, 0x0F},
                                            {3, 0, 0, 0, 0xC, 0x30},
                                            {4, 0, 0, 0, 0xA, 0x32},
                                            {5, 0, 0, 0, 0xC, 0x50},
                                            {6, 0, 0, 0, 0xE, 0xA4},
                                            {7, 0, 0, 0, 0xE, 0xB8},
                                            {8, 0, 3, 0, 0, 0},
                                            {9, 0, 0, 0, 0xA, 0xF0},
                                            {0, 1, 1, C3, 0xC, 0x10},
                                            {4, 1, 1, 0, 0, 0},
                                            {11, 0, 0, 0, 0xC, 0},
                                            {11, 1, 0, 0, 0xC, 0}})});
    {
        // Row 3 has a jump to order 2 on one channel and a break on the next, so the two must be
        // settled together; pattern 2 has the same pair in the opposite channel order. A break's
        // parameter is read as decimal digits: 0x10 is row 10, and 0x63 is row 63, the last of a
        // pattern.
        test_module m =
            base_module({{0, 0, 1, C2, 0, 0}, {3, 0, 0, 0, 0xB, 2}, {3, 1, 0, 0, 0xD, 0x05}});
        m.orders = {0, 1, 2, 1};
        m.patterns.push_back({{0, 0, 2, E2, 0, 0}, {2, 1, 0, 0, 0xD, 0x10}});
        m.patterns.push_back(
            {{5, 0, 1, G2, 0, 0}, {7, 0, 0, 0, 0xD, 0x63}, {7, 1, 0, 0, 0xB, 0x01}});
        cases.push_back({"jump and break", m});
        // ProTracker's own effect (a tempo) makes it a ProTracker module:
        // Dxx's row counts.
        m.patterns[0].push_back({1, 2, 0, 0, 0xF, 0x7D});
        // The list holds a copy of the module as it was at the push above, so the tempo cell is in
        // this second case only.
        cases.push_back({"jump and break, row", m});
    }
    // These move the period once a row and not on every tick. Channel 0 goes from 428 to 424, 409,
    // 417 and 432, channel 1 from 214 to 213 and then 198.
    cases.push_back({"fine slides", base_module({{0, 0, 1, C2, 0xE, 0x14},
                                                 {1, 0, 0, 0, 0xE, 0x1F},
                                                 {2, 0, 0, 0, 0xE, 0x28},
                                                 {3, 0, 0, 0, 0xE, 0x2F},
                                                 {0, 1, 1, C3, 0xE, 0x11},
                                                 {2, 1, 0, 0, 0xE, 0x1F},
                                                 {5, 0, 0, 0, 0xC, 0},
                                                 {5, 1, 0, 0, 0xC, 0}})});
    // Known difference: a glissando's slide down (305 after a slide up with
    // E31, finetune -4) takes other notes in libopenmpt from its third tick.
    cases.push_back({"finetune and glissando",
                     base_module({{0, 0, 1, C2, 0xE, 0x53},
                                  {1, 0, 1, C2, 0xE, 0x5C},
                                  {2, 0, 1, C2, 0xE, 0x37},
                                  {2, 0, 0, 0, 0xE, 0x31},
                                  {3, 0, 0, C3, 0x3, 0x03},
                                  {4, 0, 0, 0, 0x3, 0},
                                  {5, 0, 0, 0, 0x3, 0},
                                  {6, 0, 0, 0, 0xE, 0x30},
                                  {6, 0, 0, C2, 0x3, 0x05},
                                  {8, 0, 0, 0, 0xC, 0}}),
                     0.85});
    {
        // E60 marks the loop's start and E6 with a count goes back that many times, so rows 1 to 3
        // play three times in all. Rows 4 and 5 play twice, with mark and count on channel 1,
        // since each channel keeps its own.
        test_module m = base_module({{0, 0, 1, C2, 0, 0},
                                     {1, 0, 0, 0, 0xE, 0x60},
                                     {2, 0, 2, E2, 0, 0},
                                     {3, 0, 0, 0, 0xE, 0x62},
                                     {4, 1, 1, G2, 0xE, 0x60},
                                     {5, 1, 2, C3, 0xE, 0x61},
                                     {8, 0, 0, 0, 0xC, 0},
                                     {8, 1, 0, 0, 0xC, 0}});
        cases.push_back({"pattern loop", m});
    }
    // E9 restarts the sample every so many ticks, EC silences it at the given tick. With six ticks
    // a row, numbered 0 to 5, EC7 on channel 1 is never reached and must not cut the note, while
    // EC0 silences it at once.
    cases.push_back({"retrigger and cut", base_module({{0, 0, 2, C2, 0xE, 0x92},
                                                       {1, 0, 0, 0, 0xE, 0x93},
                                                       {2, 0, 2, C3, 0xE, 0xC2},
                                                       {3, 0, 2, C2, 0xE, 0xC0},
                                                       {4, 0, 1, C2, 0xE, 0xC4},
                                                       {5, 0, 1, C2, 0xE, 0x91},
                                                       {0, 1, 1, G2, 0xE, 0x90},
                                                       {1, 1, 0, 0, 0xE, 0xC7},
                                                       {6, 0, 0, 0, 0xC, 0},
                                                       {6, 1, 0, 0, 0xC, 0}})});
    // Known difference: a delayed note's sample queued on the row's first tick
    // (EDx with a sample number) takes over later in libopenmpt than at the
    // playing sample's loop end.
    cases.push_back({"note delay",
                     base_module({{0, 0, 1, C2, 0, 0},
                                  {1, 0, 2, E2, 0xE, 0xD2},
                                  {2, 0, 1, G2, 0xE, 0xD5},
                                  {3, 0, 2, C3, 0xE, 0xD9},
                                  {4, 0, 0, C2, 0xE, 0xD1},
                                  {5, 0, 1, 0, 0xE, 0xD3},
                                  {7, 0, 0, 0, 0xC, 0}}),
                     0.9});
    // The parameter is the number of extra times the row is held: EE2 makes row 0 last three rows.
    // In rows 1 to 3 the delay is on channel 1 while channel 0 slides or has vibrato, so those
    // effects have to run on through the repeats.
    cases.push_back({"pattern delay", base_module({{0, 0, 1, C2, 0xE, 0xE2},
                                                   {1, 0, 0, 0, 0xA, 0x04},
                                                   {1, 1, 0, 0, 0xE, 0xE1},
                                                   {2, 0, 2, E2, 0x1, 0x03},
                                                   {2, 1, 0, 0, 0xE, 0xE3},
                                                   {3, 0, 1, G2, 0x4, 0x46},
                                                   {3, 1, 0, 0, 0xE, 0xE1},
                                                   {4, 0, 0, 0, 0xC, 0}})});
    // Values below 0x20 set the ticks in a row, the others the tempo; 0x1F and 0x21 lie on either
    // side of that border. A tick lasts 2.5 / tempo seconds, which is 441 frames at tempo 125 but
    // about 420.8 at 0x83 = 131, so the fractions must be carried along. Row 8 sets both on
    // different channels.
    cases.push_back({"speed and tempo", base_module({{0, 0, 2, C2, 0xF, 0x03},
                                                     {2, 0, 2, E2, 0xF, 0x83},
                                                     {4, 0, 2, G2, 0xF, 0x21},
                                                     {5, 0, 2, C3, 0xF, 0x00},
                                                     {6, 0, 2, C2, 0xF, 0xFF},
                                                     {8, 0, 2, E2, 0xF, 0x0A},
                                                     {8, 1, 0, 0, 0xF, 0x96},
                                                     {9, 0, 2, C2, 0xF, 0x01},
                                                     {12, 0, 0, 0, 0xF, 0x1F},
                                                     {13, 0, 0, 0, 0xC, 0}})});
    // Known difference: a sample number without a note naming a sample
    // without a loop: here the channel falls silent at the playing loop's end,
    // libopenmpt plays on the new sample's last part (93.7 % of the windows).
    cases.push_back({"sample without note",
                     base_module({{0, 0, 1, C2, 0, 0},
                                  {2, 0, 3, 0, 0, 0},
                                  {4, 0, 2, 0, 0, 0},
                                  {6, 0, 2, C2, 0, 0},
                                  {8, 0, 1, 0, 0, 0},
                                  {10, 0, 1, C3, 0, 0},
                                  {12, 0, 0, 0, 0xC, 0}}),
                     0.99});
    {
        test_module m = base_module({});
        m.tag = "8CHN";
        m.channels = 8;
        for (uint8_t ch = 0; ch < 8; ++ch) {
            // The channels enter two rows apart, each 20 lower in period than the one before (428,
            // 408 and so on to 288), so a channel that is swapped or lost shows in the figures.
            m.patterns[0].push_back(
                {static_cast<uint8_t>(ch * 2), ch, 1, static_cast<uint16_t>(C2 - ch * 20), 0, 0});
            m.patterns[0].push_back({20, ch, 0, 0, 0xC, 0});
        }
        cases.push_back({"8 channels", m});
        m.tag = "6CHN";
        m.channels = 6;
        // The cells for eight channels must go first, as the module has only six now.
        m.patterns[0].clear();
        for (uint8_t ch = 0; ch < 6; ++ch) {
            m.patterns[0].push_back(
                {static_cast<uint8_t>(ch * 2), ch, 2, static_cast<uint16_t>(C2 - ch * 20), 0, 0});
        }
        cases.push_back({"6 channels", m});
        m.tag = "FLT8";
        m.channels = 8;
        // An FLT8 file stores eight channels as two four-channel patterns in a row, and its orders
        // count those halves. Order 2 is therefore the second pattern of eight channels made here.
        m.orders = {0, 2};
        m.patterns.clear();
        m.patterns.push_back({});
        m.patterns.push_back({});
        for (uint8_t ch = 0; ch < 8; ++ch) {
            m.patterns[0].push_back(
                {static_cast<uint8_t>(ch * 3), ch, 1, static_cast<uint16_t>(C2 - ch * 20), 0, 0});
            m.patterns[1].push_back(
                {static_cast<uint8_t>(ch * 3), ch, 2, static_cast<uint16_t>(C3 + ch * 20), 0, 0});
        }
        cases.push_back({"FLT8", m});
    }
    {
        test_module m = base_module(
            {{0, 0, 1, C2, 0, 0}, {4, 1, 2, E2, 0, 0}, {8, 2, 1, G2, 0, 0}, {12, 3, 2, C3, 0, 0}});
        m.tag = "";
        cases.push_back({"15 samples", m});
    }
    return cases;
}

// Writing the same case again, as several tests do, replaces the earlier file. The check is an
// EXPECT because gtest's ASSERT can only be used in a function that returns nothing.
std::string write_case(const effect_case& c)
{
    std::string name = c.name;
    for (char& ch : name)
        if (ch == ' ')
            ch = '_';
    std::string path = scratch_dir() + "/" + name + ".mod";
    EXPECT_TRUE(test_write_file(path, test_module_bytes(c.module))) << path;
    return path;
}

// The skip returns from the function it stands in, so the macro belongs directly in a test's body;
// inside a helper it would leave only the helper.
#define SKIP_WITHOUT(tool) \
    if (!have_tool(tool))  \
    GTEST_SKIP() << tool << " is not installed (tools/install-deps.sh installs it)"

TEST(ModReference, EffectModulesMatchOpenmpt)
{
    SKIP_WITHOUT("openmpt123");
    for (const effect_case& c : effect_cases()) {
        SCOPED_TRACE(c.name);
        check_against_openmpt(write_case(c), c.name, 2, 50, c.known_difference);
    }
}

TEST(ModReference, CircusModulesMatchOpenmpt)
{
    SKIP_WITHOUT("openmpt123");
    const char* names[] = {"hiscreen.mod", "hiscore.mod", "kaupunki.mod", "finally.mod",
                           "klovninarki.mod"};
    // Only the first module decides about skipping. If it is there and another is not, the copy
    // below fails and the test with it.
    std::string first = std::string(CIRCUS_DIR) + "/" + names[0];
    if (access(first.c_str(), R_OK) != 0)
        GTEST_SKIP() << "circuslinux-data is not installed (tools/install-deps.sh installs it)";
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // openmpt123 writes its render beside the module: a copy in the scratch folder.
        std::string copy = scratch_dir() + "/" + name;
        std::string command = std::string("cp '") + CIRCUS_DIR + "/" + name + "' '" + copy + "'";
        ASSERT_EQ(system(command.c_str()), 0);
        check_against_openmpt(copy, name, 2, 50);
    }
}

// Every note starts on the reference's frame, give or take one: short
// clicks (played once) on every row, at tempos whose ticks are no
// whole number of frames and speeds of 2 to 4.
TEST(ModReference, NoteStartsMatchOpenmpt)
{
    SKIP_WITHOUT("openmpt123");
    test_module m;
    // No steady part: the reference takes the steady part of its output away
    // slowly (its output has no DC).
    test_sample click;
    // The bytes run -100, -100, 100, 100 and repeat sixteen times, so their sum is zero.
    for (int i = 0; i < 64; ++i)
        click.data.push_back(static_cast<int8_t>(i & 2 ? 100 : -100));
    m.samples = {click};
    const uint8_t tempos[] = {131, 97, 255, 32, 173, 125, 201, 67};
    for (uint8_t r = 0; r < 64; ++r) {
        uint8_t effect = 0, param = 0;
        // Every eighth row takes the next tempo, and the fifth row after it a speed: row 5 gives 2
        // + 5 % 3 = 4, row 13 gives 3 and row 21 gives 2. All the tempos are 32 or more, as a
        // smaller parameter would be read as a speed.
        if (r % 8 == 0) {
            effect = 0xF;
            param = tempos[r / 8];
        } else if (r % 8 == 5) {
            effect = 0xF;
            param = static_cast<uint8_t>(2 + r % 3);
        }
        // At period 113 the 64 bytes last about 45 frames. The shortest row here, two ticks at
        // tempo 255, has about 432, so each click is over long before the next begins.
        m.patterns[0].push_back({r, 0, 1, 113, effect, param});
    }
    std::string path = write_case({"note starts", m});
    test_render ours = test_render_file(path, RATE, 0, 100);
    ASSERT_TRUE(ours.loaded);
    std::vector<int16_t> ref;
    uint32_t ref_length = 0;
    ASSERT_TRUE(reference_render(path, 1, 100, &ref, &ref_length));
    // A click starts where the reference rises above a quarter of its peak
    // after 20 frames below it (it leaves small values of its own between).
    std::vector<uint32_t> onsets;
    int level = peak(ref.data(), ref.size()) / 4;
    // Begins at the full count so that a click on the very first frames is found too.
    size_t quiet = 20;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (abs(ref[i]) <= level) {
            ++quiet;
            continue;
        }
        // Inside a click the signal passes the level at every swing, but never stays under it for
        // 20 frames, so only the first loud frame is recorded. The index is a frame number because
        // this render is mono.
        if (quiet >= 20)
            onsets.push_back(static_cast<uint32_t>(i));
        quiet = 0;
    }
    // The starts are paired by position below, so both lists must be complete: one note on each of
    // the 64 rows. A missing or extra onset would shift every later pair.
    ASSERT_EQ(ours.starts.size(), 64u);
    ASSERT_EQ(onsets.size(), ours.starts.size());
    int worst = 0;
    for (size_t i = 0; i < onsets.size(); ++i) {
        int d = static_cast<int>(ours.starts[i].frame) - static_cast<int>(onsets[i]);
        worst = std::max(worst, abs(d));
        EXPECT_LE(abs(d), 1) << "note " << i << " at frame " << ours.starts[i].frame;
    }
    printf(
        "[openmpt] note starts: %zu notes, at most %d frames from the reference's, length %u "
        "against %u frames\n",
        onsets.size(), worst, ours.length, ref_length);
    EXPECT_EQ(ours.length, ref_length);
}

// Mono output and the hard Amiga placement.
TEST(ModReference, MonoAndHardStereoMatchOpenmpt)
{
    SKIP_WITHOUT("openmpt123");
    std::vector<effect_case> cases = effect_cases();
    for (const effect_case& c : cases) {
        // Two cases are enough for the placement. Neither has a known difference, so both are held
        // to the general bounds.
        if (std::string(c.name) != "vibrato" && std::string(c.name) != "8 channels")
            continue;
        std::string path = write_case(c);
        // The separation of 100 is the hard placement, asked of the reference as 200 %; the same
        // file serves for the mono and the stereo render.
        check_against_openmpt(path, std::string(c.name) + ", mono", 1, 100);
        check_against_openmpt(path, std::string(c.name) + ", hard", 2, 100);
    }
}

// libxmp as a second opinion, reported only: it differs from libopenmpt by
// itself.
TEST(ModReference, SecondOpinionXmp)
{
    SKIP_WITHOUT("xmp");
    std::vector<std::pair<std::string, std::string>> modules;
    for (const effect_case& c : effect_cases())
        modules.push_back({c.name, write_case(c)});
    const char* names[] = {"hiscreen.mod", "hiscore.mod", "kaupunki.mod", "finally.mod",
                           "klovninarki.mod"};
    for (const char* name : names) {
        std::string from = std::string(CIRCUS_DIR) + "/" + name;
        // Modules that are not installed are left out without a skip, since the cases written here
        // can still be compared. No copy is needed, because xmp is told where to put its output.
        if (access(from.c_str(), R_OK) == 0)
            modules.push_back({name, from});
    }
    for (const auto& [name, path] : modules) {
        std::string wav = scratch_dir() + "/xmp.wav";
        std::string command = "xmp --quiet -i nearest -f " + std::to_string(RATE) + " -o '" + wav +
                              "' '" + path + "' >/dev/null 2>&1";
        // A tool that fails, or a file that cannot be read, still fails the test and ends the
        // loop; only the figures are free of bounds.
        ASSERT_EQ(system(command.c_str()), 0) << name;
        int channels = 0;
        std::vector<int16_t> ref;
        ASSERT_TRUE(read_wav(wav, &channels, &ref)) << name;
        ASSERT_EQ(channels, 2);
        test_render ours = test_render_file(path, RATE, 1, 100);
        ASSERT_TRUE(ours.loaded) << name;
        figures f = compare(ours.frames, ref, 2);
        // The samples are halved to count stereo frames. Nothing is cut from the end of this
        // render, so a difference in length may be no more than the tool's own ending.
        print_figures("xmp", name, f, ours.length, static_cast<uint32_t>(ref.size() / 2));
    }
}

}  // namespace
