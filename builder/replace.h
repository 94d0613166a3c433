// Replacing a library file safely: the part of veldar that depends on the
// operating system. builder/replace_posix.cpp implements it for Linux and
// other POSIX systems; another system gives the same procedures in a file of
// its own (replace_<system>.cpp) and the rest of veldar stays as it is.
//
// What the implementation promises:
// - temp_create makes a new, empty file beside the library that no other run
//   uses, and removes it on every way out of the program (exit, fatal signals)
//   until temp_commit has put it in the library's place;
// - temp_commit makes the file complete on disk, closes it and puts it in the
//   library's place in one step where the system allows it, so that a reader
//   sees either the old library or the new one.
#ifndef BUILDER_REPLACE_H
#define BUILDER_REPLACE_H

#include <stdint.h>
#include <stdio.h>

// The name of the temporary file while it exists (for messages).
extern char temp_name[];

// Creates the temporary file for library. When the library exists it is
// created in the library's own folder (symbolic links followed) with the
// library's permission bits, else in the folder that its name gives. NULL
// when it cannot be created.
FILE *temp_create(const char *library);

// Closes the temporary file, if any, and removes it. 0 when it could not be
// removed (temp_name then still names it).
int temp_discard();

// Flushes the temporary file to disk, closes it and puts it in the library's
// place. 0 on failure, lib_error set and the temporary file removed.
int temp_commit(FILE *temp);

// Gives a stream a large buffer of static storage (slot 0 to 2) before its first use.
void stream_buffer(FILE *stream, int slot);

#endif
