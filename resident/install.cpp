// SNDDRV's installation, unloading and messages: the transient part, not
// kept when the driver goes resident (snddrv.ld).
//
//   SNDDRV [/S:ON|/S:OFF] [/M:kb]   finds the card, opens it, goes resident
//   SNDDRV /U                       unloads the resident driver
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mixlib/card/blaster.h"
#include "mixlib/card/card.h"
#include "mixlib/mixer/mixer.h"
#include "mixlib/storage/xms.h"
#include "platform/dos/dos_internal.h"
#include "resident/api.h"
#include "resident/calls.h"

extern "C" char __heap_end[];
extern "C" char __transient_end[];

namespace {

constexpr uint8_t INT_MULTIPLEX = 0x2F;
constexpr uint16_t DOS_FREE = 0x49;
constexpr uint16_t DOS_KEEP = 0x31;
constexpr uint16_t DOS_INDOS = 0x34;
// Heap for the loads after installation: the file buffer of one open stream
// and the records of every sound (the sound table's 32), with room to spare.
constexpr uint16_t HEAP_RESERVE = 1536;

struct options {
    int unload;
    int stereo;
    uint16_t reserve_kb;
};

// Output without printf, which the resident part does not need and the
// transient part need not hold: texts, and numbers in decimal or hexadecimal.
void say(const char* text) { fputs(text, stdout); }
void say_number(uint32_t value, unsigned base, int digits)
{
    char text[12];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(value % base);
        text[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value /= base;
    } while (value != 0 || n < digits);
    while (n > 0)
        fputc(text[--n], stdout);
}
void say_dec(uint32_t value) { say_number(value, 10, 1); }
void say_hex2(uint32_t value) { say_number(value, 16, 2); }

[[noreturn]] void fail(const char* text)
{
    say("SNDDRV: ");
    say(text);
    say("\n");
    exit(1);
}

// "A220 I7 D1 H5", as BLASTER lines name a card.
void say_card(uint16_t base, int16_t irq, int16_t dma8, int16_t dma16)
{
    say("A");
    say_number(base, 16, 1);
    say(" I");
    say_dec(static_cast<uint32_t>(irq));
    say(" D");
    say_dec(static_cast<uint32_t>(dma8));
    if (dma16 != 0) {
        say(" H");
        say_dec(static_cast<uint32_t>(dma16));
    }
}

void usage()
{
    puts(
        "Usage: SNDDRV [/S:ON|/S:OFF] [/M:kb]   load the sound driver\n"
        "       SNDDRV /U                       unload it\n"
        "  /S:OFF  mono output on a card that has stereo (default /S:ON)\n"
        "  /M:kb   hold kb KB of extended memory back for the sounds");
    exit(2);
}

options options_read(int argc, char** argv)
{
    options o = {0, 1, 0};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] != '/' && a[0] != '-')
            usage();
        char letter = static_cast<char>(a[1] & ~0x20);
        if (letter == 'U' && a[2] == '\0') {
            o.unload = 1;
        } else if (letter == 'S' && a[2] == ':') {
            if ((a[3] & ~0x20) == 'O' && (a[4] & ~0x20) == 'N' && a[5] == '\0')
                o.stereo = 1;
            else if ((a[3] & ~0x20) == 'O' && (a[4] & ~0x20) == 'F' && (a[5] & ~0x20) == 'F' &&
                     a[6] == '\0')
                o.stereo = 0;
            else
                usage();
        } else if (letter == 'M' && a[2] == ':') {
            char* end = nullptr;
            unsigned long kb = strtoul(a + 3, &end, 10);
            if (end == a + 3 || *end != '\0' || kb > 65535)
                usage();
            o.reserve_kb = static_cast<uint16_t>(kb);
        } else {
            usage();
        }
    }
    return o;
}

// INT 2Fh with AH = id and AL = function; BX, CX, DX and ES come back.
struct mux_regs {
    uint16_t ax, bx, cx, dx, es;
    int carry;
};
mux_regs mux_call(uint8_t id, uint8_t function)
{
    mux_regs r = {static_cast<uint16_t>(id << 8 | function), 0, 0, 0, 0, 0};
    asm volatile(
        "pushw %%es\n\t"
        "int $0x2F\n\t"
        "mov %%es, %%si\n\t"
        "popw %%es"
        : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=S"(r.es), "=@ccc"(r.carry)
        :
        : "di", "memory");
    return r;
}

// Our multiplex number when the driver is loaded (*loaded 1), else the
// first free one (0 when none is).
uint8_t mux_find(int* loaded)
{
    uint8_t free_id = 0;
    *loaded = 0;
    for (int id = 0xFF; id >= SNDDRV_MUX_FIRST; --id) {
        mux_regs r = mux_call(static_cast<uint8_t>(id), SNDDRV_CHECK);
        uint8_t al = static_cast<uint8_t>(r.ax);
        if (al == SNDDRV_INSTALLED && r.bx == SNDDRV_SIGNATURE_BX && r.cx == SNDDRV_SIGNATURE_CX) {
            *loaded = 1;
            return static_cast<uint8_t>(id);
        }
        if (al == 0)
            free_id = static_cast<uint8_t>(id);
    }
    return free_id;
}

int unload(uint8_t id)
{
    mux_regs r = mux_call(id, SNDDRV_UNLOAD);
    if (r.carry) {
        if (r.ax == SNDDRV_ERR_HOOKED) {
            say("SNDDRV stays loaded: INT ");
            say_hex2(r.bx);
            say("h was hooked after it by another program;\nunload that program first.\n");
        } else {
            say("SNDDRV stays loaded (error ");
            say_dec(r.ax);
            say(").\n");
        }
        return 1;
    }
    uint16_t ax;
    uint16_t es = r.es;
    asm volatile("pushw %%es\n\tmov %w1, %%es\n\tint $0x21\n\tpopw %%es"
                 : "=a"(ax)
                 : "r"(es), "a"(static_cast<uint16_t>(DOS_FREE << 8))
                 : "memory", "cc");
    puts("SNDDRV unloaded.");
    return 0;
}

// The DSP version from the float card_open keeps, with integers only:
// major * 100 + minor.
uint16_t dsp_version_number()
{
    uint32_t bits;
    memcpy(&bits, &dsp_version, sizeof bits);
    int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
    uint32_t mantissa = (bits & 0x7FFFFFu) | 0x800000u;
    if (exponent < 0 || exponent > 7)
        return 0;
    // value * 100 = mantissa * 100 / 2^(23 - exponent), rounded.
    uint32_t shift = static_cast<uint32_t>(23 - exponent);
    return static_cast<uint16_t>((mantissa * 100u + (1u << (shift - 1))) >> shift);
}

// Ends the heap at what it holds now and the reserve for the loads, which
// may reach into the transient part: that is given back with the rest when
// the driver stays, and only later loads use the reserve.  Returns the
// resident end.
uint16_t heap_close()
{
    uintptr_t kept = reinterpret_cast<uintptr_t>(heap_used_end()) + HEAP_RESERVE;
    if (kept > reinterpret_cast<uintptr_t>(__transient_end) || !heap_set_end(reinterpret_cast<void*>(kept)))
        fail("Not enough memory for the driver's heap");
    return static_cast<uint16_t>(kept);
}

[[noreturn]] void stay_resident(uint16_t paragraphs)
{
    // The environment is not kept.
    uint16_t env = dos_peek16(dos_segment(), PSP_ENV_SEGMENT);
    if (env != 0) {
        uint16_t ax;
        asm volatile("pushw %%es\n\tmov %w1, %%es\n\tint $0x21\n\tpopw %%es"
                     : "=a"(ax)
                     : "r"(env), "a"(static_cast<uint16_t>(DOS_FREE << 8))
                     : "memory", "cc");
        asm volatile("movw $0, 0x2C" : : : "memory");  // PSP_ENV_SEGMENT
    }
    asm volatile("int $0x21"
                 :
                 : "a"(static_cast<uint16_t>(DOS_KEEP << 8)), "d"(paragraphs)
                 : "memory");
    __builtin_unreachable();
}

}  // namespace

int main(int argc, char** argv)
{
    options o = options_read(argc, argv);
    int loaded = 0;
    uint8_t id = mux_find(&loaded);
    if (o.unload) {
        if (!loaded) {
            puts("SNDDRV is not loaded.");
            return 1;
        }
        return unload(id);
    }
    if (loaded) {
        say("SNDDRV is already loaded (multiplex number ");
        say_hex2(id);
        say("h).\n");
        return 1;
    }
    if (id == 0)
        fail("No free multiplex number (C0h-FFh)");

    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    if (!blaster_read_env(&base, &irq, &dma8, &dma16)) {
        if (!card_detect(&base, &irq, &dma8, &dma16)) {
            say("SNDDRV: BLASTER is not set, and no card was found: ");
            say(card_error_text(card_error));
            say("\n");
            return 1;
        }
        say("BLASTER is not set; found ");
        say_card(base, irq, dma8, dma16);
        say("\n");
    }
    if (!card_open(base, irq, dma8, dma16))
        fail(card_error_text(card_error));
    if (!xms_open())
        fail("No XMS driver: HIMEM.SYS must be installed");
    drv_reserve_target_kb = o.reserve_kb;
    if (!drv_reserve_take()) {
        say("SNDDRV: Not enough extended memory for /M:");
        say_dec(o.reserve_kb);
        say(" (");
        say_dec(xms_free_kb());
        say(" KB free)\n");
        return 1;
    }
    mixer_stereo = o.stereo;
    // A pause between the card's check and the output: DOSBox's mixer keeps
    // the check's transfer's sample phase into an output that starts within
    // the same millisecond, and then plays every 16-bit sample as the mean of
    // two (a real card has no such phase; a program that loads its sounds
    // first never sees it).  Costs nothing at installation.
    seam_wait_ms(20);
    mixer_open();
    // The voices' tables up front, so that volume, pan and rate work from the
    // start: a setting other than the plain one takes them (no voice plays
    // under the identifier, so nothing else changes).
    if (!mixer_ready || !voice_set_volume(0, VOICE_VOLUME_FULL - 1)) {
        drv_reserve_drop();
        fail("Not enough memory for the mixer");
    }

    uint16_t version = dsp_version_number();
    drv_card = {base,
                irq,
                dma8,
                dma16,
                static_cast<uint8_t>(version / 100),
                static_cast<uint8_t>(version % 100)};
    {
        uint16_t ax = DOS_INDOS << 8, bx, es;
        asm volatile("pushw %%es\n\tint $0x21\n\tmov %%es, %%dx\n\tpopw %%es"
                     : "+a"(ax), "=b"(bx), "=d"(es)
                     :
                     : "memory");
        drv_indos = far_make(es, bx);
    }
    uint16_t end = heap_close();
    drv_resident_paragraphs = static_cast<uint16_t>((end + 15u) / 16u);

    drv_mux_id = id;
    drv_old_2f = seam_get_vector(INT_MULTIPLEX);
    seam_set_vector(INT_MULTIPLEX, near_entry(&drv_int2f));

    say("SNDDRV 1.00: Sound Blaster at ");
    say_card(base, irq, dma8, dma16);
    say(", DSP ");
    say_dec(drv_card.dsp_major);
    say(".");
    say_number(drv_card.dsp_minor, 10, 2);
    say(card_16bit ? ", 16-bit " : ", 8-bit ");
    say(output_stereo ? "stereo at " : "mono at ");
    say_dec(mixer_rate());
    say(" Hz\nResident: ");
    say_dec(drv_resident_paragraphs * 16u);
    say(" bytes; extended memory held: ");
    say_dec(o.reserve_kb);
    say(" KB, free: ");
    say_dec(xms_free_kb());
    say(" KB; INT 2Fh number ");
    say_hex2(id);
    say("h\n");
    stay_resident(drv_resident_paragraphs);
}
