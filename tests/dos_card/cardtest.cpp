// CARDTEST: opens the card that BLASTER names, reports the DSP's version and
// the output mode chosen from it, plays silence for a moment to see the card
// interrupt, closes the card and checks that the interrupt vector it found is
// back and the card's line is masked.
//
// Without BLASTER it tries the usual A220 I7 D1 H5, so that a machine without
// a card shows card_open failing cleanly.  Exit status 0 when everything
// checked out, 1 otherwise.
#include <stdint.h>
#include <stdio.h>

#include "mixlib/card/blaster.h"
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "platform/seam.h"

namespace {

// Roughly 23 blocks at either output rate.
constexpr uint16_t PLAY_MS = 270;

uint8_t vector_of(int16_t irq)
{
    return static_cast<uint8_t>(irq < 8 ? irq + 0x08 : irq - 8 + 0x70);
}

const char* mode_name()
{
    if (card_16bit)
        return "16-bit auto-initialised";
    return card_autoinit ? "8-bit auto-initialised" : "8-bit single-cycle";
}

void print_far(const char* what, far_addr a)
{
    printf("%s %04X:%04X\n", what, far_segment(a), far_offset(a));
}

}  // namespace

int main()
{
    uint16_t base = 0x220;
    int16_t irq = 7, dma8 = 1, dma16 = 5;
    if (blaster_read_env(&base, &irq, &dma8, &dma16))
        printf("BLASTER A%X I%d D%d H%d\n", base, irq, dma8, dma16);
    else {
        base = 0x220;
        irq = 7;
        dma8 = 1;
        dma16 = 5;
        printf("no BLASTER; trying A220 I7 D1 H5\n");
    }

    uint8_t vector = vector_of(irq);
    far_addr before = seam_get_vector(vector);
    print_far("vector before", before);

    if (!card_open(base, irq, dma8, dma16)) {
        printf("card_open failed at %Xh: %s\n", base, card_error_text(card_error));
        int untouched = seam_get_vector(vector) == before && !irq_hook_installed;
        printf(untouched ? "vector untouched\n" : "ERROR:  vector changed\n");
        return 1;
    }
    printf("DSP version %.2f\n", static_cast<double>(dsp_version));
    printf("mode %s\n", mode_name());
    int ok = 1;
    if (seam_get_vector(vector) != seam_isr_entry()) {
        printf("ERROR:  handler not installed\n");
        ok = 0;
    }

    mixer_open();
    seam_wait_ms(PLAY_MS);
    mixer_close();
    uint32_t interrupts = mixer_interrupt_count();
    // 270 ms is 23 blocks of 11.5 ms; allow for a slow start and timer grain.
    printf("%lu interrupts in %u ms\n", static_cast<unsigned long>(interrupts), PLAY_MS);
    printf("interrupts %s\n", interrupts >= 15 && interrupts <= 30 ? "as expected" : "WRONG");
    if (interrupts < 15 || interrupts > 30)
        ok = 0;

    card_close();
    far_addr after = seam_get_vector(vector);
    uint16_t mask_port = irq < 8 ? 0x21 : 0xA1;
    int masked = (seam_inb(mask_port) & (1u << (irq % 8))) != 0;
    if (after == before && saved_irq_vector == before && !irq_hook_installed && masked) {
        printf("vector restored, line masked\n");
    } else {
        print_far("ERROR:  vector after", after);
        ok = 0;
    }
    return ok ? 0 : 1;
}
