// The output format.
#include "mixlib/card/card.h"
#include "mixlib/mixer/format.h"

int16_t output_stereo;
int16_t voice_limit = VOICE_PLAIN_MAX;

uint16_t mixer_rate()
{
    // The 16-bit test comes first: that rate holds for mono and stereo alike.
    if (card_16bit)
        return OUTPUT_RATE_16;
    return output_stereo ? OUTPUT_RATE_8_STEREO : OUTPUT_RATE_8;
}
