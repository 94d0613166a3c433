// A recording of the sound output, read from a WAV file or raw samples.
#pragma once

#include <stdint.h>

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
void sc_capture_mix(sc_capture& c);

// Parses a RIFF/WAVE image with 16-bit PCM data. On failure returns false and
// says why in `error`.
bool sc_parse_wav(const std::vector<uint8_t>& bytes, sc_capture& c, std::string& error);

// Raw signed 16-bit little-endian samples with the given rate and channels.
bool sc_parse_raw16(const std::vector<uint8_t>& bytes, int rate, int channels, sc_capture& c,
                    std::string& error);

bool sc_read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes 16-bit PCM samples (interleaved) as a RIFF/WAVE file.
bool sc_write_wav(const std::string& path, int rate, int channels,
                  const std::vector<int16_t>& samples, std::string& error);
