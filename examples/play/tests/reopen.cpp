// REOPEN: the mixer closed and opened again in one run, the way a game
// changes its sounds between levels.  Plays JET in a loop for two seconds,
// closes the mixer, gives JET back and loads CRASH, opens the mixer again and
// plays CRASH to its end.  Prints what each span saw.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "mixlib/card/blaster.h"
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

namespace {

sound_rec* level_sound;

[[noreturn]] void reopen_fail(const char* text)
{
    printf("ERROR:  %s\n", text);
    exit(1);
}

void reopen_cleanup()
{
    if (mixer_ready)
        mixer_close();
    sound_release(&level_sound);
}

void reopen_load(const char* key)
{
    soundlib_select("DOVRANT.SND");
    sound_load(&level_sound, key);
    soundlib_deselect();
    if (sound_error != SOUND_OK)
        reopen_fail(sound_error_text(sound_error));
}

// Opens the mixer, plays the level's sound and closes the mixer again.
void reopen_level(int level, uint16_t loop)
{
    mixer_open();
    if (!mixer_ready)
        reopen_fail("Not enough memory for the mixer");
    voice_start(level_sound, 1, loop);
    if (loop) {
        seam_wait_ms(2000);  // longer than one pass of JET (1.5 s)
    } else {
        uint32_t started = seam_clock_us();
        while (voice_playing(1)) {
            if (seam_clock_us() - started > 3000000ul)
                reopen_fail("The sound did not end");
        }
        // Its last block, then some silence: DOSBox's recording loses its
        // last buffers when the session ends.
        seam_wait_ms(250);
    }
    uint32_t interrupts = mixer_interrupt_count();
    voice_stop(1);
    mixer_close();
    printf("level %d: %s interrupts, %u voices after the stop\n", level,
           interrupts > 40 ? "over 40" : "too few", static_cast<unsigned>(voice_count));
}

}  // namespace

int main()
{
    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    if (!blaster_read_env(&base, &irq, &dma8, &dma16) || !card_open(base, irq, dma8, dma16))
        reopen_fail("No sound card");
    atexit(reopen_cleanup);
    if (!xms_open())
        reopen_fail("No extended memory");

    reopen_load("JET");
    reopen_level(1, 1);
    sound_release(&level_sound);
    reopen_load("CRASH");
    reopen_level(2, 0);

    card_close();
    sound_release(&level_sound);
    printf("done\n");
    return 0;
}
