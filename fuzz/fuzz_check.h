// The fuzz targets' checks: a broken one prints what failed and aborts, which
// libFuzzer reports as a crash and the replay as a failed test.
#ifndef FUZZ_FUZZ_CHECK_H
#define FUZZ_FUZZ_CHECK_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

// The input written to a file of the given name, in a folder of the
// target's own made at the first call (in memory where /dev/shm allows) and
// removed at exit; each call overwrites the file.  Its path.
inline const char* fuzz_input_file(const char* file, const uint8_t* data, size_t size)
{
    static char dir[64];
    static char path[96];
    if (path[0] == '\0') {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        snprintf(dir, sizeof dir, "%s/%s_XXXXXX", base, FUZZ_TARGET);
        CHECK(mkdtemp(dir) != nullptr, 0);
        snprintf(path, sizeof path, "%s/%s", dir, file);
        atexit([] {
            unlink(path);
            rmdir(dir);
        });
    }
    FILE* f = fopen(path, "wb");
    CHECK(f != nullptr, 0);
    CHECK(size == 0 || fwrite(data, 1, size, f) == size, size);
    CHECK(fclose(f) == 0, 0);
    return path;
}

#endif
