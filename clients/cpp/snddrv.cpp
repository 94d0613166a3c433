// The C++ client of the resident sound driver: each call is one INT 2Fh.
#include "clients/cpp/snddrv.h"

#include <string.h>

// Library-style calls are turned into register blocks and handed to snddrv_call, which issues INT
// 2Fh under the multiplex number in snddrv_id. That number has to be found first: card_open,
// xms_open and blaster_read_env search for it, while mixer_open only asks for the status and stays
// not ready without it. Loaded sounds are records in a fixed table, each holding a handle the
// driver gave out. Loading reports through sound_error, the raw calls through snddrv_error_code.
uint8_t snddrv_id;
uint16_t snddrv_error_code;
int16_t mixer_ready;
int16_t mixer_stereo;
int16_t output_stereo;
int16_t sound_error;

namespace {

// Room for a library name and a key one after the other, each with its terminating zero.
constexpr uint16_t NAME_BYTES = 2 * (SNDDRV_NAME_MAX + 1);
constexpr int SOUNDS_MAX = 32;  // the driver's table

sound_rec records[SOUNDS_MAX];
uint8_t record_used[SOUNDS_MAX];
char library_name[SNDDRV_NAME_MAX + 1];
// Kept apart from library_name, so that a refused library name still counts as selected and loads
// fail instead of turning to plain files.
uint16_t library_selected;
char names[NAME_BYTES];

uint16_t our_segment()
{
    uint16_t ds;
    asm volatile("mov %%ds, %0" : "=r"(ds));
    return ds;
}

// A name that fits the driver's limit, copied to at; 0 when it does not.
int name_put(char* at, const char* name)
{
    size_t length = strlen(name);
    // An empty name is refused like one that is too long, and at is then left untouched.
    if (length == 0 || length > SNDDRV_NAME_MAX)
        return 0;
    memcpy(at, name, length + 1);
    return 1;
}

int16_t sound_error_from(uint16_t code)
{
    switch (code) {
        case SNDDRV_ERR_NO_FILE:
        case SNDDRV_ERR_NAME:
            // With a library selected, the file that could not be opened is the library itself.
            return library_selected ? SOUND_NO_LIBRARY : SOUND_NO_FILE;
        case SNDDRV_ERR_NO_LIBRARY:
            return SOUND_NO_LIBRARY;
        case SNDDRV_ERR_BAD_LIBRARY:
            return SOUND_BAD_LIBRARY;
        case SNDDRV_ERR_NO_KEY:
            return SOUND_NO_KEY;
        case SNDDRV_ERR_NO_XMS:
            return SOUND_NO_XMS;
        case SNDDRV_ERR_FULL:
            return SOUND_NO_MEMORY;
        default:
            return SOUND_BUSY;
    }
}

}  // namespace

int snddrv_call(uint8_t function, snddrv_regs* r)
{
    // The number goes to AH and the function to AL: number FFh with function 2 gives FF02h.
    uint16_t ax = static_cast<uint16_t>(snddrv_id << 8 | function);
    // Taken from the carry flag as the asm block ends, so only instructions that leave the flags
    // alone, such as mov, push and pop, may follow the INT there.
    int carry;
    // Through a static variable: every general register is taken, and its
    // address needs none.
    static uint16_t es;
    es = r->es;
    // ES is DS in this program's code: put back from DS afterwards.
    asm volatile(
        "mov %[es], %%es\n\t"
        "int $0x2F\n\t"
        "mov %%es, %[es]\n\t"
        "pushw %%ds\n\t"
        "popw %%es"
        : "+a"(ax), "+b"(r->bx), "+c"(r->cx), "+d"(r->dx), "+S"(r->si), "+D"(r->di), [es] "+m"(es),
          "=@ccc"(carry)
        :
        : "memory");
    r->ax = ax;
    r->es = es;
    snddrv_error_code = carry ? ax : static_cast<uint16_t>(SNDDRV_OK);
    return carry ? 0 : 1;
}

int snddrv_find()
{
    for (int id = 0xFF; id >= SNDDRV_MUX_FIRST; --id) {
        // Set before each try because snddrv_call builds AH from it.
        snddrv_id = static_cast<uint8_t>(id);
        snddrv_regs r = {};
        snddrv_call(SNDDRV_CHECK, &r);
        // Other resident programs may answer on INT 2Fh too, so the installed mark and both
        // signature words must match.
        if ((r.ax & 0xFF) == SNDDRV_INSTALLED && r.bx == SNDDRV_SIGNATURE_BX &&
            r.cx == SNDDRV_SIGNATURE_CX)
            return 1;
    }
    snddrv_id = 0;
    return 0;
}

int snddrv_status_get(snddrv_status* status)
{
    snddrv_regs r = {};
    // The callers' status blocks are on the stack, so a DS segment reaches them only while SS
    // equals DS.
    r.es = our_segment();
    r.di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(status));
    return snddrv_id != 0 && snddrv_call(SNDDRV_STATUS, &r);
}

int blaster_read_env(uint16_t* base, int16_t* irq, int16_t* dma8, int16_t* dma16)
{
    snddrv_status st;
    if (!snddrv_find() || !snddrv_status_get(&st))
        return 0;
    *base = st.base;
    *irq = st.irq;
    *dma8 = st.dma8;
    *dma16 = st.dma16;
    return 1;
}

int card_open(uint16_t, int16_t, int16_t, int16_t) { return snddrv_find(); }

void card_close()
{
    snddrv_regs r = {};
    if (snddrv_id != 0)
        snddrv_call(SNDDRV_DONE, &r);
}

int xms_open() { return snddrv_id != 0 || snddrv_find(); }

uint16_t xms_free_kb()
{
    snddrv_status st;
    return snddrv_status_get(&st) ? static_cast<uint16_t>(st.xms_free_kb + st.xms_reserve_kb) : 0;
}

void mixer_open()
{
    snddrv_status st;
    // Without a status st stays unfilled, so mixer_ready decides whether it may be read.
    mixer_ready = snddrv_status_get(&st) ? 1 : 0;
    output_stereo = mixer_ready ? st.stereo : 0;
    // Replaces whatever the program had put in mixer_stereo before the call.
    mixer_stereo = output_stereo;
}

void mixer_close()
{
    snddrv_regs r = {};
    if (snddrv_id != 0)
        snddrv_call(SNDDRV_STOP_ALL, &r);
    mixer_ready = 0;
}

uint16_t mixer_rate()
{
    snddrv_status st;
    return snddrv_status_get(&st) ? st.rate : 0;
}

void sounds_share_begin() {}
void sounds_share_end() {}

void soundlib_select(const char* name)
{
    library_selected = 1;
    if (!name_put(library_name, name))
        library_name[0] = '\0';  // every load fails: SOUND_NO_LIBRARY
}

void soundlib_deselect()
{
    library_selected = 0;
    library_name[0] = '\0';
}

void sound_load(sound_rec** sound, const char* name)
{
    *sound = nullptr;
    // A free record is found before the driver is called, so a full table never leaves a loaded
    // sound without one.
    int slot = 0;
    while (slot < SOUNDS_MAX && record_used[slot])
        ++slot;
    if (slot == SOUNDS_MAX) {
        sound_error = SOUND_NO_MEMORY;
        return;
    }
    snddrv_regs r = {};
    r.es = our_segment();
    r.di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(names));
    uint8_t function = SNDDRV_LOAD_FILE;
    int named = name_put(names, name);
    if (library_selected) {
        function = SNDDRV_LOAD_KEY;
        // Overwrites the name just stored: library "SND.LIB" and key "BELL" put the key at offset
        // 8, right after the library's zero.
        named = name_put(names, library_name) && name_put(names + strlen(library_name) + 1, name);
    }
    if (!named) {
        sound_error = library_selected ? SOUND_NO_LIBRARY : SOUND_NO_FILE;
        return;
    }
    if (snddrv_id == 0 || !snddrv_call(function, &r)) {
        // r.ax is an error code only if the call was made.
        sound_error = snddrv_id == 0 ? static_cast<int16_t>(SOUND_BUSY) : sound_error_from(r.ax);
        return;
    }
    // Marked only once the load has worked, so a failed one leaves the slot free.
    record_used[slot] = 1;
    records[slot].handle = r.ax;
    *sound = &records[slot];
    sound_error = SOUND_OK;
}

void sound_release(sound_rec** sound)
{
    if (*sound == nullptr)
        return;
    snddrv_regs r = {};
    r.bx = (*sound)->handle;
    snddrv_call(SNDDRV_FREE, &r);
    // The slot comes from the pointer's place in records, so only pointers from sound_load may be
    // passed.
    record_used[*sound - records] = 0;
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
        case SOUND_BUSY:
            return "The sound driver is not loaded, or cannot load now";
        default:
            return "Unknown sound loading error";
    }
}

uint16_t voice_play(sound_rec* sound, int16_t id, uint16_t loop, uint16_t volume, int16_t pan,
                    uint16_t rate)
{
    if (sound == nullptr)
        return 0;
    snddrv_regs r = {};
    r.bx = sound->handle;
    r.cx = static_cast<uint16_t>(id);
    // Pan goes to DH and volume to DL: pan -64 (C0h) with volume 64 (40h) gives C040h.
    r.dx = static_cast<uint16_t>((static_cast<uint8_t>(pan) << 8) | static_cast<uint8_t>(volume));
    // These limits are what a byte can hold; beyond them the casts above would have changed the
    // value.
    if (volume > 255 || pan < -128 || pan > 127) {
        snddrv_error_code = SNDDRV_ERR_VALUE;
        return 0;
    }
    r.si = rate;
    r.di = loop ? SNDDRV_FLAG_LOOP : 0;
    // On failure AX holds an error code, which must not pass for a voice handle.
    return snddrv_call(SNDDRV_PLAY, &r) ? r.ax : 0;
}

uint16_t voice_start(sound_rec* sound, int16_t id, uint16_t loop)
{
    return voice_play(sound, id, loop, VOICE_VOLUME_FULL, 0, VOICE_RATE_OUTPUT);
}

void voice_stop(int16_t id)
{
    snddrv_regs r = {};
    r.cx = static_cast<uint16_t>(id);
    snddrv_call(SNDDRV_STOP_ID, &r);
}

uint16_t voice_playing(int16_t id)
{
    snddrv_regs r = {};
    r.cx = static_cast<uint16_t>(id);
    // A failed call reads as not playing, so a loop waiting for the sound's end does not hang on
    // it.
    return snddrv_call(SNDDRV_ID_PLAYS, &r) ? r.ax : 0;
}

namespace {
int voice_setting(uint8_t function, int16_t id, uint16_t value)
{
    snddrv_regs r = {};
    r.cx = static_cast<uint16_t>(id);
    r.dx = value;
    return snddrv_call(function, &r);
}
}  // namespace

int voice_set_volume(int16_t id, uint16_t volume)
{
    return voice_setting(SNDDRV_SET_VOLUME, id, volume);
}
int voice_set_pan(int16_t id, int16_t pan)
{
    // Here the pan fills the whole of DX, so -64 goes out as FFC0h, not as the single byte
    // voice_play packs.
    return voice_setting(SNDDRV_SET_PAN, id, static_cast<uint16_t>(pan));
}
int voice_set_rate(int16_t id, uint16_t rate) { return voice_setting(SNDDRV_SET_RATE, id, rate); }

uint16_t voice_count()
{
    snddrv_status st;
    return snddrv_status_get(&st) ? st.voices : 0;
}
