// Parsing of soundcheck's command line.
#include "tools/soundcheck/cli_options.h"

#include <math.h>
#include <stdlib.h>

// Holds the usage text and turns the arguments into an sc_cli_options in one pass from left to
// right, then checks what only the whole line can tell. Small helpers split and convert the
// values, and the first error ends the parse with its text in `error` and the options partly
// filled. A --loop must follow the --ref it names, while the checks may come before theirs. Of
// --card, --rate and --bits, the later one wins where they set the same field, except that
// --stereo with an 8-bit card sets the rate after the pass.
const char sc_cli_usage[] =
    "usage: soundcheck CAPTURE [options]\n"
    "  CAPTURE                 16-bit PCM WAV file (any rate, mono or stereo)\n"
    "  --raw RATE[:CHANNELS]   CAPTURE is raw signed 16-bit little-endian (default 2 channels)\n"
    "  --ref NAME=FILE[@RATE]  reference sound: raw signed 8-bit mono, played at RATE Hz\n"
    "                          (default: one sample per output sample of the card); a whole\n"
    "                          RATE steps as the mixer does, round(RATE x 65536 / the card's\n"
    "                          rate in whole hertz) 1/65536ths of a sample an output sample\n"
    "How the recording was made:\n"
    "  --card TYPE             sb16 (16-bit, 22050 Hz) or sb1, sb2, sbpro1, sbpro2 (8-bit,\n"
    "                          22222 Hz); the same as --rate and --bits\n"
    "  --stereo                the output was stereo: with an 8-bit card (sbpro1, sbpro2) at\n"
    "                          1,000,000 / 46 = 21739 Hz (sb16: 22050 Hz, as in mono)\n"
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
    "                          silent for good (where the program stops the card); where a\n"
    "                          check fails, 2, 3 and 4 times as much, the first that passes\n"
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
    "left=X right=X factor=X cut=0|1\" line per occurrence in order of start, and last\n"
    "\"result pass\", \"result fail\" or, with no check given, \"result none\"; exit status\n"
    "0 when all checks pass (or none is given), 1 when one fails, 2 on bad usage or input.\n";

namespace {

// Accepts a string only if all of it is one finite number. `v` may have been written even when the
// result is false.
bool parse_number(const std::string& s, double& v)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    v = strtod(s.c_str(), &end);
    // strtod stops at the first character it can't use, so the end must be the terminator: "20ms"
    // is refused, and so are "inf" and "nan", which strtod itself would take.
    return end && *end == 0 && isfinite(v);
}

// "FROM-TO"
bool parse_span(const std::string& s, double& from, double& to)
{
    // The search starts at the second character so that a leading minus stays with the first
    // number: "-1-5" is -1 to 5. The end must exceed the start, so "3-3" is refused.
    size_t dash = s.find('-', 1);
    return dash != std::string::npos && parse_number(s.substr(0, dash), from) &&
           parse_number(s.substr(dash + 1), to) && to > from;
}

// "NAME:VALUE" (split at the last colon)
bool parse_limit(const std::string& s, sc_cli_limit& l)
{
    // Taking the last colon lets a name contain colons: "a:b:0.9" is the name "a:b" with 0.9. A
    // missing colon or an empty name is refused.
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    l.name = s.substr(0, colon);
    return parse_number(s.substr(colon + 1), l.value);
}

// "NAME:LO-HI", or "NAME:N" for exactly N when `single` is allowed.
bool parse_range(const std::string& s, sc_cli_range& l, bool single)
{
    size_t colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    l.name = s.substr(0, colon);
    std::string v = s.substr(colon + 1);
    // For "3" both ends become 3. For "2-4" the number parse stops at the dash and fails, and
    // parse_span then sets 2 and 4.
    if (single && parse_number(v, l.lo)) {
        l.hi = l.lo;
        return true;
    }
    return parse_span(v, l.lo, l.hi);
}

// Returns a pointer into o.refs, or null when no reference has the name. Adding another reference
// may move the list, so the pointer is not to be kept across a push_back.
sc_cli_ref* find_ref(sc_cli_options& o, const std::string& name)
{
    for (sc_cli_ref& r : o.refs)
        if (r.name == name)
            return &r;
    return nullptr;
}

}  // namespace

// Fields whose option is absent keep the value `o` came with, so the caller passes a fresh one to
// get the defaults.
bool sc_cli_parse(int argc, char** argv, sc_cli_options& o, std::string& error)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Whatever does not start with two dashes is the capture file, even "-x", and only one is
        // accepted.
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
        if (a == "--stereo") {
            o.stereo = true;
            continue;
        }
        // The options without a value were handled above, so from here on the next argument is
        // consumed, whatever it looks like. An unknown option standing last is therefore reported
        // as missing its value.
        if (i + 1 >= argc) {
            error = "missing value after " + a;
            return false;
        }
        std::string v = argv[++i];
        double num = 0;
        sc_cli_limit l;
        sc_cli_range rl;
        if (a == "--raw") {
            // Without a colon, substr takes the whole value as the rate and the channels stay at
            // 2. "22050:1" gives 22050 Hz and one channel.
            size_t colon = v.find(':');
            double rate = 0, ch = 2;
            if (!parse_number(v.substr(0, colon), rate) ||
                (colon != std::string::npos && !parse_number(v.substr(colon + 1), ch)) ||
                rate < 1000 || ch < 1) {
                error = "bad --raw value: " + v;
                return false;
            }
            // Fractions are dropped. The rate is at least 1000 here, so it can't be 0, which
            // sc_main reads as "not raw".
            o.raw_rate = int(rate);
            o.raw_channels = int(ch);
        } else if (a == "--ref") {
            sc_cli_ref r;
            // The first equals sign divides name and file, so the file name may contain more of
            // them; neither side may be empty.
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
            // Names must be unique: the checks find their reference by name, and sc_check keeps
            // its results under it.
            if (find_ref(o, r.name)) {
                error = "reference named twice: " + r.name;
                return false;
            }
            o.refs.push_back(r);
        } else if (a == "--card") {
            // The type is kept as well as its rate and bits, because --stereo is judged by it
            // after the loop.
            o.card = v;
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
            // The text is known to be exactly 8 or 16 by now, so atoi has nothing to reject.
            o.model.bits = atoi(v.c_str());
        } else if (a == "--factors") {
            // A span alone may start at or below zero, which makes no sense for a rate factor,
            // hence the extra test.
            if (!parse_span(v, o.model.factor_lo, o.model.factor_hi) || o.model.factor_lo <= 0) {
                error = "bad --factors value: " + v;
                return false;
            }
            // Tells sc_check to keep this range instead of setting 0.999 to 1.001 when the card's
            // rate differs from the recording's.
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
            // The span is stored in the reference itself, which must exist already. A second
            // --loop for the same name replaces the first span.
            sc_cli_ref* r = find_ref(o, v.substr(0, colon));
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
            // These three share one form and differ only in the list that receives the limit. Each
            // use adds an entry, so an option may be repeated for several names.
            if (!parse_limit(v, l)) {
                error = "bad " + a + " value (NAME:NUMBER): " + v;
                return false;
            }
            (a == "--expect" ? o.expect : a == "--absent" ? o.absent : o.min_coverage).push_back(l);
        } else if (a == "--count" || a == "--level" || a == "--level-left" ||
                   a == "--level-right") {
            // Only --count may give a single number; the level options need two different ends.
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
            // A flag of its own records that the check was asked for, since 0 is a valid limit and
            // also the default. The residue, dropout and clipping checks do the same.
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
            // A value of 0 is accepted and means the same as leaving the option out: sc_main then
            // runs the checks once, on the whole recording.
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
            // Sets only the shortest run that counts; the dropout check itself runs only when
            // --no-dropouts is given.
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
            // 32768 is the largest magnitude a signed 16-bit sample can have, that of -32768. A
            // fraction is dropped when the value is stored.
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
    if (o.stereo) {
        // Tested after the loop so that --stereo may stand before --card. With no --card the type
        // is empty and refused here too.
        if (o.card != "sb16" && o.card != "sbpro1" && o.card != "sbpro2") {
            error = "--stereo needs --card sbpro1, sbpro2 or sb16 (sb1 and sb2 play mono)";
            return false;
        }
        // 8-bit stereo: time constant 233, two samples for every frame.
        if (o.card != "sb16")
            o.model.card_rate = 1000000.0 / 46;
    }
    // Run once all references are known, so that a check may be written before the --ref it names.
    // A misspelt name ends here instead of being judged as a sound that was not found.
    for (const std::vector<sc_cli_limit>* list : {&o.expect, &o.absent, &o.min_coverage})
        for (const sc_cli_limit& lim : *list)
            if (!find_ref(o, lim.name)) {
                error = "check names no reference: " + lim.name;
                return false;
            }
    for (const std::vector<sc_cli_range>* list :
         {&o.count, &o.level, &o.level_left, &o.level_right})
        for (const sc_cli_range& lim : *list)
            if (!find_ref(o, lim.name)) {
                error = "check names no reference: " + lim.name;
                return false;
            }
    // find_ref can't return null here, because the names in min_coverage were checked above.
    // Without --loop there is no span to measure, and sc_check would compare against a coverage of
    // 0.
    for (const sc_cli_limit& lim : o.min_coverage)
        if (!find_ref(o, lim.name)->loop) {
            error = "--min-coverage needs --loop for " + lim.name;
            return false;
        }
    return true;
}
