// The system's part of veldar on DOS (builder/replace.h).
//
// A DOS rename never replaces a file, so a library is replaced in steps,
// each of which leaves a state that a later run can finish:
//   1. the lock file VELDAR.LCK in the library's folder names the library
//      (written and committed before anything else changes);
//   2. the new library is written completely as VELDAR.$$$ in that folder
//      and committed to the disk;
//   3. the library is renamed to VELDAR.OLD;
//   4. VELDAR.$$$ is renamed to the library's name (and gets its attributes);
//   5. VELDAR.OLD is deleted; at the end of the run the lock file goes.
// Nothing is deleted before its replacement is complete, and step 3 waits for
// step 1's record. Every way out of a run (the runtime turns Ctrl-Break and a
// critical error into exit) finishes the steps in the exit handler: a backup
// without its library is renamed back, one beside it deleted, the temporary
// file deleted, then the lock file. A run that finds a lock file that no run
// holds (left by a reset or a crash) first does the same for the library it
// names, and reports each file it puts back or removes on a line of its own.
//
// DOS runs one program at a time. Under a multitasker or on a network drive
// with SHARE loaded, the lock file is held open with every other access
// denied, so that a second run sees a sharing violation and is refused;
// without SHARE nothing can run beside us, and a lock file found is always
// one left behind.
//
// Names: DOS cuts every part of a name to 8.3 without a word, so two long
// names could mean the same file. Names that do not fit 8.3 are refused
// (as a file that cannot be opened) instead.
#include "builder/replace.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dosfile.h>

#include "builder/directory.h"

namespace {
constexpr int NAME_ROOM = 128;  // what TRUENAME gives: drive, path, 8.3 name

const char LOCK_FILE[] = "VELDAR.LCK";
const char TEMP_FILE[] = "VELDAR.$$$";
const char BACKUP_FILE[] = "VELDAR.OLD";

char folder[NAME_ROOM];  // the library's folder, with the final backslash
char target[NAME_ROOM];  // the library's full name
char lock_name[NAME_ROOM];
char backup_name[NAME_ROOM];
char library_name[NAME_ROOM];  // full name of the library opened for reading
bool lock_held;
bool lock_made;  // this run created the lock file (held or not yet)
uint16_t lock_handle;
bool temp_pending;
bool journal_written;  // the lock file names the library
FILE* temp_stream;

const char MSG_RESERVED_NAME[] = "Library name is one of veldar's own files";
}  // namespace

char temp_name[NAME_ROOM];

// ---------------------------------------------------------------- names

// True when every part of name fits 8.3 (a drive and . and .. are allowed).
static bool dos_name_fits(const char* name)
{
    if (name[0] != '\0' && name[1] == ':')
        name += 2;
    while (*name != '\0') {
        const char* end = name;
        while (*end != '\0' && *end != '\\' && *end != '/')
            ++end;
        size_t length = static_cast<size_t>(end - name);
        const char* dot = static_cast<const char*>(memchr(name, '.', length));
        bool dots =
            (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
        if (!dots && length > 0) {
            size_t base = dot != nullptr ? static_cast<size_t>(dot - name) : length;
            size_t ext = dot != nullptr ? length - base - 1 : 0;
            if (base == 0 || base > 8 || ext > 3 ||
                (dot != nullptr && memchr(dot + 1, '.', ext) != nullptr))
                return false;
        }
        name = *end != '\0' ? end + 1 : end;
    }
    return true;
}

// The full name of name and its folder (with the final backslash).
static bool resolve(const char* name, char full[NAME_ROOM], char dir[NAME_ROOM])
{
    if (!dos_name_fits(name)) {
        errno = ENAMETOOLONG;
        return false;
    }
    if (!dos_truename(name, full))
        return false;
    const char* slash = strrchr(full, '\\');
    size_t n = slash != nullptr ? static_cast<size_t>(slash - full) + 1 : 0;
    memcpy(dir, full, n);
    dir[n] = '\0';
    return true;
}

// True when the file part of a full name is one of our own files.
static bool reserved(const char* full)
{
    const char* file = strrchr(full, '\\');
    file = file != nullptr ? file + 1 : full;
    return strcmp(file, LOCK_FILE) == 0 || strcmp(file, TEMP_FILE) == 0 ||
           strcmp(file, BACKUP_FILE) == 0;
}

static void in_folder(char out[NAME_ROOM], const char* dir, const char* file)
{
    strcpy(out, dir);
    strcat(out, file);
}

static bool exists(const char* name)
{
    uint16_t attributes;
    return dos_get_attributes(name, &attributes);
}

// Deletes a file, clearing its read-only attribute first.
static bool delete_file(const char* name)
{
    uint16_t attributes;
    if (dos_get_attributes(name, &attributes) && (attributes & DOS_ATTR_READ_ONLY))
        dos_set_attributes(name, static_cast<uint16_t>(attributes & ~DOS_ATTR_READ_ONLY));
    return dos_delete(name);
}

// ---------------------------------------------------------------- recovery and the lock

void system_start() {}  // DOS sends no signals; the runtime catches Ctrl-Break

// The lock file goes unless a file it accounts for is still there.
static void lock_release()
{
    if (lock_held)
        dos_close(lock_handle);
    if ((lock_held || lock_made) && !exists(backup_name) && !temp_pending)
        dos_delete(lock_name);
    lock_held = lock_made = false;
}

// Every way out (the end, an error, Ctrl-Break, a critical error given up)
// leaves the folder as a finished run does: an exit between the two renames
// puts the backup back, one after them deletes it, and the temporary file
// goes. Only then does the lock file go, the record of what is ours.
static void on_exit_clean_up()
{
    if (lock_held && exists(backup_name)) {
        if (!exists(target))
            dos_rename(backup_name, target);
        else
            delete_file(backup_name);
    }
    temp_discard();
    lock_release();
}

static void hook_clean_up()
{
    static bool hooked;
    if (hooked)
        return;
    hooked = true;
    atexit(on_exit_clean_up);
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
    in_folder(backup, dir, BACKUP_FILE);
    in_folder(temp, dir, TEMP_FILE);
    if (library[0] == '\0' && exists(backup)) {
        printf("Interrupted run: backup %s kept, its library is not known \n", backup);
    } else if (library[0] != '\0' && exists(backup)) {
        in_folder(full, dir, library);
        if (!exists(full)) {
            if (dos_rename(backup, full)) {
                printf("Interrupted run: library %s put back from %s \n", full, BACKUP_FILE);
                dos_disk_reset();
            }
        } else if (delete_file(backup)) {
            printf("Interrupted run: backup %s removed \n", backup);
        }
    }
    if (exists(temp) && delete_file(temp))
        printf("Interrupted run: temporary file %s removed \n", temp);
}

// Opens (or creates) the lock file of dir with other access denied. False
// when another run holds it, or when the folder takes no file.
// With create, a missing lock file is made; it is ours to remove from the
// moment it exists (a break may come at the very next DOS call).
static bool lock_open(const char* dir, char name[NAME_ROOM], uint16_t* handle, bool* in_use,
                      bool create)
{
    in_folder(name, dir, LOCK_FILE);
    *in_use = false;
    if (dos_open(name, DOS_OPEN_READ_WRITE | DOS_SHARE_DENY_ALL, handle))
        return true;
    if (errno == EACCES && exists(name)) {
        *in_use = true;  // a sharing violation: a run beside us holds it
        return false;
    }
    if (!create || !dos_create_new(name, 0, handle))
        return false;
    lock_made = true;
    // Opened again, now with every other access denied.
    return dos_close(*handle) && dos_open(name, DOS_OPEN_READ_WRITE | DOS_SHARE_DENY_ALL, handle);
}

// A library about to be read: an interrupted run in its folder is finished
// first, under the folder's lock unless this run holds it already.
static void recover_before_reading(const char* library)
{
    char full[NAME_ROOM], dir[NAME_ROOM], name[NAME_ROOM];
    if (!resolve(library, full, dir) || reserved(full))
        return;
    if (lock_held && strcmp(dir, folder) == 0)
        return;  // done when the lock was taken
    if (!exists(strcat(strcpy(name, dir), LOCK_FILE)))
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
    hook_clean_up();
    if (!resolve(library, target, folder))
        return 1;  // the command reports the name
    if (reserved(target)) {
        lib_error = MSG_RESERVED_NAME;
        return 0;
    }
    in_folder(backup_name, folder, BACKUP_FILE);
    bool in_use;
    if (!lock_open(folder, lock_name, &lock_handle, &in_use, true)) {
        if (in_use) {
            lib_error = "Library file is in use by another run";
            return 0;
        }
        return 1;  // a folder that takes no new file: the command says what failed
    }
    lock_held = true;
    recover(folder, lock_handle);

    // The journal for a later run: which library this folder's files belong to.
    const char* file = strrchr(target, '\\') + 1;
    uint32_t ignored;
    if (dos_position(lock_handle, 0, SEEK_SET, &ignored) && dos_set_length(lock_handle, 0) &&
        dos_write_all(lock_handle, file, static_cast<uint16_t>(strlen(file))) &&
        dos_write_all(lock_handle, "\r\n", 2) && dos_commit(lock_handle)) {
        journal_written = true;
    }
    return 1;
}

// ---------------------------------------------------------------- files

FILE* file_open_regular(const char* name, int slot)
{
    // Slot 0 is the library's: an interrupted replacement is finished first.
    if (slot == 0)
        recover_before_reading(name);
    char full[NAME_ROOM], dir[NAME_ROOM];
    if (!resolve(name, full, dir))
        return nullptr;
    if (slot == 0 && reserved(full)) {
        errno = EACCES;
        return nullptr;
    }
    FILE* file = fopen(name, "rb");
    if (file == nullptr)
        return nullptr;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(file);  // a device such as CON or NUL
        errno = EISDIR;
        return nullptr;
    }
    if (slot == 0)
        strcpy(library_name, full);
    return file;
}

FILE* file_create_output(const char* name, FILE* library, bool* same)
{
    (void)library;
    *same = false;
    char full[NAME_ROOM], dir[NAME_ROOM];
    if (!resolve(name, full, dir))
        return nullptr;
    // Creating truncates at once: the library must not be that file.
    if (library_name[0] != '\0' && strcmp(full, library_name) == 0) {
        *same = true;
        return nullptr;
    }
    return fopen(name, "wb");
}

int file_copy_range(FILE* source, uint32_t offset, uint32_t length, FILE* destination)
{
    (void)source, (void)offset, (void)length, (void)destination;
    return -1;  // DOS copies through the program
}

// ---------------------------------------------------------------- the temporary file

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
    hook_clean_up();
    if (!resolve(library, target, folder) || reserved(target))
        return nullptr;
    in_folder(temp_name, folder, TEMP_FILE);
    in_folder(backup_name, folder, BACKUP_FILE);
    // One left behind was dealt with under the lock; none can be in use.
    if (exists(temp_name) && !delete_file(temp_name))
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
        if (!dos_rename(temp_name, target))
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
    if (!dos_get_attributes(target, &attributes))
        return commit_fail(MSG_LIBRARY_REPLACE);
    attributes &= static_cast<uint16_t>(~(DOS_ATTR_DIRECTORY | DOS_ATTR_VOLUME));
    if (exists(backup_name) && !delete_file(backup_name))
        return commit_fail(MSG_LIBRARY_REPLACE);
    if (attributes & DOS_ATTR_READ_ONLY)
        dos_set_attributes(target, static_cast<uint16_t>(attributes & ~DOS_ATTR_READ_ONLY));
    if (!dos_rename(target, backup_name)) {
        dos_set_attributes(target, attributes);
        return commit_fail(MSG_LIBRARY_REPLACE);
    }
    if (!dos_rename(temp_name, target)) {
        dos_rename(backup_name, target);
        dos_set_attributes(target, attributes);
        return commit_fail(MSG_LIBRARY_REPLACE);
    }
    temp_pending = false;
    dos_set_attributes(target, attributes);
    dos_disk_reset();
    // A backup that cannot be deleted now keeps the lock file at the end, so
    // that the next run removes it.
    dos_delete(backup_name);
    dos_disk_reset();
    return 1;
}
