// The pieces of the sound search that its two halves share: its settings,
// the placement of a sound in the recording, the correlation helpers and the
// finder that runs the rounds.
#pragma once

#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

#include "tools/soundcheck/fft.h"
#include "tools/soundcheck/search.h"

namespace sc_search {

// Correlation below which a start is noise.
constexpr double DETECT_SCORE = 0.3;
// A start that is not the round's best must be this strong to be taken in the
// same round.
constexpr double STRONG_SCORE = 0.5;
// An occurrence scoring below this in the joint fit is taken back while the
// search runs (below --min-score, if that is less).
constexpr double SEARCH_SCORE = 0.5;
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
// Cycles of the joint fit, taking back, searching again and moving starts
// that may run before the occurrences settle.
constexpr int CYCLES = 12;
// How far the refit moves a start in a recording at the card's rate.
constexpr long SETTLE_REACH = long(BLOCK);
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
    size_t heard = 0;    // samples of `rendered` heard before the stop
    uint64_t id = 0;     // changes with `rendered`: the joint fit's products are kept by it
    bool fixed = false;  // placed sample for sample: no slipping
};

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

// Helpers of the correlation (search_align.cpp).
double lerp_at(const std::vector<double>& v, double pos);
std::vector<double> render(const std::vector<double>& v, const placement& p);
size_t covered(size_t len, double q);
std::vector<double> mix_of(const channel_set& cs);
std::vector<double> prefix_squares(const std::vector<double>& v);
void correlate(const std::vector<double>& e, std::vector<target>& targets, size_t nfft, size_t step,
               size_t min_overlap, double floor, std::vector<candidate>& out);
void make_spectrum(target& tg, size_t nfft);
std::vector<double> decimate(const std::vector<double>& x, size_t d);
int guess_bits(const sc_capture& c);

// The search over one recording: rounds of correlation and subtraction
// (search_align.cpp), the fits of one occurrence (search.cpp) and of all of
// them together (search_joint.cpp).
class finder {
public:
    finder(const sc_capture& c, const std::vector<sc_reference>& refs, const sc_model& m);
    sc_findings run();

private:
    void prepare_exact();
    void prepare_coarse();
    bool overlaps(long a, long b, const std::vector<std::pair<long, long>>& spans) const;
    bool duplicate(int ref, long t) const;
    bool one_round();
    bool place(occurrence_state& o, const candidate& cd);
    void settle(occurrence_state& o);
    bool unslipped(occurrence_state& o, const candidate& cd);
    void align(occurrence_state& o);
    bool silent(size_t n) const;
    // An 8-bit output sample at a rail of the clip table: it says only that
    // the sum went beyond, so the fits leave it out.
    bool clipped(size_t n) const { return clip_[n] != 0; }
    double residue_mean(size_t n) const;
    void fit(occurrence_state& o);
    void apply(const occurrence_state& o, int sign);
    void refit(occurrence_state& o, bool move);
    void set_gains(occurrence_state& o, double left, double right);
    void joint();
    void score(occurrence_state& o);
    bool drop_small(double least);
    bool taken_back(int ref, long t) const;
    double left_over() const;
    std::vector<double> local_correlation(int ref, long lo, long hi);
    long best_placement(int ref, long lo, long hi, const std::vector<long>& taken, long near);
    occurrence_state placed_at(int ref, long t);
    bool regroup(const std::vector<size_t>& members);
    bool regroup_all();
    void search();
    void cycles();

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
    // Where the joint fit took an occurrence back: not searched there again.
    struct taken {
        int ref;
        long t, reach;
    };
    std::vector<taken> taken_back_;
    std::vector<uint8_t> clip_;  // recording samples at a rail of 8-bit output
    // The joint fit's products of two renderings, and of one with each channel.
    uint64_t next_id_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, double> products_;
    std::map<uint64_t, std::pair<double, double>> projections_;
    std::vector<std::vector<double>> energy_;          // prefix sums of squares of each stream
    std::vector<std::vector<sc_cplx>> local_spectra_;  // each stream's, for local_correlation
    // Stops are looked for only once every sound is fitted with the others
    // subtracted: two copies of a low sound a block apart cancel where their
    // phases oppose, and each would look stopped there while the other is in.
    bool stops_ = false;
};

}  // namespace sc_search
