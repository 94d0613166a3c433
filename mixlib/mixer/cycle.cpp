// The mixing cycle: one run of mixer_isr per block the card has played.
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"

volatile uint32_t interrupt_count;
uint8_t chunk_buffer[BLOCK_SAMPLES + 1];
xms_move_rec fetch_move;

namespace {

constexpr uint8_t PIC_EOI = 0x20;
constexpr uint16_t PIC_MASTER_COMMAND = 0x20;
constexpr uint16_t PIC_SLAVE_COMMAND = 0xA0;

}  // namespace

uint32_t mixer_interrupt_count()
{
    uint16_t flags = seam_irq_save();
    uint32_t count = interrupt_count;
    seam_irq_restore(flags);
    return count;
}

void voice_fetch(sound_rec* sound, int32_t* position, int16_t count, uint16_t loop)
{
    fetch_move.source_handle = sound->xms_handle;
    fetch_move.dest_handle = 0;
    uint8_t* d = chunk_buffer;

    do {
        int32_t left = sound->length - *position;
        int32_t m = count < left ? count : left;
        fetch_move.length = static_cast<uint32_t>(m);
        fetch_move.source_offset = static_cast<uint32_t>(sound->xms_start + *position);
        *position += m;
        if (loop)
            *position %= sound->length;
        fetch_move.dest_offset = seam_far_address(d);
        d += m;
        count = static_cast<int16_t>(count - m);
        // The driver moves even lengths only: the extra byte comes from behind
        // the wanted samples and lands behind them, where nothing mixes it.
        if (m & 1)
            fetch_move.length = static_cast<uint32_t>(m + 1);
        xms_move(&fetch_move);
    } while (count > 0);
}

void voice_mix(voice_rec* voice)
{
    int16_t n = BLOCK_SAMPLES;
    if (!voice->loop) {
        int32_t left = voice->sound->length - voice->position;
        if (left < BLOCK_SAMPLES)
            n = static_cast<int16_t>(left);
    }
    voice_fetch(voice->sound, &voice->position, n, voice->loop);

    // Eight samples a step: this loop is most of a cycle's work.
    const int8_t* src = reinterpret_cast<const int8_t*>(chunk_buffer);
    int16_t* sum = mix_accumulator;
    for (; n >= 8; n = static_cast<int16_t>(n - 8), src += 8, sum += 8) {
        sum[0] = static_cast<int16_t>(sum[0] + src[0]);
        sum[1] = static_cast<int16_t>(sum[1] + src[1]);
        sum[2] = static_cast<int16_t>(sum[2] + src[2]);
        sum[3] = static_cast<int16_t>(sum[3] + src[3]);
        sum[4] = static_cast<int16_t>(sum[4] + src[4]);
        sum[5] = static_cast<int16_t>(sum[5] + src[5]);
        sum[6] = static_cast<int16_t>(sum[6] + src[6]);
        sum[7] = static_cast<int16_t>(sum[7] + src[7]);
    }
    for (; n > 0; --n, ++src, ++sum)
        *sum = static_cast<int16_t>(*sum + *src);
}

void voices_mix_all()
{
    accumulator_clear();
    for (int index = 0; index < VOICE_COUNT; ++index) {
        if (voice_active[index] != 0)
            voice_mix(&voice_table[index]);
    }
}

// Both conversions take four samples a step.
void output_convert_16()
{
    int16_t* out = reinterpret_cast<int16_t*>(half_buffer[current_half]);
    const int16_t* sum = mix_accumulator;
    for (int i = 0; i < BLOCK_SAMPLES; i += 4, sum += 4, out += 4) {
        out[0] = static_cast<int16_t>(sum[0] * 32);
        out[1] = static_cast<int16_t>(sum[1] * 32);
        out[2] = static_cast<int16_t>(sum[2] * 32);
        out[3] = static_cast<int16_t>(sum[3] * 32);
    }
}

void output_convert_8()
{
    uint8_t* out = half_buffer[current_half];
    const uint8_t* clip = clip_table;
    const int16_t* sum = mix_accumulator;
    for (int i = 0; i < BLOCK_SAMPLES; i += 4, sum += 4, out += 4) {
        out[0] = clip[sum[0]];
        out[1] = clip[sum[1]];
        out[2] = clip[sum[2]];
        out[3] = clip[sum[3]];
    }
}

void output_convert()
{
    if (card_16bit)
        output_convert_16();
    else
        output_convert_8();
}

// Entered with interrupts disabled (through the platform's interrupt entry,
// which saved the registers and set up the program's segments) and left with
// them disabled; the entry returns with IRET.
void mixer_isr()
{
    // An interrupt that was already pending when output stopped starts no
    // block and writes no buffer: the buffers may be gone.
    if (output_running) {
        interrupt_count = interrupt_count + 1;

        if (!card_autoinit) {
            output_next_block();
            output_convert();
            half_select(static_cast<uint16_t>(1 - current_half));
        }

        voices_retire();
        voices_mix_all();

        if (card_autoinit) {
            output_convert();
            half_select(static_cast<uint16_t>(1 - current_half));
        }
    }

    (void)seam_inb(dsp_ack_port);
    seam_outb(PIC_SLAVE_COMMAND, PIC_EOI);
    seam_outb(PIC_MASTER_COMMAND, PIC_EOI);
}
