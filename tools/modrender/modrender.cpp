// modrender: renders a module to a 16-bit WAV file with the module player and
// the host renderer, the way the host tests do.
//   modrender song.mod out.wav [rate [channels [separation [rows]]]]
// Prints the frames rendered (the song's length at the rate); with "rows",
// first the frame each row starts at (to 64 frames), its order and row.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "mixlib/mod/host/render.h"
#include "mixlib/mod/mod.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/host/emu.h"

namespace {

void put16(FILE* f, uint32_t v)
{
    fputc(static_cast<int>(v & 255), f);
    fputc(static_cast<int>((v >> 8) & 255), f);
}

void put32(FILE* f, uint32_t v)
{
    put16(f, v & 0xFFFF);
    put16(f, v >> 16);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: modrender song.mod out.wav [rate [channels [separation]]]\n");
        return 2;
    }
    uint16_t rate = static_cast<uint16_t>(argc > 3 ? atoi(argv[3]) : 22050);
    int channels = argc > 4 ? atoi(argv[4]) : 2;
    int separation = argc > 5 ? atoi(argv[5]) : 100;
    bool rows = argc > 6 && strcmp(argv[6], "rows") == 0;
    emu_reset();
    if (!xms_open()) {
        fprintf(stderr, "modrender: no XMS in the emulated PC\n");
        return 1;
    }
    mod_song* song = nullptr;
    if (!mod_load(&song, argv[1])) {
        fprintf(stderr, "modrender: %s: %s\n", argv[1], mod_error_text(mod_error));
        return 1;
    }
    mod_render_open(rate, channels == 2);
    mod_set_separation(static_cast<uint8_t>(separation));
    mod_play(song, 0, 0);
    std::vector<int16_t> samples;
    std::vector<int16_t> piece(4096 * 2);
    uint32_t piece_frames = rows ? 64 : 4096;
    int shown = -1;
    for (;;) {
        uint8_t order = 0, row = 0;
        mod_position(&order, &row);
        if (rows && order * 64 + row != shown) {
            shown = order * 64 + row;
            printf("%u %u %u\n", mod_render_frames(), order, row);
        }
        uint32_t n = mod_render(piece.data(), piece_frames);
        samples.insert(samples.end(), piece.begin(), piece.begin() + n * channels);
        if (n < piece_frames || mod_ended())
            break;
    }
    FILE* f = fopen(argv[2], "wb");
    if (f == nullptr) {
        perror(argv[2]);
        return 1;
    }
    uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    fwrite("RIFF", 1, 4, f);
    put32(f, 36 + bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, static_cast<uint32_t>(channels));
    put32(f, rate);
    put32(f, static_cast<uint32_t>(rate * channels * 2));
    put16(f, static_cast<uint32_t>(channels * 2));
    put16(f, 16);
    fwrite("data", 1, 4, f);
    put32(f, bytes);
    for (int16_t s : samples)
        put16(f, static_cast<uint16_t>(s));
    fclose(f);
    printf("%u\n", mod_render_frames());
    mod_release(&song);
    return 0;
}
