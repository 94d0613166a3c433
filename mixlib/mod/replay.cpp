// The replayer: ProTracker's playing routine, one call per tick, on the song
// record and the rows it reads from the image one at a time.
//
// Where module players disagree, this one plays as libopenmpt renders
// ProTracker modules (the reference the host tests compare against):
// - a tick's length in output frames is floor(rate x 2.5 / tempo), fixed when
//   the tick begins: a tempo set on a row counts from the row's second tick;
// - F00 does nothing (neither stops the song nor sets a speed);
// - the song ends where a row that has played comes round again (pattern
//   loops excepted), and loops from its first order;
// - an M.K. module with only NoiseTracker's effects breaks (Dxx) to row 0.
// Otherwise the rules are ProTracker 2's; the comments name its quirks.
#include <string.h>

#include "mixlib/mod/mod.h"
#include "mixlib/mod/mod_chan.h"
#include "mixlib/mod/mod_internal.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

namespace {

constexpr uint16_t NO_TICK = 0xFFFF;
constexpr uint16_t PERIOD_MIN = 113;  // B-3, as far as slides go
constexpr uint16_t PERIOD_MAX = 856;  // C-1
constexpr uint8_t SPEED_DEFAULT = 6;
constexpr uint8_t TEMPO_DEFAULT = 125;
constexpr uint8_t VOLUME_MAX = 64;
constexpr uint8_t NO_VOLUME = 0xFF;
// The PAL Amiga's clock, 7,093,789.2 Hz, counted twice per period step: a
// period p plays about 3,546,895 / p samples a second.  As libopenmpt plays
// it: periods in quarters, the frequency in sixteenths of a hertz rounded
// down, and a slide that runs into B-3 stops a quarter short of its period
// (at its own B-3, 453 quarters).
constexpr uint32_t PAULA_QUARTER_SIXTEENTHS = 3546895u * 16 * 4;

// The effect numbers.
enum {
    FX_ARPEGGIO = 0x0,
    FX_PORTA_UP = 0x1,
    FX_PORTA_DOWN = 0x2,
    FX_TONE_PORTA = 0x3,
    FX_VIBRATO = 0x4,
    FX_TONE_PORTA_VOLUME = 0x5,
    FX_VIBRATO_VOLUME = 0x6,
    FX_TREMOLO = 0x7,
    FX_OFFSET = 0x9,
    FX_VOLUME_SLIDE = 0xA,
    FX_JUMP = 0xB,
    FX_VOLUME = 0xC,
    FX_BREAK = 0xD,
    FX_EXTENDED = 0xE,
    FX_SPEED = 0xF
};
// Exy, by x.
enum {
    EX_FINE_UP = 0x1,
    EX_FINE_DOWN = 0x2,
    EX_GLISSANDO = 0x3,
    EX_VIBRATO_WAVE = 0x4,
    EX_FINETUNE = 0x5,
    EX_LOOP = 0x6,
    EX_TREMOLO_WAVE = 0x7,
    EX_RETRIGGER = 0x9,
    EX_FINE_VOLUME_UP = 0xA,
    EX_FINE_VOLUME_DOWN = 0xB,
    EX_CUT = 0xC,
    EX_DELAY = 0xD,
    EX_PATTERN_DELAY = 0xE
};

struct mod_channel {
    uint16_t note;          // the row's period as written; 0: none
    uint16_t period;        // the note's period as slides leave it
    uint16_t out_period;    // what plays this tick (arpeggio, vibrato)
    int16_t out_quarters;   // and vibrato's quarter periods on top
    uint16_t sent_period;   // what the channel was last told, in quarters
    uint16_t porta_target;  // tone portamento's goal; 0: reached
    uint8_t at_limit;       // a slide up stopped at PERIOD_MIN
    uint8_t sample;         // 1-based; 0: none yet
    uint8_t finetune;       // the period table's row
    uint8_t volume;         // 0..64
    uint8_t out_volume;     // what plays (ProTracker writes the channel's volume only
                            // with a sample number, or an effect on the volume)
    uint8_t sent_volume;
    uint8_t effect;
    uint8_t param;
    uint8_t porta_speed;
    uint8_t vibrato;  // speed << 4 | depth
    uint8_t tremolo;
    uint8_t vibrato_pos;  // ProTracker's byte positions: 4 a step, 256 a cycle
    uint8_t tremolo_pos;
    uint8_t wave;  // vibrato's waveform low nibble, tremolo's high
    uint8_t glissando;
    uint8_t offset;  // 9xx's memory
    uint8_t loop_row;
    uint8_t loop_count;
};

mod_song* song;
uint8_t playing;  // a song is loaded into the player and not ended or stopped
uint8_t paused;
uint8_t looping;
uint8_t ended_flag = 1;
uint8_t song_pos;     // the order whose row comes next
uint8_t pattern_pos;  // the row that comes next
uint8_t shown_order;  // the row playing
uint8_t shown_row;
uint8_t counter;  // the tick within the row
uint8_t speed;
uint8_t tempo;
uint8_t pattern_delay;  // EEx: the repeats the row asks for
uint8_t repeats_left;   // the row's repeats still to play
uint8_t in_repeat;      // the row playing is a repeat: no notes are read
uint8_t break_row;      // where the next order starts (Dxx), or the loop's row (E6x)
uint8_t break_flag;     // E6x: the next row is break_row of this order
uint8_t jump_flag;      // Bxx/Dxx: the next row is break_row of song_pos + 1
uint16_t frames_left;
uint16_t output_rate = 22050;
uint8_t music_volume = VOLUME_MAX;
uint8_t separation = 100;
uint8_t visited[MOD_ORDER_COUNT * MOD_ROWS / 8];  // the rows played, for the song's end
mod_channel channels[MOD_MAX_CHANNELS];
uint8_t row_bytes[MOD_MAX_CHANNELS * MOD_CELL_SIZE + 1];

uint8_t low(uint8_t v) { return v & 15; }
uint8_t high(uint8_t v) { return v >> 4; }

// The first note of the row whose period is at or below p (the last when none).
uint8_t note_at_or_below(const uint16_t* row, uint16_t p)
{
    uint8_t i = 0;
    while (i < MOD_NOTES - 1 && p < row[i])
        ++i;
    return i;
}

// The step per output frame, 16.16, of a period in quarters: the mixer's
// law, round(frequency x 65536 / output rate), in 32-bit pieces.
// The note a written period names: the nearest of the table's (libopenmpt
// reads a period between two notes as the nearer; ProTracker as the higher).
uint8_t written_note(uint16_t p)
{
    uint8_t i = note_at_or_below(mod_periods[0], p);
    if (i > 0 && mod_periods[0][i - 1] - p < p - mod_periods[0][i])
        --i;
    return i;
}

uint32_t period_step(uint16_t quarters)
{
    if (quarters == 0)
        return 0;
    uint32_t sixteenths = PAULA_QUARTER_SIXTEENTHS / quarters;
    uint32_t whole = sixteenths / output_rate;
    uint32_t rest = sixteenths % output_rate;
    return (whole << 12) + ((rest << 12) + output_rate / 2) / output_rate;
}

int visited_test_and_set(uint8_t order, uint8_t row)
{
    uint16_t bit = static_cast<uint16_t>(order * MOD_ROWS + row);
    uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    int was = (visited[bit >> 3] & mask) != 0;
    visited[bit >> 3] |= mask;
    return was;
}

void visited_clear(uint8_t order, uint8_t from, uint8_t to)
{
    for (uint16_t r = from; r <= to && r < MOD_ROWS; ++r) {
        uint16_t bit = static_cast<uint16_t>(order * MOD_ROWS + r);
        visited[bit >> 3] &= static_cast<uint8_t>(~(1u << (bit & 7)));
    }
}

uint8_t scaled_volume(uint8_t volume) { return static_cast<uint8_t>((volume * music_volume) >> 6); }

const mod_sample* channel_sample(const mod_channel* c)
{
    return c->sample != 0 ? &song->samples[c->sample - 1] : nullptr;
}

// The note starts again from its sample's beginning (or 9xx's offset).
void channel_trigger(uint8_t ch, mod_channel* c, uint32_t offset)
{
    const mod_sample* s = channel_sample(c);
    if (s == nullptr || s->length == 0) {
        mod_chan_stop(ch);
        return;
    }
    if (offset >= s->length) {
        // Past the sample's end: a looping sample plays its loop, another
        // nothing (ProTracker plays two bytes of its start first).
        if (s->loop_length == 0) {
            mod_chan_stop(ch);
            return;
        }
        offset = s->loop_start;
    }
    mod_chan_start(ch, s, offset);
}

// --- effects ------------------------------------------------------------------

void slide_up(mod_channel* c, uint8_t amount)
{
    if (c->period > PERIOD_MIN + amount) {
        c->period = static_cast<uint16_t>(c->period - amount);
        c->at_limit = 0;
    } else {
        c->period = PERIOD_MIN;
        c->at_limit = 1;
    }
    c->out_period = c->period;
}

void slide_down(mod_channel* c, uint8_t amount)
{
    c->at_limit = 0;
    c->period = static_cast<uint16_t>(c->period + amount);
    if (c->period > PERIOD_MAX)
        c->period = PERIOD_MAX;
    c->out_period = c->period;
}

void volume_slide(mod_channel* c, uint8_t param)
{
    // The up nibble wins when both are set.
    if (high(param) != 0) {
        uint8_t v = static_cast<uint8_t>(c->volume + high(param));
        c->volume = v > VOLUME_MAX ? VOLUME_MAX : v;
    } else {
        c->volume = c->volume > low(param) ? static_cast<uint8_t>(c->volume - low(param)) : 0;
    }
    c->out_volume = c->volume;
}

void tone_porta_target(mod_channel* c)
{
    c->porta_target = mod_periods[c->finetune][written_note(c->note)];
    if (c->porta_target == c->period)
        c->porta_target = 0;
}

void tone_porta(mod_channel* c)
{
    if (c->param != 0 && c->effect == FX_TONE_PORTA)
        c->porta_speed = c->param;
    if (c->porta_target == 0 || c->period == 0) {
        c->out_period = c->period;
        return;
    }
    c->at_limit = 0;
    if (c->porta_target < c->period) {
        if (c->period - c->porta_target <= c->porta_speed) {
            c->period = c->porta_target;
            c->porta_target = 0;
        } else {
            c->period = static_cast<uint16_t>(c->period - c->porta_speed);
        }
    } else {
        if (c->porta_target - c->period <= c->porta_speed) {
            c->period = c->porta_target;
            c->porta_target = 0;
        } else {
            c->period = static_cast<uint16_t>(c->period + c->porta_speed);
        }
    }
    c->out_period = c->period;
    if (c->glissando) {
        const uint16_t* row = mod_periods[c->finetune];
        c->out_period = row[note_at_or_below(row, c->period)];
    }
}

// Waveforms 0 sine, 1 ramp down, 2 and 3 square (ProTracker has no random
// one).  The ramp takes its direction from the vibrato's position, the
// tremolo's too (ProTracker's way).
uint8_t wave_value(const mod_channel* c, uint8_t pos, uint8_t wave)
{
    uint8_t step = (pos >> 2) & 31;
    switch (wave & 3) {
        case 0:
            return mod_sine[step];
        case 1: {
            uint8_t ramp = static_cast<uint8_t>(step << 3);
            return (c->vibrato_pos & 0x80) ? static_cast<uint8_t>(255 - ramp) : ramp;
        }
        default:
            return 255;
    }
}

void take_nibbles(uint8_t* memory, uint8_t param)
{
    if (low(param) != 0)
        *memory = static_cast<uint8_t>((*memory & 0xF0) | low(param));
    if (high(param) != 0)
        *memory = static_cast<uint8_t>((*memory & 0x0F) | (param & 0xF0));
}

void vibrato(mod_channel* c)
{
    if (c->effect == FX_VIBRATO)
        take_nibbles(&c->vibrato, c->param);
    // ProTracker's depth is wave x depth / 128 periods; libopenmpt keeps the
    // quarters.
    int16_t delta =
        static_cast<int16_t>((wave_value(c, c->vibrato_pos, low(c->wave)) * low(c->vibrato)) >> 5);
    // The first half of the cycle lowers the pitch.
    c->out_period = c->period;
    c->out_quarters = (c->vibrato_pos & 0x80) ? static_cast<int16_t>(-delta) : delta;
    c->vibrato_pos = static_cast<uint8_t>(c->vibrato_pos + (high(c->vibrato) << 2));
}

void tremolo(mod_channel* c)
{
    take_nibbles(&c->tremolo, c->param);
    uint16_t delta = static_cast<uint16_t>(
        (wave_value(c, c->tremolo_pos, high(c->wave)) * low(c->tremolo)) >> 6);
    int16_t v = static_cast<int16_t>(c->volume);
    v = static_cast<int16_t>((c->tremolo_pos & 0x80) ? v - delta : v + delta);
    c->out_volume = static_cast<uint8_t>(v < 0 ? 0 : v > VOLUME_MAX ? VOLUME_MAX : v);
    c->tremolo_pos = static_cast<uint8_t>(c->tremolo_pos + (high(c->tremolo) << 2));
}

void arpeggio(mod_channel* c)
{
    uint8_t semitones = 0;
    switch (counter % 3) {
        case 1:
            semitones = high(c->param);
            break;
        case 2:
            semitones = low(c->param);
            break;
        default:
            break;
    }
    const uint16_t* row = mod_periods[c->finetune];
    uint8_t i = static_cast<uint8_t>(note_at_or_below(row, c->period) + semitones);
    c->out_period = semitones == 0 ? c->period : row[i < MOD_NOTES ? i : MOD_NOTES - 1];
}

// Exy on any tick: the ones that act on ticks other than the first, and the
// ones that only set something.
void extended_any_tick(uint8_t ch, mod_channel* c)
{
    uint8_t x = low(c->param);
    switch (high(c->param)) {
        case EX_GLISSANDO:
            c->glissando = x;
            break;
        case EX_VIBRATO_WAVE:
            c->wave = static_cast<uint8_t>((c->wave & 0xF0) | x);
            break;
        case EX_TREMOLO_WAVE:
            c->wave = static_cast<uint8_t>((c->wave & 0x0F) | x << 4);
            break;
        case EX_RETRIGGER:
            // Every x ticks; on the first only when the row has no note (which
            // started it already).
            if (x != 0 && counter % x == 0 && (counter != 0 || c->note == 0))
                channel_trigger(ch, c, 0);
            break;
        case EX_CUT:
            if (counter == x) {
                c->volume = 0;
                c->out_volume = 0;
            }
            break;
        case EX_DELAY:
            if (counter == x && counter != 0 && c->note != 0)
                channel_trigger(ch, c, 0);
            break;
        default:
            break;
    }
}

// The effects of a tick after the row's first.
void tick_effects(uint8_t ch, mod_channel* c)
{
    c->out_period = c->period;
    c->out_quarters = 0;
    switch (c->effect) {
        case FX_ARPEGGIO:
            if (c->param != 0)
                arpeggio(c);
            break;
        case FX_PORTA_UP:
            slide_up(c, c->param);
            break;
        case FX_PORTA_DOWN:
            slide_down(c, c->param);
            break;
        case FX_TONE_PORTA:
            tone_porta(c);
            break;
        case FX_VIBRATO:
            vibrato(c);
            break;
        case FX_TONE_PORTA_VOLUME:
            tone_porta(c);
            volume_slide(c, c->param);
            break;
        case FX_VIBRATO_VOLUME:
            vibrato(c);
            volume_slide(c, c->param);
            break;
        case FX_TREMOLO:
            tremolo(c);
            break;
        case FX_VOLUME_SLIDE:
            volume_slide(c, c->param);
            break;
        case FX_EXTENDED:
            extended_any_tick(ch, c);
            break;
        default:
            break;
    }
}

// The effects of a row's first tick, after its note.
void row_effects(uint8_t ch, mod_channel* c)
{
    uint8_t x = low(c->param);
    switch (c->effect) {
        case FX_JUMP:
            // ProTracker: the order before the one named, and the next row is the
            // first of the order after it; a later Dxx on the row sets that row.
            song_pos = static_cast<uint8_t>(c->param - 1);
            break_row = 0;
            jump_flag = 1;
            break;
        case FX_VOLUME:
            c->volume = c->param > VOLUME_MAX ? VOLUME_MAX : c->param;
            c->out_volume = c->volume;
            break;
        case FX_BREAK: {
            uint8_t r = static_cast<uint8_t>(high(c->param) * 10 + x);
            break_row = r < MOD_ROWS && !song->noisetracker ? r : 0;
            jump_flag = 1;
            break;
        }
        case FX_SPEED:
            if (c->param >= 0x20)
                tempo = c->param;
            else if (c->param != 0)
                speed = c->param;
            break;
        case FX_EXTENDED:
            switch (high(c->param)) {
                case EX_FINE_UP:
                    slide_up(c, x);
                    break;
                case EX_FINE_DOWN:
                    slide_down(c, x);
                    break;
                case EX_LOOP:
                    if (x == 0) {
                        c->loop_row = shown_row;
                    } else {
                        if (c->loop_count == 0)
                            c->loop_count = x;
                        else
                            --c->loop_count;
                        if (c->loop_count != 0) {
                            break_row = c->loop_row;
                            break_flag = 1;
                        }
                    }
                    break;
                case EX_FINE_VOLUME_UP:
                    volume_slide(c, static_cast<uint8_t>(x << 4));
                    break;
                case EX_FINE_VOLUME_DOWN:
                    volume_slide(c, x);
                    break;
                case EX_PATTERN_DELAY:
                    pattern_delay = x;
                    break;
                default:
                    extended_any_tick(ch, c);
                    break;
            }
            break;
        default:
            break;
    }
}

// A row's cell on its first tick: sample, note, then the row's effects.
void play_cell(uint8_t ch, mod_channel* c, const uint8_t* cell)
{
    uint8_t sample = static_cast<uint8_t>((cell[0] & 0xF0) | cell[2] >> 4);
    c->note = static_cast<uint16_t>((cell[0] & 0x0F) << 8 | cell[1]);
    c->effect = cell[2] & 0x0F;
    c->param = cell[3];
    uint8_t ex = c->effect == FX_EXTENDED ? high(c->param) : 0;
    int porta = c->effect == FX_TONE_PORTA || c->effect == FX_TONE_PORTA_VOLUME;
    int delayed = ex == EX_DELAY && low(c->param) != 0;

    if (sample != 0 && sample <= song->sample_count) {
        const mod_sample* s = &song->samples[sample - 1];
        c->sample = sample;
        c->finetune = s->finetune;
        c->volume = s->volume;
        c->out_volume = c->volume;
        // Without a note of its own the sample takes over where the playing
        // one's loop ends, as the Amiga's channel takes its next loop, and
        // (as libopenmpt plays it) its volume with it.
        if (c->note == 0) {
            c->sent_volume = scaled_volume(c->volume);
            mod_chan_queue(ch, s, c->sent_volume);
        } else if (porta || delayed) {
            mod_chan_queue(ch, s, scaled_volume(c->volume));
        }
    }
    if (c->note != 0) {
        if (ex == EX_FINETUNE)
            c->finetune = low(c->param);
        if (porta) {
            tone_porta_target(c);
        } else {
            c->period = mod_periods[c->finetune][written_note(c->note)];
            c->porta_target = 0;
            c->at_limit = 0;
            if (!(c->wave & 0x04))
                c->vibrato_pos = 0;
            if (!(c->wave & 0x40))
                c->tremolo_pos = 0;
            if (!delayed) {
                uint32_t offset = 0;
                if (c->effect == FX_OFFSET) {
                    if (c->param != 0)
                        c->offset = c->param;
                    offset = static_cast<uint32_t>(c->offset) << 8;
                }
                channel_trigger(ch, c, offset);
            }
        }
    }
    c->out_period = c->period;
    c->out_quarters = 0;
    row_effects(ch, c);
}

void channels_send()
{
    for (uint8_t ch = 0; ch < song->channels; ++ch) {
        mod_channel* c = &channels[ch];
        int16_t q = static_cast<int16_t>(c->out_period * 4 + c->out_quarters);
        if (c->at_limit && c->out_period == PERIOD_MIN)
            ++q;
        uint16_t quarters = static_cast<uint16_t>(q > 4 ? q : 4);
        if (quarters != c->sent_period) {
            c->sent_period = quarters;
            mod_chan_step(ch, period_step(quarters));
        }
        uint8_t v = scaled_volume(c->out_volume);
        if (v != c->sent_volume) {
            c->sent_volume = v;
            mod_chan_volume(ch, v);
        }
    }
}

void song_end()
{
    for (uint8_t ch = 0; ch < song->channels; ++ch)
        mod_chan_stop(ch);
    playing = 0;
    ended_flag = 1;
}

// The next order, at break_row (ProTracker's order: after the last, the first).
void next_position()
{
    pattern_pos = break_row;
    break_row = 0;
    jump_flag = 0;
    song_pos = static_cast<uint8_t>((song_pos + 1) & 127);
    if (song_pos >= song->song_length)
        song_pos = 0;
}

// Reads the row at (song_pos, pattern_pos) and plays its cells; 0 when the
// row has played before, which ends the song.
int row_start()
{
    if (visited_test_and_set(song_pos, pattern_pos)) {
        if (!looping)
            return 0;
        memset(visited, 0, sizeof visited);
        visited_test_and_set(song_pos, pattern_pos);
    }
    shown_order = song_pos;
    shown_row = pattern_pos;
    uint8_t pattern = song->orders[song_pos];
    uint32_t at = song->patterns_at;
    uint16_t bytes = static_cast<uint16_t>(song->channels * MOD_CELL_SIZE);
    if (song->flt8) {
        // Two 4-channel patterns side by side: the first holds channels 1-4.
        at += static_cast<uint32_t>(pattern / 2) * song->pattern_size +
              static_cast<uint32_t>(pattern_pos) * 16;
        mod_image_read(song->image, at, row_bytes, 16);
        mod_image_read(song->image, at + song->pattern_size / 2, row_bytes + 16, 16);
        if (pattern / 2 >= song->pattern_count)
            memset(row_bytes, 0, sizeof row_bytes);
    } else {
        at += static_cast<uint32_t>(pattern) * song->pattern_size +
              static_cast<uint32_t>(pattern_pos) * bytes;
        // A pattern the file does not hold plays as an empty one.
        if (pattern < song->pattern_count)
            mod_image_read(song->image, at, row_bytes, bytes);
        else
            memset(row_bytes, 0, sizeof row_bytes);
    }
    for (uint8_t ch = 0; ch < song->channels; ++ch)
        play_cell(ch, &channels[ch], row_bytes + ch * MOD_CELL_SIZE);
    return 1;
}

// After a row's last tick: where the next row is.  Bxx/Dxx go to break_row
// of the order after song_pos, E6x back to break_row of this one.
void row_next()
{
    if (jump_flag) {
        next_position();
    } else if (break_flag) {
        // A pattern loop plays its rows again: they may be seen twice.
        visited_clear(shown_order, break_row, shown_row);
        pattern_pos = break_row;
    } else if (++pattern_pos >= MOD_ROWS) {
        break_row = 0;
        next_position();
    }
    break_flag = 0;
    jump_flag = 0;
    break_row = 0;
}

}  // namespace

void mod_set_rate(uint16_t frames_per_second)
{
    if (frames_per_second != 0)
        output_rate = frames_per_second;
}

void mod_play(mod_song* s, uint8_t order, int loop)
{
    if (s == nullptr)
        return;
    uint16_t flags = seam_irq_save();
    playing = 0;
    seam_irq_restore(flags);

    song = s;
    looping = loop ? 1 : 0;
    paused = 0;
    ended_flag = 0;
    song_pos = order < s->song_length ? order : 0;
    pattern_pos = 0;
    shown_order = song_pos;
    shown_row = 0;
    counter = 0;
    speed = SPEED_DEFAULT;
    tempo = TEMPO_DEFAULT;
    pattern_delay = repeats_left = in_repeat = 0;
    break_row = break_flag = jump_flag = 0;
    frames_left = 0;
    memset(visited, 0, sizeof visited);
    memset(channels, 0, sizeof channels);
    mod_chan_reset(s);
    // Amiga placement: L R R L, then the same again.
    int16_t side =
        static_cast<int16_t>((128 * separation + (100 + separation) / 2) / (100 + separation));
    for (uint8_t ch = 0; ch < s->channels; ++ch) {
        channels[ch].sent_volume = NO_VOLUME;
        uint8_t k = ch & 3;
        mod_chan_pan(ch, static_cast<int8_t>(k == 1 || k == 2 ? side : -side));
    }
    flags = seam_irq_save();
    playing = 1;
    seam_irq_restore(flags);
}

void mod_stop()
{
    uint16_t flags = seam_irq_save();
    if (playing)
        song_end();
    ended_flag = 1;
    seam_irq_restore(flags);
}

void mod_pause(int on)
{
    uint16_t flags = seam_irq_save();
    if (playing && paused != (on ? 1 : 0)) {
        paused = on ? 1 : 0;
        for (uint8_t ch = 0; ch < song->channels; ++ch) {
            mod_channel* c = &channels[ch];
            if (paused) {
                mod_chan_step(ch, 0);
                mod_chan_volume(ch, 0);
            } else {
                mod_chan_step(ch, period_step(c->sent_period));
                mod_chan_volume(ch, c->sent_volume == NO_VOLUME ? 0 : c->sent_volume);
            }
        }
    }
    seam_irq_restore(flags);
}

void mod_set_volume(uint8_t volume) { music_volume = volume > VOLUME_MAX ? VOLUME_MAX : volume; }

void mod_set_separation(uint8_t percent) { separation = percent > 100 ? 100 : percent; }

void mod_position(uint8_t* order, uint8_t* row)
{
    uint16_t flags = seam_irq_save();
    *order = shown_order;
    *row = shown_row;
    seam_irq_restore(flags);
}

int mod_ended() { return ended_flag; }

uint16_t mod_frames_to_tick() { return playing && !paused ? frames_left : NO_TICK; }

void mod_advance(uint16_t count)
{
    if (playing && !paused)
        frames_left = count < frames_left ? static_cast<uint16_t>(frames_left - count) : 0;
}

void mod_tick()
{
    if (!playing || paused || frames_left != 0)
        return;
    // The tick's length with the tempo in force as it begins.
    frames_left = static_cast<uint16_t>(static_cast<uint32_t>(output_rate) * 5 / (2u * tempo));
    if (counter == 0 && !in_repeat) {
        if (!row_start()) {
            song_end();
            return;
        }
    } else if (counter == 0) {
        // A repeat's first tick (EEx) reads no notes and, as libopenmpt plays
        // it, runs no effects (ProTracker runs those of the later ticks).
        for (uint8_t ch = 0; ch < song->channels; ++ch) {
            channels[ch].out_period = channels[ch].period;
            channels[ch].out_quarters = 0;
        }
    } else {
        for (uint8_t ch = 0; ch < song->channels; ++ch)
            tick_effects(ch, &channels[ch]);
    }
    channels_send();
    if (++counter >= speed) {
        counter = 0;
        if (!in_repeat) {
            repeats_left = pattern_delay;
            pattern_delay = 0;
        }
        in_repeat = repeats_left != 0;
        if (in_repeat)
            --repeats_left;
        else
            row_next();
    }
}

void mod_release(mod_song** s)
{
    if (*s == nullptr)
        return;
    if (song == *s) {
        mod_stop();
        song = nullptr;
    }
    sound_release(&(*s)->image);
    seam_free(*s);
    *s = nullptr;
}
