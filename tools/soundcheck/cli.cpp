// Command line of soundcheck.
#include "tools/soundcheck/cli.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tools/soundcheck/capture.h"
#include "tools/soundcheck/cli_options.h"
#include "tools/soundcheck/levels.h"
#include "tools/soundcheck/search.h"

namespace {

// The share (percent) of [from, to) seconds that occurrences of `ref` scoring
// at least min_score cover.
double coverage_of(const sc_findings& f, int ref, double from, double to, double min_score)
{
    // Each occurrence is clipped to the asked stretch. One that ends before `from` yields a pair
    // whose end lies before its start, and the sweep below adds nothing for it.
    std::vector<std::pair<double, double>> spans;
    for (const sc_occurrence& o : f.found)
        if (o.ref == ref && o.score >= min_score)
            spans.push_back({std::max(from, o.start), std::min(to, o.start + o.seconds)});
    // The sweep relies on ascending starts: it only ever looks forward from the furthest point
    // reached.
    std::sort(spans.begin(), spans.end());
    // Passes of a loop join within half a millisecond of each other (a lost
    // block is 256 samples, over 10 ms).
    const double join = 0.0005;
    // `reach` is the end of what is covered so far, so overlapping occurrences count once. With 0
    // to 10 asked and spans 0-4, 3-6 and 6.0003-10, the sum is 4 + 2 + 0.0003 + 3.9997 = 10, or
    // 100 percent.
    double covered = 0, reach = from;
    for (const std::pair<double, double>& s : spans) {
        double a = std::max(reach, s.first);
        if (a - reach < join && a > reach) {
            covered += a - reach;
        }
        // A span that lies inside the part already covered adds nothing and must not move `reach`
        // back.
        if (s.second > a) {
            covered += s.second - a;
            reach = s.second;
        }
    }
    // The divisor is above zero because --loop accepts only spans whose end is greater than their
    // start.
    return 100.0 * covered / (to - from);
}

}  // namespace

namespace {

// The checks of the recording, whose last ignore_ms milliseconds before it
// falls silent for good are silenced first (none: 0): what soundcheck prints
// and its exit status.
int sc_check(sc_cli_options o, sc_capture cap, const std::vector<sc_reference>& refs,
             double ignore_ms, FILE* out, FILE* err)
{
    std::string error;
    // `cap` was passed by value, so silencing changes this call's copy alone and sc_main can try
    // again with a longer cut on the untouched recording.
    if (ignore_ms > 0 && cap.channels > 0) {
        // Silence from the given time before the last sound on: what the card
        // plays while the program stops it is not the mix.
        size_t frames = cap.samples.size() / size_t(cap.channels), last = 0;
        // `last` ends up one past the last frame in which some channel is not zero, and stays 0
        // for a recording that is silent throughout.
        for (size_t i = 0; i < cap.samples.size(); ++i)
            if (cap.samples[i] != 0)
                last = i / size_t(cap.channels) + 1;
        // Milliseconds become whole frames: 20 ms at 22050 Hz is 441 frames, so a recording whose
        // sound ends at frame 44100 is silenced from frame 43659.
        size_t cut = size_t(ignore_ms * cap.rate / 1000.0);
        // The comparison comes before the subtraction because both are unsigned: a cut longer than
        // the sound would wrap around instead of starting at 0.
        size_t from = last > cut ? last - cut : 0;
        // Frames are zeroed, not removed, so the length and every time printed later still refer
        // to the recording as given.
        for (size_t f = from; f < frames; ++f)
            for (int c = 0; c < cap.channels; ++c)
                cap.samples[f * size_t(cap.channels) + size_t(c)] = 0;
        // Has to follow the zeroing and come before the first figure is taken, since the samples
        // have just changed.
        sc_capture_mix(cap);
        fprintf(out, "ignored_end_ms %g\n", ignore_ms);
    }
    const double card_rate = o.model.card_rate > 0 ? o.model.card_rate : cap.rate;
    // Rates less than 1 Hz apart count as equal: a card at 22222.2 Hz recorded at 22222 Hz keeps
    // its factors. A range given with --factors is left alone.
    if (!o.factors_given && fabs(card_rate - cap.rate) >= 1) {
        // DOSBox resamples the card's output to the recording's rate, a little unevenly.
        o.model.factor_lo = 0.999;
        o.model.factor_hi = 1.001;
    }

    // A rate of 0 gives a length of 0 instead of a division by zero.
    const double seconds = cap.rate ? double(cap.mono.size()) / cap.rate : 0;
    const double rms = sc_rms(cap);
    const double clipping = sc_clipping_percent(cap, o.clip_level);
    fprintf(out, "capture.rate %d\n", cap.rate);
    fprintf(out, "capture.channels %d\n", cap.channels);
    fprintf(out, "capture.seconds %.3f\n", seconds);
    fprintf(out, "rms %.5f\n", rms);
    // The logarithm of 0 is minus infinity, so full silence prints -999. An RMS of 0.1 prints
    // -20.0.
    fprintf(out, "rms_dbfs %.1f\n", rms > 0 ? 20 * log10(rms) : -999.0);
    fprintf(out, "clipping_percent %.4f\n", clipping);

    // Failed checks are gathered instead of ending the run, so the output holds all figures and
    // names each failure.
    std::vector<std::string> failures;
    if (o.check_dropouts) {
        sc_dropouts d = sc_find_dropouts(cap, o.drop_from, o.drop_to, o.dropout_ms);
        fprintf(out, "dropouts %d\n", d.count);
        fprintf(out, "dropout_longest_ms %.1f\n", d.longest_ms);
        fprintf(out, "dropout_first %.3f\n", d.first_at);
        // A span reaching past the end of the recording fails even with no dropout found, because
        // its last part was never recorded.
        if (o.drop_to > seconds)
            failures.push_back("dropouts: capture ends before the span");
        if (d.count > 0)
            failures.push_back("dropouts");
    }
    if (o.check_clipping && clipping > o.max_clipping)
        failures.push_back("clipping");

    // An occurrence's `ref` is an index into `refs`. sc_main fills that list in the order of
    // o.refs, so the same index is used for both below.
    const sc_findings f = sc_find_all(cap, refs, o.model);
    // Written before the search's checks are judged, so the file is there for a failing run too.
    // An error here returns 2, which also stops sc_main from trying a longer cut.
    if (!o.remainder.empty() &&
        !sc_write_wav(o.remainder, f.rate, std::min(2, cap.channels), f.remainder, error)) {
        fprintf(err, "ERROR:  %s\n", error.c_str());
        return 2;
    }
    fprintf(out, "model.card_rate %.1f\n", card_rate);
    fprintf(out, "model.bits %d\n", f.bits);
    fprintf(out, "model.exact %d\n", f.exact ? 1 : 0);
    fprintf(out, "model.search %s\n", f.search);
    fprintf(out, "residue %.5f\n", f.residue);
    fprintf(out, "residue_peak %.5f\n", f.residue_peak);
    fprintf(out, "residue_peak_at %.4f\n", f.residue_peak_at);
    for (const sc_occurrence& oc : f.found)
        fprintf(out,
                "found %s start=%.4f seconds=%.4f score=%.4f level=%.3f left=%.3f right=%.3f "
                "factor=%.5f cut=%d\n",
                refs[size_t(oc.ref)].name.c_str(), oc.start, oc.seconds, oc.score, oc.level,
                oc.level_ch[0], oc.level_ch[1], oc.factor, oc.cut ? 1 : 0);

    // Keyed by name, which works because the parser refuses two references of one name and checks
    // that name none.
    std::map<std::string, double> best, coverage;
    std::map<std::string, int> counts;
    for (size_t k = 0; k < o.refs.size(); k++) {
        const sc_cli_ref& r = o.refs[k];
        const sc_occurrence* top = nullptr;
        int n = 0;
        for (const sc_occurrence& oc : f.found) {
            if (oc.ref != int(k))
                continue;
            n++;
            // The strict comparison keeps the first of several equal scores in the order of
            // f.found.
            if (!top || oc.score > top->score)
                top = &oc;
        }
        counts[r.name] = n;
        // A reference that was not found scores 0 here: --expect with a minimum of 0.5 then fails,
        // and --absent with a maximum of 0 holds.
        best[r.name] = top ? top->score : 0;
        fprintf(out, "ref.%s.count %d\n", r.name.c_str(), n);
        fprintf(out, "ref.%s.corr %.4f\n", r.name.c_str(), top ? top->score : 0.0);
        if (top) {
            fprintf(out, "ref.%s.time %.4f\n", r.name.c_str(), top->start);
            fprintf(out, "ref.%s.factor %.5f\n", r.name.c_str(), top->factor);
            fprintf(out, "ref.%s.level %.3f\n", r.name.c_str(), top->level);
        }
        if (r.loop) {
            double cov = coverage_of(f, int(k), r.loop_from, r.loop_to, o.loop_min_corr);
            coverage[r.name] = cov;
            fprintf(out, "ref.%s.coverage %.1f\n", r.name.c_str(), cov);
        }
    }
    // Written as a negated >= so that a score that is not a number would fail the check too.
    for (const sc_cli_limit& l : o.expect)
        if (!(best[l.name] >= l.value))
            failures.push_back("expect " + l.name);
    for (const sc_cli_limit& l : o.absent)
        if (best[l.name] > l.value)
            failures.push_back("absent " + l.name);
    for (const sc_cli_limit& l : o.min_coverage)
        if (!(coverage[l.name] >= l.value))
            failures.push_back("coverage " + l.name);
    // The limits are doubles, and a single N was stored as both ends, so this one test serves N
    // and N-M.
    for (const sc_cli_range& l : o.count)
        if (counts[l.name] < l.lo || counts[l.name] > l.hi)
            failures.push_back("count " + l.name);
    if (o.check_each)
        for (const sc_occurrence& oc : f.found)
            if (oc.score < o.each_score) {
                char at[32];
                snprintf(at, sizeof at, " at %.3f", oc.start);
                failures.push_back("score " + refs[size_t(oc.ref)].name + at);
            }
    // The second value picks the figure to test: -1 for the overall level, 0 or 1 as the index
    // into level_ch.
    const std::pair<const std::vector<sc_cli_range>*, int> level_checks[] = {
        {&o.level, -1}, {&o.level_left, 0}, {&o.level_right, 1}};
    // A level range tests only what was found. A name with no occurrence passes, so presence has
    // to be asked for with --expect or --count.
    for (const auto& lc : level_checks)
        for (const sc_cli_range& l : *lc.first)
            for (const sc_occurrence& oc : f.found) {
                if (refs[size_t(oc.ref)].name != l.name)
                    continue;
                double v = lc.second < 0 ? oc.level : oc.level_ch[lc.second];
                if (v < l.lo || v > l.hi) {
                    char at[48];
                    snprintf(at, sizeof at, " %.3f at %.3f", v, oc.start);
                    failures.push_back(std::string(lc.second < 0    ? "level "
                                                   : lc.second == 0 ? "level-left "
                                                                    : "level-right ") +
                                       l.name + at);
                }
            }
    if (o.check_residue && f.residue > o.max_residue)
        failures.push_back("residue");
    if (o.check_block_residue && f.residue_peak > o.max_block_residue) {
        char at[48];
        snprintf(at, sizeof at, "block residue %.3f at %.3f", f.residue_peak, f.residue_peak_at);
        failures.push_back(at);
    }

    for (const std::string& fl : failures)
        fprintf(out, "failed %s\n", fl.c_str());
    // Without a check nothing passed: the figures are all there is.
    const bool checked = o.check_dropouts || o.check_clipping || o.check_each || o.check_residue ||
                         o.check_block_residue || !o.expect.empty() || !o.absent.empty() ||
                         !o.min_coverage.empty() || !o.count.empty() || !o.level.empty() ||
                         !o.level_left.empty() || !o.level_right.empty();
    fprintf(out, "result %s\n", !failures.empty() ? "fail" : checked ? "pass" : "none");
    // Status 1 is what makes sc_main try a longer cut; "none" shares status 0 with "pass".
    return failures.empty() ? 0 : 1;
}

}  // namespace

int sc_main(int argc, char** argv, FILE* out, FILE* err)
{
    sc_cli_options o;
    std::string error;
    // Help asked for goes to `out` with status 0, while a missing command line is an error: usage
    // on `err` and status 2.
    if (argc < 2 ||
        (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        fputs(sc_cli_usage, argc < 2 ? err : out);
        return argc < 2 ? 2 : 0;
    }
    if (!sc_cli_parse(argc, argv, o, error)) {
        fprintf(err, "ERROR:  %s\n%s", error.c_str(), sc_cli_usage);
        return 2;
    }

    sc_capture cap;
    std::vector<uint8_t> bytes;
    // The steps stop at the first that fails, and that one's text is reported. A raw_rate of 0
    // means --raw was not given and the file is read as WAV.
    bool ok = sc_read_file(o.capture, bytes, error) &&
              (o.raw_rate ? sc_parse_raw16(bytes, o.raw_rate, o.raw_channels, cap, error)
                          : sc_parse_wav(bytes, cap, error));
    if (!ok) {
        fprintf(err, "ERROR:  %s: %s\n", o.capture.c_str(), error.c_str());
        return 2;
    }
    std::vector<sc_reference> refs;
    for (sc_cli_ref& r : o.refs) {
        std::vector<uint8_t> rb;
        if (!sc_read_file(r.path, rb, error)) {
            fprintf(err, "ERROR:  %s\n", error.c_str());
            return 2;
        }
        if (rb.size() < 16) {
            fprintf(err, "ERROR:  reference %s is too short (%zu bytes)\n", r.path.c_str(),
                    rb.size());
            return 2;
        }
        // The bytes are taken as signed samples, so 255 becomes -1. The loop runs by reference
        // because the samples are stored in o.refs itself.
        r.samples.assign(rb.begin(), rb.end());
        refs.push_back({r.name, r.samples, r.rate});
    }
    // The stop's last blocks may hold a sound started a moment before it,
    // heard for too few samples to be found, and then in the way of the
    // sounds around it. Where such a piece lies is not known: the end is
    // left out as given, then twice, three and four times as much, and the
    // first cut at which every check holds is taken.
    if (o.ignore_end_ms > 0) {
        constexpr int CUTS = 4;
        // With 20 ms given, the tries leave out 20, 40, 60 and 80 ms.
        for (int k = 1;; ++k) {
            char* text = nullptr;
            size_t length = 0;
            // Each try prints into memory, so that only the output of the try that is kept reaches
            // `out`. Errors still go straight to `err`.
            FILE* mem = open_memstream(&text, &length);
            if (mem == nullptr) {
                fprintf(err, "ERROR:  no memory\n");
                return 2;
            }
            int rc = sc_check(o, cap, refs, k * o.ignore_end_ms, mem, err);
            // Closing flushes the stream and settles `text` and `length`; the buffer then belongs
            // to this loop, which frees it on each pass.
            fclose(mem);
            // Only a failed check (1) is worth another try. A pass (0) or an error (2) ends the
            // loop, and the fourth try is printed whatever it gives.
            if (rc != 1 || k == CUTS)
                fwrite(text, 1, length, out);
            free(text);
            if (rc != 1 || k == CUTS)
                return rc;
        }
    }
    return sc_check(o, cap, refs, 0, out, err);
}
