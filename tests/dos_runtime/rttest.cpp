// Self-test of the DOS runtime and the DOS side of the platform seam, run in
// DOSBox.  Every failed check prints a line starting "FAIL"; the last line
// is "RTTEST PASSED" or "RTTEST FAILED" (the exit status is 0 or 1).  The
// verdict is printed by the first exit handler, which runs last, so that it
// covers the order of the exit handlers too.  Timings are printed, and only
// checked against bounds far wider than any run can miss.
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/dos/dos_internal.h"
#include "platform/seam.h"
#include "tests/support/bios_ticks.h"

// Runs a fixed series of checks over printf, strtoul, atexit, getenv, the heap, files, random
// numbers, time and the platform seam, and adds each mismatch to one shared counter, so a failure
// does not stop the later checks. main registers the exit handlers before any other test, because
// the first one registered runs last and turns the counter into the verdict and the exit status.
// The interrupt tests work through volatile globals: the handlers in this program only record what
// they see, and the main line compares it afterwards.
static int failures;

// Returns normally on failure, so a caller that needs the checked thing, such as an open file, has
// to test it again itself.
static void check(int ok, const char* what)
{
    if (!ok) {
        ++failures;
        printf("FAIL %s\n", what);
    }
}

// Prints both strings, since a wrong character in formatted text is hard to trace from the label
// alone. Neither pointer may be null.
static void check_text(const char* got, const char* want, const char* what)
{
    if (strcmp(got, want) != 0) {
        ++failures;
        printf("FAIL %s: got \"%s\", want \"%s\"\n", what, got, want);
    }
}

// The attribute makes the compiler match each call's arguments against its format, so a failure
// here lies in the formatter and not in a mistyped call. The format doubles as the label. Results
// have to fit 79 characters, or the cut text no longer matches.
__attribute__((format(printf, 2, 3))) static void expect_format(const char* want,
                                                                const char* format, ...)
{
    char got[80];
    va_list args;
    va_start(args, format);
    vsnprintf(got, sizeof got, format, args);
    va_end(args);
    check_text(got, want, format);
}

// --- formatted output ---------------------------------------------------------

static void test_printf()
{
    expect_format("220h|beef", "%Xh|%x", 0x220u, 0xBEEFu);
    // The lowest long is written as -2147483647l - 1 because 2147483648 does not fit a 32-bit long
    // before the minus sign applies.
    expect_format("65535|4294967295|-32768|-2147483648", "%u|%lu|%d|%ld", 65535u, 4294967295ul,
                  -32768, -2147483647l - 1);
    expect_format("[     123][   7][7   ][0007]", "[%8lu][%4u][%-4u][%04u]", 123ul, 7u, 7u, 7u);
    expect_format("[  -42][-42  ][-0042][+5]", "[%5d][%-5d][%05d][%+d]", -42, -42, -42, 5);
    // 4.05 is stored as slightly less than 4.05, so cutting the digits instead of rounding would
    // print 4.04. The values also need the zero kept after the point: 05, not 5.
    expect_format("4.05 3.02 1.05 2.01 3.00", "%.2f %.2f %.2f %.2f %.2f", 4.05, 3.02, 1.05, 2.01,
                  3.0);
    // These cases carry over: 9.96 to one decimal becomes 10.0 and 65535.999 becomes 65536.00, so
    // rounding has to reach the integer part. With %.0f the point disappears too.
    expect_format("0.00|3|1.500000|  10.0|65536.00|-0.50", "%.2f|%.0f|%f|%6.1f|%.2f|%.2f", 0.0, 2.6,
                  1.5, 9.96, 65535.999, -0.5);
    expect_format("[abc][   abc][abc   ][ab]", "[%s][%6s][%-6s][%.2s]", "abc", "abc", "abc", "abc");
    expect_format("ok|%|00001234|  x", "%c%c|%%|%08X|%3c", 'o', 'k', 0x1234u, 'x');

    char small[6];
    // Six bytes hold five characters and the terminator, so "truncated" is cut to "trunc" while
    // the return value stays at the full length of 9.
    int n = snprintf(small, sizeof small, "%s", "truncated");
    check(n == 9, "snprintf returns the length it would have written");
    check_text(small, "trunc", "snprintf cuts at the buffer's size");
}

// --- strtoul -----------------------------------------------------------------------

static void test_strtoul()
{
    // With base 0 the prefix picks the base: 0x is 16, a leading 0 is 8, anything else 10. Hence
    // "08" stops after the 0, as 8 is no octal digit, and "0x" takes just the 0, as no hex digit
    // follows. Too large a number gives the maximum but still takes all its digits; leading blanks
    // count as taken when a number follows.
    static const struct {
        const char* text;
        int base;
        unsigned long value;
        int used;  // characters taken
    } cases[] = {
        {"0x220", 0, 0x220, 5},
        {"0X1f", 0, 0x1F, 4},
        {"5", 0, 5, 1},
        {"10", 0, 10, 2},
        {"010", 0, 8, 3},
        {"08", 0, 0, 1},
        {"0x0X220", 0, 0, 3},
        {"0x", 0, 0, 1},
        {"", 0, 0, 0},
        {"Z", 0, 0, 0},
        {" \t 12 ", 0, 12, 5},
        {"220,I5", 0, 220, 3},
        {"0x220,I5", 0, 0x220, 5},
        {"4294967295", 0, 0xFFFFFFFF, 10},
        {"4294967296", 0, 0xFFFFFFFF, 10},
        {"0x123456789", 0, 0xFFFFFFFF, 11},
        {"ff", 16, 0xFF, 2},
        {"0xff", 16, 0xFF, 4},
        {"12abc", 10, 12, 2},
        {"077", 10, 77, 3},
    };
    for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char* end;
        unsigned long v = strtoul(cases[i].text, &end, cases[i].base);
        // Both results matter: "", "Z", "0x" and "08" all give 0, and only the count of characters
        // taken tells no number from a real zero.
        if (v != cases[i].value || end - cases[i].text != cases[i].used) {
            ++failures;
            printf("FAIL strtoul(\"%s\", %d) = %lu, %d used; want %lu, %d\n", cases[i].text,
                   cases[i].base, v, static_cast<int>(end - cases[i].text), cases[i].value,
                   cases[i].used);
        }
    }
}

// --- exit handlers ---------------------------------------------------------------

static int exit_order[32];
// Number of handlers run so far, and so the next free slot in exit_order. The verdict handler does
// not record itself.
static int exit_ran;

// atexit passes no argument to a handler, so each number needs a function of its own; the template
// makes one per N.
template <int N>
static void exit_handler()
{
    exit_order[exit_ran++] = N;
}

// Registered first, so it runs last: checks the others and gives the verdict.
static void exit_verdict()
{
    // Handler 31 was registered last and must fill slot 0, handler 1 slot 30, so slot i holds 31 -
    // i. Had atexit wrongly accepted handler 0, it would run first and make the count 32, which
    // the array still has room for.
    int ordered = exit_ran == 31;
    for (int i = 0; i < exit_ran; ++i)
        ordered = ordered && exit_order[i] == 31 - i;
    check(ordered, "exit handlers run last-registered first");
    printf("RTTEST %s\n", failures ? "FAILED" : "PASSED");
    // Ends the program with a status that includes the order check just made; the value main
    // returned was worked out before it.
    _Exit(failures ? 1 : 0);
}

// Carries the handler numbers as a parameter pack, so that one expression can register them all.
template <int... N>
struct handler_list {
    static int register_all()
    {
        // The comma fold runs left to right, which makes 1 the first registered and 31 the last.
        // The |= keeps a refusal from anywhere in the list without stopping the rest.
        int refused = 0;
        ((refused |= atexit(exit_handler<N>)), ...);
        return refused;
    }
};

// Fills the table exactly: the verdict, then 31 numbered handlers, makes 32, and one more must be
// refused. Anything registered before this call would take a slot and run after the verdict.
static void test_atexit()
{
    check(atexit(exit_verdict) == 0, "atexit takes the first handler");
    check(handler_list<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31>::register_all() == 0,
          "atexit takes 32 handlers");
    check(atexit(exit_handler<0>) != 0, "atexit refuses a 33rd handler");
}

// --- environment ---------------------------------------------------------------------

static void test_getenv()
{
    const char* comspec = getenv("COMSPEC");
    check(comspec && strstr(comspec, "COMMAND.COM"), "getenv finds COMSPEC");
    // Needs RTTEST set to "one two" in the environment before the program starts; the blank shows
    // that a value is not cut at the first word.
    const char* set = getenv("RTTEST");
    check(set && strcmp(set, "one two") == 0, "getenv returns the value set before the run");
    check(getenv("COMSPE") == nullptr, "getenv does not match a prefix of a name");
    check(getenv("NO_SUCH_NAME") == nullptr, "getenv of an unset name is null");
    const char* blaster = getenv("BLASTER");
    printf("BLASTER=%s\n", blaster ? blaster : "(not set)");
}

// --- heap ------------------------------------------------------------------------------

// The largest block malloc gives, found by halving.
static size_t largest_block()
{
    // low is a size known to work and high the largest still possible. This relies on every size
    // below a working one working too.
    size_t low = 0, high = 0xFFF0;
    while (low < high) {
        // Rounding up keeps the search moving: with low 4 and high 5 it tries 5, while rounding
        // down would try 4 again for ever.
        size_t mid = (low + high + 1) / 2;
        void* p = malloc(mid);
        if (p) {
            // Given back at once, so that the search leaves the heap as it found it and can be
            // used as a measurement between tests.
            free(p);
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

// Takes the largest block at the start as the yardstick: a leak or a failure to join free blocks
// shows up later as a smaller value.
static void test_heap()
{
    size_t whole = largest_block();
    printf("heap: largest block %u bytes\n", static_cast<unsigned>(whole));
    check(whole >= 8192, "the heap has its minimum size");

    char* a = static_cast<char*>(malloc(100));
    char* b = static_cast<char*>(malloc(100));
    char* c = static_cast<char*>(malloc(100));
    // The order of the addresses counts as well: the checks below expect a, b and c to lie one
    // after another.
    check(a && b && c && a < b && b < c && b - a >= 100 && c - b >= 100,
          "malloc gives separate blocks");
    check((reinterpret_cast<uintptr_t>(a) & 3) == 0, "malloc aligns to 4 bytes");
    // Each block gets its own fill value, so that a write from one into another can be recognised.
    memset(a, 1, 100);
    memset(b, 2, 100);
    memset(c, 3, 100);
    free(a);
    // 60 bytes fit in the 100-byte hole that a left, so the same address must come back, not fresh
    // space behind c.
    char* d = static_cast<char*>(malloc(60));
    check(d == a, "a freed block is reused first");
    check(c[0] == 3 && c[99] == 3 && b[0] == 2, "neighbours stay untouched");
    free(b);
    free(d);  // joins with the free block after it
    // 200 bytes fit in neither 100-byte hole alone. Getting a's address back therefore proves that
    // the two were joined.
    char* e = static_cast<char*>(malloc(200));
    check(e == a, "freed neighbours join into one block");
    free(c);  // joins the rest of the heap, and with e's block once e goes
    free(e);
    check(largest_block() == whole, "freeing everything gives the whole heap back");

    char* z = static_cast<char*>(calloc(50, 2));
    // Starts as the null test, so the loop does not read through a failed allocation.
    int zero = z != nullptr;
    for (int i = 0; zero && i < 100; ++i)
        zero = z[i] == 0;
    check(zero, "calloc clears");
    strcpy(z, "kept");
    // Growing from 100 to 400 bytes may move the block, so z is not used after this; r alone is
    // freed.
    char* r = static_cast<char*>(realloc(z, 400));
    check(r && strcmp(r, "kept") == 0, "realloc keeps the contents");
    free(r);
    check(malloc(0xFFF0) == nullptr, "a block beyond the heap is refused");
    check(largest_block() == whole, "the heap is whole again");
}

// --- files -------------------------------------------------------------------------------

static void test_files()
{
    // Clears leftovers of an interrupted run, which would make the later rename fail. The results
    // are ignored because normally neither file exists.
    remove("RT1.BIN");
    remove("RT2.BIN");
    static uint8_t data[1500];
    // i * 7 alone repeats every 256 bytes. Adding i >> 8 makes data[0] 0 and data[256] 1, so a
    // read that is off by a whole 256 bytes is noticed.
    for (unsigned i = 0; i < sizeof data; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));

    FILE* f = fopen("RT1.BIN", "wb");
    check(f != nullptr, "fopen wb");
    if (!f)
        return;
    check(fwrite(data, 1, 3, f) == 3, "fwrite of a few bytes");
    check(fwrite(data + 3, 1, 997, f) == 997, "fwrite of more than the buffer");
    // 3 + 997 bytes; the position has to include whatever still sits in the buffer.
    check(ftell(f) == 1000, "ftell while writing");
    // fwrite counts whole records, so the result is 5 and not 500.
    check(fwrite(data + 1000, 100, 5, f) == 5, "fwrite of records");
    check(fputc('\n', f) == '\n', "fputc");
    check(fclose(f) == 0, "fclose after writing");

    f = fopen("RT1.BIN", "rb");
    check(f != nullptr, "fopen rb");
    if (!f)
        return;
    // 1000 + 500 + 1 bytes. Had the newline been written as carriage return and line feed, the
    // size would be 1502.
    check(fseek(f, 0, SEEK_END) == 0 && ftell(f) == 1501,
          "size: \"\\n\" is not translated in files");
    uint8_t got[600];
    check(fseek(f, 10, SEEK_SET) == 0 && fread(got, 1, 5, f) == 5 && memcmp(got, data + 10, 5) == 0,
          "fseek SEEK_SET then fread");
    // 10 + 5: the position the caller has reached, not how far the buffer has read ahead.
    check(ftell(f) == 15, "ftell while reading");
    // The seek counts from 15, so the data starts at 515. An offset taken from the buffered file
    // position would land elsewhere.
    check(fseek(f, 500, SEEK_CUR) == 0 && fread(got, 1, 600, f) == 600 &&
              memcmp(got, data + 515, 600) == 0,
          "fseek SEEK_CUR then a long fread");
    // Six bytes before the end is 1495: five data bytes and the newline remain, so a request for
    // ten returns six.
    check(fseek(f, -6, SEEK_END) == 0 && fread(got, 1, 10, f) == 6 && got[5] == '\n' &&
              memcmp(got, data + 1495, 5) == 0,
          "fread stops at the end");
    // The short read sets the end-of-file mark; seeking to the end does not.
    check(feof(f), "feof after a short read");
    check(fseek(f, 0, SEEK_SET) == 0 && !feof(f) && fgetc(f) == data[0],
          "fseek clears end of file");
    check(fclose(f) == 0, "fclose after reading");

    check(rename("RT1.BIN", "RT2.BIN") == 0, "rename");
    check(fopen("RT1.BIN", "rb") == nullptr, "the old name is gone");
    f = fopen("RT2.BIN", "rb");
    check(f && fgetc(f) == data[0], "the new name opens");
    if (f)
        fclose(f);
    check(remove("RT2.BIN") == 0, "remove");
    check(fopen("RT2.BIN", "rb") == nullptr, "a removed file does not open");
    check(remove("RT2.BIN") != 0, "remove of a missing file fails");
}

// --- random numbers and time ----------------------------------------------------------------

static void test_rand_time()
{
    srand(1234);
    int first[4], in_range = 1;
    for (int i = 0; i < 4; ++i)
        first[i] = rand();
    // Moves the generator well on from the seed, so that the second srand has to restart it for
    // the sequence to match.
    for (int i = 0; i < 1000; ++i) {
        int r = rand();
        in_range = in_range && r >= 0 && r <= RAND_MAX;
    }
    check(in_range, "rand stays in 0..32767");
    srand(1234);
    int same = 1;
    for (int i = 0; i < 4; ++i)
        same = same && rand() == first[i];
    check(same, "srand repeats the sequence");
    time_t t = time(nullptr);
    // The DOS runtime counts from midnight, hence the limit of 86400; seconds since 1970 would
    // fail here.
    check(t >= 0 && t < 86400, "time gives seconds of the day");
}

// --- seam: interrupt flag and vectors ------------------------------------------------------

static uint16_t flags_now()
{
    // Copies the processor flags through the stack. The callers test bit 9 (200h), which is set
    // while interrupts are enabled.
    uint16_t f;
    asm volatile("pushfw\n\tpopw %0" : "=r"(f));
    return f;
}

static void test_irq_flag()
{
    // Starts from a known enabled state, since the outer save is expected to report interrupts as
    // on.
    seam_sti();
    uint16_t outer = seam_irq_save();
    check((outer & 0x200) && !(flags_now() & 0x200), "seam_irq_save disables interrupts");
    uint16_t inner = seam_irq_save();
    check(!(inner & 0x200), "a nested save sees them disabled");
    // Restoring puts back what the matching save saw, here "off"; simply enabling would open the
    // outer protected section too early.
    seam_irq_restore(inner);
    check(!(flags_now() & 0x200), "the inner restore keeps them disabled");
    seam_irq_restore(outer);
    check(flags_now() & 0x200, "the outer restore enables them");
    seam_cli();
    check(!(flags_now() & 0x200), "seam_cli");
    // Leaves interrupts on, as the tests that follow wait for the timer tick.
    seam_sti();
}

// The program's own mixer_isr for the entry stub: counts its calls, looks at
// the segments and stack it runs on, and uses registers freely.
extern "C" char __heap_start[];
// Volatile, because handlers change these behind the compiler's back while the main line reads
// them.
static volatile uint16_t isr_calls;
static volatile uint16_t isr_bad_segments;
static volatile uint16_t isr_bad_stack;
static volatile uint16_t isr_interrupts_on;
static volatile uint16_t isr_reads_clock;

// A second entry of the same shape (nested_entry.S), which mixer_isr takes
// through a software interrupt when isr_nest is set: it must go on below
// mixer_isr's frame on the private stack, and the way back must find every
// register, the stack and the depth count as they were.
constexpr uint8_t NESTED_VECTOR = 0x65;
extern "C" void rt_nested_entry();
extern "C" char isr_stack[];
// Number of entries in progress on the private stack: the test expects 2 inside the nested handler
// and 0 once both have returned.
extern "C" uint16_t isr_depth;
// Set around a single interrupt only; left on, each timer entry would raise the nested vector too.
static volatile uint16_t isr_nest;
static volatile uint16_t nested_calls;
static volatile uint16_t nested_depth;
static volatile uint16_t nested_bad_segments;
static volatile uint32_t nested_esp;
static volatile uint32_t outer_esp;
static volatile uint16_t outer_bad_registers;

// Only takes notes: the depth, the segments and its stack pointer, which the main line compares
// with those of the outer handler.
extern "C" void rt_nested_isr()
{
    ++nested_calls;
    nested_depth = isr_depth;
    uint16_t cs, ds, ss;
    uint32_t esp;
    asm volatile("mov %%cs, %0\n\tmov %%ds, %1\n\tmov %%ss, %2\n\tmovl %%esp, %3"
                 : "=r"(cs), "=r"(ds), "=r"(ss), "=r"(esp));
    if (ds != cs || ss != cs)
        ++nested_bad_segments;
    nested_esp = esp;
}

// Reached through the software interrupt and later from the timer, possibly in the middle of a DOS
// call. DOS cannot be re-entered, so findings go into counters and are not printed here.
void mixer_isr()
{
    ++isr_calls;
    uint16_t cs, ds, es, ss;
    uint32_t esp;
    asm volatile("mov %%cs, %0\n\tmov %%ds, %1\n\tmov %%es, %2\n\tmov %%ss, %3\n\tmovl %%esp, %4"
                 : "=r"(cs), "=r"(ds), "=r"(es), "=r"(ss), "=r"(esp));
    if (ds != cs || es != cs || ss != cs)
        ++isr_bad_segments;
    // Compares all 32 bits of ESP, so garbage in the upper half counts as a bad stack as well.
    if (esp >= reinterpret_cast<uintptr_t>(__heap_start))
        ++isr_bad_stack;  // the private stack lies in the bss, below the heap
    if (flags_now() & 0x200)
        ++isr_interrupts_on;
    static char scratch[64];
    memset(scratch, static_cast<int>(isr_calls), sizeof scratch);
    if (isr_reads_clock)
        seam_clock_us();  // as the card's bounded DSP waits do
    if (isr_nest) {
        outer_esp = esp;
        // Both halves of each value are set, so that an entry saving only the 16-bit registers
        // would be caught.
        uint32_t a = 0x7777AAAA, b = 0x8888BBBB, c = 0x9999CCCC, d = 0xAAAADDDD;
        asm volatile("int $0x65" : "+a"(a), "+b"(b), "+c"(c), "+d"(d) : : "memory");
        if (a != 0x7777AAAA || b != 0x8888BBBB || c != 0x9999CCCC || d != 0xAAAADDDD)
            ++outer_bad_registers;
    }
}

constexpr uint8_t SPARE_VECTOR = 0x66;
constexpr uint8_t USER_TICK_VECTOR = 0x1C;

static void test_vectors_and_entry()
{
    far_addr entry = seam_isr_entry();
    check(far_segment(entry) == dos_segment(), "the entry lies in our segment");
    // Interrupt vectors belong to the whole machine and outlive the program, so each one changed
    // here is saved first and put back.
    far_addr old = seam_get_vector(SPARE_VECTOR);
    seam_set_vector(SPARE_VECTOR, entry);
    check(seam_get_vector(SPARE_VECTOR) == entry, "a vector reads back as set");

    // Through a software interrupt: every register comes back unchanged.
    uint32_t a = 0x1111AAAA, b = 0x2222BBBB, c = 0x3333CCCC, d = 0x4444DDDD, si = 0x55550123,
             di = 0x66664567;
    uint16_t ds_before = 0, ds_after = 0;
    asm volatile("mov %%ds, %6\n\tint $0x66\n\tmov %%ds, %7"
                 : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(si), "+D"(di), "=m"(ds_before),
                   "=m"(ds_after)
                 :
                 : "memory");
    check(isr_calls == 1, "the entry calls mixer_isr");
    check(a == 0x1111AAAA && b == 0x2222BBBB && c == 0x3333CCCC && d == 0x4444DDDD &&
              si == 0x55550123 && di == 0x66664567 && ds_before == ds_after,
          "the entry keeps every register");

    // One entry taken inside another.
    far_addr old_nested = seam_get_vector(NESTED_VECTOR);
    // The vector has to be in place before isr_nest is set, or the interrupt inside mixer_isr
    // would jump to whatever was there.
    seam_set_vector(NESTED_VECTOR,
                    far_make(dos_segment(),
                             static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&rt_nested_entry))));
    isr_nest = 1;
    asm volatile("int $0x66" : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(si), "+D"(di) : : "memory");
    isr_nest = 0;
    seam_set_vector(NESTED_VECTOR, old_nested);
    printf("nested entry: outer ESP %04lXh, inner %04lXh, depth %u\n",
           static_cast<unsigned long>(outer_esp), static_cast<unsigned long>(nested_esp),
           static_cast<unsigned>(nested_depth));
    check(isr_calls == 2 && nested_calls == 1, "the nested entry calls its handler");
    // The outer entry counts 1 and the nested one 2; a count left above 0 would make a later entry
    // look nested.
    check(nested_depth == 2 && isr_depth == 0, "the depth counts the nested entry, then none");
    check(nested_bad_segments == 0, "the nested handler runs with DS = SS = CS");
    // The stack grows downwards: the inner pointer must be lower than the outer one, or it would
    // overwrite the outer frame, yet not lower than the start of isr_stack.
    check(nested_esp < outer_esp && nested_esp >= reinterpret_cast<uintptr_t>(isr_stack),
          "the nested entry goes on below the outer one on the private stack");
    check(outer_bad_registers == 0, "the nested entry keeps the outer handler's registers");
    check(a == 0x1111AAAA && b == 0x2222BBBB && c == 0x3333CCCC && d == 0x4444DDDD &&
              si == 0x55550123 && di == 0x66664567,
          "after a nested entry the outer one keeps every register");

    seam_set_vector(SPARE_VECTOR, old);
    check(seam_get_vector(SPARE_VECTOR) == old, "the old vector is back");

    // On the BIOS's user tick (called from the timer interrupt with the BIOS's
    // DS and the interrupted code's stack): runs between our DOS calls.
    isr_calls = 0;
    far_addr old_tick = seam_get_vector(USER_TICK_VECTOR);
    seam_set_vector(USER_TICK_VECTOR, entry);
    uint32_t start = bios_ticks();
    FILE* f = fopen("RT3.BIN", "wb");
    static uint8_t block[512];
    // Keeps waiting even if the file did not open, so that the timer entries are still collected.
    while (bios_ticks() - start < 6) {
        if (f) {
            // fflush pushes the block out to DOS on each pass instead of leaving it in the buffer,
            // so ticks can arrive during DOS calls. Seeking back to 0 keeps the file at 512 bytes.
            fwrite(block, 1, sizeof block, f);
            fflush(f);
            fseek(f, 0, SEEK_SET);
        }
    }
    if (f)
        fclose(f);
    remove("RT3.BIN");
    printf("timer entries: %u in 6 ticks\n", static_cast<unsigned>(isr_calls));

    // A wait whose clock is also read from the interrupt keeps its length.
    isr_reads_clock = 1;
    start = bios_ticks();
    seam_wait_ms(500);
    uint32_t ticks = bios_ticks() - start;
    isr_reads_clock = 0;
    seam_set_vector(USER_TICK_VECTOR, old_tick);
    printf("500 ms with the clock read by the interrupt: %lu ticks\n",
           static_cast<unsigned long>(ticks));
    // 500 ms is 9.1 ticks of 55 ms; the start is not lined up with a tick, so the bounds leave
    // about one tick on either side.
    check(ticks >= 8 && ticks <= 11, "a wait survives clock reads from the interrupt");
    // Counts both stretches, 6 ticks of file writing and about 9 of waiting, some 15 in all.
    check(isr_calls >= 12, "the entry runs from the timer interrupt");
    // This and the next two counters were never cleared, so they cover the software interrupts as
    // well as the timer entries.
    check(isr_bad_segments == 0, "mixer_isr runs with DS = ES = SS = CS");
    check(isr_bad_stack == 0, "mixer_isr runs on the private stack");
    check(isr_interrupts_on == 0, "mixer_isr runs with interrupts disabled");
}

// --- seam: timer --------------------------------------------------------------------------

static void test_timer()
{
    // Line up with the start of a tick, then 110 waits of 1 ms: about 2 ticks.
    uint32_t t0 = bios_ticks();
    // Relies on the timer interrupt running; with interrupts disabled this loop would not end.
    while (bios_ticks() == t0) {
    }
    t0 = bios_ticks();
    uint32_t us0 = seam_clock_us();
    for (int i = 0; i < 110; ++i)
        seam_wait_ms(1);
    uint32_t ticks = bios_ticks() - t0;
    uint32_t us = seam_clock_us() - us0;
    printf("110 x 1 ms: %lu ticks, %lu us\n", static_cast<unsigned long>(ticks),
           static_cast<unsigned long>(us));
    check(ticks >= 1 && ticks <= 4, "110 waits of 1 ms take about 2 timer ticks");
    // The lower bound is strict, as no wait may be short. The upper one is wide because each of
    // the 110 waits can overrun a little and the excess adds up.
    check(us >= 110000 && us < 250000, "seam_clock_us agrees with the waits");

    t0 = bios_ticks();
    us0 = seam_clock_us();
    seam_wait_ms(500);
    ticks = bios_ticks() - t0;
    us = seam_clock_us() - us0;
    printf("500 ms: %lu ticks, %lu us\n", static_cast<unsigned long>(ticks),
           static_cast<unsigned long>(us));
    check(ticks >= 8 && ticks <= 11, "a 500 ms wait takes about 9 ticks");
    check(us >= 500000 && us < 600000, "seam_clock_us over 500 ms");

    // With interrupts disabled the BIOS tick stands still; the wait still ends.
    uint16_t flags = seam_irq_save();
    us0 = seam_clock_us();
    // 100 ms is longer than a 55 ms tick, so a wait that leaned on the BIOS count would never
    // finish here.
    seam_wait_ms(100);
    us = seam_clock_us() - us0;
    // Interrupts come back on before printf, which goes on to do output.
    seam_irq_restore(flags);
    printf("100 ms with interrupts off: %lu us\n", static_cast<unsigned long>(us));
    check(us >= 100000 && us < 130000, "waits work with interrupts disabled");

    uint32_t last = seam_clock_us();
    int monotonic = 1;
    // Compares neighbouring reads; equal values are fine, since two reads can fall within one step
    // of the clock.
    for (int i = 0; i < 3000; ++i) {
        uint32_t now = seam_clock_us();
        monotonic = monotonic && now >= last;
        last = now;
    }
    check(monotonic, "seam_clock_us never goes back");
}

// --- seam: multiplex interrupt and XMS driver ----------------------------------------------

static void test_xms()
{
    seam_regs r = {};
    r.ax = 0x4300;
    seam_int2f(&r);
    // The answer is in AL alone, so AH is masked off.
    check((r.ax & 0xFF) == 0x80, "INT 2Fh 4300h finds the XMS driver");
    r.ax = 0x4310;
    seam_int2f(&r);
    // The driver returns its entry point in ES:BX; the calls below go there directly instead of
    // through an interrupt.
    far_addr entry = far_make(r.es, r.bx);
    check(entry != 0, "INT 2Fh 4310h gives the entry point");

    // The function number goes in AH, so 0x0800 is function 08h. Clearing the registers keeps
    // results of one call out of the next.
    r = {};
    r.ax = 0x0000;
    seam_xms_call(entry, &r);
    printf("XMS version %X\n", r.ax);
    check(r.ax >= 0x0200, "XMS function 00h");
    r = {};
    r.ax = 0x0800;
    seam_xms_call(entry, &r);
    printf("XMS free %u KB\n", r.dx);
    check(r.dx > 0, "XMS function 08h");

    r = {};
    r.ax = 0x0900;
    r.dx = 1;
    seam_xms_call(entry, &r);
    check(r.ax == 1, "XMS function 09h allocates 1 KB");
    // Kept apart, because r is cleared for the moves and the handle is needed again to free the
    // block.
    uint16_t handle = r.dx;

    // Up to the block and back, through a move record in DS:SI.
    static char out[16] = "through the XMS";
    static char back[16];
    // Packed, as the driver expects 16 bytes without gaps; normal alignment would put two bytes
    // after each handle and make it 20. Handle 0 means conventional memory, with the offset field
    // holding a segment:offset address.
    struct __attribute__((packed)) {
        uint32_t length;
        uint16_t source_handle;
        uint32_t source_offset;
        uint16_t dest_handle;
        uint32_t dest_offset;
    } move = {16, 0, seam_far_address(out), handle, 3};
    static_assert(sizeof move == 16, "the XMS move record is 16 bytes");
    far_addr rec = seam_far_address(&move);
    r = {};
    r.ax = 0x0B00;
    r.ds = far_segment(rec);
    r.si = far_offset(rec);
    seam_xms_call(entry, &r);
    check(r.ax == 1, "XMS move up");
    // The same variable is refilled with source and destination swapped, so the address in rec
    // still holds.
    move = {16, handle, 3, 0, seam_far_address(back)};
    r = {};
    r.ax = 0x0B00;
    r.ds = far_segment(rec);
    r.si = far_offset(rec);
    seam_xms_call(entry, &r);
    check(r.ax == 1 && memcmp(out, back, 16) == 0, "XMS move back");

    // Extended memory is not given back by DOS when a program ends, so the block is freed even if
    // a move failed.
    r = {};
    r.ax = 0x0A00;
    r.dx = handle;
    seam_xms_call(entry, &r);
    check(r.ax == 1, "XMS function 0Ah frees the block");
}

// --- seam: console and keys ------------------------------------------------------------------

static void test_console()
{
    // Remembered so that the output after this test goes on from the original row, at column 0.
    uint8_t row = seam_cursor_row();
    seam_cursor_set(10, 5);
    check(seam_cursor_row() == 5, "seam_cursor_set moves to the row");
    seam_console_write("screen text");
    // Eleven characters from column 10 end well inside an 80-column line, so the row must not
    // change.
    check(seam_cursor_row() == 5, "seam_console_write stays on the row");
    seam_cursor_set(0, row);

    // Drops keys typed before the test, which would otherwise be read in place of the stored ones.
    while (seam_key_waiting())
        seam_key_read();
    check(!seam_key_waiting(), "no key waiting");
    // INT 16h 05h puts keystrokes into the BIOS buffer: 'x', then F1 (scan 3Bh).
    uint16_t keys[2] = {0x2D78, 0x3B00};
    for (uint16_t key : keys) {
        // Set afresh for each key, because the BIOS returns its result in the same register.
        uint16_t ax = 0x0500;
        asm volatile("int $0x16" : "+a"(ax) : "c"(key) : "memory");
    }
    check(seam_key_waiting(), "a stored key is waiting");
    check(seam_key_read() == 'x', "seam_key_read gives the character");
    check(seam_key_read() == 0, "a function key gives 0 first");
    // The two stored keystrokes are used up by two reads, so nothing of F1 may be left pending.
    check(!seam_key_waiting(), "the keys are taken");
}

int main()
{
    // Has to stay first, so that the verdict handler is the first registered and runs after
    // everything else.
    test_atexit();
    test_printf();
    test_strtoul();
    test_getenv();
    test_heap();
    test_files();
    test_rand_time();
    test_irq_flag();
    test_vectors_and_entry();
    test_timer();
    test_xms();
    test_console();
    printf("line one\nline two\n");
    // Returning starts the exit handlers; the verdict handler then sets the final status, so this
    // value counts only if that handler could not be registered.
    return failures ? 1 : 0;
}
