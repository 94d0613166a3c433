// The system's part of veldar on Linux and other POSIX systems, its streams:
// files opened without blocking, streams that resume interrupted reads and
// writes, block copies from descriptor to descriptor, and the fatal signals
// that remove our files before they end the run.
#include "builder/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/directory.h"
#include "builder/system_posix.h"

// ---------------------------------------------------------------- streams

// Every file veldar opens is a stream over a descriptor of its own, so that a
// read or write that a signal interrupts is resumed, and block copies can go
// straight from descriptor to descriptor.
struct stream_slot {
    FILE* stream;
    int fd;
};
static stream_slot slots[8];

static ssize_t slot_read(void* cookie, char* data, size_t n)
{
    int fd = static_cast<stream_slot*>(cookie)->fd;
    ssize_t got;
    do
        got = read(fd, data, n);
    while (got < 0 && errno == EINTR);
    return got;
}

ssize_t write_all(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < n) {
        ssize_t put = write(fd, p + done, n - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

static ssize_t slot_write(void* cookie, const char* data, size_t n)
{
    return write_all(static_cast<stream_slot*>(cookie)->fd, data, n);
}

static int slot_seek(void* cookie, off64_t* position, int whence)
{
    off_t at = lseek(static_cast<stream_slot*>(cookie)->fd, *position, whence);
    if (at < 0)
        return -1;
    *position = at;
    return 0;
}

static int slot_close(void* cookie)
{
    stream_slot* slot = static_cast<stream_slot*>(cookie);
    int result = close(slot->fd);
    // Linux releases the descriptor even when close reports EINTR: it is closed.
    if (result != 0 && errno == EINTR)
        result = 0;
    slot->stream = nullptr;
    slot->fd = -1;
    return result;
}

// Gives a stream a large buffer of static storage: larger stream buffers let
// the directory and the stdio copies run at disk speed.
static void stream_buffer(FILE* stream, int buffer)
{
    static char buffers[3][64 * 1024];
    setvbuf(stream, buffers[buffer], _IOFBF, sizeof buffers[buffer]);
}

// A stream over fd in a free slot; nullptr when there is none.
static FILE* stream_make(int fd, const char* mode)
{
    for (stream_slot& slot : slots) {
        if (slot.stream != nullptr)
            continue;
        slot.fd = fd;
        cookie_io_functions_t io = {slot_read, slot_write, slot_seek, slot_close};
        slot.stream = fopencookie(&slot, mode, io);
        return slot.stream;
    }
    return nullptr;
}

FILE* stream_open(int fd, const char* mode, int buffer)
{
    FILE* stream = stream_make(fd, mode);
    if (stream == nullptr) {
        close(fd);
        errno = EMFILE;
        return nullptr;
    }
    stream_buffer(stream, buffer);
    return stream;
}

int stream_fd(FILE* stream)
{
    for (const stream_slot& slot : slots) {
        if (slot.stream == stream && stream != nullptr)
            return slot.fd;
    }
    return -1;
}

int open_retry(const char* name, int flags, mode_t mode)
{
    int fd;
    do
        fd = open(name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

FILE* file_open_regular(const char* name, int slot)
{
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer, and is
    // then refused like a directory or a device.
    int fd = open_retry(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return stream_open(fd, "rb", slot);
}

// The output of an extraction, from output_check to output_finish.
static int output_fd = -1;
static bool output_replacing;  // written to a temporary file beside it

int output_check(const char* name, FILE* library, bool* same)
{
    *same = false;
    // Opened for writing like "wb", but not truncated: that waits until the
    // entry is found, and is not needed at all when a temporary file takes
    // the bytes. The descriptor stays open for output_open, so that a FIFO's
    // reader sees one writer.
    int fd = open_retry(name, O_WRONLY | O_CREAT | O_NOCTTY, 0666);
    if (fd < 0)
        return 0;
    struct stat lib_st, out_st;
    if (fstat(stream_fd(library), &lib_st) != 0 || fstat(fd, &out_st) != 0) {
        close(fd);
        return 0;
    }
    if (lib_st.st_dev == out_st.st_dev && lib_st.st_ino == out_st.st_ino) {
        close(fd);
        *same = true;
        return 0;
    }
    output_fd = fd;
    return 1;
}

FILE* output_open(const char* name, bool* same)
{
    *same = false;
    int fd = output_fd;
    output_fd = -1;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    // A file with contents is replaced whole by a temporary file beside it,
    // with its owner, permission bits and extended attributes; where none can
    // be made there, the extraction fails before the file is touched. A file
    // with more than one name is replaced under the name given: its other
    // names keep the old bytes. A new or empty file is written as it is.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        close(fd);
        FILE* temp = temp_create(name);
        if (temp == nullptr) {
            lib_error = MSG_TEMP_OPEN;
            return nullptr;
        }
        output_replacing = true;
        return temp;
    }
    if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    return stream_open(fd, "wb", 1);
}

int output_finish(FILE* out)
{
    if (output_replacing) {
        output_replacing = false;
        return temp_commit(out, true);
    }
    return fclose(out) == 0;
}

// Copied data is sent on its way to the disk every 4 MB, so that writing out
// overlaps the copy and the final sync has little left to do. written_fd and
// written_from tell where the data not yet sent begins.
constexpr off_t WRITE_OUT_BYTES = 4 << 20;
static int written_fd = -1;
static off_t written_from;

static void write_out(int fd, off_t at, off_t end)
{
    if (fd != written_fd || at < written_from) {
        written_fd = fd;
        written_from = at;
    }
    if (end - written_from >= WRITE_OUT_BYTES) {
        sync_file_range(fd, written_from, end - written_from, SYNC_FILE_RANGE_WRITE);
        written_from = end;
    }
}

int file_copy_range(FILE* source, uint32_t offset, uint32_t length, FILE* destination)
{
    int in = stream_fd(source), out = stream_fd(destination);
    if (in < 0 || out < 0)
        return -1;
    copy_fault = COPY_FAULT_NONE;
    // What the stream holds goes first; then the kernel copies at the
    // descriptor's position, and the stream is set after the copy.
    if (fflush(destination) != 0) {
        copy_fault = COPY_FAULT_WRITE;
        return 0;
    }
    off64_t from = offset;
    uint32_t remaining = length;
    bool in_kernel = true;
    while (remaining > 0) {
        if (in_kernel) {
            off_t at = lseek(out, 0, SEEK_CUR);
            size_t piece = remaining < WRITE_OUT_BYTES ? remaining : WRITE_OUT_BYTES;
            ssize_t n = copy_file_range(in, &from, out, nullptr, piece, 0);
            if (n > 0) {
                remaining -= static_cast<uint32_t>(n);
                if (at >= 0)
                    write_out(out, at, at + n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Not between these files (another file system, a FIFO), or a fault
            // that the plain copy below reports for the side that has it.
            in_kernel = false;
            continue;
        }
        size_t want = remaining < LIB_COPY_BUFFER_BYTES ? remaining : LIB_COPY_BUFFER_BYTES;
        ssize_t got;
        do
            got = pread(in, copy_buffer, want, from);
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            copy_fault = got < 0 ? COPY_FAULT_READ : COPY_FAULT_SHORT;
            return 0;
        }
        if (write_all(out, copy_buffer, static_cast<size_t>(got)) != got) {
            copy_fault = COPY_FAULT_WRITE;
            return 0;
        }
        from += got;
        remaining -= static_cast<uint32_t>(got);
    }
    off_t end = lseek(out, 0, SEEK_CUR);
    if (end >= 0 && fseeko(destination, end, SEEK_SET) != 0) {
        copy_fault = COPY_FAULT_WRITE;
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- signals

static const int FATAL_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

struct signal_file {
    const char* name;
    volatile sig_atomic_t* armed;
};
static signal_file signal_files[4];

static void on_signal(int sig)
{
    for (const signal_file& file : signal_files) {
        if (file.armed != nullptr && *file.armed)
            unlink(file.name);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

void hold_signals(bool hold)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : FATAL_SIGNALS)
        sigaddset(&set, sig);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void signal_remove(const char* name, volatile sig_atomic_t* armed)
{
    static bool hooked;
    for (signal_file& file : signal_files) {
        if (file.armed == armed || file.armed == nullptr) {
            file = {name, armed};
            break;
        }
    }
    if (hooked)
        return;
    hooked = true;
    for (int sig : FATAL_SIGNALS) {
        if (signal(sig, on_signal) == SIG_IGN)
            signal(sig, SIG_IGN);
    }
}

void system_start()
{
    // A file size limit then shows as a failed write, which is cleaned up.
    signal(SIGXFSZ, SIG_IGN);
    // Standard output and standard error through our streams too, so that a
    // write that a signal interrupts is resumed (buffered as the C library
    // buffers them: by line on a terminal, else in blocks; errors at once).
    FILE* out = stream_make(STDOUT_FILENO, "w");
    if (out != nullptr) {
        setvbuf(out, nullptr, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF, BUFSIZ);
        stdout = out;
    }
    FILE* err = stream_make(STDERR_FILENO, "w");
    if (err != nullptr) {
        setvbuf(err, nullptr, _IONBF, 0);
        stderr = err;
    }
}
