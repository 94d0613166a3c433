// BLASTEST: prints the BLASTER variable as DOS has it, then the four settings
// as the parser read them, in the same field form, so a test can compare the
// two.  Exit status 1 when the parser refused the variable.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "mixlib/card/blaster.h"

int main()
{
    const char* value = getenv("BLASTER");
    printf("env %s\n", value != nullptr ? value : "(none)");

    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    if (!blaster_read_env(&base, &irq, &dma8, &dma16)) {
        printf("parsed nothing\n");
        return 1;
    }
    printf("parsed A%X I%d D%d H%d\n", base, irq, dma8, dma16);
    return 0;
}
