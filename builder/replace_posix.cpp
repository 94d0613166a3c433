// The system's part of veldar on Linux and other POSIX systems: files opened
// without blocking, streams that resume interrupted reads and writes, the
// lock file beside the library, the temporary file (removed on exit and on
// fatal signals) and the synced rename that puts it in the library's place.
#include "builder/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "builder/directory.h"

// ---------------------------------------------------------------- streams

// Every file veldar opens is a stream over a descriptor of its own, so that a
// read or write that a signal interrupts is resumed, and block copies can go
// straight from descriptor to descriptor.
struct stream_slot {
    FILE* stream;
    int fd;
};
static stream_slot slots[6];

static ssize_t slot_read(void* cookie, char* data, size_t n)
{
    int fd = static_cast<stream_slot*>(cookie)->fd;
    ssize_t got;
    do
        got = read(fd, data, n);
    while (got < 0 && errno == EINTR);
    return got;
}

static ssize_t write_all(int fd, const void* data, size_t n)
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

// A stream over fd, which it owns from here on (closed on failure).
static FILE* stream_open(int fd, const char* mode, int buffer)
{
    for (stream_slot& slot : slots) {
        if (slot.stream != nullptr)
            continue;
        slot.fd = fd;
        cookie_io_functions_t io = {slot_read, slot_write, slot_seek, slot_close};
        slot.stream = fopencookie(&slot, mode, io);
        if (slot.stream == nullptr)
            break;
        stream_buffer(slot.stream, buffer);
        return slot.stream;
    }
    close(fd);
    errno = EMFILE;
    return nullptr;
}

// The descriptor under one of our streams, -1 for any other stream.
static int stream_fd(FILE* stream)
{
    for (const stream_slot& slot : slots) {
        if (slot.stream == stream && stream != nullptr)
            return slot.fd;
    }
    return -1;
}

static int open_retry(const char* name, int flags, mode_t mode = 0)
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

FILE* file_create_output(const char* name, FILE* library, bool* same)
{
    *same = false;
    // Created or truncated like "wb", but only once it is known not to be the
    // library itself (under this name, a link or another path).
    int fd = open_retry(name, O_WRONLY | O_CREAT | O_NOCTTY, 0666);
    if (fd < 0)
        return nullptr;
    struct stat lib_st, out_st;
    if (fstat(stream_fd(library), &lib_st) != 0 || fstat(fd, &out_st) != 0) {
        close(fd);
        return nullptr;
    }
    if (lib_st.st_dev == out_st.st_dev && lib_st.st_ino == out_st.st_ino) {
        close(fd);
        *same = true;
        return nullptr;
    }
    if (S_ISREG(out_st.st_mode) && ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    return stream_open(fd, "wb", 1);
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

// ---------------------------------------------------------------- clean-up on every way out

char temp_name[PATH_MAX + 32];
static char temp_target[PATH_MAX + 1];      // the file that the rename replaces
static volatile sig_atomic_t temp_pending;  // temp_name exists and is ours
static FILE* temp_stream;

static char lock_name[PATH_MAX + 8];
static volatile sig_atomic_t lock_held;  // lock_name is ours to remove
static int lock_fd = -1;

static const int FATAL_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};

static void on_signal(int sig)
{
    if (temp_pending)
        unlink(temp_name);
    if (lock_held)
        unlink(lock_name);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Blocks (or unblocks) the signals whose handler removes our files, so that
// temp_pending and lock_held always tell the truth.
static void hold_signals(bool hold)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : FATAL_SIGNALS)
        sigaddset(&set, sig);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

static void lock_release()
{
    hold_signals(true);
    // Removed before it is unlocked: a run waiting for it then finds that the
    // file it locks is no longer the lock file, and starts again.
    if (lock_held)
        unlink(lock_name);
    lock_held = 0;
    if (lock_fd >= 0)
        close(lock_fd);
    lock_fd = -1;
    hold_signals(false);
}

static void on_exit_clean_up()
{
    temp_discard();
    lock_release();
}

static void hook_clean_up()
{
    static bool hooked;
    if (hooked)
        return;
    hooked = true;
    atexit(on_exit_clean_up);
    for (int sig : FATAL_SIGNALS) {
        if (signal(sig, on_signal) == SIG_IGN)
            signal(sig, SIG_IGN);
    }
}

// The file that a change of library replaces: the file itself, not a
// symbolic link that names it; the name as given when there is none yet.
static int resolve_library(const char* library, char target[PATH_MAX + 1])
{
    if (realpath(library, target) != nullptr)
        return 1;
    if (strlen(library) > PATH_MAX)
        return 0;
    strcpy(target, library);
    return 1;
}

void system_start()
{
    // A file size limit then shows as a failed write, which is cleaned up.
    signal(SIGXFSZ, SIG_IGN);
}

// ---------------------------------------------------------------- the lock

static double seconds_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The holder's "pid host" line of a lock file, "" when there is none.
static void lock_holder(int fd, char* text, size_t room)
{
    ssize_t n = pread(fd, text, room - 1, 0);
    if (n < 0)
        n = 0;
    text[n] = '\0';
    text[strcspn(text, "\n")] = '\0';
}

static int lock_fail(const char* what, const char* holder)
{
    static char message[PATH_MAX + 160];
    if (holder != nullptr && holder[0] != '\0') {
        long pid = 0;
        char host[128] = "";
        if (sscanf(holder, "%ld %127s", &pid, host) >= 1)
            snprintf(message, sizeof message, "%s (process %ld on %s)", what, pid, host);
        else
            snprintf(message, sizeof message, "%s", what);
    } else if (holder != nullptr) {
        snprintf(message, sizeof message, "%s", what);
    } else {
        snprintf(message, sizeof message, "%s %s", what, lock_name);
    }
    lib_error = message;
    return 0;
}

int library_lock(const char* library, int wait_ms)
{
    hook_clean_up();
    char target[PATH_MAX + 1];
    if (!resolve_library(library, target))
        return lock_fail("Can't create lock file", nullptr);
    snprintf(lock_name, sizeof lock_name, "%s.lock", target);

    // The lock is flock() on LIB.lock beside the library. The system drops it
    // when its holder ends in any way, so a lock file that is left behind by a
    // killed run is taken over by the next run. The file holds the holder's
    // process number and host name, for messages.
    double give_up = seconds_now() + wait_ms / 1000.0;
    for (;;) {
        hold_signals(true);
        bool writable = true;
        int fd = open_retry(lock_name, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // Another user's lock file, or a folder that takes no new file.
            writable = false;
            fd = open_retry(lock_name, O_RDONLY | O_NOFOLLOW);
        }
        hold_signals(false);
        if (fd < 0) {
            // A missing or unwritable folder can hold no library change either;
            // the command reports that in its own words.
            if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EPERM ||
                errno == EROFS)
                return 1;
            return lock_fail("Can't create lock file", nullptr);
        }
        char holder[256];
        int locked;
        do
            locked = flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked == 0) {
            struct stat held, named;
            if (fstat(fd, &held) != 0 || stat(lock_name, &named) != 0 ||
                held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
                close(fd);  // its holder removed it meanwhile: lock the new one
                continue;
            }
            lock_holder(fd, holder, sizeof holder);
            hold_signals(true);
            lock_fd = fd;
            lock_held = 1;
            hold_signals(false);
            if (holder[0] != '\0') {
                // Its holder ended without removing it (killed, or its system went down).
                long pid = 0;
                char host[128] = "?";
                sscanf(holder, "%ld %127s", &pid, host);
                fprintf(stderr,
                        "veldar: taking over the lock file %s, left behind by process %ld on %s, "
                        "which has ended\n",
                        lock_name, pid, host);
            }
            if (writable) {
                char host[128] = "";
                gethostname(host, sizeof host - 1);
                char line[200];
                int n = snprintf(line, sizeof line, "%ld %s\n", static_cast<long>(getpid()), host);
                if (ftruncate(fd, 0) == 0 && pwrite(fd, line, static_cast<size_t>(n), 0) != n) {
                    // The text is for messages only; the lock holds without it.
                }
            }
            return 1;
        }
        int fault = errno;
        lock_holder(fd, holder, sizeof holder);
        close(fd);
        if (fault != EWOULDBLOCK)
            return lock_fail("Can't lock library file", nullptr);
        if (seconds_now() >= give_up)
            return lock_fail("Library file is in use by another run", holder);
        timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// ---------------------------------------------------------------- the temporary file

int temp_discard()
{
    hold_signals(true);
    if (temp_stream != nullptr)
        fclose(temp_stream);
    temp_stream = nullptr;
    int removed = 1;
    if (temp_pending) {
        removed = unlink(temp_name) == 0 || errno == ENOENT;
        if (removed)
            temp_pending = 0;
    }
    hold_signals(false);
    return removed;
}

FILE* temp_create(const char* library)
{
    hook_clean_up();
    if (!resolve_library(library, temp_target))
        return nullptr;
    struct stat old;
    bool exists = stat(temp_target, &old) == 0;
    if (!exists && errno != ENOENT)
        return nullptr;

    // Same folder as the library, so that the rename stays on one file system.
    const char* slash = strrchr(temp_target, '/');
    size_t dir_length = slash == nullptr ? 0 : static_cast<size_t>(slash - temp_target) + 1;
    static const char TEMP_PATTERN[] = "veldar-XXXXXX.tmp";
    memcpy(temp_name, temp_target, dir_length);
    memcpy(temp_name + dir_length, TEMP_PATTERN, sizeof TEMP_PATTERN);

    hold_signals(true);
    int fd = mkostemps(temp_name, 4, O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
    if (fd >= 0)
        temp_pending = 1;
    hold_signals(false);
    if (fd < 0)
        return nullptr;

    mode_t mode;
    if (exists) {
        // Owner (when allowed) and permission bits of the library.
        if (fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Only the superuser may give a file away; the bits below still apply.
        }
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) {
        close(fd);
        temp_discard();
        return nullptr;
    }
    temp_stream = stream_open(fd, "wb", 2);
    if (temp_stream == nullptr)
        temp_discard();
    return temp_stream;
}

void temp_reserve(FILE* temp, uint64_t length)
{
    int fd = stream_fd(temp);
    if (fd >= 0 && length > 0) {
        // Allocated, not written: the file's length stays as it is. A file
        // system that cannot do so simply allocates as the data comes.
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0) {
        }
    }
}

// Makes the directory entry of the rename durable. A file system that cannot
// sync a directory still has the new library in place, so failure is ignored.
static void sync_directory_of(const char* path)
{
    char dir[PATH_MAX + 1];
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        strcpy(dir, ".");
    } else {
        size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
        memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = open_retry(dir, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Gives the temporary file the library's name only when no file has it.
static int rename_no_replace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return 0;
    // A file system without that flag: a hard link is just as exclusive.
    if (link(from, to) == 0) {
        unlink(from);
        return 1;
    }
    return 0;
}

static int commit_fail(const char* message)
{
    lib_error = message;
    temp_discard();
    return 0;
}

int temp_commit(FILE* temp, bool replace)
{
    // Complete on disk before it may take the library's name.
    int fd = stream_fd(temp);
    int flushed = fflush(temp) == 0;
    if (flushed) {
        int synced;
        do
            synced = fsync(fd);
        while (synced != 0 && errno == EINTR);
        flushed = synced == 0;
    }
    temp_stream = nullptr;
    int closed = fclose(temp) == 0;
    if (!flushed || !closed)
        return commit_fail(MSG_TEMP_WRITE);

    // One atomic step: the old library stays whole until the new one replaces it.
    hold_signals(true);
    int renamed =
        replace ? rename(temp_name, temp_target) == 0 : rename_no_replace(temp_name, temp_target);
    if (renamed)
        temp_pending = 0;
    hold_signals(false);
    if (!renamed)
        return commit_fail(MSG_LIBRARY_REPLACE);
    sync_directory_of(temp_target);
    return 1;
}
