// Sound loading: raw sample files, or entries of a sound library found by key,
// copied into extended memory through one 2048-byte piece buffer, each sound in
// a block of its own or all of them back to back in one shared block.
// The library file's layout is in format/soundlib.h.
#include "mixlib/storage/sound.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "format/soundlib.h"
#include "mixlib/storage/xms.h"
#include "platform/seam.h"

int16_t sound_error;

namespace {

constexpr int SOUNDLIB_NAME_SIZE = 64;  // 63 characters and the terminator
constexpr int32_t PIECE_SIZE = 2048;
constexpr uint16_t SHARED_FIRST_KB = 1;

// Shared storage.
uint16_t sounds_shared;
uint16_t shared_handle;    // 0 when the shared block could not be had
int32_t shared_size;       // bytes in use; the next shared sound's xms_start
sound_rec* shared_sounds;  // the sounds loaded into the block, last first

// Library selection.
uint16_t soundlib_active;
uint16_t soundlib_name_bad;  // the selected name did not fit soundlib_name
char soundlib_name[SOUNDLIB_NAME_SIZE];

// The sound being loaded: its stream, at its first byte, and its length.
FILE* source_file;
int32_t source_length;
xms_move_rec load_move;

// KB for a block of `bytes` plus one spare byte: the even-rounded last move of
// a load and a mixer fetch of an odd count may touch the byte behind a sound,
// and a driver refuses a move that reaches past the end of its block.
uint32_t sound_block_kb(uint32_t bytes) { return (bytes + 1 + 1023) / 1024; }

// Makes the block *handle, of which the first `used` bytes are taken, hold
// `kb` kilobytes.  A driver may refuse to grow a block (some never do, others
// not when another block lies behind it): then the bytes go to a new block of
// that size, *handle becomes the new one and *old the old one, which the
// caller frees once no sound names it (else *old is 0).  0 when neither way
// works; the block is then as it was.  While the card's interrupt shares the
// driver, growing a block may make the driver copy it, with the card's line
// masked for as long as that takes: the new block is taken instead and the
// bytes copied in pieces, each one call.
int sound_block_resize(uint16_t* handle, uint16_t* old, uint32_t used, uint16_t kb)
{
    *old = 0;
    if (!xms_shared_with_interrupt && xms_realloc(*handle, kb) == 1)
        return 1;
    uint16_t moved_to = 0;
    if (xms_alloc(&moved_to, kb) != 1)
        return 0;
    // Even, as the driver wants: the block has room for the spare byte.
    uint32_t bytes = (used + 1) & ~1u;
    xms_move_rec copy = {0, *handle, 0, moved_to, 0};
    for (uint32_t done = 0; done < bytes; done += PIECE_SIZE) {
        copy.length = bytes - done < PIECE_SIZE ? bytes - done : PIECE_SIZE;
        copy.source_offset = copy.dest_offset = done;
        if (xms_move(&copy) != 1) {
            xms_release(&moved_to);
            return 0;
        }
    }
    *old = *handle;
    *handle = moved_to;
    return 1;
}

int sound_fail(int16_t code)
{
    if (source_file != nullptr) {
        fclose(source_file);
        source_file = nullptr;
    }
    sound_error = code;
    return 0;
}

// Length of an open stream; leaves it at its first byte.  -1 when unknown.
long sound_stream_length(FILE* f)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    long length = ftell(f);
    if (fseek(f, 0, SEEK_SET) != 0 || length > INT32_MAX)
        return -1;
    return length;
}

// Opens the selected library as source_file and looks `key` up: 1 with the
// stream at the entry's first byte and source_length set; else 0 with
// sound_error set (SOUND_NO_KEY when no entry matches) and the stream closed.
int soundlib_find(const char* key)
{
    if (soundlib_name_bad)
        return sound_fail(SOUND_NO_LIBRARY);
    source_file = fopen(soundlib_name, "rb");
    if (source_file == nullptr)
        return sound_fail(SOUND_NO_LIBRARY);
    long file_length = sound_stream_length(source_file);
    if (file_length < 0)
        return sound_fail(SOUND_BAD_LIBRARY);

    uint8_t bytes[SOUNDLIB_ENTRY_SIZE];
    if (fread(bytes, 1, SOUNDLIB_COUNT_SIZE, source_file) != SOUNDLIB_COUNT_SIZE)
        return sound_fail(SOUND_BAD_LIBRARY);
    int16_t count = static_cast<int16_t>(le_get16(bytes));
    for (int16_t i = 0; i < count; ++i) {
        if (fread(bytes, 1, SOUNDLIB_ENTRY_SIZE, source_file) != SOUNDLIB_ENTRY_SIZE)
            return sound_fail(SOUND_BAD_LIBRARY);
        lib_dir_entry entry;
        soundlib_entry_decode(bytes, &entry);
        // At most 8 characters, letters a-z taken as A-Z.
        if (!soundlib_key_match(key, entry.key, true))
            continue;
        if (!soundlib_entry_inside(&entry, static_cast<uint32_t>(file_length)))
            return sound_fail(SOUND_BAD_LIBRARY);
        if (fseek(source_file, static_cast<long>(entry.start), SEEK_SET) != 0)
            return sound_fail(SOUND_BAD_LIBRARY);
        source_length = static_cast<int32_t>(entry.size);
        return 1;
    }
    return sound_fail(SOUND_NO_KEY);
}

// Opens the sound `name` as source_file at its first byte and sets
// source_length; 0 with sound_error set when it cannot.  A key that no library
// entry matches ends the program with status 1 and prints nothing.
int sound_source_open(const char* name)
{
    if (!soundlib_active) {
        source_file = fopen(name, "rb");
        if (source_file == nullptr)
            return sound_fail(SOUND_NO_FILE);
        long length = sound_stream_length(source_file);
        if (length < 0)
            return sound_fail(SOUND_NO_FILE);
        source_length = static_cast<int32_t>(length);
        return 1;
    }

    if (soundlib_find(name))
        return 1;
    if (sound_error != SOUND_NO_KEY)
        return 0;
    // No entry has this key.  Extended memory outlives the program, so the
    // shared block goes now; sounds in blocks of their own are the caller's.
    if (sounds_shared && shared_handle != 0)
        xms_release(&shared_handle);
    exit(1);
}

}  // namespace

void sounds_share_begin()
{
    if (sounds_shared)
        return;  // already on: keep the block the earlier sounds lie in
    sounds_shared = 1;
    shared_size = 0;
    // A block that every load grows; on failure shared_handle is 0 and the
    // loads report SOUND_NO_XMS.  It starts with 1 KB, not empty: DOSBox's
    // driver gives a 0 KB block no page of its own, and growing it later
    // overwrites another block (and freeing it damages its free list).
    xms_alloc(&shared_handle, SHARED_FIRST_KB);
}

void sounds_share_end()
{
    if (sounds_shared && shared_handle != 0)
        xms_release(&shared_handle);
    sounds_shared = 0;
    shared_handle = 0;
    shared_size = 0;
    shared_sounds = nullptr;
}

void soundlib_select(const char* name)
{
    soundlib_active = 1;
    size_t length = name != nullptr ? strlen(name) : SOUNDLIB_NAME_SIZE;
    if (length >= SOUNDLIB_NAME_SIZE) {
        // Too long to hold: rather fail every load than open a cut name.
        soundlib_name_bad = 1;
        soundlib_name[0] = '\0';
        return;
    }
    soundlib_name_bad = 0;
    memcpy(soundlib_name, name, length + 1);
}

void soundlib_deselect()
{
    soundlib_active = 0;
    soundlib_name_bad = 0;
    soundlib_name[0] = '\0';
}

int soundlib_has(const char* key)
{
    sound_error = SOUND_OK;
    if (!soundlib_active)
        return sound_fail(SOUND_NO_LIBRARY);
    if (!soundlib_find(key))
        return 0;
    fclose(source_file);
    source_file = nullptr;
    return 1;
}

void sound_load(sound_rec** sound, const char* name)
{
    uint8_t piece_buffer[PIECE_SIZE];

    *sound = nullptr;
    sound_error = SOUND_OK;
    if (!sound_source_open(name))
        return;

    sound_rec* rec = static_cast<sound_rec*>(seam_malloc(sizeof(sound_rec)));
    if (rec == nullptr) {
        sound_fail(SOUND_NO_MEMORY);
        return;
    }
    rec->length = source_length;

    // A block of its own, or the next place in the shared block, grown to hold
    // it.  Nothing is moved unless the driver gave the block.
    int32_t old_shared_size = shared_size;
    if (!sounds_shared) {
        rec->xms_start = 0;
        uint32_t kb = sound_block_kb(static_cast<uint32_t>(source_length));
        if (kb > 0xFFFFu || xms_alloc(&rec->xms_handle, static_cast<uint16_t>(kb)) != 1) {
            seam_free(rec);
            sound_fail(SOUND_NO_XMS);
            return;
        }
    } else {
        uint32_t new_size =
            static_cast<uint32_t>(shared_size) + static_cast<uint32_t>(source_length);
        uint32_t kb = sound_block_kb(new_size);
        uint16_t new_handle = shared_handle;
        uint16_t old_handle = 0;
        if (shared_handle == 0 || new_size > INT32_MAX || kb > 0xFFFFu ||
            !sound_block_resize(&new_handle, &old_handle, static_cast<uint32_t>(shared_size),
                                static_cast<uint16_t>(kb))) {
            seam_free(rec);
            sound_fail(SOUND_NO_XMS);
            return;
        }
        if (old_handle != 0) {
            // The sounds follow the copy at once, interrupts held off, so
            // that no fetch of the card's interrupt takes the old block once
            // it is freed (those before read what they always did).
            uint16_t flags = seam_irq_save();
            for (sound_rec* s = shared_sounds; s != nullptr; s = s->shared_next)
                s->xms_handle = new_handle;
            shared_handle = new_handle;
            seam_irq_restore(flags);
            xms_release(&old_handle);
        }
        rec->xms_start = shared_size;
        rec->xms_handle = shared_handle;
        shared_size = static_cast<int32_t>(new_size);
    }

    load_move.source_handle = 0;
    load_move.source_offset = seam_far_address(piece_buffer);
    load_move.dest_handle = rec->xms_handle;
    load_move.dest_offset = static_cast<uint32_t>(rec->xms_start);

    // Piece by piece; the driver moves even lengths only, so an odd piece takes
    // one more byte along (set to 0), and the copy ends with a move of 0 bytes.
    int32_t left = source_length;
    do {
        size_t want =
            left < PIECE_SIZE ? static_cast<size_t>(left) : static_cast<size_t>(PIECE_SIZE);
        size_t n = want > 0 ? fread(piece_buffer, 1, want, source_file) : 0;
        left -= static_cast<int32_t>(n);
        if (n % 2 != 0)
            piece_buffer[n] = 0;
        load_move.length = static_cast<uint32_t>((n + 1) & ~static_cast<size_t>(1));
        xms_move(&load_move);
        load_move.dest_offset += load_move.length;
    } while (load_move.length != 0);
    fclose(source_file);
    source_file = nullptr;

    if (left != 0) {
        // The stream ended early: what is in extended memory is not the sound.
        if (!sounds_shared)
            xms_release(&rec->xms_handle);
        else
            shared_size = old_shared_size;
        seam_free(rec);
        sound_error = soundlib_active ? SOUND_BAD_LIBRARY : SOUND_NO_FILE;
        return;
    }
    rec->shared_next = nullptr;
    if (sounds_shared) {
        rec->shared_next = shared_sounds;
        shared_sounds = rec;
    }
    *sound = rec;
}

void sound_release(sound_rec** sound)
{
    if (*sound == nullptr)
        return;
    if (!sounds_shared)
        xms_release(&(*sound)->xms_handle);
    for (sound_rec** link = &shared_sounds; *link != nullptr; link = &(*link)->shared_next) {
        if (*link == *sound) {
            *link = (*sound)->shared_next;
            break;
        }
    }
    seam_free(*sound);
    *sound = nullptr;
}

const char* sound_error_text(int16_t code)
{
    switch (code) {
        case SOUND_OK:
            return "";
        case SOUND_NO_LIBRARY:
            return "Can't open sound library";
        case SOUND_BAD_LIBRARY:
            return "Sound library is damaged";
        case SOUND_NO_FILE:
            return "Can't read sound file";
        case SOUND_NO_MEMORY:
            return "Not enough memory";
        case SOUND_NO_XMS:
            return "Can't allocate extended memory";
        case SOUND_NO_KEY:
            return "No sound with that key in the library";
        default:
            return "Unknown sound loading error";
    }
}
