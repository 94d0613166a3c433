// The driver's calls: the dispatch of the multiplex interrupt's functions,
// the table of loaded sounds and of the clients that own them, and the
// clean-up when a client ends.  Kept resident.
//
// Sharing with the card's interrupt: the voice table is used by the
// library's rules (mixlib/mixer/voice.cpp); a voice is looked up and
// started, or stopped, with interrupts held off, so that its handle names
// the voice the library took.  Extended memory: the interrupt moves samples
// through the XMS driver, which must not be entered twice; the library's
// storage masks the card's line for each call of the main flow into it (a
// few microseconds; the double buffer covers a whole block), the driver's
// own allocations, frees and loads among them.
#include <stdint.h>
#include <string.h>

#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/storage/sound.h"
#include "mixlib/storage/xms.h"
#include "platform/dos/dos_internal.h"
#include "resident/api.h"
#include "resident/calls.h"

drv_card_rec drv_card;
uint16_t drv_resident_paragraphs;
far_addr drv_indos;
uint16_t drv_reserve_target_kb;

extern "C" {
extern const uint16_t drv_term_stubs[];
extern uint16_t drv_term_slot;
extern far_addr drv_term_target;
}

namespace {

constexpr int SOUND_SLOTS = 32;
constexpr int CLIENT_SLOTS = 8;  // entry.S has one terminate address each
constexpr uint16_t PSP_TERMINATE = 0x0A;
constexpr uint8_t INT_MULTIPLEX = 0x2F;
constexpr uint8_t INT_BREAK = 0x23;
constexpr uint8_t INT_CRITICAL = 0x24;
constexpr uint16_t DOS_GET_PSP = 0x6200;
constexpr uint16_t SERIAL_MASK_SOUND = 0x07FF;  // sound handle: serial << 5 | slot
constexpr uint16_t SERIAL_MASK_VOICE = 0x1FFF;  // voice handle: serial << 3 | voice

struct sound_slot {
    sound_rec* sound;
    uint16_t serial;
    uint16_t owner;  // the client's program segment prefix
    uint16_t kb;
};
struct client_slot {
    uint16_t psp;  // 0: free
    far_addr terminate;
};

sound_slot sounds[SOUND_SLOTS];
client_slot clients[CLIENT_SLOTS];
uint16_t voice_serial[VOICE_PLAIN_MAX];
uint16_t voice_owner[VOICE_PLAIN_MAX];
uint16_t next_sound_serial = 1;
uint16_t next_voice_serial = 1;
uint16_t voice_serials_wrapped;
uint16_t reserve_handle;
uint16_t reserve_kb;
uint16_t used_kb;
char name_buffer[2 * (SNDDRV_NAME_MAX + 1)];

inline void far_poke32(uint16_t segment, uint16_t offset, uint32_t value)
{
    asm volatile(
        "mov %w0, %%fs\n\t"
        "movl %2, %%fs:(%k1)"
        :
        : "r"(segment), "r"(static_cast<uint32_t>(offset)), "r"(value)
        : "memory");
}

inline void far_poke8(uint16_t segment, uint16_t offset, uint8_t value)
{
    asm volatile(
        "mov %w0, %%fs\n\t"
        "movb %b2, %%fs:(%k1)"
        :
        : "r"(segment), "r"(static_cast<uint32_t>(offset)), "q"(value)
        : "memory");
}

uint16_t current_psp()
{
    uint16_t ax = DOS_GET_PSP, bx;
    asm volatile("int $0x21" : "+a"(ax), "=b"(bx) : : "memory");
    return bx;
}

void fail(uint16_t code)
{
    drv_regs.eax = (drv_regs.eax & 0xFFFF0000u) | code;
    drv_regs.flags = 1;
}

void answer(uint16_t ax) { drv_regs.eax = (drv_regs.eax & 0xFFFF0000u) | ax; }

}  // namespace

int drv_reserve_take()
{
    if (drv_reserve_target_kb == 0 || reserve_handle != 0)
        return 1;
    uint16_t want = drv_reserve_target_kb > used_kb ? drv_reserve_target_kb - used_kb : 0;
    reserve_kb = 0;
    if (want == 0)
        return 1;
    if (xms_alloc(&reserve_handle, want) != 1)
        return 0;
    reserve_kb = want;
    return 1;
}

void drv_reserve_drop()
{
    if (reserve_handle != 0)
        xms_release(&reserve_handle);
    reserve_kb = 0;
}

namespace {

// --- sounds ----------------------------------------------------------------------

sound_slot* sound_find(uint16_t handle)
{
    sound_slot* s = &sounds[handle & 31];
    if (s->sound == nullptr || s->serial != (handle >> 5))
        return nullptr;
    return s;
}

// Stops every voice for which stop_it says so, each with interrupts held off.
template <typename F>
void voices_stop_where(F stop_it)
{
    for (int i = 0; i < VOICE_PLAIN_MAX; ++i) {
        uint16_t flags = seam_irq_save();
        if (voice_active[i] && stop_it(i)) {
            voice_clear(i);
            voice_count = static_cast<uint16_t>(voice_count - 1);
        }
        seam_irq_restore(flags);
    }
}

void sound_free(sound_slot* s)
{
    voice_stop_sound(s->sound);
    sound_release(&s->sound);
    used_kb = static_cast<uint16_t>(used_kb - s->kb);
    drv_reserve_drop();
    drv_reserve_take();
    s->serial = 0;
}

uint16_t load_error(int16_t code)
{
    switch (code) {
        case SOUND_NO_LIBRARY:
            return SNDDRV_ERR_NO_LIBRARY;
        case SOUND_BAD_LIBRARY:
            return SNDDRV_ERR_BAD_LIBRARY;
        case SOUND_NO_FILE:
            return SNDDRV_ERR_NO_FILE;
        case SOUND_NO_KEY:
            return SNDDRV_ERR_NO_KEY;
        case SOUND_NO_XMS:
            return SNDDRV_ERR_NO_XMS;
        default:
            return SNDDRV_ERR_FULL;
    }
}

// The names at ES:DI: one, or two back to back; 0 when one has no end
// within SNDDRV_NAME_MAX characters or is empty.
int names_read(int count, const char** first, const char** second)
{
    uint16_t segment = drv_regs.es;
    uint16_t at = static_cast<uint16_t>(drv_regs.edi);
    char* out = name_buffer;
    for (int n = 0; n < count; ++n) {
        char* start = out;
        uint16_t length = 0;
        for (;;) {
            char c = static_cast<char>(dos_peek8(segment, at++));
            *out++ = c;
            if (c == '\0')
                break;
            if (++length > SNDDRV_NAME_MAX)
                return 0;
        }
        if (length == 0)
            return 0;
        if (n == 0)
            *first = start;
        else
            *second = start;
    }
    return 1;
}

// --- clients ---------------------------------------------------------------------

// The caller as a client: its slot, taken on its first load or play, with
// its terminate address led through ours.  -1 when all slots are taken.
int client_register(uint16_t psp)
{
    int free_slot = -1;
    for (int i = 0; i < CLIENT_SLOTS; ++i) {
        if (clients[i].psp == psp) {
            // A client that stayed resident, or a new program in its place:
            // its terminate address is led through ours again.
            far_addr ours = far_make(dos_segment(), drv_term_stubs[i]);
            if (dos_peek32(psp, PSP_TERMINATE) != ours) {
                clients[i].terminate = dos_peek32(psp, PSP_TERMINATE);
                far_poke32(psp, PSP_TERMINATE, ours);
            }
            return i;
        }
        if (clients[i].psp == 0 && free_slot < 0)
            free_slot = i;
    }
    if (free_slot < 0)
        return -1;
    client_slot* c = &clients[free_slot];
    c->psp = psp;
    c->terminate = dos_peek32(psp, PSP_TERMINATE);
    far_poke32(psp, PSP_TERMINATE, far_make(dos_segment(), drv_term_stubs[free_slot]));
    return free_slot;
}

int client_has_anything(uint16_t psp)
{
    for (const sound_slot& s : sounds) {
        if (s.sound != nullptr && s.owner == psp)
            return 1;
    }
    for (int i = 0; i < VOICE_PLAIN_MAX; ++i) {
        if (voice_active[i] && voice_owner[i] == psp)
            return 1;
    }
    return 0;
}

// Everything of the client's: its voices stop, its sounds go.
void client_clean(uint16_t psp)
{
    voices_stop_where([psp](int i) { return voice_owner[i] == psp; });
    for (sound_slot& s : sounds) {
        if (s.sound != nullptr && s.owner == psp)
            sound_free(&s);
    }
}

// 1 when the program at psp ended by staying resident (INT 21h 31h): DOS
// has kept its memory block, which an ordinary end frees (the block's arena
// header, a paragraph below the prefix, names it as the owner).
int client_stayed_resident(uint16_t psp)
{
    uint16_t header = static_cast<uint16_t>(psp - 1);
    uint8_t kind = dos_peek8(header, 0);
    return (kind == 'M' || kind == 'Z') && dos_peek16(header, 1) == psp;
}

// The client's own terminate address back in its prefix, and the slot free.
void client_release(int slot)
{
    client_slot* c = &clients[slot];
    far_poke32(c->psp, PSP_TERMINATE, c->terminate);
    c->psp = 0;
}

// --- the functions -----------------------------------------------------------------

void call_status()
{
    snddrv_status st = {};
    st.version = SNDDRV_VERSION;
    st.base = drv_card.base;
    st.irq = static_cast<uint8_t>(drv_card.irq);
    st.dma8 = static_cast<uint8_t>(drv_card.dma8);
    st.dma16 = static_cast<uint8_t>(drv_card.dma16);
    st.dsp_major = drv_card.dsp_major;
    st.dsp_minor = drv_card.dsp_minor;
    st.bits = card_16bit ? 16 : 8;
    st.stereo = static_cast<uint8_t>(output_stereo);
    st.voices = static_cast<uint8_t>(voice_count);
    st.rate = mixer_rate();
    for (const sound_slot& s : sounds)
        st.sounds = static_cast<uint16_t>(st.sounds + (s.sound != nullptr));
    st.interrupts = mixer_interrupt_count();
    st.xms_free_kb = xms_free_kb();
    st.xms_reserve_kb = reserve_kb;
    st.xms_used_kb = used_kb;
    st.resident_paragraphs = drv_resident_paragraphs;
    for (const client_slot& c : clients)
        st.clients = static_cast<uint16_t>(st.clients + (c.psp != 0));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&st);
    for (uint16_t i = 0; i < sizeof st; ++i)
        far_poke8(drv_regs.es, static_cast<uint16_t>(drv_regs.edi + i), bytes[i]);
}

void call_load(int by_key)
{
    const char* first = nullptr;
    const char* second = nullptr;
    if (!names_read(by_key ? 2 : 1, &first, &second))
        return fail(SNDDRV_ERR_NAME);
    // Loads go on while sounds play: the library keeps each of its calls
    // into the XMS driver apart from the card's interrupt.
    if (dos_peek8(far_segment(drv_indos), far_offset(drv_indos)) != 0)
        return fail(SNDDRV_ERR_BUSY);
    int slot = 0;
    while (slot < SOUND_SLOTS && sounds[slot].sound != nullptr)
        ++slot;
    uint16_t psp = current_psp();
    if (slot == SOUND_SLOTS || client_register(psp) < 0)
        return fail(SNDDRV_ERR_FULL);

    // A break is ignored and a critical error fails the DOS call while the
    // file is read: the caller is never ended inside the driver.
    far_addr old_break = seam_get_vector(INT_BREAK);
    far_addr old_critical = seam_get_vector(INT_CRITICAL);
    seam_set_vector(INT_BREAK, near_entry(&drv_break_entry));
    seam_set_vector(INT_CRITICAL, near_entry(&__dos_critical_entry));
    sound_rec* rec = nullptr;
    int16_t error = SOUND_OK;
    if (by_key) {
        // A key the library lacks would end the loading program: asked first.
        soundlib_select(first);
        if (!soundlib_has(second))
            error = sound_error;
    } else {
        soundlib_deselect();
        second = first;
    }
    if (error == SOUND_OK) {
        drv_reserve_drop();
        sound_load(&rec, second);
        error = sound_error;
        if (rec != nullptr)
            used_kb = static_cast<uint16_t>(used_kb + (rec->length + 1 + 1023) / 1024);
        drv_reserve_take();
    }
    soundlib_deselect();
    seam_set_vector(INT_CRITICAL, old_critical);
    seam_set_vector(INT_BREAK, old_break);

    if (rec == nullptr) {
        if (!client_has_anything(psp)) {
            for (int i = 0; i < CLIENT_SLOTS; ++i) {
                if (clients[i].psp == psp)
                    client_release(i);
            }
        }
        return fail(load_error(error));
    }
    sound_slot* s = &sounds[slot];
    s->sound = rec;
    s->owner = psp;
    s->kb = static_cast<uint16_t>((rec->length + 1 + 1023) / 1024);
    s->serial = next_sound_serial;
    next_sound_serial = static_cast<uint16_t>((next_sound_serial & SERIAL_MASK_SOUND) + 1);
    if (next_sound_serial > SERIAL_MASK_SOUND)
        next_sound_serial = 1;
    answer(static_cast<uint16_t>(s->serial << 5 | slot));
}

void call_play()
{
    sound_slot* s = sound_find(static_cast<uint16_t>(drv_regs.ebx));
    if (s == nullptr)
        return fail(SNDDRV_ERR_SOUND);
    int16_t id = static_cast<int16_t>(drv_regs.ecx);
    uint16_t volume = static_cast<uint8_t>(drv_regs.edx);
    int16_t pan = static_cast<int8_t>(drv_regs.edx >> 8);
    uint16_t rate = static_cast<uint16_t>(drv_regs.esi);
    uint16_t loop = static_cast<uint16_t>(drv_regs.edi & SNDDRV_FLAG_LOOP);
    if (id == -1 || volume > VOICE_VOLUME_FULL || pan < VOICE_PAN_LEFT || pan > VOICE_PAN_RIGHT ||
        voice_step(rate, mixer_rate()) == 0)
        return fail(SNDDRV_ERR_VALUE);
    uint16_t psp = current_psp();
    if (client_register(psp) < 0)
        return fail(SNDDRV_ERR_FULL);

    // The library takes the first free voice: found and started in one go.
    uint16_t flags = seam_irq_save();
    int index = 0;
    while (index < VOICE_PLAIN_MAX && voice_active[index] != 0)
        ++index;
    int started = index < VOICE_PLAIN_MAX && voice_play(s->sound, id, loop, volume, pan, rate);
    uint16_t serial = next_voice_serial;
    if (started) {
        voice_serial[index] = serial;
        voice_owner[index] = psp;
        if (++next_voice_serial > SERIAL_MASK_VOICE) {
            next_voice_serial = 1;
            voice_serials_wrapped = 1;
        }
    }
    seam_irq_restore(flags);
    if (index == VOICE_PLAIN_MAX)
        return fail(SNDDRV_ERR_NO_VOICE);
    if (!started)
        return fail(SNDDRV_ERR_FULL);  // no memory for the tables
    answer(static_cast<uint16_t>(serial << 3 | index));
}

// The voice a handle names: its index while it plays, -1 when it has ended
// (or its place went to a later voice), -2 when the driver never gave it.
int voice_find(uint16_t handle)
{
    uint16_t serial = handle >> 3;
    int index = handle & 7;
    if (serial == 0 || (!voice_serials_wrapped && serial >= next_voice_serial))
        return -2;
    if (voice_active[index] && voice_serial[index] == serial)
        return index;
    return -1;
}

void call_stop_voice()
{
    int index = voice_find(static_cast<uint16_t>(drv_regs.ebx));
    if (index == -2)
        return fail(SNDDRV_ERR_VOICE);
    if (index >= 0) {
        uint16_t serial = voice_serial[index];
        voices_stop_where(
            [index, serial](int i) { return i == index && voice_serial[i] == serial; });
    }
}

void call_set(uint8_t function)
{
    int16_t id = static_cast<int16_t>(drv_regs.ecx);
    uint16_t value = static_cast<uint16_t>(drv_regs.edx);
    int ok = 0;
    if (id != -1) {
        if (function == SNDDRV_SET_VOLUME)
            ok = voice_set_volume(id, value);
        else if (function == SNDDRV_SET_PAN)
            ok = voice_set_pan(id, static_cast<int16_t>(value));
        else
            ok = voice_set_rate(id, value);
    }
    if (!ok)
        fail(SNDDRV_ERR_VALUE);
}

void call_done()
{
    uint16_t psp = current_psp();
    client_clean(psp);
    for (int i = 0; i < CLIENT_SLOTS; ++i) {
        if (clients[i].psp == psp)
            client_release(i);
    }
}

// Only when both vectors the driver hooked are still its own: then the card
// is closed, every sound and the reserve freed, every client's terminate
// address given back and INT 2Fh put back; the installer frees our memory.
void call_unload()
{
    if (seam_get_vector(INT_MULTIPLEX) != near_entry(&drv_int2f)) {
        drv_regs.ebx = INT_MULTIPLEX;
        return fail(SNDDRV_ERR_HOOKED);
    }
    if (seam_get_vector(static_cast<uint8_t>(irq_vector)) != seam_isr_entry()) {
        drv_regs.ebx = irq_vector;
        return fail(SNDDRV_ERR_HOOKED);
    }
    voice_stop_all();
    mixer_close();
    card_close();
    for (sound_slot& s : sounds) {
        if (s.sound != nullptr)
            sound_free(&s);
    }
    drv_reserve_target_kb = 0;
    drv_reserve_drop();
    for (int i = 0; i < CLIENT_SLOTS; ++i) {
        if (clients[i].psp != 0)
            client_release(i);
    }
    seam_set_vector(INT_MULTIPLEX, drv_old_2f);
    drv_regs.es = dos_segment();
}

}  // namespace

extern "C" void drv_call()
{
    uint8_t function = static_cast<uint8_t>(drv_regs.eax);
    switch (function) {
        case SNDDRV_CHECK:
            drv_regs.eax = (drv_regs.eax & 0xFFFF0000u) | drv_mux_id << 8 | SNDDRV_INSTALLED;
            drv_regs.ebx = SNDDRV_SIGNATURE_BX;
            drv_regs.ecx = SNDDRV_SIGNATURE_CX;
            drv_regs.edx = SNDDRV_VERSION;
            return;
        case SNDDRV_STATUS:
            return call_status();
        case SNDDRV_LOAD_KEY:
            return call_load(1);
        case SNDDRV_LOAD_FILE:
            return call_load(0);
        case SNDDRV_FREE: {
            sound_slot* s = sound_find(static_cast<uint16_t>(drv_regs.ebx));
            if (s == nullptr)
                return fail(SNDDRV_ERR_SOUND);
            return sound_free(s);
        }
        case SNDDRV_PLAY:
            return call_play();
        case SNDDRV_STOP_VOICE:
            return call_stop_voice();
        case SNDDRV_STOP_ID: {
            int16_t id = static_cast<int16_t>(drv_regs.ecx);
            if (id == -1)
                return fail(SNDDRV_ERR_VALUE);
            voice_stop(id);
            return;
        }
        case SNDDRV_STOP_ALL:
            voice_stop_all();
            return;
        case SNDDRV_SET_VOLUME:
        case SNDDRV_SET_PAN:
        case SNDDRV_SET_RATE:
            return call_set(function);
        case SNDDRV_VOICE_PLAYS: {
            int index = voice_find(static_cast<uint16_t>(drv_regs.ebx));
            if (index == -2)
                return fail(SNDDRV_ERR_VOICE);
            return answer(index >= 0 ? 1 : 0);
        }
        case SNDDRV_ID_PLAYS:
            return answer(voice_playing(static_cast<int16_t>(drv_regs.ecx)));
        case SNDDRV_DONE:
            return call_done();
        case SNDDRV_UNLOAD:
            return call_unload();
        default:
            return fail(SNDDRV_ERR_FUNCTION);
    }
}

// A client has ended (entry.S, with the slot of the terminate address DOS
// took): what it left playing stops and its sounds go, then DOS goes on to
// the address the client's prefix held before.
extern "C" void drv_client_ended()
{
    client_slot* c = &clients[drv_term_slot & (CLIENT_SLOTS - 1)];
    drv_term_target = c->terminate;
    if (client_stayed_resident(c->psp))
        return;  // its sounds and voices go on; its next call arms the address again
    client_clean(c->psp);
    c->psp = 0;
}
