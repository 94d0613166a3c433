// Finding known sounds in a recording of the sound output, and measuring the
// recording's level, clipping and dropouts.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// A recording: 16-bit PCM, any rate, any number of channels.
struct sc_capture {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    std::vector<double> mono;      // channel average, scaled to -1..1
};

// Fills `mono` from `samples`.
void sc_capture_mix(sc_capture &c);

// Parses a RIFF/WAVE image with 16-bit PCM data. On failure returns false and
// says why in `error`.
bool sc_parse_wav(const std::vector<uint8_t> &bytes, sc_capture &c, std::string &error);

// Raw signed 16-bit little-endian samples with the given rate and channels.
bool sc_parse_raw16(const std::vector<uint8_t> &bytes, int rate, int channels, sc_capture &c,
                    std::string &error);

bool sc_read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);

// Where a reference sound was found: the normalized correlation (-1..1) of the
// whole reference with the recording, the time of the reference's first sample
// in the recording in seconds (negative when it began before the recording),
// and the factor by which the reference's rate had to be scaled to match.
struct sc_match {
    double corr = 0;
    double time = 0;
    double factor = 1;
};

struct sc_search {
    double factor_lo = 0.99;
    double factor_hi = 1.01;
};

// Searches the recording for a reference of signed 8-bit samples played at
// `ref_rate`.
sc_match sc_find(const sc_capture &c, const std::vector<int8_t> &ref, double ref_rate,
                 const sc_search &search = sc_search());

// For a reference that plays as an endless loop at ref_rate * factor: the share
// (0..100) of the 100 ms windows in [from, to) seconds in which some phase of the
// loop correlates with the recording by at least min_corr.
double sc_loop_coverage(const sc_capture &c, const std::vector<int8_t> &ref, double ref_rate,
                        double factor, double from, double to, double min_corr);

// Runs of at least min_ms milliseconds over which the recording does not change
// (silence is a run of zeros), inside [from, to) seconds.
struct sc_dropouts {
    int count = 0;
    double longest_ms = 0;
    double first_at = -1;  // seconds, -1 when none
};

sc_dropouts sc_find_dropouts(const sc_capture &c, double from, double to, double min_ms);

// Percentage of all samples (every channel) whose magnitude reaches `level`.
double sc_clipping_percent(const sc_capture &c, int level);

// RMS of the channel average, relative to full scale.
double sc_rms(const sc_capture &c);

// The command line: prints "key value" lines to `out`, errors to `err`; returns
// 0 when every requested check passed, 1 when one failed, 2 on bad usage or
// unreadable input.
int sc_main(int argc, char **argv, FILE *out, FILE *err);
