// The system's part of veldar on DOS (builder/replace.h), the lock and the
// recovery after an interrupted run.
//
// DOS runs one program at a time. Under a multitasker or on a network drive
// with SHARE loaded, the lock file is held open with every other access
// denied, so that a second run sees a sharing violation and is refused;
// without SHARE nothing can run beside us, and a lock file found is always
// one left behind. A run that finds a lock file that no run holds (left by a
// reset or a crash) first finishes what the run before it left, for the
// library that the lock file names, and reports each file it puts back or
// removes on a line of its own.
#include "builder/replace.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <dosfile.h>

#include "builder/cleanup.h"
#include "builder/directory.h"
#include "builder/system_dos.h"

bool lock_held;
bool journal_written;

static char lock_name[NAME_ROOM];
static bool lock_made;  // this run created the lock file (held or not yet)
static uint16_t lock_handle;

static const char MSG_RESERVED_NAME[] = "Library name is one of veldar's own files";

// The lock file goes unless a file it accounts for is still there.
static void lock_release()
{
    if (lock_held)
        dos_close(lock_handle);
    if ((lock_held || lock_made) && !file_exists(backup_name) && !temp_pending)
        dos_delete(lock_name);
    lock_held = lock_made = false;
}

// The library named by a lock file left behind ("" when it names none).
static void lock_library(uint16_t handle, char name[13])
{
    uint16_t got = 0;
    name[0] = '\0';
    uint32_t ignored;
    if (!dos_position(handle, 0, SEEK_SET, &ignored) || !dos_read(handle, name, 12, &got))
        got = 0;
    name[got] = '\0';
    for (char* p = name; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n')
            *p = '\0';
    }
    if (!dos_name_fits(name) || strchr(name, '\\') != nullptr || strchr(name, ':') != nullptr)
        name[0] = '\0';
}

// Finishes what an interrupted run left in dir, whose lock file is open as
// handle (nobody else's: DOS let us open it).
static void recover(const char* dir, uint16_t handle)
{
    char library[13], full[NAME_ROOM], backup[NAME_ROOM], temp[NAME_ROOM];
    lock_library(handle, library);
    name_in_folder(backup, dir, BACKUP_FILE);
    name_in_folder(temp, dir, TEMP_FILE);
    if (library[0] == '\0' && file_exists(backup)) {
        printf("Interrupted run: backup %s kept, its library is not known \n", backup);
    } else if (library[0] != '\0' && file_exists(backup)) {
        name_in_folder(full, dir, library);
        if (!file_exists(full)) {
            if (dos_rename(backup, full)) {
                printf("Interrupted run: library %s put back from %s \n", full, BACKUP_FILE);
                dos_disk_reset();
            }
        } else if (file_delete(backup)) {
            printf("Interrupted run: backup %s removed \n", backup);
        }
    }
    if (file_exists(temp) && file_delete(temp))
        printf("Interrupted run: temporary file %s removed \n", temp);
}

// Opens (or creates) the lock file of dir with other access denied. False
// when another run holds it, or when the folder takes no file.
// With create, a missing lock file is made; it is ours to remove from the
// moment it exists (a break may come at the very next DOS call).
static bool lock_open(const char* dir, char name[NAME_ROOM], uint16_t* handle, bool* in_use,
                      bool create)
{
    name_in_folder(name, dir, LOCK_FILE);
    *in_use = false;
    if (dos_open(name, DOS_OPEN_READ_WRITE | DOS_SHARE_DENY_ALL, handle))
        return true;
    if (errno == EACCES && file_exists(name)) {
        *in_use = true;  // a sharing violation: a run beside us holds it
        return false;
    }
    if (!create || !dos_create_new(name, 0, handle))
        return false;
    lock_made = true;
    // Opened again, now with every other access denied.
    return dos_close(*handle) && dos_open(name, DOS_OPEN_READ_WRITE | DOS_SHARE_DENY_ALL, handle);
}

void recover_before_reading(const char* library)
{
    char full[NAME_ROOM], dir[NAME_ROOM], name[NAME_ROOM];
    if (!name_resolve(library, full, dir) || name_reserved(full))
        return;
    if (lock_held && strcmp(dir, lib_folder) == 0)
        return;  // done when the lock was taken
    if (!file_exists(strcat(strcpy(name, dir), LOCK_FILE)))
        return;
    uint16_t handle;
    bool in_use;
    if (!lock_open(dir, name, &handle, &in_use, false))
        return;
    recover(dir, handle);
    dos_close(handle);
    dos_delete(name);
}

int library_lock(const char* library, int wait_ms)
{
    (void)wait_ms;  // a run beside us is refused at once: DOS cannot wait for it
    cleanup_register(CLEANUP_REPLACE, replace_clean_up);
    cleanup_register(CLEANUP_LOCK, lock_release);
    if (!name_resolve(library, lib_target, lib_folder))
        return 1;  // the command reports the name
    if (name_reserved(lib_target)) {
        lib_error = MSG_RESERVED_NAME;
        return 0;
    }
    name_in_folder(backup_name, lib_folder, BACKUP_FILE);
    bool in_use;
    if (!lock_open(lib_folder, lock_name, &lock_handle, &in_use, true)) {
        if (in_use) {
            lib_error = "Library file is in use by another run";
            return 0;
        }
        return 1;  // a folder that takes no new file: the command says what failed
    }
    lock_held = true;
    recover(lib_folder, lock_handle);

    // The journal for a later run: which library this folder's files belong to.
    const char* file = strrchr(lib_target, '\\') + 1;
    uint32_t ignored;
    if (dos_position(lock_handle, 0, SEEK_SET, &ignored) && dos_set_length(lock_handle, 0) &&
        dos_write_all(lock_handle, file, static_cast<uint16_t>(strlen(file))) &&
        dos_write_all(lock_handle, "\r\n", 2) && dos_commit(lock_handle)) {
        journal_written = true;
    }
    return 1;
}
