// The system's part of veldar on DOS (builder/replace.h), the replacement.
//
// A DOS rename never replaces a file, so a library is replaced in steps,
// each of which leaves a state that a later run can finish from the lock
// file's record alone (lock_dos.cpp):
//   1. the record names the library and the temporary file, and is closed;
//   2. the new library is written completely as the temporary file
//      (VELDAR.$$$, or VELDAR.$01 to $09 when a file of the user's has that
//      name) in the library's folder, committed and closed;
//   3. the record says DONE, and is closed;
//   4. the library is deleted, and the temporary file renamed to its name
//      (and given its attributes); at the end of the run the lock file goes.
// After a cut before step 4 the library is the old one, and the next run
// removes the temporary file; after it the temporary file holds the complete
// new library, and the next run gives it the library's name. Every way out of
// a run (the runtime turns Ctrl-Break and a critical error into exit)
// finishes the steps in the exit handler in the same way. No file is deleted
// that veldar did not make in this run or that a record does not name.
//
// The output file of an extraction is replaced the same way, without a
// record (no lock is taken for reading).
#include "builder/replace.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <dosfile.h>

#include "builder/cleanup.h"
#include "builder/directory.h"
#include "builder/system_dos.h"

char temp_name[NAME_ROOM];
bool temp_pending;
char temp_probe_folder[NAME_ROOM];
bool temp_probe_same;
static bool temp_complete;  // closed and whole: it is the new library now
static FILE* temp_stream;

// Every way out (the end, an error, Ctrl-Break, a critical error given up)
// leaves the folder as a finished run does: a complete temporary file whose
// library is already deleted takes its name, any other goes. Only then does
// the lock file go (the lock's clean-up, which runs after this one).
void replace_clean_up() { temp_discard(); }

int temp_discard()
{
    if (temp_stream != nullptr)
        fclose(temp_stream);
    temp_stream = nullptr;
    if (temp_pending && temp_complete && !file_exists(lib_target)) {
        if (dos_rename(temp_name, lib_target)) {
            temp_pending = temp_complete = false;
            dos_disk_reset();
        }
        return !temp_pending;
    }
    if (temp_pending && (dos_delete(temp_name) || errno == ENOENT))
        temp_pending = false;
    temp_complete = false;
    return !temp_pending;
}

// The first of veldar's temporary names that no file of the folder has.
static bool temp_pick(const char* dir, char file[13])
{
    strcpy(file, TEMP_FILE);
    char name[NAME_ROOM];
    for (char n = '0'; n <= '9'; ++n) {
        if (n > '0') {
            file[8] = '0';
            file[9] = n;
        }
        name_in_folder(name, dir, file);
        if (!file_exists(name))
            return true;
    }
    return false;
}

FILE* temp_create(const char* library)
{
    cleanup_register(CLEANUP_REPLACE, replace_clean_up);
    temp_probe_same = false;
    if (!name_resolve(library, lib_target, lib_folder) || name_reserved(lib_target))
        return nullptr;
    char file[13];
    if (!temp_pick(lib_folder, file))
        return nullptr;
    name_in_folder(temp_name, lib_folder, file);
    // Whether the name shows up in another folder once the file is made:
    // then that folder is this one under another name.
    char probe[NAME_ROOM] = "";
    bool probe_before = false;
    if (temp_probe_folder[0] != '\0') {
        name_in_folder(probe, temp_probe_folder, file);
        probe_before = file_exists(probe);
    }
    if (!lock_record_write(file, false))
        return nullptr;
    temp_stream = fopen(temp_name, "wbx");
    if (temp_stream == nullptr)
        return nullptr;
    temp_pending = true;
    temp_complete = false;
    if (probe[0] != '\0')
        temp_probe_same = !probe_before && file_exists(probe);
    return temp_stream;
}

void temp_reserve(FILE* temp, uint64_t length)
{
    (void)temp, (void)length;  // DOS allocates clusters as the data comes
}

static int commit_fail(const char* message)
{
    lib_error = message;
    temp_discard();
    return 0;
}

int temp_commit(FILE* temp, bool replace)
{
    // Complete on disk before it may take the library's name.
    int flushed = fflush(temp) == 0 && fsync(fileno(temp)) == 0;
    temp_stream = nullptr;
    int closed = fclose(temp) == 0;
    if (!flushed || !closed)
        return commit_fail(MSG_TEMP_WRITE);
    dos_disk_reset();

    uint16_t attributes = 0;
    if (replace) {
        if (!dos_get_attributes(lib_target, &attributes))
            return commit_fail(MSG_LIBRARY_REPLACE);
        attributes &= static_cast<uint16_t>(~(DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME));
        // The record says the file is complete before the library goes.
        const char* file = strrchr(temp_name, '\\') + 1;
        if (!lock_record_write(file, true))
            return commit_fail(MSG_LIBRARY_REPLACE);
        temp_complete = true;
        // A read-only library loses that attribute for the delete, and its
        // new file gets it back.
        if (attributes & DOS_ATTR_READ_ONLY)
            dos_set_attributes(lib_target, static_cast<uint16_t>(attributes & ~DOS_ATTR_READ_ONLY));
        if (!dos_delete(lib_target)) {
            dos_set_attributes(lib_target, attributes);
            return commit_fail(MSG_LIBRARY_REPLACE);
        }
        dos_disk_reset();
    }
    // A new library: DOS gives the name only when no file has it.
    if (!dos_rename(temp_name, lib_target)) {
        // Complete and recorded: the exit handler (or the next run) puts
        // it in place.
        return commit_fail(MSG_LIBRARY_REPLACE);
    }
    temp_pending = temp_complete = false;
    if (replace)
        dos_set_attributes(lib_target, attributes);
    dos_disk_reset();
    return 1;
}
