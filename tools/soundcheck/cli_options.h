// Options of soundcheck's command line, as parsed from it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/soundcheck/search.h"

struct sc_cli_ref {
    std::string name, path;
    double rate = 0;
    std::vector<int8_t> samples;
    bool loop = false;
    double loop_from = 0, loop_to = 0;
};

struct sc_cli_limit {
    std::string name;
    double value;
};

struct sc_cli_range {
    std::string name;
    double lo, hi;
};

struct sc_cli_options {
    std::string capture, remainder;
    double ignore_end_ms = 0;
    int raw_rate = 0, raw_channels = 2;
    std::vector<sc_cli_ref> refs;
    sc_model model;
    bool factors_given = false;
    std::string card;  // as given with --card
    bool stereo = false;
    double loop_min_corr = 0;
    std::vector<sc_cli_limit> expect, absent, min_coverage;
    std::vector<sc_cli_range> count, level, level_left, level_right;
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

// The usage text printed with --help and after a command-line error.
extern const char sc_cli_usage[];

// Fills `o` from argv[1..]; on a bad option returns false with `error` set.
bool sc_cli_parse(int argc, char** argv, sc_cli_options& o, std::string& error);
