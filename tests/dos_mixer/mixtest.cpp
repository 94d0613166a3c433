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
#include "tests/support/bios_ticks.h"

namespace {

// 18.2065 ticks a second (tests/support/bios_ticks.h).  Integer arithmetic
// throughout: the program runs without a coprocessor.
constexpr uint32_t PLAY_TICKS = 73;  // 4.0 s
constexpr uint32_t LASER_TICKS = 9;  // 0.5 s
// Tick grain (one tick in 73 is 1.4 %), the start-up of the transfer before
// its first block, and single-cycle end interrupts that DOSBox raises a
// little early all fit in this.
constexpr uint64_t TOLERANCE_PERCENT = 5;

const char* mode_name()
{
    if (card_16bit)
        return "16-bit auto-initialised";
    return card_autoinit ? "8-bit auto-initialised" : "8-bit single-cycle";
}

// Samples per second at the rate the output transfer sets, as a fraction.
struct rate {
    uint64_t samples;
    uint64_t seconds;
};
rate sample_rate()
{
    if (card_16bit)
        return rate{22050, 1};
    return rate{1000000, 256 - 211};
}

// value / divisor, rounded to `decimals` decimals, as text.
void fixed(char* out, size_t size, uint64_t value, uint64_t divisor, int decimals)
{
    uint64_t scale = decimals == 2 ? 100 : 10;
    uint64_t n = (value * scale + divisor / 2) / divisor;
    snprintf(out, size, decimals == 2 ? "%lu.%02lu" : "%lu.%01lu",
             static_cast<unsigned long>(n / scale), static_cast<unsigned long>(n % scale));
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

    // expected blocks = ticks x 65536 / 1193182 s x samples / seconds / 256,
    // kept as the fraction expected_num / expected_den.
    rate r = sample_rate();
    uint64_t expected_num = ticks * uint64_t{CLOCKS_PER_TICK} * r.samples;
    uint64_t expected_den = uint64_t{TIMER_HZ} * r.seconds * BLOCK_SAMPLES;
    char seconds[16], expected[16], blocks[16], low[16], high[16];
    fixed(seconds, sizeof seconds, ticks * uint64_t{CLOCKS_PER_TICK}, TIMER_HZ, 2);
    fixed(expected, sizeof expected, expected_num, expected_den, 1);
    fixed(blocks, sizeof blocks, r.samples, r.seconds * BLOCK_SAMPLES, 2);
    fixed(low, sizeof low, expected_num * (100 - TOLERANCE_PERCENT), expected_den * 100, 1);
    fixed(high, sizeof high, expected_num * (100 + TOLERANCE_PERCENT), expected_den * 100, 1);
    printf("played %lu ticks (%s s)\n", static_cast<unsigned long>(ticks), seconds);
    printf("interrupts %lu\n", static_cast<unsigned long>(interrupts));
    printf("expected %s at %s blocks per second\n", expected, blocks);
    printf("voices playing at the end %u\n", static_cast<unsigned>(playing));
    // low <= interrupts <= high, multiplied out.
    uint64_t measured = static_cast<uint64_t>(interrupts) * expected_den * 100;
    int ok = measured >= expected_num * (100 - TOLERANCE_PERCENT) &&
             measured <= expected_num * (100 + TOLERANCE_PERCENT);
    if (ok)
        printf("interrupt count as expected\n");
    else
        printf("interrupt count WRONG: outside %s to %s\n", low, high);
    return ok ? 0 : 1;
}
