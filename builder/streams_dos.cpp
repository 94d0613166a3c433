// The system's part of veldar on DOS (builder/replace.h), its files: names
// checked and made canonical, files opened for reading and the output of an
// extraction created.
//
// Names: DOS cuts every part of a name to 8.3 without a word, so two long
// names could mean the same file. Names that do not fit 8.3 are refused
// (as a file that cannot be opened) instead.
#include "builder/replace.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <dosfile.h>

#include "builder/directory.h"
#include "builder/system_dos.h"

char lib_folder[NAME_ROOM];
char lib_target[NAME_ROOM];
char library_name[NAME_ROOM];

void system_start() {}  // DOS sends no signals; the runtime catches Ctrl-Break

// ---------------------------------------------------------------- names

bool dos_name_fits(const char* name)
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

bool name_resolve(const char* name, char full[NAME_ROOM], char dir[NAME_ROOM])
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

bool name_reserved(const char* full)
{
    const char* file = strrchr(full, '\\');
    file = file != nullptr ? file + 1 : full;
    return strcmp(file, LOCK_FILE) == 0 || strncmp(file, TEMP_FILE, 8) == 0 ||
           strcmp(file, BACKUP_FILE) == 0;
}

void name_in_folder(char out[NAME_ROOM], const char* dir, const char* file)
{
    strcpy(out, dir);
    strcat(out, file);
}

bool file_exists(const char* name)
{
    uint16_t attributes;
    return dos_get_attributes(name, &attributes);
}

bool file_delete(const char* name)
{
    uint16_t attributes;
    if (dos_get_attributes(name, &attributes) && (attributes & DOS_ATTR_READ_ONLY))
        dos_set_attributes(name, static_cast<uint16_t>(attributes & ~DOS_ATTR_READ_ONLY));
    return dos_delete(name);
}

// ---------------------------------------------------------------- files

FILE* file_open_regular(const char* name, int slot)
{
    // Slot 0 is the library's: an interrupted replacement is finished first.
    if (slot == 0)
        recover_before_reading(name);
    char full[NAME_ROOM], dir[NAME_ROOM];
    if (!name_resolve(name, full, dir))
        return nullptr;
    if (slot == 0 && name_reserved(full)) {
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

// The output of an extraction, from output_check to output_finish.
static FILE* output_stream;    // written as it is (new, empty, or a device)
static bool output_replacing;  // written to a temporary file beside it

// The file part of a full name.
static const char* file_part(const char* full) { return strrchr(full, '\\') + 1; }

int output_check(const char* name, FILE* library, bool* same)
{
    (void)library;
    *same = false;
    char full[NAME_ROOM], dir[NAME_ROOM];
    if (!name_resolve(name, full, dir))
        return 0;
    // Creating truncates at once: the library must not be that file.
    if (library_name[0] != '\0' && strcmp(full, library_name) == 0) {
        *same = true;
        return 0;
    }
    if (!file_exists(name)) {
        output_stream = fopen(name, "wb");
        return output_stream != nullptr;
    }
    // Opened for writing (which a read-only file refuses), not truncated.
    uint16_t handle, info = 0;
    uint32_t length = 0;
    if (!dos_open(name, DOS_OPEN_WRITE, &handle))
        return 0;
    if (!dos_device_info(handle, &info) || (info & DOS_INFO_DEVICE) ||
        (dos_position(handle, 0, SEEK_END, &length) && length == 0)) {
        uint32_t ignored;
        dos_position(handle, 0, SEEK_SET, &ignored);
        output_stream = fdopen(handle, "wb");
        if (output_stream == nullptr)
            dos_close(handle);
        return output_stream != nullptr;
    }
    dos_close(handle);
    return 1;
}

FILE* output_open(const char* name, bool* same)
{
    *same = false;
    if (output_stream != nullptr)
        return output_stream;
    // A file with contents is replaced whole by a temporary file beside it.
    // Made there, the temporary file also shows whether the output's folder
    // is the library's under another name (another drive letter for it, which
    // TRUENAME does not see through): then the same file part is the library.
    char full[NAME_ROOM], dir[NAME_ROOM], lib_dir[NAME_ROOM];
    if (!name_resolve(name, full, dir))
        return nullptr;
    strcpy(lib_dir, library_name);
    *(strrchr(lib_dir, '\\') + 1) = '\0';
    // Under the lock of the output's folder, with a record, like a change of
    // a library there: an interrupted extraction is finished by the next run
    // in that folder (its temporary file removed, or put in the output's place).
    if (!name_reserved(full) && !library_lock(name, 0))
        return nullptr;
    if (strcmp(dir, lib_dir) != 0)
        strcpy(temp_probe_folder, lib_dir);
    FILE* temp = temp_create(name);
    temp_probe_folder[0] = '\0';
    if (temp != nullptr && temp_probe_same &&
        strcmp(file_part(full), file_part(library_name)) == 0) {
        temp_discard();
        *same = true;
        return nullptr;
    }
    if (temp == nullptr) {
        // Never written in place: the old bytes stay until new ones replace them whole.
        lib_error = MSG_TEMP_OPEN;
        return nullptr;
    }
    output_replacing = true;
    return temp;
}

int output_finish(FILE* out)
{
    if (output_replacing) {
        output_replacing = false;
        return temp_commit(out, true);
    }
    output_stream = nullptr;
    return fclose(out) == 0;
}

int file_copy_range(FILE* source, uint32_t offset, uint32_t length, FILE* destination)
{
    (void)source, (void)offset, (void)length, (void)destination;
    return -1;  // DOS copies through the program
}
