// The sound resource library file and the procedures of veldar that work on it.
//
// Layout (all integers little-endian, nothing before, between or after):
//   offset 0          2 bytes      entry_count N (signed 16-bit, so at most 32767)
//   offset 2          16 * N       the directory: N lib_dir_entry records
//   offset 2 + 16 * N              the data blocks
//
// Every procedure that can fail returns 1 for success and 0 for failure and
// then leaves the reason in lib_error; the commands print it.
#ifndef BUILDER_LIBFILE_H
#define BUILDER_LIBFILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

constexpr int lib_key_length = 8;
constexpr int lib_entry_bytes = 16;
constexpr int lib_max_entries = 32767;
constexpr int lib_copy_buffer_bytes = 2048;

// One directory entry. In memory the fields hold host values; on disk the
// same 16 bytes hold the key and the two numbers little-endian.
struct lib_dir_entry {
  char key[lib_key_length];  // key characters, NUL-padded; no NUL after 8 characters
  uint32_t start;            // absolute file offset of the first data byte
  uint32_t size;             // length of the data in bytes
};
static_assert(sizeof(lib_dir_entry) == lib_entry_bytes, "directory entry is 16 bytes");
static_assert(offsetof(lib_dir_entry, key) == 0, "key at offset 0");
static_assert(offsetof(lib_dir_entry, start) == 8, "start at offset 8");
static_assert(offsetof(lib_dir_entry, size) == 12, "size at offset 12");

// Messages that the procedures leave in lib_error.
extern const char *const msg_library_damaged;    // "Library file is damaged"
extern const char *const msg_library_read;       // "Can't read library file"
extern const char *const msg_sound_read;         // "Can't read sound file"
extern const char *const msg_temp_write;         // "Can't write temporary file"
extern const char *const msg_library_replace;    // "Can't replace library file"
extern const char *const msg_no_memory;          // "Not enough memory"
extern const char *const msg_library_too_large;  // "Library would be larger than 4 GB"

extern const char *lib_error;

// The one buffer through which every block passes.
extern unsigned char copy_buffer[lib_copy_buffer_bytes];

// Upper-cases the letters a to z in place; every other byte stays.
void key_upcase(char *key);
// Writes the first 8 characters of key into entry->key, NUL-padding a shorter key.
void store_key(const char *key, lib_dir_entry *entry);
// True when the significant characters (up to 8, before the first NUL) are equal.
bool keys_match(const char *key, const lib_dir_entry *entry);
// Gives the entry's significant characters as text (buffer of 9 bytes).
void key_text(const lib_dir_entry *entry, char text[lib_key_length + 1]);

// Length of an open file; the position stays where it was.
int file_length(FILE *file, uint64_t *length);

// Why the last copy_block failed.
enum copy_fault_kind { copy_fault_none, copy_fault_read, copy_fault_short, copy_fault_write };
extern copy_fault_kind copy_fault;

// Copies length bytes of source from offset on to destination's current position,
// at most 2048 bytes at a time through copy_buffer. On failure copy_fault tells
// which side failed (lib_error is left to the caller, which knows the files).
int copy_block(FILE *source, uint32_t offset, uint32_t length, FILE *destination);

// Converts entries between host values and the 16-byte disk form, in place.
void entries_to_disk(lib_dir_entry *entries, int count);
void entries_from_disk(lib_dir_entry *entries, int count);

// Reads the directory of a library just opened for reading. On success
// *entries holds entry_count plus spare entries (release with free()),
// *count is entry_count and every block lies inside the file.
// On failure with msg_library_damaged, *entries and *count still give the
// entries that could be read (possibly none); *entries may be NULL.
int directory_read(FILE *library, int spare, lib_dir_entry **entries, int *count);
// Length of the library file measured by the last directory_read.
extern uint64_t lib_file_length;
// True when the entry's block lies inside a file of the given length.
bool entry_in_file(const lib_dir_entry *entry, uint64_t length);

// Writes count and the entries at offset 0 of file.
int directory_write(FILE *file, int count, lib_dir_entry *entries);

// The temporary file of a rewrite: created beside the library (symbolic
// links followed) with an exclusive create, removed on every way out until
// library_replace has put it in the library's place.
FILE *temp_create(const char *library);
void temp_discard();
extern char temp_name[];

// Builds the new library in the temporary file from the kept entries of the
// open old library and, when append is not NULL, the whole of append under
// key, then replaces the old library by it. entries must have room for
// count + 1 entries when appending. On failure the old library is untouched
// and the temporary file is gone.
int library_rewrite(FILE *old_library, const char *library, FILE *temp, lib_dir_entry *entries,
                    int count, FILE *append, const char *key);

// Gives a stream a large buffer of static storage (slot 0 to 2) before its first use.
void stream_buffer(FILE *stream, int slot);

#endif
