// Reading recordings: RIFF/WAVE files and raw 16-bit samples.
#include "tools/soundcheck/capture.h"

#include <stdio.h>
#include <string.h>

#include "format/soundlib.h"

// Turns WAV images or raw sample bytes into an sc_capture, and writes samples back out as a WAV
// file. The WAV parser walks the chunks and hands the data bytes to sc_parse_raw16, which fills
// `samples` and then has sc_capture_mix derive `mono`, so a successful parse leaves the two in
// step. Code that changes `samples` or `channels` later must mix again. Parsing and file functions
// report failure by returning false with a message in `error`.
void sc_capture_mix(sc_capture& c)
{
    c.mono.clear();
    if (c.channels <= 0)
        return;
    size_t frames = c.samples.size() / size_t(c.channels);
    c.mono.resize(frames);
    for (size_t f = 0; f < frames; f++) {
        double s = 0;
        for (int ch = 0; ch < c.channels; ch++)
            s += c.samples[f * size_t(c.channels) + size_t(ch)];
        // Dividing by the channel count too keeps the range: two channels at -32768 sum to -65536,
        // which gives exactly -1.
        c.mono[f] = s / (32768.0 * c.channels);
    }
}

bool sc_parse_raw16(const std::vector<uint8_t>& bytes, int rate, int channels, sc_capture& c,
                    std::string& error)
{
    // Checked before `c` is reset, so a rejected call leaves the caller's capture as it was.
    if (rate <= 0 || channels <= 0) {
        error = "bad rate or channel count";
        return false;
    }
    c = sc_capture();
    c.rate = rate;
    c.channels = channels;
    // Drops an odd last byte, then an incomplete last frame: 11 stereo bytes make 5 samples, of
    // which 4 are kept.
    size_t n = bytes.size() / 2;
    n -= n % size_t(channels);
    c.samples.resize(n);
    for (size_t i = 0; i < n; i++)
        c.samples[i] = int16_t(le_get16(&bytes[2 * i]));
    sc_capture_mix(c);
    return true;
}

bool sc_parse_wav(const std::vector<uint8_t>& bytes, sc_capture& c, std::string& error)
{
    if (bytes.size() < 12 || memcmp(&bytes[0], "RIFF", 4) != 0 ||
        memcmp(&bytes[8], "WAVE", 4) != 0) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    bool have_fmt = false;
    int channels = 0, bits = 0;
    uint32_t rate = 0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint8_t* h = &bytes[pos];
        size_t size = le_get32(h + 4);
        size_t body = pos + 8;
        size_t avail = bytes.size() - body;
        if (memcmp(h, "fmt ", 4) == 0) {
            if (size < 16 || avail < 16) {
                error = "short fmt chunk";
                return false;
            }
            uint16_t tag = le_get16(&bytes[body]);
            channels = le_get16(&bytes[body + 2]);
            rate = le_get32(&bytes[body + 4]);
            bits = le_get16(&bytes[body + 14]);
            // 0xFFFE is the extensible format, whose chunk begins with the same 16 bytes, so the
            // fields above sit at the same offsets.
            if (tag != 1 && tag != 0xFFFE) {
                error = "not PCM data (format tag " + std::to_string(tag) + ")";
                return false;
            }
            if (bits != 16) {
                error = "not 16-bit samples (" + std::to_string(bits) + " bits)";
                return false;
            }
            if (channels < 1 || rate < 1000 || rate > 400000) {
                error = "bad channel count or rate";
                return false;
            }
            have_fmt = true;
        } else if (memcmp(h, "data", 4) == 0) {
            if (!have_fmt) {
                error = "data chunk before fmt chunk";
                return false;
            }
            // Writers that stream may leave the size unset or too large.
            if (size > avail)
                size = avail;
            // The first data chunk ends the walk; chunks after it are not looked at.
            std::vector<uint8_t> data(bytes.begin() + long(body),
                                      bytes.begin() + long(body + size));
            return sc_parse_raw16(data, int(rate), channels, c, error);
        }
        if (size > avail)
            break;
        // Chunks are padded to even length: a 5-byte body at 20 puts the next header at 26.
        pos = body + size + (size & 1);
    }
    error = have_fmt ? "no data chunk" : "no fmt chunk";
    return false;
}

bool sc_read_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    bytes.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error, so the stream must be asked before it is
    // closed.
    bool ok = !ferror(f);
    fclose(f);
    if (!ok)
        error = "cannot read " + path;
    return ok;
}

bool sc_write_wav(const std::string& path, int rate, int channels,
                  const std::vector<int16_t>& samples, std::string& error)
{
    std::vector<uint8_t> b;
    // Emits the low byte first whatever the host's byte order.
    auto put = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    auto tag = [&b](const char* t) { b.insert(b.end(), t, t + 4); };
    const uint32_t data = uint32_t(samples.size() * 2);
    tag("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data header make 36.
    put(36 + data, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2);
    put(uint32_t(channels), 2);
    put(uint32_t(rate), 4);
    put(uint32_t(rate * channels * 2), 4);
    put(uint32_t(channels * 2), 2);
    put(16, 2);
    tag("data");
    put(data, 4);
    for (int16_t v : samples)
        put(uint16_t(v), 2);
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(b.data(), 1, b.size(), f) == b.size();
    // Buffered bytes may reach the disk only at fclose, so its result counts as part of the write.
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}
