// time(): seconds since midnight from the DOS clock (INT 21h 2Ch).  Enough to
// seed the pseudo-random generator; the date is not taken into account.
#include <dosfile.h>
#include <stdint.h>
#include <time.h>

extern "C" time_t time(time_t* out)
{
    uint16_t cx, dx;
    asm volatile("int $0x21"
                 : "=c"(cx), "=d"(dx)
                 : "a"(static_cast<uint16_t>(DOS_GET_TIME << 8))
                 : "memory");
    time_t seconds = static_cast<time_t>((cx >> 8) * 3600L + (cx & 0xFF) * 60L + (dx >> 8));
    if (out)
        *out = seconds;
    return seconds;
}
