// MIXTEST: the whole mixer on a real (emulated) card.  Opens the card that
// BLASTER names and the XMS driver, loads JET.RAW and LASER.RAW from C: as
// raw sample files, plays JET looping for four seconds with LASER once on top
// of it from the second half-second on, and checks the number of mixing
// cycles against the elapsed time taken from the BIOS tick count.
//
// Prints the mode, the ticks, the interrupt count, the count expected at the
// mode's block rate and a verdict; the sound itself is checked from the
// outside in a recording.  Exit status 0 when everything checked out, 1 on an
// error or a count outside the tolerance.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "mixlib/card/blaster.h"
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/dos/dos_internal.h"
#include "platform/seam.h"

namespace {

constexpr double TICKS_PER_SECOND = 1193182.0 / 65536.0;  // 18.2065
constexpr uint32_t PLAY_TICKS = 73;                       // 4.0 s
constexpr uint32_t LASER_TICKS = 9;                       // 0.5 s
// Tick grain (one tick in 73 is 1.4 %), the start-up of the transfer before
// its first block, and single-cycle end interrupts that DOSBox raises a
// little early all fit in this.
constexpr double TOLERANCE = 0.05;

uint32_t bios_ticks() { return dos_peek32(0x40, 0x6C); }

// The next tick edge: measuring from there leaves only the end's grain.
uint32_t tick_edge()
{
    uint32_t t = bios_ticks();
    while (bios_ticks() == t) {
    }
    return bios_ticks();
}

const char* mode_name()
{
    if (card_16bit)
        return "16-bit auto-initialised";
    return card_autoinit ? "8-bit auto-initialised" : "8-bit single-cycle";
}

// Blocks per second at the rate the output transfer sets.
double block_rate()
{
    if (card_16bit)
        return 22050.0 / BLOCK_SAMPLES;
    return 1000000.0 / (256 - 211) / BLOCK_SAMPLES;
}

sound_rec* jet;
sound_rec* laser;

// Whatever was set up goes back on every way out.
void release_all()
{
    if (jet)
        sound_release(&jet);
    if (laser)
        sound_release(&laser);
}

[[noreturn]] void fail(const char* message)
{
    printf("ERROR:  %s\n", message);
    exit(1);
}

void load(sound_rec** sound, const char* name)
{
    sound_load(sound, name);
    if (!*sound || sound_error != SOUND_OK) {
        printf("ERROR:  %s: %s\n", name, sound_error_text(sound_error));
        exit(1);
    }
    printf("sound %s %ld bytes\n", name, static_cast<long>((*sound)->length));
}

}  // namespace

int main()
{
    uint16_t base;
    int16_t irq, dma8, dma16;
    if (!blaster_read_env(&base, &irq, &dma8, &dma16))
        fail("BLASTER not set");
    if (!card_open(base, irq, dma8, dma16))
        fail("no sound card answered");
    printf("mode %s\n", mode_name());
    if (!xms_open())
        fail("no XMS driver");
    atexit(release_all);
    load(&jet, "JET.RAW");
    load(&laser, "LASER.RAW");

    uint32_t start = tick_edge();
    mixer_open();
    if (!mixer_ready)
        fail("mixer did not start");
    voice_start(jet, 1, 1);
    uint32_t ticks = 0;
    int laser_started = 0;
    while (ticks < PLAY_TICKS) {
        ticks = bios_ticks() - start;
        if (!laser_started && ticks >= LASER_TICKS) {
            voice_start(laser, 2, 0);
            laser_started = 1;
        }
    }
    uint32_t interrupts = mixer_interrupt_count();
    // LASER (0.6 s) has ended and been retired by now; JET still loops.
    uint16_t playing = voice_count;
    voice_stop(1);
    mixer_close();
    card_close();
    release_all();

    double seconds = ticks / TICKS_PER_SECOND;
    double expected = seconds * block_rate();
    double low = expected * (1.0 - TOLERANCE);
    double high = expected * (1.0 + TOLERANCE);
    printf("played %lu ticks (%.2f s)\n", static_cast<unsigned long>(ticks), seconds);
    printf("interrupts %lu\n", static_cast<unsigned long>(interrupts));
    printf("expected %.1f at %.2f blocks per second\n", expected, block_rate());
    printf("voices playing at the end %u\n", static_cast<unsigned>(playing));
    int ok = interrupts >= low && interrupts <= high;
    if (ok)
        printf("interrupt count as expected\n");
    else
        printf("interrupt count WRONG: outside %.1f to %.1f\n", low, high);
    return ok ? 0 : 1;
}
