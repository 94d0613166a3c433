// The fuzz targets' checks: a broken one prints what failed and aborts, which
// libFuzzer reports as a crash and the replay as a failed test.
#ifndef FUZZ_FUZZ_CHECK_H
#define FUZZ_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

// The target's name in the message; each target defines it.
extern const char* const FUZZ_TARGET;

[[noreturn]] inline void fuzz_fail(const char* what, long detail)
{
    fprintf(stderr, "%s: %s (%ld)\n", FUZZ_TARGET, what, detail);
    abort();
}

#define CHECK(condition, detail)                              \
    do {                                                      \
        if (!(condition))                                     \
            fuzz_fail(#condition, static_cast<long>(detail)); \
    } while (0)

#endif
