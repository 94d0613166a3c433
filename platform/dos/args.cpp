// The arguments of main, from the program segment prefix.
//
// DOS leaves the command tail at PSP:80h: a length byte, the text after the
// program's name (redirections already taken out by the shell) and a CR.
// The text is split at blanks and tabs; there is no quoting.  argv[0] is the
// program's full name, which DOS 3 and later put after the environment's
// strings (a word count of 1, then the name); under DOS 2 it is "".
#include <stdint.h>

#include "platform/dos/dos_internal.h"

namespace {
constexpr uint16_t PSP_TAIL_LENGTH = 0x80;
constexpr uint16_t PSP_TAIL_TEXT = 0x81;
constexpr uint16_t TAIL_MAX = 127;
constexpr int ARGS_MAX = TAIL_MAX / 2 + 1;  // "a b c ...": one word per two bytes
constexpr uint16_t NAME_MAX_BYTES = 80;     // drive, 64-byte path, 8.3 name
constexpr uint16_t ENV_SCAN_LIMIT = 0x8000;

char tail[TAIL_MAX + 1];
char program_name[NAME_MAX_BYTES];
char* args[ARGS_MAX + 2];

int is_blank(char c) { return c == ' ' || c == '\t'; }

// The program's name after the environment: the block ends with two zero
// bytes (one in an empty block), then a word count and the name.
void read_program_name()
{
    uint16_t segment = dos_peek16(dos_segment(), PSP_ENV_SEGMENT);
    uint16_t at = 0;
    if (dos_peek8(segment, 0) == 0) {
        at = 1;
    } else {
        while (at < ENV_SCAN_LIMIT && (dos_peek8(segment, at) || dos_peek8(segment, at + 1)))
            ++at;
        at = static_cast<uint16_t>(at + 2);
    }
    if (at >= ENV_SCAN_LIMIT || dos_peek16(segment, at) != 1)
        return;
    at = static_cast<uint16_t>(at + 2);
    for (uint16_t i = 0; i + 1 < NAME_MAX_BYTES; ++i) {
        char c = static_cast<char>(dos_peek8(segment, static_cast<uint16_t>(at + i)));
        if (c == 0)
            return;
        program_name[i] = c;
    }
    program_name[0] = 0;  // no end within bounds: not a name
}

int split_tail()
{
    uint16_t psp = dos_segment();
    uint16_t length = dos_peek8(psp, PSP_TAIL_LENGTH);
    if (length > TAIL_MAX)
        length = TAIL_MAX;
    for (uint16_t i = 0; i < length; ++i) {
        char c = static_cast<char>(dos_peek8(psp, static_cast<uint16_t>(PSP_TAIL_TEXT + i)));
        if (c == '\r')
            break;
        tail[i] = c;
    }
    int argc = 1;
    args[0] = program_name;
    for (char* p = tail; *p;) {
        while (is_blank(*p))
            *p++ = 0;
        if (!*p)
            break;
        args[argc++] = p;
        while (*p && !is_blank(*p))
            ++p;
    }
    args[argc] = nullptr;
    return argc;
}
}  // namespace

// The program's own main, called by its symbol (a program may define it with
// or without parameters).
extern "C" int dos_program_main(int argc, char** argv) __asm__("main");

// Called by the start-up code once the constructors have run.
extern "C" int __dos_main()
{
    read_program_name();
    int argc = split_tail();
    return dos_program_main(argc, args);
}
