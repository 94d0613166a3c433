// File streams and formatted output of the DOS runtime.
//
// Streams are binary: bytes go to and from DOS handles unchanged.  Standard
// output and standard error are the console's text streams and are written
// through at once (so that text printed here and text written straight to the
// screen appear in order); on them "\n" goes out as CR LF.  Files have a
// 512-byte buffer taken from the heap when they are opened.
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/dos/dos_internal.h"
#include "platform/dos/fixed_text.h"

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

// --- formatted output ------------------------------------------------------------------
// Conversions: d i u x X o c s p f %, flags '-' '0' '+' ' ', a width and a
// precision (each a number or '*'), and the length modifiers l, h, hh, z
// (int and long are both 32 bits here).  %f prints values below 2^32 with up
// to 9 decimals, exactly rounded, from the double's bits (no coprocessor).

namespace {
struct sink {
    FILE* file;       // a stream, or null for a string
    char* out;        // string target
    size_t size;      // string capacity, terminator included
    size_t count;     // characters produced so far
    char chunk[128];  // stream output collected before it is written
    uint16_t chunk_len;
    int failed;
};

void sink_drain(sink* s)
{
    if (s->chunk_len && fwrite(s->chunk, 1, s->chunk_len, s->file) != s->chunk_len)
        s->failed = 1;
    s->chunk_len = 0;
}

void sink_put(sink* s, char c)
{
    if (s->file) {
        s->chunk[s->chunk_len++] = c;
        if (s->chunk_len == sizeof s->chunk)
            sink_drain(s);
    } else if (s->count + 1 < s->size) {
        s->out[s->count] = c;
    }
    ++s->count;
}

void sink_repeat(sink* s, char c, int n)
{
    for (; n > 0; --n)
        sink_put(s, c);
}

// One field: sign or prefix, zeros up to the precision, the digits, padded to
// the width on the left (or on the right with '-'; with '0', zeros after the sign).
void emit_field(sink* s, const char* prefix, const char* digits, int ndigits, int zeros, int width,
                int left, int zero_pad)
{
    int plen = static_cast<int>(strlen(prefix));
    int pad = width - plen - zeros - ndigits;
    if (!left && !zero_pad)
        sink_repeat(s, ' ', pad);
    for (int i = 0; i < plen; ++i)
        sink_put(s, prefix[i]);
    if (!left && zero_pad)
        sink_repeat(s, '0', pad);
    sink_repeat(s, '0', zeros);
    for (int i = 0; i < ndigits; ++i)
        sink_put(s, digits[i]);
    if (left)
        sink_repeat(s, ' ', pad);
}

// Digits of value in base, most significant first, into the end of buf.
int to_digits(uint32_t value, unsigned base, int upper, char* buf_end)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    do {
        *--buf_end = set[value % base];
        value /= base;
        ++n;
    } while (value);
    return n;
}

uint64_t double_bits(double x)
{
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A double (its bit pattern) in fixed notation, from integers only.
void emit_float(sink* s, uint64_t bits, int precision, const char* sign, int width, int left,
                int zero_pad)
{
    char buf[FIXED_TEXT_SIZE];
    int negative;
    int n = fixed_text(bits, precision, buf, &negative);
    if (n == FIXED_NAN) {
        emit_field(s, "", "nan", 3, 0, width, left, 0);
        return;
    }
    const char* prefix = negative ? "-" : sign;
    if (n == FIXED_HUGE) {
        emit_field(s, prefix, "inf", 3, 0, width, left, 0);
        return;
    }
    emit_field(s, prefix, buf, n, 0, width, left, zero_pad);
}

int format(sink* s, const char* f, va_list args)
{
    char buf[12];
    for (; *f; ++f) {
        if (*f != '%') {
            sink_put(s, *f);
            continue;
        }
        ++f;
        int left = 0, zero_pad = 0;
        const char* sign = "";
        for (;; ++f) {
            if (*f == '-')
                left = 1;
            else if (*f == '0')
                zero_pad = 1;
            else if (*f == '+')
                sign = "+";
            else if (*f == ' ')
                sign = *sign ? sign : " ";
            else if (*f != '#')
                break;
        }
        int width = 0;
        if (*f == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                left = 1;
                width = -width;
            }
            ++f;
        } else {
            for (; *f >= '0' && *f <= '9'; ++f)
                width = width * 10 + (*f - '0');
        }
        int precision = -1;
        if (*f == '.') {
            ++f;
            precision = 0;
            if (*f == '*') {
                precision = va_arg(args, int);
                ++f;
            } else {
                for (; *f >= '0' && *f <= '9'; ++f)
                    precision = precision * 10 + (*f - '0');
            }
        }
        while (*f == 'l' || *f == 'h' || *f == 'z')
            ++f;  // int, long and size_t are all 32 bits; h and hh arrive promoted
        char* end = buf + sizeof buf;
        switch (*f) {
            case 'd':
            case 'i': {
                int32_t v = va_arg(args, int32_t);
                uint32_t magnitude =
                    v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
                int n = precision == 0 && v == 0 ? 0 : to_digits(magnitude, 10, 0, end);
                int zeros = precision > n ? precision - n : 0;
                emit_field(s, v < 0 ? "-" : sign, end - n, n, zeros, width, left,
                           zero_pad && precision < 0);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                uint32_t v = va_arg(args, uint32_t);
                unsigned base = *f == 'u' ? 10 : *f == 'o' ? 8 : 16;
                int n = precision == 0 && v == 0 ? 0 : to_digits(v, base, *f == 'X', end);
                int zeros = precision > n ? precision - n : 0;
                emit_field(s, "", end - n, n, zeros, width, left, zero_pad && precision < 0);
                break;
            }
            case 'p': {
                uint32_t v =
                    static_cast<uint32_t>(reinterpret_cast<uintptr_t>(va_arg(args, void*)));
                int n = to_digits(v, 16, 1, end);
                emit_field(s, "", end - n, n, 4 - n > 0 ? 4 - n : 0, width, left, 0);
                break;
            }
            case 'c': {
                char c = static_cast<char>(va_arg(args, int));
                emit_field(s, "", &c, 1, 0, width, left, 0);
                break;
            }
            case 's': {
                const char* text = va_arg(args, const char*);
                if (!text)
                    text = "(null)";
                int n = 0;
                while (text[n] && (precision < 0 || n < precision))
                    ++n;
                emit_field(s, "", text, n, 0, width, left, 0);
                break;
            }
            case 'f':
            case 'F':
                emit_float(s, double_bits(va_arg(args, double)), precision < 0 ? 6 : precision,
                           sign, width, left, zero_pad);
                break;
            case '%':
                sink_put(s, '%');
                break;
            case 0:
                --f;  // a lone '%' at the end
                break;
            default:  // unknown conversion: shown as written
                sink_put(s, '%');
                sink_put(s, *f);
                break;
        }
    }
    if (s->file)
        sink_drain(s);
    else if (s->size)
        s->out[s->count < s->size ? s->count : s->size - 1] = 0;
    return s->failed ? -1 : static_cast<int>(s->count);
}
}  // namespace

extern "C" int vfprintf(FILE* f, const char* fmt, va_list args)
{
    sink s;
    s.file = f;
    s.out = nullptr;
    s.size = 0;
    s.count = 0;
    s.chunk_len = 0;
    s.failed = 0;
    return format(&s, fmt, args);
}

extern "C" int vsnprintf(char* out, size_t size, const char* fmt, va_list args)
{
    sink s;
    s.file = nullptr;
    s.out = out;
    s.size = size;
    s.count = 0;
    s.chunk_len = 0;
    s.failed = 0;
    return format(&s, fmt, args);
}

extern "C" int vsprintf(char* out, const char* fmt, va_list args)
{
    return vsnprintf(out, 0xFFFF, fmt, args);
}

extern "C" int vprintf(const char* fmt, va_list args) { return vfprintf(stdout, fmt, args); }

extern "C" int printf(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vfprintf(stdout, fmt, args);
    va_end(args);
    return n;
}

extern "C" int fprintf(FILE* f, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vfprintf(f, fmt, args);
    va_end(args);
    return n;
}

extern "C" int sprintf(char* out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(out, 0xFFFF, fmt, args);
    va_end(args);
    return n;
}

extern "C" int snprintf(char* out, size_t size, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(out, size, fmt, args);
    va_end(args);
    return n;
}
