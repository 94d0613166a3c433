// Formatted output of the DOS runtime: printf and its relatives.
//
// Conversions: d i u x X o c s p f %, flags '-' '0' '+' ' ', a width and a
// precision (each a number or '*'), and the length modifiers l, h, hh, z
// (int and long are both 32 bits here).  %f prints values below 2^32 with up
// to 9 decimals, exactly rounded, from the double's bits (no coprocessor).
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "platform/dos/fixed_text.h"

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
