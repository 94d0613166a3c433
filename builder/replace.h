// The part of veldar that depends on the operating system: opening files,
// the lock of a library, the temporary file and putting it in the library's
// place. Each system implements it in three files, one per job:
// streams_<system>.cpp (files, streams, copies), lock_<system>.cpp (the lock)
// and replace_<system>.cpp (the temporary file and the replacement), with
// <system> posix for Linux and other POSIX systems and dos for DOS
// (VELDAR.COM); their clean-up at exit goes through builder/cleanup.h.
// Another system gives the same procedures in files of its own and the rest
// of veldar stays as it is.
//
// What an implementation promises:
// - library_lock keeps other runs of veldar from changing the library until
//   the program ends; the lock goes with the program on every way out;
// - temp_create makes a new, empty file beside the library that no other run
//   uses, and removes it on every way out of the program (exit, fatal signals)
//   until temp_commit has put it in the library's place; a run that is killed
//   may leave it behind, and later runs remove it only when they can prove
//   that it is veldar's (never by its name alone);
// - temp_commit makes the file complete on disk, closes it and puts it in the
//   library's place in one step where the system allows it, so that a reader
//   sees either the old library or the new one, and an interrupted creation
//   leaves no library;
// - reads and writes interrupted by a signal are resumed, not reported.
#ifndef BUILDER_REPLACE_H
#define BUILDER_REPLACE_H

#include <stdint.h>
#include <stdio.h>

// Prepares the system's part at the start of a run, before anything is opened.
void system_start();

// How long a run waits for another run's lock before it gives up.
constexpr int LOCK_WAIT_MS = 10000;

// Takes the lock of library, waiting up to wait_ms for another run to finish.
// 1 when held (or when the library's folder takes no file at all, so that
// nothing can be changed there either); 0 with lib_error set.
int library_lock(const char* library, int wait_ms);

// Opens an existing regular file for reading ("rb") without blocking on a
// FIFO or a device. nullptr when it cannot; errno is then ENOENT only when no
// file has the name.
FILE* file_open_regular(const char* name, int slot);

// The output file of an extraction, in three steps, so that a failure (a
// key the library lacks, a full disk, a read error half-way) leaves a file
// that was there as it was:
// - output_check, before the library's directory is read: the file can be
//   written and is not the library itself (else *same is set). A missing
//   file is created, empty; an existing one is not changed. 0 when it cannot;
// - output_open, once the entry is known: the stream for its bytes. For an
//   existing file with contents that is a temporary file beside it, otherwise
//   the file itself. nullptr when it cannot be opened (with lib_error set
//   when the reason is not the file's own: MSG_TEMP_OPEN when no temporary
//   file can be made beside a file with contents, which then stays as it
//   was), or (with *same set) when it turns out to be the library;
// - output_finish: the file complete, in its place. 0 on failure.
// A FIFO or device is written as it is.
int output_check(const char* name, FILE* library, bool* same);
FILE* output_open(const char* name, bool* same);
int output_finish(FILE* out);

// Copies length bytes of source from offset on to destination's current
// position and leaves destination after them. 1 done, 0 failed (copy_fault
// set), -1 when the system has no faster way than copy_block's own loop.
int file_copy_range(FILE* source, uint32_t offset, uint32_t length, FILE* destination);

// The name of the temporary file while it exists (for messages).
extern char temp_name[];

// Creates the temporary file for library. When the library exists it is
// created in the library's own folder (symbolic links followed) with the
// library's permission bits, else in the folder that its name gives. nullptr
// when it cannot be created.
FILE* temp_create(const char* library);

// Reserves the disk space of the finished temporary file in advance, where
// the system can, so that its blocks are written in place; a hint only.
void temp_reserve(FILE* temp, uint64_t length);

// Closes the temporary file, if any, and removes it. 0 when it could not be
// removed (temp_name then still names it).
int temp_discard();

// Flushes the temporary file to disk, closes it and puts it in the library's
// place: replacing the library when replace is true, else only when no file
// has the library's name. 0 on failure, lib_error set and the temporary file
// removed.
int temp_commit(FILE* temp, bool replace);

#endif
