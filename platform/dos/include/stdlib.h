// General utilities of the DOS runtime.
#ifndef DOSRT_STDLIB_H
#define DOSRT_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares allocation, program exit, environment lookup, number parsing and pseudo-random numbers,
// with C linkage so that C and C++ sources can share them.
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
#define RAND_MAX 32767
#define ATEXIT_MAX 32

void* malloc(size_t bytes);
void* calloc(size_t count, size_t size);
void* realloc(void* p, size_t bytes);
void free(void* p);
// The heap ends at end from now on (a resident program's, before it stays):
// 1, or 0 when the heap's last block is in use.
int heap_set_end(void* end);
// Where the heap's last free block starts (what is in use ends there), or
// the heap's end when its last block is in use.
void* heap_used_end();

int atexit(void (*handler)(void));
void exit(int status) __attribute__((noreturn));
void _Exit(int status) __attribute__((noreturn));
void abort(void) __attribute__((noreturn));

char* getenv(const char* name);

unsigned long strtoul(const char* text, char** end, int base);
long strtol(const char* text, char** end, int base);
int atoi(const char* text);
long atol(const char* text);
int abs(int x);
long labs(long x);

int rand(void);
void srand(unsigned int seed);

#ifdef __cplusplus
}
#endif

#endif
