// Finding every occurrence of known sounds in a recording of the sound output.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/soundcheck/capture.h"

// A sound the mixer may have played: signed 8-bit mono samples, played at
// `rate` Hz (0: one sample per output sample of the card); a whole number of
// hertz at the mixer's step for it (sc_card_stream).
struct sc_reference {
    std::string name;
    std::vector<int8_t> samples;
    double rate = 0;
};

// How the card and the recording made the sound. The mixer sums voices and
// writes the sum either x 32 as 16-bit samples or through the clip table as
// 8-bit ones; DOSBox's recording then holds them at its own rate, resampled
// by linear interpolation where the card's rate differs.
struct sc_model {
    double card_rate = 0;  // the card's output rate; 0: the recording's rate
    int bits = 0;  // output samples: a voice at full level is x 32 (16) or x 256 (8); 0: guessed
    bool hold = false;     // a sound at another rate steps by holding samples, not interpolating
    double factor_lo = 1;  // rate factors searched beyond the card's rate
    double factor_hi = 1;
    double min_score = 0.5;  // an occurrence below this is not reported
    // The references low-passed below this (Hz; 0: not): the recording was
    // resampled with a band-limited resampler that took off what lies above.
    double lowpass_hz = 0;
};

// One time a sound played.
struct sc_occurrence {
    int ref = 0;         // index into the references
    double start = 0;    // seconds: the sound's first sample in the recording
    double seconds = 0;  // how long it played in the recording
    bool cut = false;    // it stopped (or the recording ended) before the sound's end
    double factor = 1;   // rate factor found beyond the model's rate
    double score = 0;    // normalised correlation with the recording, less the other sounds
    double level = 0;    // the channels' average level: 1 is the mixer's full level
    double level_ch[2] = {0, 0};  // left and right (the same for a mono recording)
};

struct sc_findings {
    std::vector<sc_occurrence> found;  // in order of start
    double residue = 0;  // RMS of what no occurrence explains, relative to the recording's RMS
    // The same over the worst block of 256 recording samples (relative to the
    // whole recording's RMS), and where that block starts in seconds.
    double residue_peak = 0;
    double residue_peak_at = 0;
    bool exact = true;  // the model needed no resampling search
    // How the recording was searched: "exact" (at the card's rate), "resampled"
    // (resampled back to the card's rate, band-limited), "slipping" (at its
    // own rate, the card's samples interpolated linearly as DOSBox does).
    const char* search = "exact";
    int rate = 0;                    // the rate of the search (and of the remainder)
    int bits = 16;                   // the card's samples, as given or guessed
    std::vector<int16_t> remainder;  // what is left, interleaved like the recording's channels
};

// Finds the occurrences until nothing above the noise is left. A recording
// at a rate other than the card's is first resampled back to the card's
// rate, band-limited, and searched there sample for sample, as a copy that a
// good resampler made of a recording at the card's rate is best explained;
// where that leaves more than RESAMPLED_RESIDUE over, it is also searched
// at its own rate as DOSBox resamples (linearly, slipping now and then), and
// the search that leaves less is taken.
constexpr double RESAMPLED_RESIDUE = 0.01;
sc_findings sc_find_all(const sc_capture& c, const std::vector<sc_reference>& refs,
                        const sc_model& model);

// The reference as the card plays it: one value per output sample, full
// scale 1 for the mixer's full level of one voice at 8 bits.
std::vector<double> sc_card_stream(const sc_reference& r, double card_rate, bool hold);
