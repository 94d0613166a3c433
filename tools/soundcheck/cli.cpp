// Command line of soundcheck.
#include "tools/soundcheck/cli.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "tools/soundcheck/capture.h"
#include "tools/soundcheck/coverage.h"
#include "tools/soundcheck/levels.h"
#include "tools/soundcheck/search.h"

namespace {

const char usage_text[] =
    "usage: soundcheck CAPTURE [options]\n"
    "  CAPTURE                 16-bit PCM WAV file (any rate, mono or stereo)\n"
    "  --raw RATE[:CHANNELS]   CAPTURE is raw signed 16-bit little-endian (default 2 channels)\n"
    "  --ref NAME=FILE[@RATE]  reference sound: raw signed 8-bit mono, played at RATE Hz (22050)\n"
    "  --factors LO-HI         rate factors searched (0.99-1.01)\n"
    "  --loop NAME:FROM-TO     NAME loops: report how much of FROM-TO seconds it covers\n"
    "  --loop-min-corr X       correlation a 100 ms window needs to count as covered (0.4)\n"
    "  --expect NAME:MIN       fail unless NAME is found with correlation >= MIN\n"
    "  --absent NAME:MAX       fail if NAME is found with correlation > MAX\n"
    "  --min-coverage NAME:PCT fail unless the loop NAME covers at least PCT percent\n"
    "  --no-dropouts FROM-TO   fail on a dropout inside FROM-TO seconds\n"
    "  --dropout-ms N          shortest unchanging run that counts as a dropout (20)\n"
    "  --max-clipping PCT      fail if more than PCT percent of samples are at full scale\n"
    "  --clip-level N          magnitude that counts as full scale (32512)\n"
    "Prints \"key value\" lines; exit status 0 when all checks pass, 1 when one fails,\n"
    "2 on bad usage or input.\n";

struct reference {
    std::string name, path;
    double rate = 22050;
    std::vector<int8_t> samples;
    bool loop = false;
    double loop_from = 0, loop_to = 0;
};

struct limit {
    std::string name;
    double value;
};

struct options {
    std::string capture;
    int raw_rate = 0, raw_channels = 2;
    std::vector<reference> refs;
    sc_search search;
    double loop_min_corr = 0.4;
    std::vector<limit> expect, absent, min_coverage;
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
        if (i + 1 >= argc) {
            error = "missing value after " + a;
            return false;
        }
        std::string v = argv[++i];
        double num = 0;
        limit l;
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
        } else if (a == "--factors") {
            if (!parse_span(v, o.search.factor_lo, o.search.factor_hi) || o.search.factor_lo <= 0) {
                error = "bad --factors value: " + v;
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
    for (const limit& lim : o.min_coverage)
        if (!find_ref(o, lim.name)->loop) {
            error = "--min-coverage needs --loop for " + lim.name;
            return false;
        }
    return true;
}

}  // namespace

int sc_main(int argc, char** argv, FILE* out, FILE* err)
{
    options o;
    std::string error;
    if (argc < 2) {
        fputs(usage_text, err);
        return 2;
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

    std::map<std::string, sc_match> found;
    std::map<std::string, double> coverage;
    for (const reference& r : o.refs) {
        sc_match m = sc_find(cap, r.samples, r.rate, o.search);
        found[r.name] = m;
        fprintf(out, "ref.%s.corr %.4f\n", r.name.c_str(), m.corr);
        fprintf(out, "ref.%s.time %.4f\n", r.name.c_str(), m.time);
        fprintf(out, "ref.%s.factor %.5f\n", r.name.c_str(), m.factor);
        if (r.loop) {
            double cov = sc_loop_coverage(cap, r.samples, r.rate, m.factor, r.loop_from, r.loop_to,
                                          o.loop_min_corr);
            coverage[r.name] = cov;
            fprintf(out, "ref.%s.coverage %.1f\n", r.name.c_str(), cov);
        }
    }
    for (const limit& l : o.expect)
        if (!(found[l.name].corr >= l.value))
            failures.push_back("expect " + l.name);
    for (const limit& l : o.absent)
        if (found[l.name].corr > l.value)
            failures.push_back("absent " + l.name);
    for (const limit& l : o.min_coverage)
        if (!(coverage[l.name] >= l.value))
            failures.push_back("coverage " + l.name);

    for (const std::string& f : failures)
        fprintf(out, "failed %s\n", f.c_str());
    fprintf(out, "result %s\n", failures.empty() ? "pass" : "fail");
    return failures.empty() ? 0 : 1;
}
