// The system's part of veldar on DOS (builder/replace.h), the replacement.
//
// A DOS rename never replaces a file, so a library is replaced in steps,
// each of which leaves a state that a later run can finish:
//   1. the lock file VELDAR.LCK in the library's folder names the library
//      (written and committed before anything else changes, lock_dos.cpp);
//   2. the new library is written completely as VELDAR.$$$ in that folder
//      and committed to the disk;
//   3. the library is renamed to VELDAR.OLD;
//   4. VELDAR.$$$ is renamed to the library's name (and gets its attributes);
//   5. VELDAR.OLD is deleted; at the end of the run the lock file goes.
// Nothing is deleted before its replacement is complete, and step 3 waits for
// step 1's record. Every way out of a run (the runtime turns Ctrl-Break and a
// critical error into exit) finishes the steps in the exit handler: a backup
// without its library is renamed back, one beside it deleted, the temporary
// file deleted, then the lock file.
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
static FILE* temp_stream;

// Every way out (the end, an error, Ctrl-Break, a critical error given up)
// leaves the folder as a finished run does: an exit between the two renames
// puts the backup back, one after them deletes it, and the temporary file
// goes. Only then does the lock file go (the lock's clean-up, which runs
// after this one), the record of what is ours.
void replace_clean_up()
{
    if (lock_held && file_exists(backup_name)) {
        if (!file_exists(lib_target))
            dos_rename(backup_name, lib_target);
        else
            file_delete(backup_name);
    }
    temp_discard();
}

int temp_discard()
{
    if (temp_stream != nullptr)
        fclose(temp_stream);
    temp_stream = nullptr;
    if (temp_pending && (dos_delete(temp_name) || errno == ENOENT))
        temp_pending = false;
    return !temp_pending;
}

FILE* temp_create(const char* library)
{
    cleanup_register(CLEANUP_REPLACE, replace_clean_up);
    if (!name_resolve(library, lib_target, lib_folder) || name_reserved(lib_target))
        return nullptr;
    name_in_folder(temp_name, lib_folder, TEMP_FILE);
    name_in_folder(backup_name, lib_folder, BACKUP_FILE);
    // One left behind was dealt with under the lock; none can be in use.
    if (file_exists(temp_name) && !file_delete(temp_name))
        return nullptr;
    temp_stream = fopen(temp_name, "wbx");
    if (temp_stream == nullptr)
        return nullptr;
    temp_pending = true;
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

    if (!replace) {
        // A new library: DOS gives the name only when no file has it.
        if (!dos_rename(temp_name, lib_target))
            return commit_fail(MSG_LIBRARY_REPLACE);
        temp_pending = false;
        dos_disk_reset();
        return 1;
    }

    // Without the lock file's record a later run could not tell whose backup
    // it finds: no replacement then.
    if (!lock_held || !journal_written)
        return commit_fail(MSG_LIBRARY_REPLACE);

    // The library steps aside as the backup (a read-only one loses that
    // attribute for the moves), the new file takes its name and attributes,
    // and only then is the backup deleted.
    uint16_t attributes;
    if (!dos_get_attributes(lib_target, &attributes))
        return commit_fail(MSG_LIBRARY_REPLACE);
    attributes &= static_cast<uint16_t>(~(DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME));
    if (file_exists(backup_name) && !file_delete(backup_name))
        return commit_fail(MSG_LIBRARY_REPLACE);
    if (attributes & DOS_ATTR_READ_ONLY)
        dos_set_attributes(lib_target, static_cast<uint16_t>(attributes & ~DOS_ATTR_READ_ONLY));
    if (!dos_rename(lib_target, backup_name)) {
        dos_set_attributes(lib_target, attributes);
        return commit_fail(MSG_LIBRARY_REPLACE);
    }
    if (!dos_rename(temp_name, lib_target)) {
        dos_rename(backup_name, lib_target);
        dos_set_attributes(lib_target, attributes);
        return commit_fail(MSG_LIBRARY_REPLACE);
    }
    temp_pending = false;
    dos_set_attributes(lib_target, attributes);
    dos_disk_reset();
    // A backup that cannot be deleted now keeps the lock file at the end, so
    // that the next run removes it.
    dos_delete(backup_name);
    dos_disk_reset();
    return 1;
}
