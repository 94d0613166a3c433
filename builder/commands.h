// The commands of veldar. Each returns when its work is done and ends the
// run through fatal_error when it fails.
#ifndef BUILDER_COMMANDS_H
#define BUILDER_COMMANDS_H

void cmd_add(const char* library, const char* file, char* key);
void cmd_remove(const char* library, char* key);
void cmd_extract(const char* library, char* key, const char* file);
void cmd_update(const char* library, char* key, const char* file);
void cmd_view(const char* library);

void library_create(const char* library);
[[noreturn]] void fatal_error(const char* message);
[[noreturn]] void show_usage();

// The whole run: banner, dispatch on the command word, at most one command.
int veldar_main(int argc, char** argv);

#endif
