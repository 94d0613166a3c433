// The one exit handler of the system's part (builder/cleanup.h).
#include "builder/cleanup.h"

#include <stdlib.h>

static void (*procedures[CLEANUP_JOBS])();

static void run_clean_up()
{
    for (void (*procedure)() : procedures) {
        if (procedure != nullptr)
            procedure();
    }
}

void cleanup_register(cleanup_job job, void (*procedure)())
{
    static bool hooked;
    if (!hooked) {
        hooked = true;
        atexit(run_clean_up);
    }
    procedures[job] = procedure;
}
