// The procedures of veldar that work on a library file: keys, the directory,
// block copies and the rewrite of a library. They need only the standard
// library's file streams; replacing the old file by the new one is the
// system's part (builder/replace.h). The layout is in format/soundlib.h.
//
// Every procedure that can fail returns 1 for success and 0 for failure and
// then leaves the reason in lib_error; the commands print it.
#ifndef BUILDER_DIRECTORY_H
#define BUILDER_DIRECTORY_H

#include <stdint.h>
#include <stdio.h>

#include "format/soundlib.h"

constexpr int LIB_COPY_BUFFER_BYTES = 2048;

// Messages that the procedures leave in lib_error.
extern const char* const MSG_LIBRARY_DAMAGED;    // "Library file is damaged"
extern const char* const MSG_LIBRARY_READ;       // "Can't read library file"
extern const char* const MSG_SOUND_READ;         // "Can't read sound file"
extern const char* const MSG_TEMP_OPEN;          // "Can't open temporary file"
extern const char* const MSG_TEMP_WRITE;         // "Can't write temporary file"
extern const char* const MSG_LIBRARY_REPLACE;    // "Can't replace library file"
extern const char* const MSG_NO_MEMORY;          // "Not enough memory"
extern const char* const MSG_LIBRARY_TOO_LARGE;  // "Library would be larger than 4 GB"

extern const char* lib_error;

// The one buffer through which every block passes.
extern unsigned char copy_buffer[LIB_COPY_BUFFER_BYTES];

// Upper-cases the letters a to z in place; every other byte stays.
void key_upcase(char* key);
// Writes the first 8 characters of key into entry->key, NUL-padding a shorter key.
void store_key(const char* key, lib_dir_entry* entry);
// True when the significant characters (up to 8, before the first NUL) are
// the same bytes: keys are upper-cased before they are compared.
bool keys_match(const char* key, const lib_dir_entry* entry);
// Gives the entry's significant characters as text (buffer of 9 bytes).
void key_text(const lib_dir_entry* entry, char text[SOUNDLIB_KEY_SIZE + 1]);

// Length of an open file; the position stays where it was.
int file_length(FILE* file, uint64_t* length);

// Why the last copy_block failed.
enum copy_fault_kind { COPY_FAULT_NONE, COPY_FAULT_READ, COPY_FAULT_SHORT, COPY_FAULT_WRITE };
extern copy_fault_kind copy_fault;

// Copies length bytes of source from offset on to destination's current position,
// at most 2048 bytes at a time through copy_buffer. On failure copy_fault tells
// which side failed (lib_error is left to the caller, which knows the files).
int copy_block(FILE* source, uint32_t offset, uint32_t length, FILE* destination);

// Converts entries between host values and the 16-byte disk form, in place.
void entries_to_disk(lib_dir_entry* entries, int count);
void entries_from_disk(lib_dir_entry* entries, int count);

// Reads the directory of a library just opened for reading. On success
// *entries holds entry_count plus spare entries (release with free()),
// *count is entry_count and every block lies inside the file.
// On failure with MSG_LIBRARY_DAMAGED, *entries and *count still give the
// entries that could be read (possibly none); *entries may be nullptr.
int directory_read(FILE* library, int spare, lib_dir_entry** entries, int* count);
// Length of the library file measured by the last directory_read.
extern uint64_t lib_file_length;
// True when the entry's block lies inside a file of the given length.
bool entry_in_file(const lib_dir_entry* entry, uint64_t length);

// Writes count and the entries at offset 0 of file.
int directory_write(FILE* file, int count, lib_dir_entry* entries);

// Builds the new library in the temporary file (from temp_create) from the
// kept entries of the open old library and, when append is not nullptr, the whole
// of append under key, then closes the old library and puts the new one in its
// place. Without an old library (nullptr, count 0) the new one takes the
// library's name only where no file has it. entries must have room for count + 1 entries when appending. On
// failure the old library is untouched and the temporary file is gone.
int library_rewrite(FILE* old_library, const char* library, FILE* temp, lib_dir_entry* entries,
                    int count, FILE* append, const char* key);

#endif
