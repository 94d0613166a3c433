// veldar: creates sound resource libraries and adds, removes, extracts,
// updates and lists the sounds in them. Everything goes to standard output.
#include "builder/commands.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "builder/directory.h"
#include "builder/replace.h"

static const char BANNER[] = "VELDAR sound resource library builder 1.0\n\n";

static const char MSG_CREATE_LIBRARY[] = "Can't create new library";
static const char MSG_OPEN_LIBRARY[] = "Can't open library file";
static const char MSG_OPEN_SOUND[] = "Can't open sound file";
static const char MSG_KEY_IN_USE[] = "Key is already in use";
static const char MSG_NO_RESOURCE[] = "No resource found with specified key";
static const char MSG_LIBRARY_FULL[] = "Library is full";
static const char MSG_SOUND_WRITE[] = "Can't write sound file";
static const char MSG_SOUND_IS_LIBRARY[] = "Sound file is the library file";

// The usage text: each line is its text and then blanks to a fixed width.
struct usage_line {
    const char* text;
    int blanks;
};
static const usage_line USAGE_TEXT[] = {
    {"SYNTAX:", 71},
    {" VELDAR <libname> <commands>", 50},
    {"  Commands:", 67},
    {"   +  <filename> <key> \xFE"
     " Add file \"filename\" to resource file with key \"key\"",
     2},
    {"   -  <key>            \xFE"
     " Remove resource \"key\" from resource file",
     11},
    {"   *  <key> <filename> \xFE"
     " Extract resource \"key\" to file \"filename\"",
     8},
    {"   +- <key> <filename> \xFE"
     " Update resource \"key\" with file \"filename\"",
     7},
    {"   =                   \xFE"
     " View contents of resource file",
     23},
};

void fatal_error(const char* message)
{
    // A temporary file that cannot be removed is named, so that the user can.
    int removed = temp_discard();
    printf("ERROR:  %s", message);
    if (!removed)
        printf("; can't remove temporary file %s", temp_name);
    printf(" \n");
    exit(1);
}

void show_usage()
{
    for (const usage_line& line : USAGE_TEXT) {
        fputs(line.text, stdout);
        printf("%*s\n", line.blanks, "");
    }
    exit(1);
}

// Opens an existing library for reading. Only a regular file counts: a
// directory, a FIFO or a device in its place fails like a file that cannot be
// read (and does so at once).
static FILE* library_open(const char* library) { return file_open_regular(library, 0); }

// Opens a file to be added; it must be a regular file, since its length is taken first.
static FILE* sound_open(const char* file) { return file_open_regular(file, 1); }

// Holds the library against other runs from before its directory is read
// until the command ends.
static void library_hold(const char* library)
{
    if (!library_lock(library, LOCK_WAIT_MS))
        fatal_error(lib_error);
}

void library_create(const char* library)
{
    fputs("Creating new library \n", stdout);
    // Built complete beside it and then given its name, and only when no file
    // (nor a link to one) has appeared under that name since the library was
    // found missing: an interrupted creation leaves no library.
    FILE* temp = temp_create(library);
    if (temp == nullptr)
        fatal_error(MSG_CREATE_LIBRARY);
    static const unsigned char EMPTY_LIBRARY[SOUNDLIB_COUNT_SIZE] = {0, 0};
    temp_reserve(temp, sizeof EMPTY_LIBRARY);
    if (fwrite(EMPTY_LIBRARY, 1, sizeof EMPTY_LIBRARY, temp) != sizeof EMPTY_LIBRARY ||
        !temp_commit(temp, false))
        fatal_error(MSG_CREATE_LIBRARY);
}

void cmd_add(const char* library, const char* file, char* key)
{
    key_upcase(key);
    library_hold(library);
    FILE* lib = library_open(library);
    if (lib == nullptr) {
        // Only a library that is truly missing is created; any other failure
        // leaves the file as it is.
        if (errno != ENOENT)
            fatal_error(MSG_OPEN_LIBRARY);
        // Made with its first entry in one step, so that an interruption
        // leaves no library or the whole new one; without a sound file to
        // add, the empty library.
        FILE* sound = sound_open(file);
        if (sound == nullptr) {
            library_create(library);
            fatal_error(MSG_OPEN_SOUND);
        }
        fputs("Creating new library \n", stdout);
        FILE* temp = temp_create(library);
        lib_dir_entry first;
        if (temp == nullptr || !library_rewrite(nullptr, library, temp, &first, 0, sound, key))
            fatal_error(temp == nullptr || lib_error == MSG_LIBRARY_REPLACE ? MSG_CREATE_LIBRARY
                                                                            : lib_error);
        fclose(sound);
        return;
    }
    FILE* sound = sound_open(file);
    if (sound == nullptr)
        fatal_error(MSG_OPEN_SOUND);
    FILE* temp = temp_create(library);
    if (temp == nullptr)
        fatal_error(MSG_TEMP_OPEN);

    lib_dir_entry* entries;
    int count;
    if (!directory_read(lib, 1, &entries, &count))
        fatal_error(lib_error);
    for (int i = 0; i < count; ++i) {
        if (keys_match(key, &entries[i]))
            fatal_error(MSG_KEY_IN_USE);  // removes the temporary file
    }
    if (count >= SOUNDLIB_MAX_ENTRIES)
        fatal_error(MSG_LIBRARY_FULL);
    if (!library_rewrite(lib, library, temp, entries, count, sound, key))
        fatal_error(lib_error);
    fclose(sound);
    free(entries);
}

// The steps of a removal up to the rewrite, shared by the update: the library
// held and opened, the temporary file made, the directory read (with spare
// entries) and the entries whose key matches dropped, the others kept in
// order. Ends the run when no entry matches.
struct library_change {
    FILE* lib;
    FILE* temp;
    lib_dir_entry* entries;
    int kept;
};

static library_change library_drop(const char* library, char* key, int spare)
{
    library_change change;
    key_upcase(key);
    library_hold(library);
    change.lib = library_open(library);
    if (change.lib == nullptr)
        fatal_error(MSG_OPEN_LIBRARY);
    change.temp = temp_create(library);
    if (change.temp == nullptr)
        fatal_error(MSG_TEMP_OPEN);

    int count;
    if (!directory_read(change.lib, spare, &change.entries, &count))
        fatal_error(lib_error);
    change.kept = 0;
    for (int i = 0; i < count; ++i) {
        if (!keys_match(key, &change.entries[i]))
            change.entries[change.kept++] = change.entries[i];
    }
    if (change.kept == count)
        fatal_error(MSG_NO_RESOURCE);  // removes the temporary file
    return change;
}

void cmd_remove(const char* library, char* key)
{
    library_change change = library_drop(library, key, 0);
    if (!library_rewrite(change.lib, library, change.temp, change.entries, change.kept, nullptr,
                         nullptr))
        fatal_error(lib_error);
    free(change.entries);
}

void cmd_extract(const char* library, char* key, const char* file)
{
    key_upcase(key);
    FILE* lib = library_open(library);
    if (lib == nullptr)
        fatal_error(MSG_OPEN_LIBRARY);

    // Never the library itself, under this name, a link or another path. A
    // file that is there is not changed before the entry is found.
    bool same = false;
    if (!output_check(file, lib, &same))
        fatal_error(same ? MSG_SOUND_IS_LIBRARY : MSG_OPEN_SOUND);

    // From a damaged library an entry whose block is whole can still be taken out.
    lib_dir_entry* entries;
    int count;
    int intact = directory_read(lib, 0, &entries, &count);
    if (!intact && lib_error != MSG_LIBRARY_DAMAGED)
        fatal_error(lib_error);
    const lib_dir_entry* found = nullptr;
    for (int i = 0; i < count && found == nullptr; ++i) {
        if (keys_match(key, &entries[i]))
            found = &entries[i];
    }
    if (found == nullptr)
        fatal_error(intact ? MSG_NO_RESOURCE : MSG_LIBRARY_DAMAGED);
    if (!entry_in_file(found, lib_file_length))
        fatal_error(MSG_LIBRARY_DAMAGED);

    // A file with contents is replaced only through a temporary file beside it.
    lib_error = nullptr;
    FILE* out = output_open(file, &same);
    if (out == nullptr)
        fatal_error(same                         ? MSG_SOUND_IS_LIBRARY
                    : lib_error == MSG_TEMP_OPEN ? MSG_TEMP_OPEN
                                                 : MSG_OPEN_SOUND);
    temp_reserve(out, found->size);
    if (!copy_block(lib, found->start, found->size, out)) {
        fatal_error(copy_fault == COPY_FAULT_WRITE   ? MSG_SOUND_WRITE
                    : copy_fault == COPY_FAULT_SHORT ? MSG_LIBRARY_DAMAGED
                                                     : MSG_LIBRARY_READ);
    }
    if (!output_finish(out))
        fatal_error(MSG_SOUND_WRITE);
    fclose(lib);
    free(entries);
}

void cmd_update(const char* library, char* key, const char* file)
{
    // One rewrite that drops the entry and appends the new file, so that the
    // library holds either the old entry or the new one. The checks come in
    // the order of a removal followed by an addition, with their messages.
    library_change change = library_drop(library, key, 1);
    FILE* sound = sound_open(file);
    if (sound == nullptr)
        fatal_error(MSG_OPEN_SOUND);
    if (!library_rewrite(change.lib, library, change.temp, change.entries, change.kept, sound, key))
        fatal_error(lib_error);
    fclose(sound);
    free(change.entries);
}

void cmd_view(const char* library)
{
    FILE* lib = library_open(library);
    if (lib == nullptr)
        fatal_error(MSG_OPEN_LIBRARY);
    lib_dir_entry* entries;
    int count;
    int intact = directory_read(lib, 0, &entries, &count);
    if (!intact && lib_error != MSG_LIBRARY_DAMAGED)
        fatal_error(lib_error);

    // A damaged library shows what can be read of its directory, then the error.
    fputs("Sound resources contained in library file \n", stdout);
    fputs("    Key        Start      Size \n", stdout);
    fputs("  --------  --------  -------- \n", stdout);
    for (int i = 0; i < count; ++i) {
        char key[SOUNDLIB_KEY_SIZE + 1];
        key_text(&entries[i], key);
        printf("  %-8s  %8lu  %8lu \n", key, static_cast<unsigned long>(entries[i].start),
               static_cast<unsigned long>(entries[i].size));
    }
    if (!intact)
        fatal_error(lib_error);
    fclose(lib);
    free(entries);
}

// Runs last of the exit handlers: output that could not be written is a
// failure of the run, told on standard error since standard output failed.
static void output_check()
{
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("veldar: can't write to standard output\n", stderr);
        _Exit(1);
    }
}

int veldar_main(int argc, char** argv)
{
    atexit(output_check);
    system_start();
    fputs(BANNER, stdout);

    int args = argc - 1;
    if (args == 1) {
        cmd_view(argv[1]);
        return 0;
    }
    if (args == 0)
        show_usage();

    const char* word = argv[2];
    if (strcmp(word, "+") == 0) {
        if (args != 4)
            show_usage();
        cmd_add(argv[1], argv[3], argv[4]);
    } else if (strcmp(word, "-") == 0) {
        if (args != 3)
            show_usage();
        cmd_remove(argv[1], argv[3]);
    } else if (strcmp(word, "*") == 0) {
        if (args != 4)
            show_usage();
        cmd_extract(argv[1], argv[3], argv[4]);
    } else if (strcmp(word, "+-") == 0 || strcmp(word, "-+") == 0) {
        if (args != 4)
            show_usage();
        cmd_update(argv[1], argv[3], argv[4]);
    } else if (strcmp(word, "=") == 0) {
        if (args != 2)
            show_usage();
        cmd_view(argv[1]);
    }
    // Any other command word: nothing more happens.
    return 0;  // exit then checks the output
}
