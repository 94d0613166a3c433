// What the DOS files of the system's part share (streams_dos.cpp,
// lock_dos.cpp, replace_dos.cpp): veldar's own file names, the names of the
// library being changed, and the state that the lock and the replacement
// both look at.
#ifndef BUILDER_SYSTEM_DOS_H
#define BUILDER_SYSTEM_DOS_H

#include <stdint.h>

constexpr int NAME_ROOM = 128;  // what TRUENAME gives: drive, path, 8.3 name

// veldar's own files in the library's folder (VELDAR.$01 to $09 stand in
// for VELDAR.$$$ when a file of the user's has that name).
inline constexpr char LOCK_FILE[] = "VELDAR.LCK";
inline constexpr char TEMP_FILE[] = "VELDAR.$$$";
inline constexpr char BACKUP_FILE[] = "VELDAR.OLD";

extern char lib_folder[NAME_ROOM];    // the library's folder, with the final backslash
extern char lib_target[NAME_ROOM];    // the library's full name
extern char library_name[NAME_ROOM];  // full name of the library opened for reading
extern bool lock_held;
extern bool temp_pending;

// When set, temp_create tells in temp_probe_same whether its new file shows
// up under the same name in this folder as well (the folder's full name, with
// the final backslash): the two folders are then one.
extern char temp_probe_folder[NAME_ROOM];
extern bool temp_probe_same;

// True when every part of name fits 8.3 (a drive and . and .. are allowed).
bool dos_name_fits(const char* name);
// The full name of name and its folder (with the final backslash).
bool name_resolve(const char* name, char full[NAME_ROOM], char dir[NAME_ROOM]);
// True when the file part of a full name is one of our own files.
bool name_reserved(const char* full);
void name_in_folder(char out[NAME_ROOM], const char* dir, const char* file);
bool file_exists(const char* name);
// Deletes a file, clearing its read-only attribute first.
bool file_delete(const char* name);

// A library about to be read: an interrupted run in its folder is finished
// first, under the folder's lock unless this run holds it already.
void recover_before_reading(const char* library);

// The exit clean-up of the replacement: the temporary file.
void replace_clean_up();

// The record of a change in the lock file, each part closed so that it is on
// the disk before the lock file is held again; 1 when done, or when no lock
// is held. lock_record_write names the temporary file and the token that its
// run's mark carries; lock_record_done adds that the file is complete, with
// its length and the check value of its first bytes.
int lock_record_write(const char* temp_file, const char* token);
int lock_record_done(uint32_t length, uint32_t check);
// Writes value as eight hexadecimal digits (upper case) and a NUL at text.
void hex8_put(char* text, uint32_t value);

// What proves a temporary file to be the one a record names: while it is
// written it ends in its run's mark ("VELDAR", the token, CR LF, past the
// length the file will have); once complete it has the recorded length (or
// that and the mark) and check value.
constexpr uint16_t TEMP_MARK_BYTES = 16;
struct temp_view {
    uint32_t size;
    bool marked;     // it ends in the mark of the token given
    uint32_t check;  // of its first bytes, up to the length given (at most 512)
};
// False when the file is not there (or cannot be read).
bool temp_look(const char* name, const char* token, uint32_t length, temp_view* view);
// Cuts the file from size to length (the mark goes); true when it then has that length.
bool temp_cut_to(const char* name, uint32_t size, uint32_t length);

#endif
