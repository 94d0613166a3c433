// PLAY: plays one sound of a sound library through the mixing library.
//
//     PLAY library key [/L] [/V:volume] [/P:pan] [/R:rate]
//
// Loads the sound stored under key in the library file, plays it once (or,
// with /L, over and over) and ends when it has been heard to its end or when
// a key is pressed.  /V:0 to /V:64 sets its volume (64, the default, plays it
// as recorded), /P:-64 (left) to /P:64 (right) its place (0, the default, is
// the centre), /R:hz the rate it was recorded at (default: the output's).
// Where the card has stereo, it plays in stereo.  Without BLASTER it looks
// for the card itself and says what it found as a BLASTER line.  Every
// failure is reported on one line that starts with "ERROR:  " and ends the
// program with exit status 1, leaving the card, the interrupt vectors and
// extended memory as they were.
//
// The order of calls is the one a program of one's own keeps: card, extended
// memory, sounds, mixer; playing; then mixer, card and sounds in reverse.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mixlib/card/blaster.h"
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

namespace {

constexpr int16_t PLAY_VOICE = 1;  // the identifier the sound plays under
// The card must have interrupted once within this time after output started
// (a block lasts 11.6 ms); otherwise its IRQ is not the one BLASTER names.
constexpr uint16_t FIRST_INTERRUPT_MS = 500;
// After the sound's last samples were mixed, the block holding them is still
// to be played: two blocks of 256 samples take 23 ms.
constexpr uint16_t LAST_BLOCK_MS = 30;

const char* library_name;
const char* sound_key;
uint16_t play_loop;
uint16_t play_volume = VOICE_VOLUME_FULL;
int16_t play_pan = 0;
uint16_t play_rate = VOICE_RATE_OUTPUT;

sound_rec* play_sound;

void play_usage()
{
    printf("Usage:  PLAY library key [/L] [/V:volume] [/P:pan] [/R:rate]\n");
    printf("  plays the sound stored under key in the sound library once, or with /L\n");
    printf("  in a loop, until it ends or a key is pressed; volume 0-64 (64: as\n");
    printf("  recorded), pan -64 (left) to 64 (right), rate: the sound's, in Hz\n");
}

[[noreturn]] void play_fail(const char* text)
{
    printf("ERROR:  %s\n", text);
    exit(1);
}

// Runs at every exit, also through exit(1): stops output before the sound's
// extended memory is given back.  Registered after card_open, so it runs
// before the card's own exit handler, which then releases the card.
void play_exit_cleanup()
{
    if (mixer_ready)
        mixer_close();
    sound_release(&play_sound);
}

// The number after "/X:" in text: an optional minus sign, then 1 to 5
// digits, within low..high.  1 with the number in *value, 0 otherwise.
int play_number(const char* text, int32_t low, int32_t high, int32_t* value)
{
    int negative = *text == '-';
    if (negative)
        ++text;
    int32_t n = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (++digits > 5)
            return 0;
        n = n * 10 + (*text - '0');
    }
    if (digits == 0 || *text != '\0')
        return 0;
    if (negative)
        n = -n;
    if (n < low || n > high)
        return 0;
    *value = n;
    return 1;
}

// A switch with a number, /V:n, /P:n or /R:n; 0 when w is none of them.
int play_setting(const char* w)
{
    char c = w[1];
    if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    if ((c != 'V' && c != 'P' && c != 'R') || w[2] != ':')
        return 0;
    int32_t n = 0;
    if (c == 'V') {
        if (!play_number(w + 3, 0, VOICE_VOLUME_FULL, &n))
            play_fail("The volume (/V:n) is a number from 0 to 64");
        play_volume = static_cast<uint16_t>(n);
    } else if (c == 'P') {
        if (!play_number(w + 3, VOICE_PAN_LEFT, VOICE_PAN_RIGHT, &n))
            play_fail("The pan (/P:n) is a number from -64 to 64");
        play_pan = static_cast<int16_t>(n);
    } else {
        if (!play_number(w + 3, VOICE_RATE_MIN, 65535, &n))
            play_fail("The rate (/R:hz) is a number from 1000 to 65535");
        play_rate = static_cast<uint16_t>(n);
    }
    return 1;
}

// The words after the program's name, argv[1] on: two names and at most
// five switches.
void play_read_command_line(int argc, char** argv)
{
    int names = 0;
    const char* name[2] = {nullptr, nullptr};
    for (int i = 1; i < argc && i <= 7; ++i) {
        const char* w = argv[i];
        if (w[0] == '/') {
            if ((w[1] == 'L' || w[1] == 'l') && w[2] == '\0') {
                play_loop = 1;
            } else if (play_setting(w)) {
            } else if (w[1] == '?' && w[2] == '\0') {
                play_usage();
                exit(0);
            } else {
                printf("ERROR:  Unknown switch %s\n", w);
                play_usage();
                exit(1);
            }
        } else if (names < 2) {
            name[names++] = w;
        } else {
            names = 3;
        }
    }
    if (argc > 8 || names != 2) {
        printf("ERROR:  Give a library and a key\n");
        play_usage();
        exit(1);
    }
    library_name = name[0];
    sound_key = name[1];
}

// Why card_detect found no card, said as what it searched: no settings were
// given that could be wrong.
const char* play_detect_failure()
{
    switch (card_error) {
        case CARD_NO_DSP:
            return "no sound card answers at 210h-280h";
        case CARD_NO_INTERRUPT:
            return "the sound card interrupts on none of IRQ 2, 3, 5, 7 and 10";
        case CARD_NO_DMA8:
            return "the sound card transfers on none of DMA 0, 1 and 3";
        default:
            return card_error_text(card_error);
    }
}

// The card BLASTER names; without BLASTER, the one card_detect finds, said
// as a BLASTER line the user can put in AUTOEXEC.BAT.
void play_open_card()
{
    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    const char* blaster = getenv("BLASTER");
    if (blaster == nullptr) {
        if (!card_detect(&base, &irq, &dma8, &dma16)) {
            printf("ERROR:  No BLASTER variable, and %s\n", play_detect_failure());
            exit(1);
        }
        printf("Found A%X I%d D%d", base, irq, dma8);
        if (dma16 != 0)
            printf(" H%d", dma16);
        printf("\n");
    } else if (!blaster_read_env(&base, &irq, &dma8, &dma16)) {
        play_fail("Invalid or non-existant BLASTER environment variable!");
    }
    if (!card_open(base, irq, dma8, dma16)) {
        if (blaster != nullptr)
            printf("ERROR:  %s (BLASTER=%s)\n", card_error_text(card_error), blaster);
        else
            play_fail(card_error_text(card_error));
        exit(1);
    }
    atexit(play_exit_cleanup);
    printf("Card at %Xh, IRQ %d, DMA %d", base, irq, card_16bit ? dma16 : dma8);
    printf(": %s, %s output\n", card_16bit ? "16-bit" : "8-bit",
           card_autoinit ? "auto-initialized" : "single-cycle");
}

void play_load()
{
    if (!xms_open())
        play_fail("No extended memory (HIMEM.SYS must be installed)");
    if (xms_free_kb() == 0)
        play_fail("No free extended memory");

    // Asked first: sound_load ends the program when no entry has the key.
    soundlib_select(library_name);
    if (soundlib_has(sound_key))
        sound_load(&play_sound, sound_key);
    soundlib_deselect();
    if (sound_error == SOUND_NO_KEY) {
        printf("ERROR:  No sound with the key %s in %s\n", sound_key, library_name);
        exit(1);
    }
    if (sound_error == SOUND_NO_LIBRARY || sound_error == SOUND_BAD_LIBRARY) {
        printf("ERROR:  %s (%s)\n", sound_error_text(sound_error), library_name);
        exit(1);
    }
    if (sound_error != SOUND_OK)
        play_fail(sound_error_text(sound_error));
}

// The sound's length at the rate it plays at: its own, or the output's,
// which mixer_open has chosen (stereo output on an 8-bit card has its own).
void play_say_length()
{
    uint32_t rate = play_rate != VOICE_RATE_OUTPUT ? play_rate : mixer_rate();
    uint32_t ms = static_cast<uint32_t>(play_sound->length) * 1000u / rate;
    printf("%s: %lu samples, %lu ms%s\n", sound_key, static_cast<unsigned long>(play_sound->length),
           static_cast<unsigned long>(ms), play_loop ? ", in a loop" : "");
}

// 1 when a key was pressed (it is taken from the keyboard), 0 otherwise.
// An extended key starts with 0 or E0h; its second byte is taken only when
// one is waiting (the DOS keyboard call takes the whole key at once).
int play_key_pressed()
{
    if (!seam_key_waiting())
        return 0;
    uint8_t key = seam_key_read();
    if ((key == 0 || key == 0xE0) && seam_key_waiting())
        seam_key_read();
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    play_read_command_line(argc, argv);
    play_open_card();
    play_load();

    mixer_stereo = 1;
    mixer_open();
    if (!mixer_ready)
        play_fail("Not enough memory for the mixer");
    play_say_length();
    if (!voice_play(play_sound, PLAY_VOICE, play_loop, play_volume, play_pan, play_rate))
        play_fail("Not enough memory for the volume, pan and rate");
    printf("Playing%s; press any key to stop.\n", output_stereo ? " in stereo" : "");

    uint32_t started = seam_clock_us();
    int stopped = 0;
    while (voice_playing(PLAY_VOICE)) {
        if (play_key_pressed()) {
            stopped = 1;
            break;
        }
        if (mixer_interrupt_count() == 0 && seam_clock_us() - started > FIRST_INTERRUPT_MS * 1000ul)
            play_fail("The card does not interrupt: is the IRQ in BLASTER right?");
    }
    if (!stopped)
        seam_wait_ms(LAST_BLOCK_MS);

    voice_stop(PLAY_VOICE);
    mixer_close();
    card_close();
    sound_release(&play_sound);
    printf("%s\n", stopped ? "Stopped." : "Done.");
    return 0;
}
