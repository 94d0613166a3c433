// The system's part of veldar on DOS (builder/replace.h), the lock, its
// record and the recovery after an interrupted run.
//
// DOS runs one program at a time. Under a multitasker or on a network drive
// with SHARE loaded, the lock file VELDAR.LCK is held open with every other
// access denied, so that a second run sees a sharing violation and is
// refused; without SHARE nothing can run beside us, and a lock file found is
// always one left behind.
//
// The lock file is also the record of a change in progress (replace_dos.cpp
// writes it): "VELDAR", the library's name, the temporary file's name, and
// "DONE" once that file is complete, each on a line. The record is always
// closed (so on the disk, whatever DOS or its cache holds back) before the
// step that a later run would need it for. A run that finds a lock file that
// no run holds first finishes what the one before it left: a complete
// temporary file whose library is gone takes its place, any other temporary
// file of the record goes; it reports each file on a line of its own. Nothing
// that the record does not name is touched, and a lock file that is neither
// empty nor a record of veldar's (an older veldar's one-line record is still
// read) is refused and left alone.
#include "builder/replace.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <dosfile.h>

#include "builder/cleanup.h"
#include "builder/directory.h"
#include "builder/system_dos.h"

bool lock_held;

static char lock_name[NAME_ROOM];
static bool lock_ours;  // the lock file is veldar's: removed at the end
static uint16_t lock_handle;

static const char MSG_RESERVED_NAME[] = "Library name is one of veldar's own files";
static const char MSG_NOT_OURS[] = "Not a lock file of veldar's, left as it is: ";
static const char RECORD_MARK[] = "VELDAR";

// The lock file goes unless a file it accounts for is still there.
static void lock_release()
{
    if (lock_held)
        dos_close(lock_handle);
    if (lock_ours && !temp_pending)
        dos_delete(lock_name);
    lock_held = lock_ours = false;
}

// What a lock file holds.
struct lock_record {
    bool ours;         // empty, or a record of veldar's
    char library[13];  // "" when it names none
    char temp[13];     // "" in an older veldar's record
    bool done;         // the temporary file is complete
    bool legacy;       // an older veldar's record: the library's name alone
};

// Takes the next line of text (ended by CR LF) as an 8.3 name of the folder.
static bool record_name(const char** text, char name[13])
{
    const char* end = strstr(*text, "\r\n");
    size_t n = end != nullptr ? static_cast<size_t>(end - *text) : 0;
    if (end == nullptr || n == 0 || n > 12)
        return false;
    memcpy(name, *text, n);
    name[n] = '\0';
    *text = end + 2;
    return dos_name_fits(name) && strchr(name, '\\') == nullptr && strchr(name, ':') == nullptr;
}

static lock_record lock_read(uint16_t handle)
{
    lock_record r = {};
    char text[64];
    uint16_t got = 0;
    uint32_t ignored;
    if (!dos_position(handle, 0, SEEK_SET, &ignored) ||
        !dos_read(handle, text, sizeof text - 1, &got))
        got = 0;
    text[got] = '\0';
    if (got == 0) {
        r.ours = true;  // what a run leaves when it ends before its record is on the disk
        return r;
    }
    if (strlen(text) != got)
        return r;
    const char* p = text;
    if (strncmp(p, RECORD_MARK, strlen(RECORD_MARK)) == 0 &&
        strncmp(p + strlen(RECORD_MARK), "\r\n", 2) == 0) {
        p += strlen(RECORD_MARK) + 2;
        if (!record_name(&p, r.library) || !record_name(&p, r.temp))
            return r;
        r.done = strcmp(p, "DONE\r\n") == 0;
        r.ours = r.done || *p == '\0';
        return r;
    }
    r.legacy = record_name(&p, r.library) && *p == '\0';
    r.ours = r.legacy;
    return r;
}

// Finishes what an interrupted run left in dir, as its record tells.
static void recover(const char* dir, const lock_record& r)
{
    char library[NAME_ROOM], temp[NAME_ROOM];
    if (r.library[0] == '\0')
        return;
    name_in_folder(library, dir, r.library);
    if (r.legacy) {
        // An older veldar's backup, and only when its library is missing.
        char backup[NAME_ROOM];
        name_in_folder(backup, dir, BACKUP_FILE);
        if (!file_exists(library) && file_exists(backup) && dos_rename(backup, library)) {
            printf("Interrupted run: library %s put back from %s \n", library, BACKUP_FILE);
            dos_disk_reset();
        }
        return;
    }
    name_in_folder(temp, dir, r.temp);
    if (!file_exists(temp))
        return;
    if (r.done && !file_exists(library)) {
        if (dos_rename(temp, library)) {
            printf("Interrupted run: library %s put in place from %s \n", library, r.temp);
            dos_disk_reset();
        }
    } else if (file_delete(temp)) {
        printf("Interrupted run: temporary file %s removed \n", temp);
        dos_disk_reset();
    }
}

// Opens (or creates) the lock file of dir with other access denied. False
// when another run holds it, or when the folder takes no file.
// With create, a missing lock file is made; it is ours to remove from the
// moment it exists (a break may come at the very next DOS call).
static bool lock_open(const char* dir, char name[NAME_ROOM], uint16_t* handle, bool* in_use,
                      bool create, bool* made)
{
    name_in_folder(name, dir, LOCK_FILE);
    *in_use = false;
    *made = false;
    if (dos_open(name, DOS_OPEN_READ_WRITE | DOS_SHARE_DENY_ALL, handle))
        return true;
    if (errno == EACCES && file_exists(name)) {
        *in_use = true;  // a sharing violation: a run beside us holds it
        return false;
    }
    if (!create || !dos_create_new(name, 0, handle))
        return false;
    *made = true;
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
    bool in_use, made;
    if (!lock_open(dir, name, &handle, &in_use, false, &made))
        return;
    lock_record r = lock_read(handle);
    if (r.ours)
        recover(dir, r);
    dos_close(handle);
    if (r.ours)
        dos_delete(name);
}

int lock_record_write(const char* temp_file, bool done)
{
    if (!lock_held)
        return 1;
    const char* library = strrchr(lib_target, '\\') + 1;
    uint32_t ignored;
    bool written;
    if (!done) {
        written = dos_position(lock_handle, 0, SEEK_SET, &ignored) &&
                  dos_set_length(lock_handle, 0) &&
                  dos_write_all(lock_handle, RECORD_MARK, strlen(RECORD_MARK)) &&
                  dos_write_all(lock_handle, "\r\n", 2) &&
                  dos_write_all(lock_handle, library, static_cast<uint16_t>(strlen(library))) &&
                  dos_write_all(lock_handle, "\r\n", 2) &&
                  dos_write_all(lock_handle, temp_file, static_cast<uint16_t>(strlen(temp_file))) &&
                  dos_write_all(lock_handle, "\r\n", 2);
    } else {
        // Added to the end: cut short, the record still names the file.
        written = dos_position(lock_handle, 0, SEEK_END, &ignored) &&
                  dos_write_all(lock_handle, "DONE\r\n", 6);
    }
    // Closed, so that DOS writes it out (a commit is not enough for every
    // DOS, nor for DOSBox), and opened again at once.
    bool closed = dos_close(lock_handle);
    dos_disk_reset();
    lock_held =
        closed && dos_open(lock_name, DOS_OPEN_READ_WRITE | DOS_SHARE_DENY_ALL, &lock_handle);
    return written && closed && lock_held;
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
    bool in_use;
    if (!lock_open(lib_folder, lock_name, &lock_handle, &in_use, true, &lock_ours)) {
        if (in_use) {
            lib_error = "Library file is in use by another run";
            return 0;
        }
        return 1;  // a folder that takes no new file: the command says what failed
    }
    lock_record r = lock_read(lock_handle);
    if (!r.ours) {
        static char message[sizeof MSG_NOT_OURS + NAME_ROOM];
        dos_close(lock_handle);
        strcpy(message, MSG_NOT_OURS);
        strcat(message, lock_name);
        lib_error = message;
        return 0;
    }
    lock_held = lock_ours = true;
    recover(lib_folder, r);
    // The record is spent: the lock file is empty until the next change.
    uint32_t ignored;
    if (r.library[0] != '\0' && dos_position(lock_handle, 0, SEEK_SET, &ignored))
        dos_set_length(lock_handle, 0);
    return 1;
}
