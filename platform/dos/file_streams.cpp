// File streams of the DOS runtime.
//
// Streams are binary: bytes go to and from DOS handles unchanged.  Standard
// output and standard error are the console's text streams and are written
// through at once (so that text printed here and text written straight to the
// screen appear in order); on them "\n" goes out as CR LF.  Files have a
// 512-byte buffer taken from the heap when they are opened.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos/dos_internal.h"

namespace {
constexpr uint8_t F_OPEN = 0x01;
constexpr uint8_t F_READ = 0x02;
constexpr uint8_t F_WRITE = 0x04;
constexpr uint8_t F_EOF = 0x08;
constexpr uint8_t F_ERROR = 0x10;
constexpr uint8_t F_CONSOLE = 0x20;  // text stream: "\n" written as CR LF, no buffer
constexpr uint8_t F_DIRTY = 0x40;    // the buffer holds bytes not yet written

constexpr uint16_t STREAM_BUFFER = BUFSIZ;
constexpr int STREAM_SLOTS = FOPEN_MAX + 3;
}  // namespace

struct dos_file {
    uint16_t handle;
    uint8_t flags;
    uint8_t* buffer;
    uint16_t pos;  // reading: next byte in buffer; writing: bytes pending
    uint16_t len;  // reading: bytes in buffer
};

static dos_file streams[STREAM_SLOTS] = {
    {0, F_OPEN | F_READ, nullptr, 0, 0},
    {1, F_OPEN | F_WRITE | F_CONSOLE, nullptr, 0, 0},
    {2, F_OPEN | F_WRITE | F_CONSOLE, nullptr, 0, 0},
};

FILE* const stdin = &streams[0];
FILE* const stdout = &streams[1];
FILE* const stderr = &streams[2];

// --- DOS handle calls ------------------------------------------------------------

static uint16_t handle_read(uint16_t handle, void* data, uint16_t n, int* error)
{
    uint16_t got;
    *error = !dos_read(handle, data, n, &got);
    return got;
}

// Writes all n bytes; 0 when DOS refused or the disk is full (errno ENOSPC).
static int handle_write_all(uint16_t handle, const void* data, uint16_t n)
{
    return dos_write_all(handle, data, n);
}

// The console: every "\n" becomes CR LF.
static int console_write(uint16_t handle, const char* data, size_t n)
{
    static const char crlf[2] = {'\r', '\n'};
    while (n) {
        const char* nl = static_cast<const char*>(memchr(data, '\n', n));
        size_t run = nl ? static_cast<size_t>(nl - data) : n;
        if (!handle_write_all(handle, data, static_cast<uint16_t>(run)))
            return 0;
        data += run;
        n -= run;
        if (nl) {
            if (!handle_write_all(handle, crlf, 2))
                return 0;
            ++data;
            --n;
        }
    }
    return 1;
}

static int stream_flush(FILE* f)
{
    if (!(f->flags & F_DIRTY))
        return 0;
    f->flags &= static_cast<uint8_t>(~F_DIRTY);
    uint16_t pending = f->pos;
    f->pos = 0;
    if (!handle_write_all(f->handle, f->buffer, pending)) {
        f->flags |= F_ERROR;
        return EOF;
    }
    return 0;
}

// Leave reading mode: move the DOS position back over the unread buffered bytes.
static void stream_drop_read(FILE* f)
{
    if (f->len > f->pos) {
        uint32_t ignored;
        dos_position(f->handle, -static_cast<int32_t>(f->len - f->pos), SEEK_CUR, &ignored);
    }
    f->pos = f->len = 0;
}

// --- opening and closing ------------------------------------------------------------

static FILE* free_slot()
{
    for (int i = 3; i < STREAM_SLOTS; ++i) {
        if (!(streams[i].flags & F_OPEN))
            return &streams[i];
    }
    errno = EMFILE;
    return nullptr;
}

// Gives a free slot the open handle; on failure the handle is closed.
static FILE* stream_attach(FILE* f, uint16_t handle, uint8_t flags)
{
    f->buffer = static_cast<uint8_t*>(malloc(STREAM_BUFFER));
    if (!f->buffer) {
        dos_close(handle);
        errno = ENOMEM;
        return nullptr;
    }
    f->handle = handle;
    f->flags = static_cast<uint8_t>(flags | F_OPEN);
    f->pos = f->len = 0;
    return f;
}

static uint8_t mode_flags(const char* mode)
{
    int plus = strchr(mode, '+') != nullptr;
    if (plus)
        return F_READ | F_WRITE;
    return mode[0] == 'r' ? F_READ : F_WRITE;
}

// Modes: "r" read, "w" create or truncate for writing, "a" append, each with an
// optional "+" for both directions; "b" and "t" are accepted and change nothing.
// "x" with "w" creates exclusively: fails with EEXIST when the file is there.
// Failures set errno.
extern "C" FILE* fopen(const char* name, const char* mode)
{
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    FILE* f = free_slot();
    if (!f)
        return nullptr;
    int plus = strchr(mode, '+') != nullptr;
    uint16_t handle;
    int ok;
    switch (mode[0]) {
        case 'r':
            ok = dos_open(name, plus ? DOS_OPEN_READ_WRITE : DOS_OPEN_READ, &handle);
            break;
        case 'w':
            ok =
                strchr(mode, 'x') ? dos_create_new(name, 0, &handle) : dos_create(name, 0, &handle);
            break;
        default:  // 'a'
            ok = dos_open(name, DOS_OPEN_READ_WRITE, &handle);
            if (!ok && errno == ENOENT)
                ok = dos_create_new(name, 0, &handle);
            if (ok) {
                uint32_t ignored;
                dos_position(handle, 0, SEEK_END, &ignored);
            }
            break;
    }
    if (!ok)
        return nullptr;
    return stream_attach(f, handle, mode_flags(mode));
}

// A stream for an open DOS handle (a file descriptor of unistd.h).
extern "C" FILE* fdopen(int fd, const char* mode)
{
    if (!mode || fd < 0 || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    FILE* f = free_slot();
    if (!f)
        return nullptr;
    return stream_attach(f, static_cast<uint16_t>(fd), mode_flags(mode));
}

extern "C" int fileno(FILE* f)
{
    if (!f || !(f->flags & F_OPEN)) {
        errno = EBADF;
        return -1;
    }
    return f->handle;
}

extern "C" int fclose(FILE* f)
{
    if (!f || !(f->flags & F_OPEN))
        return EOF;
    int result = stream_flush(f);
    if (f->handle > 2 && !dos_close(f->handle))
        result = EOF;
    free(f->buffer);
    f->buffer = nullptr;
    f->flags = 0;
    return result;
}

void dos_streams_close_all()
{
    for (int i = 3; i < STREAM_SLOTS; ++i) {
        if (streams[i].flags & F_OPEN)
            fclose(&streams[i]);
    }
}

extern "C" int fflush(FILE* f)
{
    if (!f) {
        for (int i = 3; i < STREAM_SLOTS; ++i) {
            if (streams[i].flags & F_OPEN)
                stream_flush(&streams[i]);
        }
        return 0;
    }
    return stream_flush(f);
}

// --- reading and writing -------------------------------------------------------------

extern "C" size_t fread(void* data, size_t size, size_t count, FILE* f)
{
    if (!(f->flags & F_READ) || size == 0 || count == 0)
        return 0;
    if (count > 0xFFFFu / size)
        count = 0xFFFFu / size;
    if (stream_flush(f) == EOF)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(data);
    size_t want = size * count;
    size_t done = 0;
    while (done < want) {
        if (f->pos < f->len) {
            size_t n = f->len - f->pos;
            if (n > want - done)
                n = want - done;
            memcpy(out + done, f->buffer + f->pos, n);
            f->pos = static_cast<uint16_t>(f->pos + n);
            done += n;
            continue;
        }
        int error;
        size_t left = want - done;
        if (left >= STREAM_BUFFER || !f->buffer) {
            uint16_t got = handle_read(f->handle, out + done, static_cast<uint16_t>(left), &error);
            done += got;
            if (error || got < left) {
                f->flags |= error ? F_ERROR : F_EOF;
                break;
            }
            continue;
        }
        f->pos = 0;
        f->len = handle_read(f->handle, f->buffer, STREAM_BUFFER, &error);
        if (f->len == 0) {
            f->flags |= error ? F_ERROR : F_EOF;
            break;
        }
    }
    return done / size;
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* f)
{
    if (!(f->flags & F_WRITE) || size == 0 || count == 0)
        return 0;
    if (count > 0xFFFFu / size)
        count = 0xFFFFu / size;
    size_t n = size * count;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    if (f->flags & F_CONSOLE) {
        if (!console_write(f->handle, reinterpret_cast<const char*>(in), n)) {
            f->flags |= F_ERROR;
            return 0;
        }
        return count;
    }
    if (!(f->flags & F_DIRTY))
        stream_drop_read(f);
    if (f->pos + n > STREAM_BUFFER && stream_flush(f) == EOF)
        return 0;
    if (n >= STREAM_BUFFER) {
        uint16_t written;
        int ok = dos_write_some(f->handle, in, static_cast<uint16_t>(n), &written);
        if (!ok || written != n) {
            if (ok)
                errno = ENOSPC;  // DOS cut the write short: the disk is full
            f->flags |= F_ERROR;
        }
        return written / size;
    }
    memcpy(f->buffer + f->pos, in, n);
    f->pos = static_cast<uint16_t>(f->pos + n);
    f->flags |= F_DIRTY;
    return count;
}

extern "C" int fputc(int c, FILE* f)
{
    unsigned char byte = static_cast<unsigned char>(c);
    return fwrite(&byte, 1, 1, f) == 1 ? byte : EOF;
}

extern "C" int fgetc(FILE* f)
{
    unsigned char byte;
    return fread(&byte, 1, 1, f) == 1 ? byte : EOF;
}

extern "C" int fputs(const char* s, FILE* f)
{
    size_t n = strlen(s);
    return fwrite(s, 1, n, f) == n ? 0 : EOF;
}

extern "C" int puts(const char* s)
{
    if (fputs(s, stdout) == EOF)
        return EOF;
    return fputc('\n', stdout) == EOF ? EOF : 0;
}

extern "C" int putchar(int c) { return fputc(c, stdout); }

// --- positioning ---------------------------------------------------------------------

// Positions run from 0 to 4 GB - 1 (off_t is 64-bit); a seek before the
// start or beyond fails with the stream unchanged.
extern "C" int fseeko(FILE* f, off_t offset, int whence)
{
    if (!(f->flags & F_OPEN) || f->flags & F_CONSOLE || whence < SEEK_SET || whence > SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    if (stream_flush(f) == EOF)
        return -1;
    if (whence == SEEK_CUR)
        offset -= f->len - f->pos;  // the DOS position is ahead by the unread bytes
    if (lseek(f->handle, offset, whence) < 0)
        return -1;  // the position is where it was (the buffer still fits it)
    f->pos = f->len = 0;
    f->flags &= static_cast<uint8_t>(~F_EOF);
    return 0;
}

extern "C" int fseek(FILE* f, long offset, int whence) { return fseeko(f, offset, whence); }

extern "C" off_t ftello(FILE* f)
{
    uint32_t position;
    if (!(f->flags & F_OPEN)) {
        errno = EBADF;
        return -1;
    }
    if (!dos_position(f->handle, 0, SEEK_CUR, &position))
        return -1;
    if (f->flags & F_DIRTY)
        return static_cast<off_t>(position) + f->pos;
    return static_cast<off_t>(position) - (f->len - f->pos);
}

// A position of 2 GB or more does not fit a long: -1 with EOVERFLOW.
extern "C" long ftell(FILE* f)
{
    off_t position = ftello(f);
    if (position > 0x7FFFFFFFll) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<long>(position);
}

extern "C" int feof(FILE* f) { return (f->flags & F_EOF) != 0; }
extern "C" int ferror(FILE* f) { return (f->flags & F_ERROR) != 0; }
extern "C" void clearerr(FILE* f) { f->flags &= static_cast<uint8_t>(~(F_EOF | F_ERROR)); }

extern "C" int remove(const char* name) { return dos_delete(name) ? 0 : -1; }

// DOS renames only to a name that does not exist yet (EACCES otherwise), and
// only on the same drive (EXDEV).
extern "C" int rename(const char* from, const char* to) { return dos_rename(from, to) ? 0 : -1; }
