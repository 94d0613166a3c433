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
// writes it), each line ended by CR LF: the mark "VELDAR RECORD 2", the
// library's name, the temporary file's name with the token of its run, and
// "DONE" with the complete temporary file's length and check value once it
// is whole. The record is always closed (so on the disk, whatever DOS or its
// cache holds back) before the step that a later run would need it for.
//
// A run that finds a lock file that no run holds first finishes what the one
// before it left, touching only a file that it can prove to be that run's:
// the temporary file that the record names is the run's while it ends in the
// run's mark (the token; a file being written) or, once the record says
// DONE, while it has the length and check value recorded (or is empty: it
// holds nothing). A complete temporary file whose library is gone takes its
// place; any other proven temporary file goes; a file under that name that
// is not proven stays. Each step taken is reported on a line of its own. A
// record cut short before its temporary file's line is whole names nothing
// yet; a lock file without the mark is not veldar's, and one with the mark
// that does not parse (or an older veldar's, which proves nothing) cannot be
// checked: both are refused and left as they are.
#include "builder/replace.h"

#include <errno.h>
#include <stdlib.h>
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
static const char MSG_UNCHECKED[] =
    "Lock file of veldar's that can't be checked, left as it is "
    "(remove it once no veldar uses the library): ";
static const char RECORD_MARK[] = "VELDAR RECORD 2\r\n";
static const char OLD_RECORD_MARK[] = "VELDAR\r\n";  // an older veldar's record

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
enum record_kind { RECORD_OURS, RECORD_FOREIGN, RECORD_UNCHECKED };
struct lock_record {
    record_kind kind;
    char library[13];  // "" when it names none yet
    char temp[13];     // "" when it names none yet
    char token[9];     // the mark of the temporary file's run
    bool done;         // the temporary file is complete:
    uint32_t length;   // its length
    uint32_t check;    // and the check value of its first bytes
};

// Takes the next line (ended by CR LF) into line, at most room - 1 characters;
// false at the end of the text or when the line is cut short.
static bool record_line(const char** text, char* line, size_t room)
{
    const char* end = strstr(*text, "\r\n");
    size_t n = end != nullptr ? static_cast<size_t>(end - *text) : 0;
    if (end == nullptr || n >= room)
        return false;
    memcpy(line, *text, n);
    line[n] = '\0';
    *text = end + 2;
    return true;
}

static bool hex_digits(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'A' && p[i] <= 'F')))
            return false;
    }
    return p[n] == '\0';
}

// A plain 8.3 name of a file in the folder that is not one of veldar's.
static bool library_name_ok(const char* name)
{
    return name[0] != '\0' && dos_name_fits(name) && strchr(name, '\\') == nullptr &&
           strchr(name, '/') == nullptr && strchr(name, ':') == nullptr && !name_reserved(name);
}

// VELDAR.$$$, or VELDAR.$01 to VELDAR.$09.
static bool temp_name_ok(const char* name)
{
    return strcmp(name, TEMP_FILE) == 0 || (strncmp(name, "VELDAR.$0", 9) == 0 && name[9] >= '1' &&
                                            name[9] <= '9' && name[10] == '\0');
}

static lock_record lock_read(uint16_t handle)
{
    lock_record r = {};
    r.kind = RECORD_OURS;
    char text[128];
    uint16_t got = 0;
    uint32_t ignored;
    if (!dos_position(handle, 0, SEEK_SET, &ignored) ||
        !dos_read(handle, text, sizeof text - 1, &got))
        got = 0;
    text[got] = '\0';
    if (got == 0)
        return r;  // what a run leaves when it ends before its record is on the disk
    size_t mark = strlen(RECORD_MARK);
    if (strlen(text) != got || strncmp(text, RECORD_MARK, mark) != 0) {
        bool old = strncmp(text, OLD_RECORD_MARK, strlen(OLD_RECORD_MARK)) == 0;
        r.kind = old ? RECORD_UNCHECKED : RECORD_FOREIGN;
        return r;
    }
    // Each line is whole or the record was cut short there (then it names
    // nothing that was made after it); a whole line that is wrong, or more
    // text than a record has, cannot be checked.
    r.kind = RECORD_UNCHECKED;
    const char* p = text + mark;
    char line[40];
    if (!record_line(&p, line, sizeof line)) {
        if (got == sizeof text - 1 || strstr(p, "\r\n") != nullptr)
            return r;
        r.kind = RECORD_OURS;
        return r;
    }
    if (!library_name_ok(line))
        return r;
    char library[13];
    strcpy(library, line);
    if (!record_line(&p, line, sizeof line)) {
        if (strstr(p, "\r\n") == nullptr && got < sizeof text - 1)
            r.kind = RECORD_OURS;
        return r;
    }
    char* blank = strchr(line, ' ');
    if (blank == nullptr)
        return r;
    *blank = '\0';
    if (!temp_name_ok(line) || !hex_digits(blank + 1, 8))
        return r;
    strcpy(r.library, library);
    strcpy(r.temp, line);
    strcpy(r.token, blank + 1);
    if (*p == '\0') {
        r.kind = RECORD_OURS;
        return r;
    }
    // DONE, its length and its check value; cut short, not yet done.
    if (!record_line(&p, line, sizeof line)) {
        if (strstr(p, "\r\n") == nullptr && strncmp(p, "DONE", strlen(p) < 4 ? strlen(p) : 4) == 0)
            r.kind = RECORD_OURS;
        return r;
    }
    char* end = nullptr;
    if (strncmp(line, "DONE ", 5) != 0 || line[5] < '0' || line[5] > '9')
        return r;
    r.length = strtoul(line + 5, &end, 10);
    if (end == nullptr || *end != ' ' || !hex_digits(end + 1, 8) || *p != '\0')
        return r;
    r.check = strtoul(end + 1, nullptr, 16);
    r.done = true;
    r.kind = RECORD_OURS;
    return r;
}

// Finishes what an interrupted run left in dir, as its record tells, with
// only the files it can prove to be that run's.
static void recover(const char* dir, const lock_record& r)
{
    char library[NAME_ROOM], temp[NAME_ROOM];
    if (r.temp[0] == '\0')
        return;
    name_in_folder(library, dir, r.library);
    name_in_folder(temp, dir, r.temp);
    uint32_t length;
    if (!file_length_of(temp, &length))
        return;
    bool marked = temp_has_mark(temp, r.token);
    bool whole = r.done && temp_is_whole(temp, length, r.length, r.check, r.token);
    if (whole && !file_exists(library)) {
        if (temp_cut_to(temp, r.length) && dos_rename(temp, library)) {
            printf("Interrupted run: library %s put in place from %s \n", library, r.temp);
            dos_disk_reset();
        }
    } else if (marked || whole || (length == 0 && !r.done)) {
        if (file_delete(temp)) {
            printf("Interrupted run: temporary file %s removed \n", temp);
            dos_disk_reset();
        }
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
    // A lock file that is not a record of ours is left to the next change,
    // which refuses it; reading touches nothing.
    lock_record r = lock_read(handle);
    bool ours = r.kind == RECORD_OURS;
    if (ours)
        recover(dir, r);
    dos_close(handle);
    if (ours)
        dos_delete(name);
}

// Writes text to the record, from its start (after the mark and the library's
// name) or at its end, then closes it, so that DOS writes it out (a commit is
// not enough for every DOS, nor for DOSBox), and opens it again at once.
static int record_put(const char* text, bool append)
{
    if (!lock_held)
        return 1;
    const char* library = strrchr(lib_target, '\\') + 1;
    uint32_t ignored;
    bool written;
    if (!append) {
        written = dos_position(lock_handle, 0, SEEK_SET, &ignored) &&
                  dos_set_length(lock_handle, 0) &&
                  dos_write_all(lock_handle, RECORD_MARK, strlen(RECORD_MARK)) &&
                  dos_write_all(lock_handle, library, static_cast<uint16_t>(strlen(library))) &&
                  dos_write_all(lock_handle, "\r\n", 2);
    } else {
        written = dos_position(lock_handle, 0, SEEK_END, &ignored);
    }
    written = written && dos_write_all(lock_handle, text, static_cast<uint16_t>(strlen(text))) &&
              dos_write_all(lock_handle, "\r\n", 2);
    bool closed = dos_close(lock_handle);
    dos_disk_reset();
    lock_held =
        closed && dos_open(lock_name, DOS_OPEN_READ_WRITE | DOS_SHARE_DENY_ALL, &lock_handle);
    return written && closed && lock_held;
}

int lock_record_write(const char* temp_file, const char* token)
{
    char line[32];
    snprintf(line, sizeof line, "%s %s", temp_file, token);
    return record_put(line, false);
}

int lock_record_done(uint32_t length, uint32_t check)
{
    char line[32];
    snprintf(line, sizeof line, "DONE %lu %08lX", static_cast<unsigned long>(length),
             static_cast<unsigned long>(check));
    return record_put(line, true);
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
    if (r.kind != RECORD_OURS) {
        static char message[sizeof MSG_UNCHECKED + NAME_ROOM];
        dos_close(lock_handle);
        strcpy(message, r.kind == RECORD_FOREIGN ? MSG_NOT_OURS : MSG_UNCHECKED);
        strcat(message, lock_name);
        lib_error = message;
        return 0;
    }
    lock_held = lock_ours = true;
    recover(lib_folder, r);
    // The record is spent: the lock file is empty until the next change.
    uint32_t ignored, size = 0;
    if (dos_position(lock_handle, 0, SEEK_END, &size) && size > 0 &&
        dos_position(lock_handle, 0, SEEK_SET, &ignored))
        dos_set_length(lock_handle, 0);
    return 1;
}
