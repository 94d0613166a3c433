// LOADPLAY: sounds loaded and released while eight voices play, as a game
// changes its sounds without closing the mixer.  JET loops on one voice and
// seven more play it at volume 0 (mixed, not heard); while all eight play,
// GUN and CRASH are loaded from DOVRANT.SND and LASER from LASER.RAW; GUN
// plays once (a silent voice stopped to make room) and is released, LASER
// is released unplayed, CRASH plays once and is released; then JET stops.
// Prints each step; the recording shows every sound whole.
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

constexpr int16_t JET_ID = 1, SHOT_ID = 2, SILENT_ID = 10;
constexpr int SILENT_VOICES = 7;

sound_rec* jet;
sound_rec* gun;
sound_rec* crash;
sound_rec* laser;

void cleanup()
{
    if (mixer_ready)
        mixer_close();
    sound_release(&jet);
    sound_release(&gun);
    sound_release(&crash);
    sound_release(&laser);
}

[[noreturn]] void fail(const char* text)
{
    printf("ERROR:  %s\n", text);
    exit(1);
}

void load(sound_rec** sound, const char* library, const char* key)
{
    if (library != nullptr)
        soundlib_select(library);
    sound_load(sound, key);
    soundlib_deselect();
    if (*sound == nullptr)
        fail(sound_error_text(sound_error));
    printf("loaded %s with %u voices playing\n", key, static_cast<unsigned>(voice_count));
}

// One shot over JET on the last silent voice's place, to its end; then the
// silent voice again.
void shot(sound_rec** sound, const char* key)
{
    voice_stop(SILENT_ID + SILENT_VOICES - 1);
    if (voice_start(*sound, SHOT_ID, 0) == 0)
        fail("no voice for the shot");
    uint32_t started = seam_clock_us();
    while (voice_playing(SHOT_ID)) {
        if (seam_clock_us() - started > 3000000ul)
            fail("the shot did not end");
    }
    voice_stop_sound(*sound);
    sound_release(sound);
    printf("played and released %s\n", key);
    voice_play(jet, SILENT_ID + SILENT_VOICES - 1, 1, 0, 0, 0);
}

}  // namespace

int main()
{
    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    if (!blaster_read_env(&base, &irq, &dma8, &dma16) || !card_open(base, irq, dma8, dma16))
        fail("No sound card");
    atexit(cleanup);
    if (!xms_open())
        fail("No extended memory");
    load(&jet, nullptr, "JET.RAW");
    mixer_open();
    if (!mixer_ready)
        fail("Not enough memory for the mixer");
    voice_start(jet, JET_ID, 1);
    for (int v = 0; v < SILENT_VOICES; ++v)
        voice_play(jet, static_cast<int16_t>(SILENT_ID + v), 1, 0, 0, 0);
    seam_wait_ms(300);
    load(&gun, "DOVRANT.SND", "GUN");
    load(&crash, "DOVRANT.SND", "CRASH");
    load(&laser, nullptr, "LASER.RAW");
    shot(&gun, "GUN");
    sound_release(&laser);
    printf("released LASER with %u voices playing\n", static_cast<unsigned>(voice_count));
    shot(&crash, "CRASH");
    seam_wait_ms(300);
    voice_stop_all();
    // The last block, then some silence: DOSBox's recording loses its last
    // buffers when the session ends.
    seam_wait_ms(250);
    mixer_close();
    card_close();
    printf("done, %u voices\n", static_cast<unsigned>(voice_count));
    return 0;
}
