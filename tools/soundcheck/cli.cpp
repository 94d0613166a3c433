// Command line of soundcheck.
#include "tools/soundcheck/cli.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tools/soundcheck/capture.h"
#include "tools/soundcheck/levels.h"
#include "tools/soundcheck/search.h"

namespace {

const char usage_text[] =
    "usage: soundcheck CAPTURE [options]\n"
    "  CAPTURE                 16-bit PCM WAV file (any rate, mono or stereo)\n"
    "  --raw RATE[:CHANNELS]   CAPTURE is raw signed 16-bit little-endian (default 2 channels)\n"
    "  --ref NAME=FILE[@RATE]  reference sound: raw signed 8-bit mono, played at RATE Hz\n"
    "                          (default: one sample per output sample of the card)\n"
    "How the recording was made:\n"
    "  --card TYPE             sb16 (16-bit, 22050 Hz) or sb1, sb2, sbpro1, sbpro2 (8-bit,\n"
    "                          22222 Hz); the same as --rate and --bits\n"
    "  --rate HZ               the card's output rate (default: the recording's rate)\n"
    "  --bits 8|16             the card's samples: a voice at full level is x 256 or x 32\n"
    "                          (default: 8 when the recording holds only multiples of 256)\n"
    "  --hold                  sounds at another RATE step by holding samples (default: linear)\n"
    "  --factors LO-HI         also search rate factors LO to HI beyond the card's rate\n"
    "                          (default: none when the card's rate is the recording's, else\n"
    "                          0.999-1.001)\n"
    "  --min-score X           occurrences scoring below X are not reported (0.5)\n"
    "  --remainder FILE.wav    write what no occurrence explains\n"
    "  --ignore-end MS         leave out the last MS milliseconds before the recording falls\n"
    "                          silent for good (where the program stops the card)\n"
    "Checks (exit status 1 when one fails):\n"
    "  --expect NAME:MIN       NAME is found with a score of at least MIN\n"
    "  --absent NAME:MAX       NAME is nowhere found with a score above MAX\n"
    "  --count NAME:N[-M]      NAME is found N times (N to M times)\n"
    "  --each-score MIN        every occurrence found scores at least MIN\n"
    "  --level NAME:LO-HI      every occurrence of NAME is at a level from LO to HI (1: full)\n"
    "  --level-left NAME:LO-HI, --level-right NAME:LO-HI   the same in one channel\n"
    "  --max-residue X         what no occurrence explains is at most X of the recording (RMS)\n"
    "  --max-block-residue X   the same in every block of 256 samples (relative to the whole\n"
    "                          recording's RMS: a lost or repeated block stands out)\n"
    "  --loop NAME:FROM-TO     NAME loops: report how much of FROM-TO seconds it covers\n"
    "  --loop-min-corr X       occurrences scoring below X do not count as covering (0)\n"
    "  --min-coverage NAME:PCT fail unless the loop NAME covers at least PCT percent\n"
    "  --no-dropouts FROM-TO   fail on a dropout inside FROM-TO seconds\n"
    "  --dropout-ms N          shortest unchanging run that counts as a dropout (20)\n"
    "  --max-clipping PCT      fail if more than PCT percent of samples are at full scale\n"
    "  --clip-level N          magnitude that counts as full scale (32512)\n"
    "Prints \"key value\" lines, and one \"found NAME start=S seconds=S score=X level=X\n"
    "left=X right=X factor=X cut=0|1\" line per occurrence in order of start; exit status\n"
    "0 when all checks pass, 1 when one fails, 2 on bad usage or input.\n";

struct reference {
    std::string name, path;
    double rate = 0;
    std::vector<int8_t> samples;
    bool loop = false;
    double loop_from = 0, loop_to = 0;
};

struct limit {
    std::string name;
    double value;
};

struct range_limit {
    std::string name;
    double lo, hi;
};

struct options {
    std::string capture, remainder;
    double ignore_end_ms = 0;
    int raw_rate = 0, raw_channels = 2;
    std::vector<reference> refs;
    sc_model model;
    bool factors_given = false;
    double loop_min_corr = 0;
    std::vector<limit> expect, absent, min_coverage;
    std::vector<range_limit> count, level, level_left, level_right;
    bool check_each = false;
    double each_score = 0;
    bool check_residue = false, check_block_residue = false;
    double max_residue = 0, max_block_residue = 0;
    bool check_dropouts = false;
    double drop_from = 0, drop_to = 0, dropout_ms = 20;
    bool check_clipping = false;
    double max_clipping = 0;
    int clip_level = 32512;
};

bool parse_number(const std::string& s, double& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = strtod(s.c_str(), &end);
    return end && *end == 0 && isfinite(v);
}

// "FROM-TO"
bool parse_span(const std::string& s, double& from, double& to)
{
    size_t dash = s.find('-', 1);
    return dash != std::string::npos && parse_number(s.substr(0, dash), from) &&
           parse_number(s.substr(dash + 1), to) && to > from;
}

// "NAME:VALUE" (split at the last colon)
bool parse_limit(const std::string& s, limit& l)
{
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    l.name = s.substr(0, colon);
    return parse_number(s.substr(colon + 1), l.value);
}

// "NAME:LO-HI", or "NAME:N" for exactly N when `single` is allowed.
bool parse_range(const std::string& s, range_limit& l, bool single)
{
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    l.name = s.substr(0, colon);
    std::string v = s.substr(colon + 1);
    if (single && parse_number(v, l.lo)) {
        l.hi = l.lo;
        return true;
    }
    return parse_span(v, l.lo, l.hi);
}

reference* find_ref(options& o, const std::string& name)
{
    for (reference& r : o.refs)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool parse_args(int argc, char** argv, options& o, std::string& error)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a.size() < 2 || a[0] != '-' || a[1] != '-') {
            if (!o.capture.empty()) {
                error = "more than one capture file: " + a;
                return false;
            }
            o.capture = a;
            continue;
        }
        if (a == "--hold") {
            o.model.hold = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + a;
            return false;
        }
        std::string v = argv[++i];
        double num = 0;
        limit l;
        range_limit rl;
        if (a == "--raw") {
            size_t colon = v.find(':');
            double rate = 0, ch = 2;
            if (!parse_number(v.substr(0, colon), rate) ||
                (colon != std::string::npos && !parse_number(v.substr(colon + 1), ch)) ||
                rate < 1000 || ch < 1) {
                error = "bad --raw value: " + v;
                return false;
            }
            o.raw_rate = int(rate);
            o.raw_channels = int(ch);
        } else if (a == "--ref") {
            reference r;
            size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
                error = "bad --ref value (NAME=FILE[@RATE]): " + v;
                return false;
            }
            r.name = v.substr(0, eq);
            r.path = v.substr(eq + 1);
            size_t at = r.path.rfind('@');
            if (at != std::string::npos) {
                if (!parse_number(r.path.substr(at + 1), r.rate) || r.rate < 1000) {
                    error = "bad rate in --ref " + v;
                    return false;
                }
                r.path = r.path.substr(0, at);
            }
            if (find_ref(o, r.name)) {
                error = "reference named twice: " + r.name;
                return false;
            }
            o.refs.push_back(r);
        } else if (a == "--card") {
            if (v == "sb16") {
                o.model.card_rate = 22050;
                o.model.bits = 16;
            } else if (v == "sb1" || v == "sb2" || v == "sbpro1" || v == "sbpro2") {
                // Time constant 211: 1,000,000 / 45 samples a second.
                o.model.card_rate = 1000000.0 / 45;
                o.model.bits = 8;
            } else {
                error = "bad --card value (sb1, sb2, sbpro1, sbpro2, sb16): " + v;
                return false;
            }
        } else if (a == "--rate") {
            if (!parse_number(v, o.model.card_rate) || o.model.card_rate < 1000) {
                error = "bad --rate value: " + v;
                return false;
            }
        } else if (a == "--bits") {
            if (v != "8" && v != "16") {
                error = "bad --bits value (8 or 16): " + v;
                return false;
            }
            o.model.bits = atoi(v.c_str());
        } else if (a == "--factors") {
            if (!parse_span(v, o.model.factor_lo, o.model.factor_hi) || o.model.factor_lo <= 0) {
                error = "bad --factors value: " + v;
                return false;
            }
            o.factors_given = true;
        } else if (a == "--min-score") {
            if (!parse_number(v, o.model.min_score) || o.model.min_score <= 0) {
                error = "bad --min-score value: " + v;
                return false;
            }
        } else if (a == "--loop") {
            size_t colon = v.find(':');
            double from = 0, to = 0;
            if (colon == std::string::npos || !parse_span(v.substr(colon + 1), from, to)) {
                error = "bad --loop value (NAME:FROM-TO): " + v;
                return false;
            }
            reference* r = find_ref(o, v.substr(0, colon));
            if (!r) {
                error = "--loop names no reference given before it: " + v;
                return false;
            }
            r->loop = true;
            r->loop_from = from;
            r->loop_to = to;
        } else if (a == "--loop-min-corr") {
            if (!parse_number(v, o.loop_min_corr)) {
                error = "bad --loop-min-corr value: " + v;
                return false;
            }
        } else if (a == "--expect" || a == "--absent" || a == "--min-coverage") {
            if (!parse_limit(v, l)) {
                error = "bad " + a + " value (NAME:NUMBER): " + v;
                return false;
            }
            (a == "--expect" ? o.expect : a == "--absent" ? o.absent : o.min_coverage).push_back(l);
        } else if (a == "--count" || a == "--level" || a == "--level-left" ||
                   a == "--level-right") {
            if (!parse_range(v, rl, a == "--count")) {
                error =
                    "bad " + a + " value (NAME:" + (a == "--count" ? "N[-M]" : "LO-HI") + "): " + v;
                return false;
            }
            (a == "--count"        ? o.count
             : a == "--level"      ? o.level
             : a == "--level-left" ? o.level_left
                                   : o.level_right)
                .push_back(rl);
        } else if (a == "--each-score") {
            if (!parse_number(v, o.each_score)) {
                error = "bad --each-score value: " + v;
                return false;
            }
            o.check_each = true;
        } else if (a == "--max-residue") {
            if (!parse_number(v, o.max_residue) || o.max_residue < 0) {
                error = "bad --max-residue value: " + v;
                return false;
            }
            o.check_residue = true;
        } else if (a == "--remainder") {
            o.remainder = v;
        } else if (a == "--ignore-end") {
            if (!parse_number(v, o.ignore_end_ms) || o.ignore_end_ms < 0) {
                error = "bad --ignore-end value: " + v;
                return false;
            }
        } else if (a == "--max-block-residue") {
            if (!parse_number(v, o.max_block_residue) || o.max_block_residue < 0) {
                error = "bad --max-block-residue value: " + v;
                return false;
            }
            o.check_block_residue = true;
        } else if (a == "--no-dropouts") {
            if (!parse_span(v, o.drop_from, o.drop_to)) {
                error = "bad --no-dropouts value (FROM-TO): " + v;
                return false;
            }
            o.check_dropouts = true;
        } else if (a == "--dropout-ms") {
            if (!parse_number(v, o.dropout_ms) || o.dropout_ms <= 0) {
                error = "bad --dropout-ms value: " + v;
                return false;
            }
        } else if (a == "--max-clipping") {
            if (!parse_number(v, o.max_clipping)) {
                error = "bad --max-clipping value: " + v;
                return false;
            }
            o.check_clipping = true;
        } else if (a == "--clip-level") {
            if (!parse_number(v, num) || num < 1 || num > 32768) {
                error = "bad --clip-level value: " + v;
                return false;
            }
            o.clip_level = int(num);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (o.capture.empty()) {
        error = "no capture file";
        return false;
    }
    for (const std::vector<limit>* list : {&o.expect, &o.absent, &o.min_coverage})
        for (const limit& lim : *list)
            if (!find_ref(o, lim.name)) {
                error = "check names no reference: " + lim.name;
                return false;
            }
    for (const std::vector<range_limit>* list : {&o.count, &o.level, &o.level_left, &o.level_right})
        for (const range_limit& lim : *list)
            if (!find_ref(o, lim.name)) {
                error = "check names no reference: " + lim.name;
                return false;
            }
    for (const limit& lim : o.min_coverage)
        if (!find_ref(o, lim.name)->loop) {
            error = "--min-coverage needs --loop for " + lim.name;
            return false;
        }
    return true;
}

// The share (percent) of [from, to) seconds that occurrences of `ref` scoring
// at least min_score cover.
double coverage_of(const sc_findings& f, int ref, double from, double to, double min_score)
{
    std::vector<std::pair<double, double>> spans;
    for (const sc_occurrence& o : f.found)
        if (o.ref == ref && o.score >= min_score)
            spans.push_back({std::max(from, o.start), std::min(to, o.start + o.seconds)});
    std::sort(spans.begin(), spans.end());
    // Passes of a loop join within half a millisecond of each other (a lost
    // block is 256 samples, over 10 ms).
    const double join = 0.0005;
    double covered = 0, reach = from;
    for (const std::pair<double, double>& s : spans) {
        double a = std::max(reach, s.first);
        if (a - reach < join && a > reach) {
            covered += a - reach;
        }
        if (s.second > a) {
            covered += s.second - a;
            reach = s.second;
        }
    }
    return 100.0 * covered / (to - from);
}

}  // namespace

int sc_main(int argc, char** argv, FILE* out, FILE* err)
{
    options o;
    std::string error;
    if (argc < 2 ||
        (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        fputs(usage_text, argc < 2 ? err : out);
        return argc < 2 ? 2 : 0;
    }
    if (!parse_args(argc, argv, o, error)) {
        fprintf(err, "ERROR:  %s\n%s", error.c_str(), usage_text);
        return 2;
    }

    sc_capture cap;
    std::vector<uint8_t> bytes;
    bool ok = sc_read_file(o.capture, bytes, error) &&
              (o.raw_rate ? sc_parse_raw16(bytes, o.raw_rate, o.raw_channels, cap, error)
                          : sc_parse_wav(bytes, cap, error));
    if (!ok) {
        fprintf(err, "ERROR:  %s: %s\n", o.capture.c_str(), error.c_str());
        return 2;
    }
    if (o.ignore_end_ms > 0 && cap.channels > 0) {
        // Silence from the given time before the last sound on: what the card
        // plays while the program stops it is not the mix.
        size_t frames = cap.samples.size() / size_t(cap.channels), last = 0;
        for (size_t i = 0; i < cap.samples.size(); ++i)
            if (cap.samples[i] != 0)
                last = i / size_t(cap.channels) + 1;
        size_t cut = size_t(o.ignore_end_ms * cap.rate / 1000.0);
        size_t from = last > cut ? last - cut : 0;
        for (size_t f = from; f < frames; ++f)
            for (int c = 0; c < cap.channels; ++c)
                cap.samples[f * size_t(cap.channels) + size_t(c)] = 0;
        sc_capture_mix(cap);
    }
    std::vector<sc_reference> refs;
    for (reference& r : o.refs) {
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
        r.samples.assign(rb.begin(), rb.end());
        refs.push_back({r.name, r.samples, r.rate});
    }
    const double card_rate = o.model.card_rate > 0 ? o.model.card_rate : cap.rate;
    if (!o.factors_given && fabs(card_rate - cap.rate) >= 1) {
        // DOSBox resamples the card's output to the recording's rate, a little unevenly.
        o.model.factor_lo = 0.999;
        o.model.factor_hi = 1.001;
    }

    const double seconds = cap.rate ? double(cap.mono.size()) / cap.rate : 0;
    const double rms = sc_rms(cap);
    const double clipping = sc_clipping_percent(cap, o.clip_level);
    fprintf(out, "capture.rate %d\n", cap.rate);
    fprintf(out, "capture.channels %d\n", cap.channels);
    fprintf(out, "capture.seconds %.3f\n", seconds);
    fprintf(out, "rms %.5f\n", rms);
    fprintf(out, "rms_dbfs %.1f\n", rms > 0 ? 20 * log10(rms) : -999.0);
    fprintf(out, "clipping_percent %.4f\n", clipping);

    std::vector<std::string> failures;
    if (o.check_dropouts) {
        sc_dropouts d = sc_find_dropouts(cap, o.drop_from, o.drop_to, o.dropout_ms);
        fprintf(out, "dropouts %d\n", d.count);
        fprintf(out, "dropout_longest_ms %.1f\n", d.longest_ms);
        fprintf(out, "dropout_first %.3f\n", d.first_at);
        if (o.drop_to > seconds)
            failures.push_back("dropouts: capture ends before the span");
        if (d.count > 0)
            failures.push_back("dropouts");
    }
    if (o.check_clipping && clipping > o.max_clipping)
        failures.push_back("clipping");

    const sc_findings f = sc_find_all(cap, refs, o.model);
    if (!o.remainder.empty() &&
        !sc_write_wav(o.remainder, cap.rate, std::min(2, cap.channels), f.remainder, error)) {
        fprintf(err, "ERROR:  %s\n", error.c_str());
        return 2;
    }
    fprintf(out, "model.card_rate %.1f\n", card_rate);
    fprintf(out, "model.bits %d\n", f.bits);
    fprintf(out, "model.exact %d\n", f.exact ? 1 : 0);
    fprintf(out, "residue %.5f\n", f.residue);
    fprintf(out, "residue_peak %.5f\n", f.residue_peak);
    fprintf(out, "residue_peak_at %.4f\n", f.residue_peak_at);
    for (const sc_occurrence& oc : f.found)
        fprintf(out,
                "found %s start=%.4f seconds=%.4f score=%.4f level=%.3f left=%.3f right=%.3f "
                "factor=%.5f cut=%d\n",
                refs[size_t(oc.ref)].name.c_str(), oc.start, oc.seconds, oc.score, oc.level,
                oc.level_ch[0], oc.level_ch[1], oc.factor, oc.cut ? 1 : 0);

    std::map<std::string, double> best, coverage;
    std::map<std::string, int> counts;
    for (size_t k = 0; k < o.refs.size(); k++) {
        const reference& r = o.refs[k];
        const sc_occurrence* top = nullptr;
        int n = 0;
        for (const sc_occurrence& oc : f.found) {
            if (oc.ref != int(k))
                continue;
            n++;
            if (!top || oc.score > top->score)
                top = &oc;
        }
        counts[r.name] = n;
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
    for (const limit& l : o.expect)
        if (!(best[l.name] >= l.value))
            failures.push_back("expect " + l.name);
    for (const limit& l : o.absent)
        if (best[l.name] > l.value)
            failures.push_back("absent " + l.name);
    for (const limit& l : o.min_coverage)
        if (!(coverage[l.name] >= l.value))
            failures.push_back("coverage " + l.name);
    for (const range_limit& l : o.count)
        if (counts[l.name] < l.lo || counts[l.name] > l.hi)
            failures.push_back("count " + l.name);
    if (o.check_each)
        for (const sc_occurrence& oc : f.found)
            if (oc.score < o.each_score) {
                char at[32];
                snprintf(at, sizeof at, " at %.3f", oc.start);
                failures.push_back("score " + refs[size_t(oc.ref)].name + at);
            }
    const std::pair<const std::vector<range_limit>*, int> level_checks[] = {
        {&o.level, -1}, {&o.level_left, 0}, {&o.level_right, 1}};
    for (const auto& lc : level_checks)
        for (const range_limit& l : *lc.first)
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
    fprintf(out, "result %s\n", failures.empty() ? "pass" : "fail");
    return failures.empty() ? 0 : 1;
}
