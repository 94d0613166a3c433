// The mixer's life cycle: open and close.
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/mixer/shaped_tables.h"

int16_t mixer_ready;
int16_t mixer_stereo;
int16_t mixer_voices = VOICE_PLAIN_MAX;

void mixer_open()
{
    mixer_ready = 0;
    int16_t voices = mixer_voices > VOICE_PLAIN_MAX && mixer_voices <= VOICE_MAX ? mixer_voices
                                                                                : VOICE_PLAIN_MAX;
    voices_reset(voices);
    shaped_tables_renew();
    // Stereo output and more than eight voices mix every voice in the shaped
    // cycle, which needs its tables, and stereo takes twice the buffers:
    // without room for both, the output is mono with eight voices.
    output_stereo = mixer_stereo && output_stereo_possible() ? 1 : 0;
    int shaped = output_stereo || voices > VOICE_PLAIN_MAX;
    if (!shaped || !shaped_tables_get() || !buffers_open()) {
        if (shaped) {
            shaped_tables_release();
            output_stereo = 0;
            voices_reset(VOICE_PLAIN_MAX);
        }
        if (!buffers_open())
            return;
    }
    half_select(0);
    interrupt_count = 0;
    cycle_overran = 0;
    cycle_left_out = 2;
    mixer_ready = 1;
    xms_shared_with_interrupt = 1;
    output_start();
}

void mixer_close()
{
    output_stop();
    xms_shared_with_interrupt = 0;
    output_stereo = 0;
    shaped_tables_release();
    buffers_close();
    mixer_ready = 0;
}
