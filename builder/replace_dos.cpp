// The system's part of veldar on DOS (builder/replace.h), the replacement.
//
// A DOS rename never replaces a file, so a library is replaced in steps,
// each of which leaves a state that a later run can finish from the lock
// file's record alone (lock_dos.cpp):
//   1. the record names the library, the temporary file and its run's token,
//      and is closed;
//   2. the temporary file (VELDAR.$$$, or VELDAR.$01 to $09 when a file of
//      the user's has that name) is made in the library's folder and gets its
//      run's mark past the end that the new library will have; the new library
//      is written completely below it, committed and closed;
//   3. the record says DONE, with the new library's length and the check
//      value of its first bytes, and is closed; then the mark is cut off;
//   4. the library is deleted, and the temporary file renamed to its name
//      (and given its attributes); at the end of the run the lock file goes.
// After a cut before step 4 the library is the old one, and the next run
// removes the temporary file; after it the temporary file holds the complete
// new library, and the next run gives it the library's name, in each case
// only once the file has proved to be the one the record names (its mark, or
// its length and check value). Every way out of a run (the runtime turns
// Ctrl-Break and a critical error into exit) finishes the steps in the exit
// handler in the same way. No file is deleted that veldar did not make in
// this run or that a record does not name and prove.
//
// The output file of an extraction is replaced the same way, without a
// record (no lock is taken for reading).
#include "builder/replace.h"

#include <errno.h>
#include <string.h>
#include <time.h>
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
static char temp_token[9];    // the mark of this run's temporary file
static bool temp_marked;      // the mark is written, at temp_length
static uint32_t temp_length;  // the length of the complete file, without the mark

static void mark_text(const char* token, char mark[TEMP_MARK_BYTES + 1])
{
    strcpy(mark, "VELDAR");
    strcat(mark, token);
    strcat(mark, "\r\n");
}

void hex8_put(char* text, uint32_t value)
{
    for (int i = 7; i >= 0; --i, value >>= 4)
        text[i] = "0123456789ABCDEF"[value & 15];
    text[8] = '\0';
}

bool temp_look(const char* name, const char* token, uint32_t length, temp_view* view)
{
    char mark[TEMP_MARK_BYTES + 1];
    mark_text(token, mark);
    uint16_t handle, got = 0;
    uint32_t ignored;
    if (!dos_open(name, DOS_OPEN_READ, &handle))
        return false;
    view->marked = false;
    view->check = 2166136261u;  // FNV-1a, 32 bits
    bool read = dos_position(handle, 0, SEEK_END, &view->size);
    if (read && view->size >= TEMP_MARK_BYTES &&
        dos_position(handle, static_cast<int32_t>(view->size - TEMP_MARK_BYTES), SEEK_SET,
                     &ignored) &&
        dos_read(handle, copy_buffer, TEMP_MARK_BYTES, &got) && got == TEMP_MARK_BYTES)
        view->marked = memcmp(copy_buffer, mark, TEMP_MARK_BYTES) == 0;
    uint16_t want = length < 512 ? static_cast<uint16_t>(length) : 512;
    read = read && dos_position(handle, 0, SEEK_SET, &ignored) &&
           dos_read(handle, copy_buffer, want, &got);
    dos_close(handle);
    for (uint16_t i = 0; i < got; ++i)
        view->check = (view->check ^ copy_buffer[i]) * 16777619u;
    return read;
}

bool temp_cut_to(const char* name, uint32_t size, uint32_t length)
{
    if (size == length)
        return true;
    uint16_t handle;
    if (!dos_open(name, DOS_OPEN_WRITE, &handle))
        return false;
    bool cut = dos_set_length(handle, length);
    cut = dos_close(handle) && cut;
    dos_disk_reset();
    return cut;
}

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
    static uint32_t runs;
    uint32_t token = static_cast<uint32_t>(time(nullptr)) * 2654435761u + ++runs * 40503u;
    hex8_put(temp_token, token);
    if (!lock_record_write(file, temp_token))
        return nullptr;
    temp_stream = fopen(temp_name, "wbx");
    if (temp_stream == nullptr)
        return nullptr;
    temp_pending = true;
    temp_complete = temp_marked = false;
    if (probe[0] != '\0')
        temp_probe_same = !probe_before && file_exists(probe);
    return temp_stream;
}

void temp_reserve(FILE* temp, uint64_t length)
{
    // The mark past the end: DOS allocates the clusters of the whole file at
    // once (a disk too full for it fails here), and the library's bytes all
    // go below it. Where it cannot be written, the file goes without.
    if (temp != temp_stream || temp_marked || length > 0x7FFFFFFFu - TEMP_MARK_BYTES)
        return;
    char mark[TEMP_MARK_BYTES + 1];
    mark_text(temp_token, mark);
    // Nothing is written yet: the library's bytes start from the beginning.
    if (fseek(temp, static_cast<long>(length), SEEK_SET) == 0 &&
        fwrite(mark, 1, TEMP_MARK_BYTES, temp) == TEMP_MARK_BYTES && fflush(temp) == 0) {
        temp_marked = true;
        temp_length = static_cast<uint32_t>(length);
    } else {
        clearerr(temp);
        dos_set_length(static_cast<uint16_t>(fileno(temp)), 0);  // no part of a mark stays
    }
    fseek(temp, 0, SEEK_SET);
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
    }
    // The record says the file is complete, and what proves it, before the
    // mark goes and before the library does.
    temp_view v;
    if (!temp_look(temp_name, temp_token, temp_marked ? temp_length : 0xFFFFFFFFu, &v))
        return commit_fail(MSG_LIBRARY_REPLACE);
    uint32_t length = temp_marked ? temp_length : v.size;
    if (!lock_record_done(length, v.check) || !temp_cut_to(temp_name, v.size, length))
        return commit_fail(MSG_LIBRARY_REPLACE);
    temp_marked = false;
    temp_complete = true;
    if (replace) {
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
