// Clean-up on every way out of a run. Two things of the system's part of
// veldar must not outlive a run: the temporary file (with, on DOS, the backup
// of the library) and the lock of the library. Each registers its clean-up
// when it is first made; one exit handler runs them in the order of
// cleanup_job, so that the lock goes last, after everything it guards.
#ifndef BUILDER_CLEANUP_H
#define BUILDER_CLEANUP_H

enum cleanup_job { CLEANUP_REPLACE, CLEANUP_LOCK, CLEANUP_JOBS };

// Sets the procedure that job runs at exit (once is enough; again replaces it).
void cleanup_register(cleanup_job job, void (*procedure)());

#endif
