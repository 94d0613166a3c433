// What the POSIX files of the system's part share (streams_posix.cpp,
// lock_posix.cpp, replace_posix.cpp): descriptors opened with EINTR resumed,
// the streams over them, the signals that remove our files, and the name of
// the file that a change replaces.
#ifndef BUILDER_SYSTEM_POSIX_H
#define BUILDER_SYSTEM_POSIX_H

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

// open() resumed after EINTR, always with O_CLOEXEC.
int open_retry(const char* name, int flags, mode_t mode = 0);

// Writes all n bytes, resuming after EINTR; what was written (-1 when nothing
// was and the write failed).
ssize_t write_all(int fd, const void* data, size_t n);

// A stream over fd, which it owns from here on (closed on failure). buffer
// picks one of three static buffers: 0 the library, 1 a sound or output file,
// 2 the temporary file.
FILE* stream_open(int fd, const char* mode, int buffer);

// The descriptor under one of our streams, -1 for any other stream.
int stream_fd(FILE* stream);

// Has a fatal signal (hang-up, interrupt, quit, termination, broken pipe)
// remove name while *armed is set, before the signal ends the program. The
// first call installs the handlers.
void signal_remove(const char* name, volatile sig_atomic_t* armed);

// Blocks (or unblocks) those signals, so that the armed flags always tell
// the truth.
void hold_signals(bool hold);

// Every temporary file of veldar's is veldar-XXXXXX.tmp (X a letter or digit).
extern const char TEMP_PATTERN[];  // "veldar-XXXXXX.tmp"

// Creates a new temporary file in the folder whose name (with the final
// slash, dir_length characters) name holds, and gives its descriptor, flock()ed
// for as long as it is open, with name completed. *pending (when given) is set
// once the file exists, with the signals held. -1 when it cannot be made.
int temp_file_make(char* name, size_t dir_length, volatile sig_atomic_t* pending);

// Gives the file of fd the owner (where allowed) and permission bits of like,
// or those of a new file (0666 less the umask) when like is nullptr.
int file_take_owner(int fd, const struct stat* like);

// Renames from to to only when no file has the name to. 1 when done.
int rename_no_replace(const char* from, const char* to);

// The file that a change of library replaces: the file itself, not a
// symbolic link that names it; the name as given when there is none yet.
int resolve_library(const char* library, char target[PATH_MAX + 1]);

#endif
