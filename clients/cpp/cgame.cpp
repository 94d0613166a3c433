// CGAME: a game-like program on the C++ client of SNDDRV (the driver must be
// loaded).  It uses the library's call names; the driver does the rest.
//
//   CGAME PLAY     six sounds loaded from DOVRANT.SND; GUN alone, then CRASH,
//                  LASER and GLASS together, each waited for; JET looping,
//                  stopped after 0.4 s; all freed
//   CGAME EIGHT    eight voices at once (JET looping on two of them), a load
//                  tried while they play, then everything stopped and freed
//   CGAME LEVEL    a level change: GUN, CRASH and CANNON loaded and started
//                  together, LASER and GLASS loaded while they play, then
//                  played once the first set has ended; all freed
//   CGAME EXIT     JET looping, and the program ends without a word: the
//                  driver stops it and frees the sound
//   CGAME WAIT     JET looping while the program asks DOS for a key for up to
//                  10 s (a Ctrl-Break ends it meanwhile)
//   CGAME RESIDENT JET looping, and the program stays resident: the driver
//                  keeps the sound and the voice
//   CGAME STATUS   the driver's status, with its extended memory
//   CGAME CALLS    a table of bad calls, each with its error code, then a
//                  good one: the voice table is whole after them
//   CGAME BENCH    the time of one call, measured over many (docs/driver.md)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clients/cpp/snddrv.h"
#include "platform/seam.h"

namespace {

const char* const KEYS[] = {"JET", "GUN", "CRASH", "CANNON", "LASER", "GLASS"};
constexpr int KEY_COUNT = 6;
sound_rec* sounds[KEY_COUNT];

[[noreturn]] void fail(const char* text)
{
    printf("ERROR: %s\n", text);
    exit(1);
}

void load_all()
{
    soundlib_select("DOVRANT.SND");
    for (int i = 0; i < KEY_COUNT; ++i) {
        sound_load(&sounds[i], KEYS[i]);
        if (sounds[i] == nullptr)
            fail(sound_error_text(sound_error));
    }
    soundlib_deselect();
    printf("%d sounds loaded\n", KEY_COUNT);
}

void free_all()
{
    for (sound_rec*& s : sounds)
        sound_release(&s);
}

// Waits until no voice plays under any of the identifiers (at most 10 s).
void wait_quiet(int16_t first, int16_t last)
{
    for (int n = 0; n < 1000; ++n) {
        int playing = 0;
        for (int16_t id = first; id <= last; ++id)
            playing |= voice_playing(id);
        if (!playing)
            return;
        seam_wait_ms(10);
    }
    fail("a sound played on for more than 10 s");
}

void show_status()
{
    snddrv_status st;
    if (!snddrv_status_get(&st))
        fail("no status");
    printf("voices %u, sounds %u, clients %u, extended memory used %u KB\n", st.voices, st.sounds,
           st.clients, st.xms_used_kb);
}

// A game changing levels: the next set of sounds is loaded while the first
// one plays, and nothing that plays may lose or repeat a block meanwhile.
void level()
{
    soundlib_select("DOVRANT.SND");
    for (int i = 1; i <= 3; ++i) {
        sound_load(&sounds[i], KEYS[i]);
        if (sounds[i] == nullptr)
            fail(sound_error_text(sound_error));
    }
    for (int i = 1; i <= 3; ++i)
        voice_start(sounds[i], static_cast<int16_t>(i), 0);
    for (int i = 4; i <= 5; ++i) {
        sound_load(&sounds[i], KEYS[i]);
        if (sounds[i] == nullptr)
            fail(sound_error_text(sound_error));
    }
    soundlib_deselect();
    if (!voice_playing(2) && !voice_playing(3))
        fail("the first set ended before the second was loaded");
    puts("LASER and GLASS loaded while GUN, CRASH and CANNON played");
    wait_quiet(1, 3);
    voice_start(sounds[4], 4, 0);
    voice_start(sounds[5], 5, 0);
    wait_quiet(4, 5);
    puts("played LASER and GLASS");
    free_all();
    card_close();
}

void play()
{
    load_all();
    voice_start(sounds[1], 1, 0);
    wait_quiet(1, 1);
    voice_start(sounds[2], 2, 0);
    voice_start(sounds[4], 3, 0);
    voice_start(sounds[5], 4, 0);
    wait_quiet(2, 4);
    puts("played GUN, then CRASH, LASER and GLASS together");
    // JET in a loop, stopped by its voice handle half-way through its first pass.
    snddrv_regs r = {};
    uint16_t jet = voice_start(sounds[0], 5, 1);
    seam_wait_ms(400);
    r.bx = jet;
    if (!snddrv_call(SNDDRV_STOP_VOICE, &r) || voice_playing(5))
        fail("JET did not stop");
    puts("stopped JET");
    free_all();
    card_close();
}

void eight()
{
    load_all();
    for (int v = 0; v < 8; ++v) {
        if (voice_start(sounds[v % KEY_COUNT], static_cast<int16_t>(10 + v), v % KEY_COUNT == 0) ==
            0)
            fail("a voice did not start");
    }
    printf("%u voices play\n", voice_count());
    sound_rec* extra = nullptr;
    soundlib_select("DOVRANT.SND");
    sound_load(&extra, "GUN");
    printf("a load while they play: %s\n", extra ? "loaded" : sound_error_text(sound_error));
    sound_release(&extra);
    seam_wait_ms(1000);
    mixer_close();
    free_all();
    show_status();
    card_close();
}

// --- bad calls ----------------------------------------------------------------
struct bad_call {
    const char* what;
    uint8_t function;
    uint16_t bx, cx, dx, si, di;
    const char* names;  // at ES:DI when not null (two names split by '|')
    uint16_t expected;
};

char name_area[160];

uint16_t run_call(const bad_call& c)
{
    snddrv_regs r = {0, c.bx, c.cx, c.dx, c.si, c.di, 0};
    if (c.names != nullptr) {
        size_t n = strlen(c.names);
        memcpy(name_area, c.names, n + 1);
        for (size_t i = 0; i < n; ++i) {
            if (name_area[i] == '|')
                name_area[i] = '\0';
        }
        uint16_t ds;
        asm volatile("mov %%ds, %0" : "=r"(ds));
        r.es = ds;
        r.di = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name_area));
    }
    if (snddrv_call(c.function, &r))
        return 0;
    return r.ax;
}

void calls()
{
    load_all();
    uint16_t gun = sounds[1]->handle;
    // 70 characters and no end within the driver's 63.
    static char long_name[72];
    memset(long_name, 'A', 70);
    const bad_call table[] = {
        {"no such function", 0x77, 0, 0, 0, 0, 0, nullptr, SNDDRV_ERR_FUNCTION},
        {"free sound 0", SNDDRV_FREE, 0, 0, 0, 0, 0, nullptr, SNDDRV_ERR_SOUND},
        {"free a made-up sound", SNDDRV_FREE, 0x1234, 0, 0, 0, 0, nullptr, SNDDRV_ERR_SOUND},
        {"play a made-up sound", SNDDRV_PLAY, 0x1234, 1, 64, 0, 0, nullptr, SNDDRV_ERR_SOUND},
        {"stop voice 0", SNDDRV_STOP_VOICE, 0, 0, 0, 0, 0, nullptr, SNDDRV_ERR_VOICE},
        {"stop a voice never given", SNDDRV_STOP_VOICE, 0xFFF8, 0, 0, 0, 0, nullptr,
         SNDDRV_ERR_VOICE},
        {"ask a voice never given", SNDDRV_VOICE_PLAYS, 0x7FF1, 0, 0, 0, 0, nullptr,
         SNDDRV_ERR_VOICE},
        {"load a file that is not there", SNDDRV_LOAD_FILE, 0, 0, 0, 0, 0, "NOFILE.RAW",
         SNDDRV_ERR_NO_FILE},
        {"load from a library that is not there", SNDDRV_LOAD_KEY, 0, 0, 0, 0, 0, "NOLIB.SND|GUN",
         SNDDRV_ERR_NO_LIBRARY},
        {"load a key the library lacks", SNDDRV_LOAD_KEY, 0, 0, 0, 0, 0, "DOVRANT.SND|NOSUCH",
         SNDDRV_ERR_NO_KEY},
        {"load from a damaged library", SNDDRV_LOAD_KEY, 0, 0, 0, 0, 0, "BAD.SND|GUN",
         SNDDRV_ERR_BAD_LIBRARY},
        {"load an empty name", SNDDRV_LOAD_FILE, 0, 0, 0, 0, 0, "", SNDDRV_ERR_NAME},
        {"load a name without its end", SNDDRV_LOAD_FILE, 0, 0, 0, 0, 0, long_name,
         SNDDRV_ERR_NAME},
        {"play at volume 65", SNDDRV_PLAY, gun, 1, 65, 0, 0, nullptr, SNDDRV_ERR_VALUE},
        {"play at pan 65", SNDDRV_PLAY, gun, 1, 65 << 8 | 64, 0, 0, nullptr, SNDDRV_ERR_VALUE},
        {"play under identifier -1", SNDDRV_PLAY, gun, 0xFFFF, 64, 0, 0, nullptr, SNDDRV_ERR_VALUE},
        {"set volume 99", SNDDRV_SET_VOLUME, 0, 1, 99, 0, 0, nullptr, SNDDRV_ERR_VALUE},
        {"set pan -65", SNDDRV_SET_PAN, 0, 1, static_cast<uint16_t>(-65), 0, 0, nullptr,
         SNDDRV_ERR_VALUE},
        {"stop identifier -1", SNDDRV_STOP_ID, 0, 0xFFFF, 0, 0, 0, nullptr, SNDDRV_ERR_VALUE},
    };
    int wrong = 0;
    for (const bad_call& c : table) {
        uint16_t got = run_call(c);
        printf("%s: error %u%s\n", c.what, got, got == c.expected ? "" : " (WRONG)");
        wrong += got != c.expected;
    }
    // Eight voices take every place; a ninth is refused.
    for (int v = 0; v < 8; ++v)
        voice_start(sounds[0], static_cast<int16_t>(20 + v), 1);
    bad_call ninth = {"a ninth voice", SNDDRV_PLAY,        gun, 30, 64, 0, 0,
                      nullptr,         SNDDRV_ERR_NO_VOICE};
    // A handle that was good once.
    uint16_t glass = sounds[5]->handle;
    sound_release(&sounds[5]);
    bad_call freed = {
        "free a sound already freed", SNDDRV_FREE, glass, 0, 0, 0, 0, nullptr, SNDDRV_ERR_SOUND};
    const bad_call* full[] = {&ninth, &freed};
    for (const bad_call* c : full) {
        uint16_t got = run_call(*c);
        printf("%s: error %u%s\n", c->what, got, got == c->expected ? "" : " (WRONG)");
        wrong += got != c->expected;
    }
    mixer_close();
    show_status();
    // After all of them the driver plays as before.
    voice_start(sounds[1], 1, 0);
    wait_quiet(1, 1);
    puts("GUN played after the bad calls");
    free_all();
    card_close();
    show_status();
    if (wrong != 0)
        fail("some calls gave the wrong error");
}

// BIOS ticks since midnight (0040:006Ch).
uint32_t bios_ticks()
{
    uint32_t t;
    asm volatile("push %%es\n\tmov $0x40, %%ax\n\tmov %%ax, %%es\n\tmovl %%es:0x6C, %0\n\tpop %%es"
                 : "=r"(t)
                 :
                 : "ax", "memory");
    return t;
}

// Calls of one kind back to back for 18 BIOS ticks (989 ms) from a tick's
// edge: the time of one call in nanoseconds.
template <typename F>
unsigned long call_ns(F call)
{
    uint32_t start = bios_ticks();
    while (bios_ticks() == start) {
    }
    start = bios_ticks();
    unsigned long n = 0;
    while (bios_ticks() - start < 18) {
        call();
        ++n;
    }
    return 988668ul * 1000ul / n;  // 18 ticks of 54925.4 us
}

void bench()
{
    load_all();
    snddrv_status st;
    unsigned long playing = call_ns([] { voice_playing(1); });
    unsigned long status = call_ns([&st] { snddrv_status_get(&st); });
    unsigned long play_stop = call_ns([] {
        voice_start(sounds[1], 1, 0);
        voice_stop(1);
    });
    printf("one call, in nanoseconds: is-playing %lu, status %lu, play and stop %lu\n", playing,
           status, play_stop);
    free_all();
    card_close();
}

}  // namespace

int main(int argc, char** argv)
{
    uint16_t base = 0;
    int16_t irq = 0, dma8 = 0, dma16 = 0;
    if (!blaster_read_env(&base, &irq, &dma8, &dma16) || !card_open(base, irq, dma8, dma16))
        fail("SNDDRV is not loaded");
    if (!xms_open())
        fail("no extended memory");
    mixer_open();
    if (!mixer_ready)
        fail("the driver gives no status");
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "PLAY") == 0) {
        play();
    } else if (strcmp(mode, "LEVEL") == 0) {
        level();
    } else if (strcmp(mode, "EIGHT") == 0) {
        eight();
    } else if (strcmp(mode, "EXIT") == 0) {
        soundlib_select("DOVRANT.SND");
        sound_load(&sounds[0], "JET");
        if (sounds[0] == nullptr)
            fail(sound_error_text(sound_error));
        voice_start(sounds[0], 1, 1);
        seam_wait_ms(300);
        show_status();
        puts("ending with JET playing");
    } else if (strcmp(mode, "WAIT") == 0) {
        // JET looping while DOS is asked for a key, for 10 s at most: what
        // ends the program meanwhile (a Ctrl-Break) ends it with JET playing.
        soundlib_select("DOVRANT.SND");
        sound_load(&sounds[0], "JET");
        if (sounds[0] == nullptr)
            fail(sound_error_text(sound_error));
        voice_start(sounds[0], 1, 1);
        show_status();
        for (int n = 0; n < 1000; ++n) {
            uint16_t ax = 0x0B00;  // INT 21h 0Bh: is a character waiting?
            asm volatile("int $0x21" : "+a"(ax) : : "memory");
            seam_wait_ms(10);
        }
        puts("not ended within 10 s");
    } else if (strcmp(mode, "RESIDENT") == 0) {
        soundlib_select("DOVRANT.SND");
        sound_load(&sounds[0], "JET");
        if (sounds[0] == nullptr)
            fail(sound_error_text(sound_error));
        voice_start(sounds[0], 1, 1);
        puts("staying resident with JET playing");
        // INT 21h 31h: ends, keeping the 64 KB segment.
        asm volatile("int $0x21" : : "a"(0x3100), "d"(0x1000) : "memory");
    } else if (strcmp(mode, "STATUS") == 0) {
        show_status();
        snddrv_status st;
        snddrv_status_get(&st);
        printf("extended memory: reserve %u KB, free %u KB\n", st.xms_reserve_kb, st.xms_free_kb);
    } else if (strcmp(mode, "CALLS") == 0) {
        calls();
    } else if (strcmp(mode, "BENCH") == 0) {
        bench();
    } else {
        fail("usage: CGAME PLAY|LEVEL|EIGHT|EXIT|WAIT|RESIDENT|STATUS|CALLS|BENCH");
    }
    return 0;
}
