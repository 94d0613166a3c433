// The mixer's life cycle: open and close.
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/mixer/shaped_tables.h"

int16_t mixer_ready;
int16_t mixer_stereo;

void mixer_open()
{
    voices_reset();
    mixer_ready = 0;
    // Stereo output mixes every voice in the shaped cycle, which needs its
    // tables: without room for them the output stays mono.
    output_stereo = mixer_stereo && output_stereo_possible() && shaped_tables_get() ? 1 : 0;
    if (!buffers_open())
        return;
    half_select(0);
    interrupt_count = 0;
    cycle_overran = 0;
    mixer_ready = 1;
    output_start();
}

void mixer_close()
{
    output_stop();
    output_stereo = 0;
    shaped_tables_release();
    buffers_close();
    mixer_ready = 0;
}
