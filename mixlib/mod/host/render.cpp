// The host renderer: mod_chan.h's channels as plain voices over a copy of the
// module's image taken from the emulated extended memory.
#include "mixlib/mod/host/render.h"

#include <string.h>

#include "mixlib/mod/mod.h"
#include "mixlib/mod/mod_chan.h"
#include "platform/host/emu.h"

namespace {

// One voice per channel. The sample pointers are borrowed, so the samples must outlive their use
// here. An all-zero voice is silent, which lets mod_chan_reset clear the array with memset.
struct render_voice {
    const mod_sample* sample;  // null: silent
    const mod_sample* queued;  // takes over at the end of the sample's loop
    uint8_t queued_volume;     // with this volume
    uint32_t position;         // bytes from the sample's start
    uint16_t fraction;
    // Advance per output frame in 16.16: 0x18000 moves one and a half bytes.
    uint32_t step;
    uint8_t volume;
    int8_t pan;
};

std::vector<uint8_t> image;
render_voice voices[MOD_MAX_CHANNELS];
uint16_t render_rate = 22050;
int render_stereo = 1;
uint32_t frames_done;
std::vector<mod_render_start> starts;

int8_t voice_sample(const render_voice* v)
{
    uint32_t at = v->sample->start + v->position;
    // A read beyond the copied image gives 0, so with an empty image the voices still advance but
    // add nothing.
    return at < image.size() ? static_cast<int8_t>(image[at]) : 0;
}

// One step on; at the end of the sample (its loop's end for a looping one)
// the queued sample's loop takes over, or the loop plays again, or the voice
// falls silent.
void voice_step(render_voice* v)
{
    // Carry moves whole bytes into the position: fraction 0xC000 plus step 0x18000 is 0x24000, so
    // the position gains 2 and 0x4000 stays.
    uint32_t sum = static_cast<uint32_t>(v->fraction) + v->step;
    v->fraction = static_cast<uint16_t>(sum & 0xFFFF);
    v->position += sum >> 16;
    while (v->sample != nullptr && v->position >= v->sample->length) {
        uint32_t over = v->position - v->sample->length;
        if (v->queued != nullptr) {
            v->sample = v->queued;
            v->volume = v->queued_volume;
            v->queued = nullptr;
        }
        // Tested after the swap, so a queued sample without a loop also ends the voice.
        if (v->sample->loop_length == 0) {
            v->sample = nullptr;
            break;
        }
        // The overshoot is kept, modulo the loop, so pitch does not drift: 5 bytes over with a
        // loop of 4 starting at 10 lands on 11. A queued sample therefore enters in its loop, not
        // at its beginning.
        v->position = v->sample->loop_start + over % v->sample->loop_length;
    }
}

}  // namespace

void mod_chan_reset(const mod_song* song)
{
    image.clear();
    std::vector<uint8_t> block = emu_xms_block(song->image->xms_handle);
    size_t from = static_cast<size_t>(song->image->xms_start);
    size_t to = from + static_cast<size_t>(song->image->length);
    // If the range does not fit in the block, the image stays empty.
    if (to <= block.size())
        image.assign(block.begin() + static_cast<long>(from),
                     block.begin() + static_cast<long>(to));
    memset(voices, 0, sizeof voices);
}

void mod_chan_start(uint8_t channel, const mod_sample* sample, uint32_t offset)
{
    render_voice* v = &voices[channel];
    // Step, volume and pan carry over from before the start.
    v->sample = sample;
    v->queued = nullptr;
    v->position = offset;
    v->fraction = 0;
    starts.push_back({frames_done, channel});
}

void mod_chan_queue(uint8_t channel, const mod_sample* sample, uint8_t volume)
{
    render_voice* v = &voices[channel];
    // On a silent voice the sample is dropped and only the volume is kept; sound returns with the
    // next mod_chan_start.
    if (v->sample != nullptr) {
        v->queued = sample;
        v->queued_volume = volume;
    } else {
        v->volume = volume;
    }
}

void mod_chan_step(uint8_t channel, uint32_t step) { voices[channel].step = step; }

void mod_chan_volume(uint8_t channel, uint8_t volume)
{
    voices[channel].volume = volume;
    // Also replaces the queued volume, or the swap in voice_step would bring back the older one.
    voices[channel].queued_volume = volume;
}

void mod_chan_pan(uint8_t channel, int8_t pan) { voices[channel].pan = pan; }

void mod_chan_stop(uint8_t channel)
{
    voices[channel].sample = nullptr;
    voices[channel].queued = nullptr;
}

void mod_render_open(uint16_t rate, int stereo)
{
    render_rate = rate;
    render_stereo = stereo;
    mod_set_rate(rate);
    frames_done = 0;
    starts.clear();
}

uint32_t mod_render(int16_t* out, uint32_t frames)
{
    uint32_t done = 0;
    while (done < frames) {
        if (mod_frames_to_tick() == 0) {
            mod_tick();
            if (mod_ended())
                break;
        }
        uint32_t n = frames - done;
        // Blocks stop at the next tick, so channel changes made by mod_tick take effect on the
        // exact frame.
        if (mod_frames_to_tick() < n)
            n = mod_frames_to_tick();
        for (uint32_t f = 0; f < n; ++f) {
            int32_t left = 0, right = 0;
            for (render_voice& v : voices) {
                if (v.sample == nullptr)
                    continue;
                int32_t s = voice_sample(&v);
                if (render_stereo) {
                    // Pan only lowers the opposite side: volume 64 with pan 32 gives left 32 and
                    // right 64, and pan 0 leaves both at full volume.
                    int32_t gl = v.volume * (64 - (v.pan > 0 ? v.pan : 0)) / 64;
                    int32_t gr = v.volume * (64 + (v.pan < 0 ? v.pan : 0)) / 64;
                    // The shift rounds down where a division would round towards zero: -3 becomes
                    // -2, not -1.
                    left += (s * gl) >> 1;
                    right += (s * gr) >> 1;
                } else {
                    left += (s * v.volume) >> 1;
                }
                voice_step(&v);
            }
            // Clipping waits for the full sum, so loud voices of opposite sign can still cancel.
            auto clip = [](int32_t x) {
                return static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
            };
            if (render_stereo) {
                *out++ = clip(left);
                *out++ = clip(right);
            } else {
                *out++ = clip(left);
            }
        }
        mod_advance(static_cast<uint16_t>(n));
        done += n;
        // Added only after the block, so a start made in mod_tick records the first frame it
        // sounds on.
        frames_done += n;
    }
    return done;
}

uint32_t mod_render_frames() { return frames_done; }

// A live reference: later starts extend the list and mod_render_open empties it.
const std::vector<mod_render_start>& mod_render_starts() { return starts; }
