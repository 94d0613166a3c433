// veldar: creates sound resource libraries and adds, removes, extracts,
// updates and lists the sounds in them. Everything goes to standard output.
#include "builder/commands.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "builder/directory.h"
#include "builder/replace.h"

static const char banner[] = "VELDAR sound resource library builder 1.0\n\n";

static const char msg_create_library[] = "Can't create new library";
static const char msg_open_library[] = "Can't open library file";
static const char msg_open_sound[] = "Can't open sound file";
static const char msg_open_temp[] = "Can't open temporary file";
static const char msg_key_in_use[] = "Key is already in use";
static const char msg_no_resource[] = "No resource found with specified key";
static const char msg_library_full[] = "Library is full";
static const char msg_sound_write[] = "Can't write sound file";
static const char msg_sound_is_library[] = "Sound file is the library file";

// The usage text: each line is its text and then blanks to a fixed width.
struct usage_line {
    const char* text;
    int blanks;
};
static const usage_line usage_text[] = {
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
    for (const usage_line& line : usage_text) {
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
        fatal_error(msg_create_library);
    static const unsigned char empty_library[SOUNDLIB_COUNT_SIZE] = {0, 0};
    if (fwrite(empty_library, 1, sizeof empty_library, temp) != sizeof empty_library ||
        !temp_commit(temp, false))
        fatal_error(msg_create_library);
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
            fatal_error(msg_open_library);
        library_create(library);
        lib = library_open(library);
        if (lib == nullptr)
            fatal_error(msg_open_library);
    }
    FILE* sound = sound_open(file);
    if (sound == nullptr)
        fatal_error(msg_open_sound);
    FILE* temp = temp_create(library);
    if (temp == nullptr)
        fatal_error(msg_open_temp);

    lib_dir_entry* entries;
    int count;
    if (!directory_read(lib, 1, &entries, &count))
        fatal_error(lib_error);
    for (int i = 0; i < count; ++i) {
        if (keys_match(key, &entries[i]))
            fatal_error(msg_key_in_use);  // removes the temporary file
    }
    if (count >= SOUNDLIB_MAX_ENTRIES)
        fatal_error(msg_library_full);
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
        fatal_error(msg_open_library);
    change.temp = temp_create(library);
    if (change.temp == nullptr)
        fatal_error(msg_open_temp);

    int count;
    if (!directory_read(change.lib, spare, &change.entries, &count))
        fatal_error(lib_error);
    change.kept = 0;
    for (int i = 0; i < count; ++i) {
        if (!keys_match(key, &change.entries[i]))
            change.entries[change.kept++] = change.entries[i];
    }
    if (change.kept == count)
        fatal_error(msg_no_resource);  // removes the temporary file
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
        fatal_error(msg_open_library);

    // Never the library itself, under this name, a link or another path.
    bool same = false;
    FILE* out = file_create_output(file, lib, &same);
    if (out == nullptr)
        fatal_error(same ? msg_sound_is_library : msg_open_sound);

    // From a damaged library an entry whose block is whole can still be taken out.
    lib_dir_entry* entries;
    int count;
    int intact = directory_read(lib, 0, &entries, &count);
    if (!intact && lib_error != msg_library_damaged)
        fatal_error(lib_error);
    const lib_dir_entry* found = nullptr;
    for (int i = 0; i < count && found == nullptr; ++i) {
        if (keys_match(key, &entries[i]))
            found = &entries[i];
    }
    if (found == nullptr)
        fatal_error(intact ? msg_no_resource : msg_library_damaged);
    if (!entry_in_file(found, lib_file_length))
        fatal_error(msg_library_damaged);

    if (!copy_block(lib, found->start, found->size, out)) {
        fatal_error(copy_fault == copy_fault_write   ? msg_sound_write
                    : copy_fault == copy_fault_short ? msg_library_damaged
                                                     : msg_library_read);
    }
    if (fclose(out) != 0)
        fatal_error(msg_sound_write);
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
        fatal_error(msg_open_sound);
    if (!library_rewrite(change.lib, library, change.temp, change.entries, change.kept, sound, key))
        fatal_error(lib_error);
    fclose(sound);
    free(change.entries);
}

void cmd_view(const char* library)
{
    FILE* lib = library_open(library);
    if (lib == nullptr)
        fatal_error(msg_open_library);
    lib_dir_entry* entries;
    int count;
    int intact = directory_read(lib, 0, &entries, &count);
    if (!intact && lib_error != msg_library_damaged)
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
    fputs(banner, stdout);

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
