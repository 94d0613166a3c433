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
    char temp[11];     // "" when it names none yet
    char token[9];     // the mark of the temporary file's run
    bool done;         // the temporary file is complete:
    uint32_t length;   // its length
    uint32_t check;    // and the check value of its first bytes
};

// The parts after the library's line: "VELDAR.$$$ TOKEN" and "DONE LENGTH
// CHECK" (both in 8 hexadecimal digits), each ended by CR LF.
constexpr uint16_t TEMP_LINE = 21, DONE_LINE = 24;

// Eight hexadecimal digits (upper case) at p.
static bool hex8(const char* p, uint32_t* value)
{
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        char c = p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
        v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
    }
    *value = v;
    return true;
}

// Whether the text at p, the end of a record, may be a line cut short that
// begins with start: no line end, and start's first characters.
static bool cut_short(const char* p, const char* start)
{
    size_t n = strlen(p), m = strlen(start);
    return strstr(p, "\r\n") == nullptr && strncmp(p, start, n < m ? n : m) == 0;
}

static lock_record lock_read(uint16_t handle)
{
    lock_record r = {};
    char text[96];
    uint16_t got = 0;
    uint32_t ignored;
    if (!dos_position(handle, 0, SEEK_SET, &ignored) ||
        !dos_read(handle, text, sizeof text - 1, &got))
        got = 0;
    text[got] = '\0';
    if (got == 0)
        return r;  // what a run leaves when it ends before its record is on the disk
    uint16_t mark = static_cast<uint16_t>(strlen(RECORD_MARK));
    if (strlen(text) != got || strncmp(text, RECORD_MARK, mark) != 0) {
        r.kind = strncmp(text, OLD_RECORD_MARK, strlen(OLD_RECORD_MARK)) == 0 ? RECORD_UNCHECKED
                                                                              : RECORD_FOREIGN;
        return r;
    }
    // Cut short before the temporary file's line is whole, a record names
    // nothing made after it; cut short in the DONE line, it is not done yet.
    const char* line = text + mark;
    const char* end = strstr(line, "\r\n");
    if (end == nullptr)
        return r;
    uint16_t at = static_cast<uint16_t>(end + 2 - text);
    size_t name = static_cast<size_t>(end - line);
    r.kind = RECORD_UNCHECKED;
    if (name > 12 || got > at + TEMP_LINE + DONE_LINE)
        return r;
    memcpy(r.library, line, name);
    r.library[name] = '\0';
    if (name == 0 || !dos_name_fits(r.library) || strchr(r.library, '\\') != nullptr ||
        strchr(r.library, '/') != nullptr || strchr(r.library, ':') != nullptr ||
        name_reserved(r.library))
        return r;
    const char* p = text + at;
    r.kind = cut_short(p, "VELDAR.$") ? RECORD_OURS : RECORD_UNCHECKED;
    if (got < at + TEMP_LINE)
        return r;
    r.kind = RECORD_OURS;
    uint32_t token;
    if (strncmp(p, "VELDAR.$", 8) != 0 ||
        !(strncmp(p + 8, "$$", 2) == 0 || (p[8] == '0' && p[9] >= '1' && p[9] <= '9')) ||
        p[10] != ' ' || !hex8(p + 11, &token) || strncmp(p + 19, "\r\n", 2) != 0) {
        r.kind = RECORD_UNCHECKED;
        return r;
    }
    memcpy(r.temp, p, 10);
    memcpy(r.token, p + 11, 8);
    p += TEMP_LINE;
    if (got < at + TEMP_LINE + DONE_LINE) {
        if (!cut_short(p, "DONE "))
            r.kind = RECORD_UNCHECKED;
        return r;
    }
    r.done = strncmp(p, "DONE ", 5) == 0 && hex8(p + 5, &r.length) && p[13] == ' ' &&
             hex8(p + 14, &r.check) && strncmp(p + 22, "\r\n", 2) == 0;
    if (!r.done)
        r.kind = RECORD_UNCHECKED;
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
    temp_view v;
    if (!temp_look(temp, r.token, r.length, &v))
        return;
    bool whole = r.done && v.check == r.check &&
                 (v.size == r.length || (v.size == r.length + TEMP_MARK_BYTES && v.marked));
    if (whole && !file_exists(library)) {
        if (temp_cut_to(temp, v.size, r.length) && dos_rename(temp, library)) {
            printf("Interrupted run: library %s put in place from %s \n", library, r.temp);
            dos_disk_reset();
        }
    } else if (v.marked || whole || (v.size == 0 && !r.done)) {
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
    char line[24];
    strcpy(line, temp_file);
    strcat(line, " ");
    strcat(line, token);
    return record_put(line, false);
}

int lock_record_done(uint32_t length, uint32_t check)
{
    char line[24] = "DONE ";
    hex8_put(line + 5, length);
    line[13] = ' ';
    hex8_put(line + 14, check);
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
