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

// Every named temporary file of veldar's is veldar-XXXXXX.tmp (X a letter or digit).
extern const char TEMP_PATTERN[];  // "veldar-XXXXXX.tmp"

// Creates a new file in the folder whose name (with the final slash,
// dir_length characters) name holds, and gives its descriptor, flock()ed for
// as long as it is open. Where the file system can, the file has no name
// (O_TMPFILE) until temp_file_name gives it one, so that a run that is killed
// leaves nothing behind; name then ends at the folder. Elsewhere it is a new
// veldar-XXXXXX.tmp, with name completed and *pending (when given) set once
// the file exists, with the signals held. -1 when it cannot be made.
int temp_file_make(char* name, size_t dir_length, volatile sig_atomic_t* pending);

// True when temp_file_make's file has no name yet (name ends at the folder).
bool temp_file_unnamed(const char* name, size_t dir_length);

// Gives the file of fd (from temp_file_make, with name and *pending as it
// left them) the name to, only when no file has that name; the descriptor
// stays open and locked. 1 when done; 0 with errno (EEXIST: the name is taken).
int temp_file_name(int fd, const char* name, size_t dir_length, volatile sig_atomic_t* pending,
                   const char* to);

// Completes name (dir_length characters of folder) with a fresh
// veldar-XXXXXX.tmp name that no file has at the moment.
void temp_name_pick(char* name, size_t dir_length);

// The lock holder's record names a temporary file of its folder (path) by its
// device and inode, so that the run that takes over a lock left behind can tell
// that file from any other of that name. Nothing happens when no lock of that
// folder is held, or its record cannot be written.
void lock_note_temp(const char* path, int fd);

// Copies the extended attributes (access control lists among them) of the
// file path onto the file of fd, as far as both file systems take them.
void file_copy_attributes(const char* path, int fd);

// Gives the file of fd the owner and group (each where allowed) and the
// permission bits of like, or those of a new file (0666 less the umask) when
// like is nullptr; with the bits of extra added.
int file_take_owner(int fd, const struct stat* like, mode_t extra);

// Renames from to to only when no file has the name to. 1 when done.
int rename_no_replace(const char* from, const char* to);

// The file that a change of library replaces: the file itself, not a
// symbolic link that names it; the name as given when there is none yet.
int resolve_library(const char* library, char target[PATH_MAX + 1]);

#endif
