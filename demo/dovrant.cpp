// dovrant: the mixing library's demo.  Finds the card, loads six sounds into
// extended memory, loops one of them, fires the others on digit keys and now
// and then at random, and shuts everything down on any other key.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "mixlib/card/blaster.h"
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

namespace {

constexpr int DEMO_SOUND_COUNT = 6;

const char* const demo_library_file = "dovrant.snd";
// The order matters: an index here is also the digit key and the number passed to voice_start, and
// it must agree with the menu in main. Index 0 is the sound that loops.
const char* const demo_sound_keys[DEMO_SOUND_COUNT] = {"JET",    "GUN",   "CRASH",
                                                       "CANNON", "LASER", "GLASS"};

uint16_t card_base_io;
int16_t card_irq;
int16_t card_dma8;
int16_t card_dma16;

// Static storage starts these out as null, which is how the exit handler tells loaded sounds from
// ones never reached.
sound_rec* demo_sounds[DEMO_SOUND_COUNT];
uint32_t loop_count;
int16_t quit_requested;

// Runs through atexit, so it must cope with a startup that stopped after only some of the loads.
void demo_exit_cleanup()
{
    for (int n = 0; n < DEMO_SOUND_COUNT; ++n) {
        if (demo_sounds[n] != nullptr)
            sound_release(&demo_sounds[n]);
    }
    sounds_share_end();
}

void demo_startup()
{
    srand(static_cast<unsigned>(time(nullptr) & 0xFFFF));

    printf("-------------------------------------------\n");
    printf("DOVRANT demo of the Dovrant Mixing Library 1.00\n");

    // The settings found here are handed on to card_open. A failure up to the atexit call below
    // ends the program without the cleanup, as no sound is loaded yet.
    if (!blaster_read_env(&card_base_io, &card_irq, &card_dma8, &card_dma16)) {
        printf("ERROR:  Invalid or non-existant BLASTER environment variable!\n");
        exit(1);
    }
    if (!card_open(card_base_io, card_irq, card_dma8, card_dma16)) {
        // A card that answers but does not interrupt or transfer with these
        // settings is named as such; every other failure keeps the line it
        // always had.
        if (card_error == CARD_NO_INTERRUPT || card_error == CARD_NO_DMA8 ||
            card_error == CARD_NO_DMA16)
            printf("ERROR:  %s\n", card_error_text(card_error));
        else
            printf("ERROR:  Error initializing sound card!\n");
        exit(1);
    }
    printf("BaseIO=%Xh     IRQ%u     DMA8=%u     DMA16=%u\n", card_base_io,
           static_cast<unsigned>(card_irq), static_cast<unsigned>(card_dma8),
           static_cast<unsigned>(card_dma16));
    printf("DSP version %.2f:  ", static_cast<double>(dsp_version));
    printf("%s", card_16bit ? "16-bit, " : "8-bit, ");
    printf("%s", card_autoinit ? "Auto-initialized\n" : "Single-cycle\n");

    if (!xms_open()) {
        printf("ERROR:  Can not initialize extended memory\n");
        printf("HIMEM.SYS must be installed\n");
        exit(1);
    }
    printf("Extended memory successfully initialized\n");
    printf("Free XMS memory: %uk    ", static_cast<unsigned>(xms_free_kb()));
    if (xms_free_kb() == 0) {
        printf("ERROR:  Insufficient free XMS\n");
        exit(1);
    }
    printf("Loading sounds\n");

    sounds_share_begin();
    // The library is selected once for all six loads and deselected after the last.
    soundlib_select(demo_library_file);
    // Registered before the loads, so that a load that ends the program
    // still releases the extended memory taken until then.
    atexit(demo_exit_cleanup);
    for (int n = 0; n < DEMO_SOUND_COUNT; ++n) {
        sound_load(&demo_sounds[n], demo_sound_keys[n]);
        // The outcome of a load is read from sound_error, so it is checked before the next load.
        // Leaving through exit runs the handler, which releases the sounds loaded so far.
        if (sound_error != SOUND_OK) {
            printf("ERROR:  %s\n", sound_error_text(sound_error));
            exit(1);
        }
    }
    soundlib_deselect();
    mixer_open();
    if (!mixer_ready) {
        printf("ERROR:  Not enough memory for the mixer\n");
        exit(1);
    }
    printf("\n");
}

void demo_shutdown()
{
    // The mixer and the card stop before the sounds are released, so that nothing still plays from
    // memory being given back.
    mixer_close();
    card_close();
    for (int n = 0; n < DEMO_SOUND_COUNT; ++n)
        sound_release(&demo_sounds[n]);
    sounds_share_end();
    printf("\n");
}

void demo_status_line()
{
    // The usual line has 8 + 1 + 8 + 1 + 4 = 22 characters, and two ten-digit counters make it 26;
    // snprintf cuts anything beyond 31.
    char line[32];
    snprintf(line, sizeof line, "%8lu %8lu %4u", static_cast<unsigned long>(loop_count),
             static_cast<unsigned long>(mixer_interrupt_count()),
             static_cast<unsigned>(voice_count));
    seam_console_write(line);
    // Going back to column 0 of the same row lets the next pass write over this line instead of
    // scrolling.
    seam_cursor_set(0, seam_cursor_row());
}

}  // namespace

int main()
{
    demo_startup();
    // The last argument is 1 here for the looping sound; the other calls pass 0 to play once.
    voice_start(demo_sounds[0], 0, 1);

    printf("Press:\n");
    printf("  1)  Machine Gun\n");
    printf("  2)  Crash\n");
    printf("  3)  Cannon\n");
    printf("  4)  Laser\n");
    printf("  5)  Breaking glass\n");
    printf("  Q)  Quit\n");

    quit_requested = 0;
    loop_count = 0;
    while (!quit_requested) {
        ++loop_count;
        demo_status_line();

        uint32_t r = static_cast<uint32_t>(rand());
        // This scaling expects rand() to stay within 0 to 32767. Then only 0 to 3 give zero (3 *
        // 10000 = 30000, but 4 * 10000 = 40000), about one pass in 8192.
        if (r * 10000u / 32768u == 0) {
            uint32_t r2 = static_cast<uint32_t>(rand());
            // The same range maps onto 1 to 5: 6553 gives 1, 6554 gives 2 and 32767 gives 5. The
            // looping sound 0 is never picked.
            int16_t n = static_cast<int16_t>(r2 * 5u / 32768u + 1);
            voice_start(demo_sounds[n], n, 0);
        }

        // Asking first keeps the loop running, since it reads a key only when one is there.
        if (seam_key_waiting()) {
            uint8_t key = seam_key_read();
            if (key >= '0' && key <= '9') {
                int16_t n = static_cast<int16_t>(key - '0');
                // Digits 6 to 9 have no sound and are ignored; they do not quit either.
                if (n < DEMO_SOUND_COUNT)
                    voice_start(demo_sounds[n], n, 0);
            } else {
                quit_requested = 1;
            }
        }
    }
    printf("\n");

    voice_stop(1);
    demo_shutdown();
    return 0;
}
