// Keys, the directory, block copies and the rewrite of a library file.
#include "builder/directory.h"

#include <stdlib.h>
#include <string.h>

#include "builder/replace.h"

// Reads, checks and rewrites a library file: a count, a directory of fixed-size entries, then the
// data blocks. directory_read loads the entries into an allocated array in host form.
// library_rewrite takes the entries to keep, copies their blocks into a temporary file with new
// offsets, writes the directory there and hands the file to temp_commit, so the old library is
// only read. Reasons for failure travel in the globals lib_error and copy_fault, which a later
// failure overwrites.
const char* const MSG_LIBRARY_DAMAGED = "Library file is damaged";
const char* const MSG_LIBRARY_READ = "Can't read library file";
const char* const MSG_SOUND_READ = "Can't read sound file";
const char* const MSG_TEMP_OPEN = "Can't open temporary file";
const char* const MSG_TEMP_WRITE = "Can't write temporary file";
const char* const MSG_LIBRARY_REPLACE = "Can't replace library file";
const char* const MSG_NO_MEMORY = "Not enough memory";
const char* const MSG_LIBRARY_TOO_LARGE = "Library would be larger than 4 GB";

// Holds a pointer and no copy, so the text it is given must outlive the call that set it.
const char* lib_error;
unsigned char copy_buffer[LIB_COPY_BUFFER_BYTES];
copy_fault_kind copy_fault;
uint64_t lib_file_length;

// ---------------------------------------------------------------- keys

void key_upcase(char* key) { text_upcase_all(key); }

// A key of 8 or more characters fills the field and leaves no NUL in it. The case is kept as
// given, so upper-casing comes first.
void store_key(const char* key, lib_dir_entry* entry)
{
    int i = 0;
    for (; i < SOUNDLIB_KEY_SIZE && key[i] != '\0'; ++i)
        entry->key[i] = key[i];
    for (; i < SOUNDLIB_KEY_SIZE; ++i)
        entry->key[i] = '\0';
}

bool keys_match(const char* key, const lib_dir_entry* entry)
{
    return soundlib_key_match(key, entry->key, false);
}

// The NUL padding ends a shorter key early; the extra byte ends one that fills all 8.
void key_text(const lib_dir_entry* entry, char text[SOUNDLIB_KEY_SIZE + 1])
{
    memcpy(text, entry->key, SOUNDLIB_KEY_SIZE);
    text[SOUNDLIB_KEY_SIZE] = '\0';
}

// ---------------------------------------------------------------- files and blocks

int file_length(FILE* file, uint64_t* length)
{
    // The position is noted first so that it can be restored after the seek to the end; *length is
    // set only once that has worked.
    long here = ftell(file);
    if (here < 0 || fseek(file, 0, SEEK_END) != 0)
        return 0;
    long end = ftell(file);
    if (end < 0 || fseek(file, here, SEEK_SET) != 0)
        return 0;
    *length = static_cast<uint64_t>(end);
    return 1;
}

int copy_block(FILE* source, uint32_t offset, uint32_t length, FILE* destination)
{
    // Where the system can copy between the files itself, the data need not
    // pass through the program.
    int copied = file_copy_range(source, offset, length, destination);
    // A negative result means that the system made no copy and the loop below must; 0 or 1 is
    // already the final answer.
    if (copied >= 0)
        return copied;

    copy_fault = COPY_FAULT_NONE;
    if (fseek(source, static_cast<long>(offset), SEEK_SET) != 0) {
        copy_fault = COPY_FAULT_READ;
        return 0;
    }
    uint32_t remaining = length;
    while (remaining > 0) {
        // A block of 5000 bytes goes as 2048, 2048 and 904.
        size_t n = remaining < LIB_COPY_BUFFER_BYTES ? remaining : LIB_COPY_BUFFER_BYTES;
        if (fread(copy_buffer, 1, n, source) != n) {
            // Without a stream error, too few bytes mean that the source ended before the block
            // did.
            copy_fault = ferror(source) ? COPY_FAULT_READ : COPY_FAULT_SHORT;
            return 0;
        }
        if (fwrite(copy_buffer, 1, n, destination) != n) {
            copy_fault = COPY_FAULT_WRITE;
            return 0;
        }
        remaining -= static_cast<uint32_t>(n);
    }
    return 1;
}

// ---------------------------------------------------------------- directory

void entries_to_disk(lib_dir_entry* entries, int count)
{
    // Encoding goes through a separate buffer because source and destination are the same memory.
    // Entries are also read and written as one array, so the struct must be exactly
    // SOUNDLIB_ENTRY_SIZE bytes.
    for (int i = 0; i < count; ++i) {
        uint8_t bytes[SOUNDLIB_ENTRY_SIZE];
        soundlib_entry_encode(&entries[i], bytes);
        memcpy(&entries[i], bytes, SOUNDLIB_ENTRY_SIZE);
    }
}

void entries_from_disk(lib_dir_entry* entries, int count)
{
    for (int i = 0; i < count; ++i) {
        uint8_t bytes[SOUNDLIB_ENTRY_SIZE];
        memcpy(bytes, &entries[i], SOUNDLIB_ENTRY_SIZE);
        soundlib_entry_decode(bytes, &entries[i]);
    }
}

bool entry_in_file(const lib_dir_entry* entry, uint64_t length)
{
    return soundlib_entry_inside(entry, length);
}

int directory_read(FILE* library, int spare, lib_dir_entry** entries, int* count)
{
    *entries = nullptr;
    *count = 0;
    if (!file_length(library, &lib_file_length) || fseek(library, 0, SEEK_SET) != 0) {
        lib_error = MSG_LIBRARY_READ;
        return 0;
    }
    uint8_t head[SOUNDLIB_COUNT_SIZE];
    if (fread(head, 1, SOUNDLIB_COUNT_SIZE, library) != SOUNDLIB_COUNT_SIZE) {
        lib_error = ferror(library) ? MSG_LIBRARY_READ : MSG_LIBRARY_DAMAGED;
        return 0;
    }
    // The count is signed on disk: 0x7FFF is the largest valid one, and 0x8000 reads as -32768 and
    // is refused.
    int n = static_cast<int16_t>(le_get16(head));
    if (n < 0) {
        lib_error = MSG_LIBRARY_DAMAGED;
        return 0;
    }
    int room = n + spare;
    // An empty library with no spare still asks for one entry, since malloc(0) may return nullptr
    // and would look like a lack of memory.
    lib_dir_entry* list = static_cast<lib_dir_entry*>(malloc((room > 0 ? room : 1) * sizeof *list));
    if (list == nullptr) {
        lib_error = MSG_NO_MEMORY;
        return 0;
    }
    size_t got = fread(list, SOUNDLIB_ENTRY_SIZE, static_cast<size_t>(n), library);
    if (got != static_cast<size_t>(n) && ferror(library)) {
        free(list);
        lib_error = MSG_LIBRARY_READ;
        return 0;
    }
    entries_from_disk(list, static_cast<int>(got));
    *entries = list;
    *count = static_cast<int>(got);
    // The array already belongs to the caller here, so it has to be freed even though 0 is
    // returned.
    if (got != static_cast<size_t>(n)) {
        lib_error = MSG_LIBRARY_DAMAGED;
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        if (!entry_in_file(&list[i], lib_file_length)) {
            lib_error = MSG_LIBRARY_DAMAGED;
            return 0;
        }
    }
    return 1;
}

int directory_write(FILE* file, int count, lib_dir_entry* entries)
{
    uint8_t head[SOUNDLIB_COUNT_SIZE];
    le_put16(head, static_cast<uint16_t>(count));
    if (fseek(file, 0, SEEK_SET) != 0 ||
        fwrite(head, 1, SOUNDLIB_COUNT_SIZE, file) != SOUNDLIB_COUNT_SIZE)
        return 0;
    entries_to_disk(entries, count);
    size_t put = fwrite(entries, SOUNDLIB_ENTRY_SIZE, static_cast<size_t>(count), file);
    // Back to host form even after a failed write, so the caller can go on using the array.
    entries_from_disk(entries, count);
    return put == static_cast<size_t>(count);
}

static int rewrite_fail(const char* message)
{
    lib_error = message;
    temp_discard();
    return 0;
}

int library_rewrite(FILE* old_library, const char* library, FILE* temp, lib_dir_entry* entries,
                    int count, FILE* append, const char* key)
{
    (void)library;  // temp_create resolved the name that is replaced
    uint64_t append_length = 0;
    if (append != nullptr && !file_length(append, &append_length))
        return rewrite_fail(MSG_SOUND_READ);

    int total_entries = count + (append != nullptr ? 1 : 0);
    uint64_t position =
        SOUNDLIB_COUNT_SIZE + static_cast<uint64_t>(SOUNDLIB_ENTRY_SIZE) * total_entries;
    // Summed in 64 bits and checked before anything is copied; every offset cast to 32 bits below
    // is at most end, so none can be cut off.
    uint64_t end = position + append_length;
    for (int i = 0; i < count; ++i)
        end += entries[i].size;
    if (end > UINT32_MAX)
        return rewrite_fail(MSG_LIBRARY_TOO_LARGE);

    temp_reserve(temp, end);
    // The blocks first, from where the first one begins; the directory last.
    if (fseek(temp, static_cast<long>(position), SEEK_SET) != 0)
        return rewrite_fail(MSG_TEMP_WRITE);
    for (int i = 0; i < count; ++i) {
        // The old offset is saved before the new one replaces it. Blocks are packed in directory
        // order, which closes the gaps of entries no longer listed: sizes 100 and 50 starting at
        // 34 land at 34 and 134.
        uint32_t from = entries[i].start;
        entries[i].start = static_cast<uint32_t>(position);
        if (!copy_block(old_library, from, entries[i].size, temp)) {
            return rewrite_fail(copy_fault == COPY_FAULT_WRITE   ? MSG_TEMP_WRITE
                                : copy_fault == COPY_FAULT_SHORT ? MSG_LIBRARY_DAMAGED
                                                                 : MSG_LIBRARY_READ);
        }
        position += entries[i].size;
    }
    if (append != nullptr) {
        // This is the spare slot after the kept entries, which directory_read provides when spare
        // is at least 1.
        lib_dir_entry* added = &entries[count];
        store_key(key, added);
        added->start = static_cast<uint32_t>(position);
        added->size = static_cast<uint32_t>(append_length);
        if (!copy_block(append, 0, added->size, temp)) {
            return rewrite_fail(copy_fault == COPY_FAULT_WRITE ? MSG_TEMP_WRITE : MSG_SOUND_READ);
        }
    }
    if (!directory_write(temp, total_entries, entries))
        return rewrite_fail(MSG_TEMP_WRITE);

    if (old_library == nullptr)
        return temp_commit(temp, false);
    // From here on the caller's old_library handle is closed, even if the commit fails; the
    // earlier failures leave it open.
    fclose(old_library);
    return temp_commit(temp, true);
}
