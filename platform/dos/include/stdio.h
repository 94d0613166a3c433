// Standard I/O of the DOS runtime: binary file streams over DOS handles and
// formatted output.  Streams are never translated, whatever the mode letter;
// only standard output and standard error turn "\n" into CR LF.
#ifndef DOSRT_STDIO_H
#define DOSRT_STDIO_H

#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dos_file FILE;

#define EOF (-1)
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2
#define FOPEN_MAX 8
#define BUFSIZ 512
#define FILENAME_MAX 80
#define L_tmpnam 13

extern FILE* const stdin;
extern FILE* const stdout;
extern FILE* const stderr;

FILE* fopen(const char* name, const char* mode);
int fclose(FILE* f);
size_t fread(void* data, size_t size, size_t count, FILE* f);
size_t fwrite(const void* data, size_t size, size_t count, FILE* f);
int fseek(FILE* f, long offset, int whence);
long ftell(FILE* f);
int fflush(FILE* f);
int feof(FILE* f);
int ferror(FILE* f);
void clearerr(FILE* f);
int fgetc(FILE* f);
int fputc(int c, FILE* f);
int fputs(const char* s, FILE* f);
int puts(const char* s);
int putchar(int c);
int remove(const char* name);
// POSIX: positions as 64-bit off_t (DOS reaches 0 to 4 GB - 1), and streams
// over DOS handles.
int fseeko(FILE* f, off_t offset, int whence);
off_t ftello(FILE* f);
int fileno(FILE* f);
FILE* fdopen(int fd, const char* mode);
int rename(const char* from, const char* to);

int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fprintf(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
int sprintf(char* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
int snprintf(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vprintf(const char* format, va_list args);
int vfprintf(FILE* f, const char* format, va_list args);
int vsprintf(char* out, const char* format, va_list args);
int vsnprintf(char* out, size_t size, const char* format, va_list args);

#define getc(f) fgetc(f)
#define putc(c, f) fputc((c), (f))

#ifdef __cplusplus
}
#endif

#endif
