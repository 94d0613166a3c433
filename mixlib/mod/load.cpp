// Module loading: the file (or a library's entry) goes whole into extended
// memory through the sound loader; only the header is read back, into the
// song record.  Every offset the player will use is bounded here by the
// image's length, so that no later read leaves the image: a truncated file
// loses the samples (or the parts of them) and patterns that are not there.
#include <string.h>

#include "mixlib/mod/mod.h"
#include "mixlib/mod/mod_internal.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

int16_t mod_error;

namespace {

// The loader's read buffer: a sample header, the order table (with its
// length byte before it), a piece of the patterns; one more byte for the
// driver's even moves.
uint8_t load_bytes[MOD_ORDER_COUNT + 2 + 1];

int mod_fail(int16_t code)
{
    mod_error = code;
    return 0;
}

// Channels for a tag at 1080, 0 for none known; *flt8 for the one that lays
// 8 channels out as two 4-channel patterns side by side.
uint8_t mod_tag_channels(const uint8_t* tag, uint8_t* flt8)
{
    *flt8 = 0;
    if (memcmp(tag, "M.K.", 4) == 0 || memcmp(tag, "M!K!", 4) == 0 || memcmp(tag, "FLT4", 4) == 0 ||
        memcmp(tag, "4CHN", 4) == 0)
        return 4;
    if (memcmp(tag, "6CHN", 4) == 0)
        return 6;
    if (memcmp(tag, "8CHN", 4) == 0)
        return 8;
    if (memcmp(tag, "FLT8", 4) == 0) {
        *flt8 = 1;
        return 8;
    }
    return 0;
}

// Reads the sample headers and the song length byte and order table of a
// layout: 0 when an untagged (15-sample) module's header is implausible, so
// that other files are refused rather than played as noise.
int mod_read_header(mod_song* song, uint32_t declared[MOD_SAMPLE_COUNT], int untagged)
{
    for (uint8_t i = 0; i < song->sample_count; ++i) {
        mod_image_read(song->image, MOD_SAMPLES_AT + i * MOD_SAMPLE_HEADER_SIZE, load_bytes,
                       MOD_SAMPLE_HEADER_SIZE);
        const uint8_t* h = load_bytes;
        mod_sample* s = &song->samples[i];
        declared[i] = static_cast<uint32_t>(mod_be16(h + MOD_SAMPLE_LENGTH_AT)) * 2;
        s->finetune = h[MOD_SAMPLE_FINETUNE_AT] & 15;
        uint8_t volume = h[MOD_SAMPLE_VOLUME_AT];
        if (untagged && (volume > 64 || h[MOD_SAMPLE_FINETUNE_AT] != 0))
            return 0;
        s->volume = volume > 64 ? 64 : volume;
        s->loop_start = static_cast<uint32_t>(mod_be16(h + MOD_SAMPLE_LOOP_START_AT)) * 2;
        s->loop_length = static_cast<uint32_t>(mod_be16(h + MOD_SAMPLE_LOOP_LENGTH_AT)) * 2;
    }
    uint16_t at = untagged ? MOD_OLD_SONG_LENGTH_AT : MOD_SONG_LENGTH_AT;
    mod_image_read(song->image, at, load_bytes, MOD_ORDER_COUNT + 2);
    uint8_t length = load_bytes[0];
    if (untagged && (length == 0 || length > MOD_ORDER_COUNT))
        return 0;
    // A tagged module with a song length of 0 or past the table plays what the
    // table holds.
    song->song_length = length == 0 || length > MOD_ORDER_COUNT ? MOD_ORDER_COUNT : length;
    memcpy(song->orders, load_bytes + 2, MOD_ORDER_COUNT);
    for (uint16_t i = 0; i < MOD_ORDER_COUNT; ++i) {
        if (untagged && song->orders[i] >= 64)
            return 0;
        if (song->orders[i] >= 128)
            song->orders[i] &= 127;
    }
    return 1;
}

// The highest pattern number among the first count orders, plus one.
uint8_t mod_patterns_named(const mod_song* song, uint16_t count)
{
    uint8_t highest = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (song->orders[i] > highest)
            highest = song->orders[i];
    }
    return static_cast<uint8_t>(highest + 1);
}

// An M.K. module whose patterns use only the effects NoiseTracker had (0-6,
// A-D, E0x, F00-F1F) plays as NoiseTracker played it, as libopenmpt takes it:
// its Dxx breaks to the first row whatever the parameter.
int mod_noisetracker_only(const mod_song* song)
{
    uint32_t bytes = static_cast<uint32_t>(song->pattern_count) * song->pattern_size;
    for (uint32_t at = 0; at < bytes; at += MOD_ORDER_COUNT) {
        mod_image_read(song->image, song->patterns_at + at, load_bytes, MOD_ORDER_COUNT);
        for (uint16_t cell = 0; cell < MOD_ORDER_COUNT; cell += MOD_CELL_SIZE) {
            uint8_t effect = load_bytes[cell + 2] & 15;
            uint8_t param = load_bytes[cell + 3];
            if (effect == 7 || effect == 8 || effect == 9 || (effect == 0xE && param >= 0x10) ||
                (effect == 0xF && param >= 0x20))
                return 0;
        }
    }
    return 1;
}

}  // namespace

void mod_image_read(const sound_rec* image, uint32_t at, uint8_t* dest, uint16_t count)
{
    memset(dest, 0, static_cast<size_t>(count) + 1);
    uint32_t length = static_cast<uint32_t>(image->length);
    if (at >= length)
        return;
    uint32_t n = length - at < count ? length - at : count;
    // Even lengths only: the block holds a spare byte behind the image (the
    // sound loader's rule), and dest one behind count.
    xms_move_rec move = {(n + 1) & ~1u, image->xms_handle,
                         static_cast<uint32_t>(image->xms_start) + at, 0, seam_far_address(dest)};
    if (xms_move(&move) != 1)
        memset(dest, 0, n);
    dest[n] = 0;
}

int mod_parse(mod_song* song, sound_rec* image)
{
    mod_error = MOD_OK;
    memset(song, 0, sizeof *song);
    song->image = image;
    uint32_t length = static_cast<uint32_t>(image->length);
    uint32_t declared[MOD_SAMPLE_COUNT];
    uint8_t tag[5];
    mod_image_read(image, MOD_TAG_AT, load_bytes, 4);
    memcpy(tag, load_bytes, 4);
    uint8_t flt8 = 0;
    uint8_t channels = length >= MOD_PATTERNS_AT ? mod_tag_channels(tag, &flt8) : 0;
    int untagged = channels == 0;
    if (untagged) {
        if (length < MOD_OLD_PATTERNS_AT)
            return mod_fail(MOD_NOT_A_MODULE);
        channels = 4;
    }
    song->channels = channels;
    song->flt8 = flt8;
    song->sample_count = untagged ? MOD_OLD_SAMPLE_COUNT : MOD_SAMPLE_COUNT;
    song->patterns_at = untagged ? MOD_OLD_PATTERNS_AT : MOD_PATTERNS_AT;
    if (!mod_read_header(song, declared, untagged))
        return mod_fail(MOD_NOT_A_MODULE);

    // The patterns: as many as the highest number in the whole order table
    // names.  Some files hold garbage past the song's length there; when the
    // file is too short for that many patterns and its samples, but not for
    // those the song's own orders name, the song's orders count.
    uint32_t sample_bytes = 0;
    for (uint8_t i = 0; i < song->sample_count; ++i)
        sample_bytes += declared[i];
    song->pattern_size = static_cast<uint16_t>(MOD_ROWS * MOD_CELL_SIZE * channels);
    uint16_t named_all = mod_patterns_named(song, MOD_ORDER_COUNT);
    uint16_t named_song = mod_patterns_named(song, song->song_length);
    if (flt8) {
        // Orders count 4-channel patterns, two to a row of eight channels.
        named_all = static_cast<uint16_t>((named_all + 1) / 2);
        named_song = static_cast<uint16_t>((named_song + 1) / 2);
    }
    uint16_t patterns = named_all;
    if (song->patterns_at + static_cast<uint32_t>(named_all) * song->pattern_size + sample_bytes >
            length &&
        song->patterns_at + static_cast<uint32_t>(named_song) * song->pattern_size + sample_bytes <=
            length)
        patterns = named_song;
    song->pattern_count = static_cast<uint8_t>(patterns);
    song->noisetracker = memcmp(tag, "M.K.", 4) == 0 && mod_noisetracker_only(song);

    // The samples, back to back after the patterns, cut where the file ends.
    uint32_t at = song->patterns_at + static_cast<uint32_t>(patterns) * song->pattern_size;
    for (uint8_t i = 0; i < song->sample_count; ++i) {
        mod_sample* s = &song->samples[i];
        // A sample the file does not reach is empty, placed at its end.
        s->start = at < length ? at : length;
        uint32_t held = at < length ? length - at : 0;
        s->length = declared[i] < held ? declared[i] : held;
        at += declared[i];
        // A loop of one word or none plays once; one that starts past the
        // sample plays once too; one that runs past the sample ends with it.
        // A looping sample plays to its loop's end, never past it.
        if (s->loop_length <= 2 || s->loop_start >= s->length) {
            s->loop_start = 0;
            s->loop_length = 0;
        } else {
            if (s->loop_start + s->loop_length > s->length)
                s->loop_length = s->length - s->loop_start;
            if (s->loop_length <= 2) {
                s->loop_start = 0;
                s->loop_length = 0;
            } else {
                s->length = s->loop_start + s->loop_length;
            }
        }
    }
    return 1;
}

int mod_load(mod_song** song, const char* name)
{
    *song = nullptr;
    mod_error = MOD_OK;
    // sound_load ends the program on a key the library lacks: ask first.  With
    // no library selected the query says so, and the name is a file's.
    if (!soundlib_has(name) && sound_error != SOUND_NO_LIBRARY)
        return mod_fail(MOD_NO_SOURCE);
    sound_rec* image = nullptr;
    sound_load(&image, name);
    if (image == nullptr) {
        if (sound_error == SOUND_NO_MEMORY)
            return mod_fail(MOD_NO_MEMORY);
        return mod_fail(sound_error == SOUND_NO_XMS ? MOD_NO_XMS : MOD_NO_SOURCE);
    }
    mod_song* rec = static_cast<mod_song*>(seam_malloc(sizeof(mod_song)));
    if (rec == nullptr) {
        sound_release(&image);
        return mod_fail(MOD_NO_MEMORY);
    }
    if (!mod_parse(rec, image)) {
        sound_release(&image);
        seam_free(rec);
        return 0;
    }
    *song = rec;
    return 1;
}

const char* mod_error_text(int16_t code)
{
    switch (code) {
        case MOD_OK:
            return "";
        case MOD_NO_SOURCE:
            return "Can't read the module";
        case MOD_NO_MEMORY:
            return "Not enough memory";
        case MOD_NO_XMS:
            return "Can't allocate extended memory";
        case MOD_NOT_A_MODULE:
            return "Not a module, or a damaged one";
        default:
            return "Unknown module error";
    }
}
