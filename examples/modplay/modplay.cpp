// MODPLAY: plays a tracker module through the mixing library, with sounds
// fired by keys beside it.
//
//     MODPLAY song.mod [/L]
//     MODPLAY library key [sound ...] [/L]
//
// Plays the module file, or the module stored under key in the sound library
// (added with veldar), once (with /L over and over) and shows its order and
// row while it plays.  With a library, up to eight more keys name sounds of
// it that the keys 1 to 8 fire beside the music.  Esc ends it, as does the
// song's end.  Where the card has stereo it plays in stereo.  Every failure is
// reported on one line that starts with "ERROR:  " and ends the program with
// exit status 1, leaving the card, the interrupt vectors and extended memory
// as they were.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mixlib/card/blaster.h"
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/mod/mod.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

namespace {

constexpr int MODPLAY_SOUNDS = 8;
constexpr uint8_t KEY_ESC = 27;
// After the song's last samples were mixed, two blocks are still to play.
constexpr uint16_t LAST_BLOCK_MS = 30;
constexpr uint16_t FIRST_INTERRUPT_MS = 500;

const char* names[2 + MODPLAY_SOUNDS];
int name_count;
int song_loop;

mod_song* song;
sound_rec* sounds[MODPLAY_SOUNDS];
int sound_count;

void modplay_usage()
{
    printf("Usage:  MODPLAY song.mod [/L]\n");
    printf("        MODPLAY library key [sound ...] [/L]\n");
    printf("  plays a module file, or the module stored under key in the library, once\n");
    printf("  or with /L over and over; keys 1-8 fire the library's sounds named after\n");
    printf("  it, Esc stops\n");
}

[[noreturn]] void modplay_fail(const char* text)
{
    printf("ERROR:  %s\n", text);
    exit(1);
}

// At every exit: output stopped before the module's and sounds' extended
// memory is given back (registered after card_open: it runs before the
// card's own exit handler).
void modplay_exit_cleanup()
{
    if (mixer_ready)
        mixer_close();
    mod_release(&song);
    for (sound_rec*& s : sounds)
        sound_release(&s);
}

void modplay_read_command_line(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (w[0] == '/') {
            if ((w[1] == 'L' || w[1] == 'l') && w[2] == '\0') {
                song_loop = 1;
            } else if (w[1] == '?' && w[2] == '\0') {
                modplay_usage();
                exit(0);
            } else {
                printf("ERROR:  Unknown switch %s\n", w);
                modplay_usage();
                exit(1);
            }
        } else if (name_count < 2 + MODPLAY_SOUNDS) {
            names[name_count++] = w;
        } else {
            modplay_fail("At most eight sounds beside the module");
        }
    }
    if (name_count == 0) {
        printf("ERROR:  Give a module file, or a library and a key\n");
        modplay_usage();
        exit(1);
    }
}

// The card BLASTER names, or the one card_detect finds.
void modplay_open_card()
{
    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    const char* blaster = getenv("BLASTER");
    if (blaster == nullptr) {
        if (!card_detect(&base, &irq, &dma8, &dma16))
            modplay_fail("No BLASTER variable, and no sound card found");
        printf("Found A%X I%d D%d", base, irq, dma8);
        if (dma16 != 0)
            printf(" H%d", dma16);
        printf("\n");
    } else if (!blaster_read_env(&base, &irq, &dma8, &dma16)) {
        modplay_fail("Invalid or non-existant BLASTER environment variable!");
    }
    if (!card_open(base, irq, dma8, dma16)) {
        printf("ERROR:  %s\n", card_error_text(card_error));
        exit(1);
    }
    atexit(modplay_exit_cleanup);
}

void modplay_load()
{
    if (!xms_open())
        modplay_fail("No extended memory (HIMEM.SYS must be installed)");
    const char* song_name = names[0];
    if (name_count >= 2) {
        soundlib_select(names[0]);
        song_name = names[1];
    }
    if (!mod_load(&song, song_name)) {
        soundlib_deselect();
        if (mod_error == MOD_NO_SOURCE && sound_error != SOUND_OK)
            printf("ERROR:  %s: %s (%s)\n", song_name, mod_error_text(mod_error),
                   sound_error_text(sound_error));
        else
            printf("ERROR:  %s: %s\n", song_name, mod_error_text(mod_error));
        exit(1);
    }
    for (int i = 2; i < name_count; ++i) {
        if (!soundlib_has(names[i])) {
            soundlib_deselect();
            printf("ERROR:  No sound with the key %s in %s\n", names[i], names[0]);
            exit(1);
        }
        sound_load(&sounds[sound_count], names[i]);
        if (sound_error != SOUND_OK) {
            soundlib_deselect();
            modplay_fail(sound_error_text(sound_error));
        }
        ++sound_count;
    }
    soundlib_deselect();
}

// The key pressed (0 for an extended one), or -1 when none waits.
int modplay_key()
{
    if (!seam_key_waiting())
        return -1;
    uint8_t key = seam_key_read();
    if ((key == 0 || key == 0xE0) && seam_key_waiting()) {
        seam_key_read();
        return 0;
    }
    return key;
}

}  // namespace

int main(int argc, char** argv)
{
    modplay_read_command_line(argc, argv);
    modplay_open_card();
    modplay_load();

    // Two voices a channel, and eight for the sounds.
    mixer_stereo = 1;
    mixer_voices = VOICE_MAX;
    mixer_open();
    if (!mixer_ready)
        modplay_fail("Not enough memory for the mixer");
    if (voice_limit < 2 * song->channels)
        printf("Only %d voices: %d of the %d channels play\n", voice_limit, voice_limit / 2,
               song->channels);
    printf("%d channels, %d orders%s%s; Esc stops.\n", song->channels, song->song_length,
           output_stereo ? ", in stereo" : "", song_loop ? ", in a loop" : "");
    mod_set_separation(50);
    mod_play(song, 0, song_loop);

    uint32_t started = seam_clock_us();
    int stopped = 0;
    int shown = -1;
    while (!mod_ended()) {
        int key = modplay_key();
        if (key == KEY_ESC) {
            stopped = 1;
            break;
        }
        if (key >= '1' && key < '1' + sound_count) {
            int i = key - '1';
            voice_stop(static_cast<int16_t>(i));
            if (!voice_start(sounds[i], static_cast<int16_t>(i), 0))
                printf("\n%s: no voice free\n", names[2 + i]);
        }
        uint8_t order = 0, row = 0;
        mod_position(&order, &row);
        if (order * 64 + row != shown) {
            shown = order * 64 + row;
            printf("\rOrder %3u/%u  row %2u", order, song->song_length, row);
        }
        if (mixer_interrupt_count() == 0 && seam_clock_us() - started > FIRST_INTERRUPT_MS * 1000ul)
            modplay_fail("The card does not interrupt: is the IRQ in BLASTER right?");
    }
    if (!stopped)
        seam_wait_ms(LAST_BLOCK_MS);
    printf("\n%s\n", stopped ? "Stopped." : "Done.");
    mod_stop();
    voice_stop_all();
    mixer_close();
    card_close();
    mod_release(&song);
    for (sound_rec*& s : sounds)
        sound_release(&s);
    return 0;
}
