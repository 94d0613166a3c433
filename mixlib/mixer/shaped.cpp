// The mixing cycle for voices with settings of their own (volume, pan, a rate
// other than the output's) and for stereo output.  The plain cycle
// (cycle.cpp) takes every other block.
//
// The playing voices in turn: the samples each one's 256 steps reach are
// moved into the fetch area (more or fewer than 256: as many as the step
// needs), one voice behind the other, and up to four at a time the pass
// (shaped_pass.h) adds, for each output frame, every voice's contribution of
// the sample at the floor of its position into the frame's sum.  A voice's
// contribution of sample s to a channel of gain g (0 to 64):
//   16-bit output: floor(s * g / 2)      8-bit output: floor(s * g / 64)
// so that gain 64 gives exactly what the plain cycle adds, s * 32 and s.  The
// contributions come from a table per voice (both channels packed in 32 bits),
// built (shaped_tables.h) when the voice's gains change.  Last the sums are converted into
// the half: 16-bit as they are (eight voices reach -32768 to 32512), 8-bit
// through the clip table; in 16-bit stereo the last pass of a block of five
// voices or more writes the half itself.
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/buffers.h"
#include "mixlib/mixer/fetch.h"
#include "mixlib/mixer/shaped.h"
#include "mixlib/mixer/shaped_pass.h"
#include "mixlib/mixer/shaped_tables.h"

// The playing voices gathered up to four a pass, the last ones left to run
// here: the block's first pass stores the sums, the others add to them, and
// in 16-bit stereo the last one also writes the half.
void shaped_mix_all()
{
    uint8_t* half = half_buffer[current_half];
    int16_t* out = reinterpret_cast<int16_t*>(half);
    int stereo = output_stereo;
    int sixteen = card_16bit;
    fetch_area = seam_far_address(chunk_buffer);
    shaped_take takes[SHAPED_PASS_VOICES];
    uint16_t passes = 0;
    int taken = shaped_gather(takes, &passes);
    if (taken == 0) {
        memset(shaped_sums, 0, BLOCK_SAMPLES * sizeof(uint32_t));
    } else if (passes != 0 && sixteen && stereo) {
        shaped_pass_out(takes, taken, out);
        return;
    } else {
        shaped_pass_sum(takes, taken, passes);
    }

    if (sixteen) {
        if (stereo)
            shaped_convert_16_stereo(out);
        else
            shaped_convert_16_mono(out);
    } else if (stereo) {
        shaped_convert_8_stereo(half);
    } else {
        shaped_convert_8_mono(half);
    }
}
