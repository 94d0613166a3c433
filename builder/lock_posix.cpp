// The system's part of veldar on Linux and other POSIX systems, the lock:
// flock() on LIB.lock beside the library, which the system drops when its
// holder ends in any way, so that a lock file left behind by a killed run is
// taken over by the next run.
//
// The lock file holds its holder's record and never exists without it: the
// record is written to a file of its own first (unnamed where the file system
// can), which then takes the lock file's name, or, taking over, the name of
// the file left behind, in one step. The record begins with a line that no
// text of a user's has by chance, then "pid host"; each temporary file that
// the holder makes in the library's folder is added as "temp NAME DEV INO"
// before it has that name. A file by the lock file's name that is not such a
// record is not veldar's, and is refused and left as it is. The lock file has
// the library's owner, group and permission bits (as far as the system lets
// the run give them), and anyone may read it: flock() needs no more, so every
// user can take over a lock left by any other user's killed run, whoever made
// it and whatever group the folder gave it. A lock file that cannot be opened
// in a folder that takes new files counts as held.
//
// Taking over a lock left behind, a run removes the temporary files that its
// record names, and only those still under that name with that device and
// inode, which no running veldar holds (each run keeps its temporary files
// flock()ed until they have the library's name). No other file is removed,
// whatever its name.
#include "builder/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "builder/cleanup.h"
#include "builder/directory.h"
#include "builder/system_posix.h"

static char lock_name[PATH_MAX + 8];
static volatile sig_atomic_t lock_held;  // lock_name is ours to remove
static int lock_fd = -1;

// The record file while it is not yet the lock file.
static char record_name[PATH_MAX + 32];
static volatile sig_atomic_t record_pending;

static void record_discard()
{
    hold_signals(true);
    if (record_pending)
        unlink(record_name);
    record_pending = 0;
    hold_signals(false);
}

static void lock_release()
{
    record_discard();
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

static double seconds_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// The first line of every record.
static const char RECORD_MARK[] = "veldar lock record, format 2\n";
constexpr size_t RECORD_ROOM = 4096;
static bool lock_writable;      // lock_fd is our record: temporary files can be noted in it
static size_t lock_dir_length;  // the folder part of lock_name

enum record_kind { RECORD_FOREIGN, RECORD_DAMAGED, RECORD_OURS };

// Skips a run of digits; nullptr when there is none.
static const char* digits(const char* p)
{
    const char* start = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    return p > start ? p : nullptr;
}

// True when name is one of veldar's temporary file names: veldar-XXXXXX.tmp.
static bool temp_file_name_of_ours(const char* name, size_t n)
{
    size_t stem = strlen("veldar-");
    if (n != strlen(TEMP_PATTERN) || strncmp(name, TEMP_PATTERN, stem) != 0 ||
        strncmp(name + stem + 6, ".tmp", 4) != 0)
        return false;
    for (size_t i = stem; i < stem + 6; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

// Whether the line at p (ended by a newline) is "temp NAME DEV INO".
static bool temp_line(const char* p)
{
    if (strncmp(p, "temp ", 5) != 0)
        return false;
    p += 5;
    const char* blank = strchr(p, ' ');
    if (blank == nullptr || !temp_file_name_of_ours(p, static_cast<size_t>(blank - p)))
        return false;
    p = digits(blank + 1);
    if (p == nullptr || *p != ' ')
        return false;
    p = digits(p + 1);
    return p != nullptr && *p == '\n';
}

// The text of a lock file (text must have RECORD_ROOM bytes) and what it is:
// a record of veldar's (the mark, "pid host", then temp lines, each line
// ended by a newline, nothing more), one that begins with the mark but is not
// whole, or no record of veldar's at all. holder gets "pid host" of a record.
static record_kind lock_record(int fd, char* text, char* holder, size_t holder_room)
{
    ssize_t n;
    do
        n = pread(fd, text, RECORD_ROOM - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        n = 0;
    text[n] = '\0';
    holder[0] = '\0';
    size_t mark = strlen(RECORD_MARK);
    if (static_cast<size_t>(n) < mark || memcmp(text, RECORD_MARK, mark) != 0)
        return RECORD_FOREIGN;
    if (strlen(text) != static_cast<size_t>(n) || static_cast<size_t>(n) >= RECORD_ROOM - 1 ||
        text[n - 1] != '\n')
        return RECORD_DAMAGED;
    const char* line = text + mark;
    const char* p = digits(line);
    if (p == nullptr || *p != ' ')
        return RECORD_DAMAGED;
    const char* host = p + 1;
    const char* end = strchr(host, '\n');
    if (end == host || static_cast<size_t>(end - line) >= holder_room ||
        memchr(host, ' ', static_cast<size_t>(end - host)) != nullptr)
        return RECORD_DAMAGED;
    memcpy(holder, line, static_cast<size_t>(end - line));
    holder[end - line] = '\0';
    for (line = end + 1; *line != '\0'; line = strchr(line, '\n') + 1) {
        if (!temp_line(line))
            return RECORD_DAMAGED;
    }
    return RECORD_OURS;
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

// The temporary files that the record text of a run that has ended names:
// each one still there under its name with its device and inode, and held by
// no running veldar, is removed.
static void record_temps_remove(const char* text)
{
    const char* line = strchr(text + strlen(RECORD_MARK), '\n') + 1;
    for (; *line != '\0'; line = strchr(line, '\n') + 1) {
        char name[32], path[PATH_MAX + 32];
        unsigned long long dev = 0, ino = 0;
        if (sscanf(line, "temp %31s %llu %llu", name, &dev, &ino) != 3 ||
            lock_dir_length + strlen(name) >= sizeof path)
            continue;
        memcpy(path, lock_name, lock_dir_length);
        strcpy(path + lock_dir_length, name);
        int fd = open_retry(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat held, named;
        int locked;
        do
            locked = flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_dev == dev &&
            held.st_ino == ino && held.st_nlink == 1 && lstat(path, &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino && unlink(path) == 0)
            fprintf(stderr, "veldar: removed %s, left behind by a run that has ended\n", path);
        close(fd);
    }
}

void lock_note_temp(const char* path, int fd)
{
    struct stat st;
    if (lock_fd < 0 || !lock_writable || strncmp(path, lock_name, lock_dir_length) != 0 ||
        strchr(path + lock_dir_length, '/') != nullptr || fstat(fd, &st) != 0)
        return;
    char line[96];
    int n = snprintf(line, sizeof line, "temp %s %llu %llu\n", path + lock_dir_length,
                     static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino));
    struct stat record;
    if (n > 0 && static_cast<size_t>(n) < sizeof line && fstat(lock_fd, &record) == 0 &&
        static_cast<size_t>(record.st_size) + static_cast<size_t>(n) < RECORD_ROOM - 1) {
        ssize_t put;
        do
            put = pwrite(lock_fd, line, static_cast<size_t>(n), record.st_size);
        while (put < 0 && errno == EINTR);
    }
}

// The lock taken with fd (our record when writable): the record's name, if it is still there, goes.
static int lock_taken(int fd, bool writable)
{
    hold_signals(true);
    lock_fd = fd;
    lock_held = 1;
    lock_writable = writable;
    hold_signals(false);
    record_discard();
    return 1;
}

// Gives our record (record_fd, record_name) the lock file's name when no file
// has it. 1 when done; 0 with errno (EEXIST: there is a lock file).
static int record_publish(int record_fd)
{
    return temp_file_name(record_fd, record_name, lock_dir_length, &record_pending, lock_name);
}

int library_lock(const char* library, int wait_ms)
{
    cleanup_register(CLEANUP_LOCK, lock_release);
    signal_remove(lock_name, &lock_held);
    signal_remove(record_name, &record_pending);
    char target[PATH_MAX + 1];
    if (!resolve_library(library, target))
        return lock_fail("Can't create lock file", nullptr);
    snprintf(lock_name, sizeof lock_name, "%s.lock", target);
    const char* slash = strrchr(target, '/');
    lock_dir_length = slash == nullptr ? 0 : static_cast<size_t>(slash - target) + 1;

    // The record, complete, in a file of its own; flock()ed from the start.
    struct stat lib_st;
    bool lib_exists = stat(target, &lib_st) == 0;
    memcpy(record_name, target, lock_dir_length);
    int record_fd = temp_file_make(record_name, lock_dir_length, &record_pending);
    if (record_fd < 0) {
        // A missing or unwritable folder can hold no library change either;
        // the command reports that in its own words.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EPERM ||
            errno == EROFS)
            return 1;
        return lock_fail("Can't create lock file", nullptr);
    }
    char host[128] = "";
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0' || strchr(host, ' ') != nullptr)
        strcpy(host, "?");
    char line[sizeof RECORD_MARK + 160];
    int n =
        snprintf(line, sizeof line, "%s%ld %s\n", RECORD_MARK, static_cast<long>(getpid()), host);
    if (write_all(record_fd, line, static_cast<size_t>(n)) != n ||
        !file_take_owner(record_fd, lib_exists ? &lib_st : nullptr, 0444)) {
        close(record_fd);
        record_discard();
        return lock_fail("Can't create lock file", nullptr);
    }

    static char text[RECORD_ROOM];
    double give_up = seconds_now() + wait_ms / 1000.0;
    for (;;) {
        // No lock file: the record becomes it.
        if (record_publish(record_fd))
            return lock_taken(record_fd, true);
        if (errno != EEXIST) {
            close(record_fd);
            record_discard();
            return lock_fail("Can't create lock file", nullptr);
        }

        char holder[256];
        int fd = open_retry(lock_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0 && errno == ENOENT)
            continue;  // released meanwhile
        if (fd < 0 && errno != EACCES && errno != EPERM) {
            close(record_fd);
            record_discard();
            return lock_fail("Can't create lock file", nullptr);
        }
        int locked = -1, fault = EWOULDBLOCK;
        holder[0] = '\0';
        if (fd >= 0) {
            // Another user's lock file that we may not read is held as far as
            // we can tell: waited for like one that is.
            do
                locked = flock(fd, LOCK_EX | LOCK_NB);
            while (locked != 0 && errno == EINTR);
            fault = errno;
        }
        if (locked == 0) {
            struct stat held, named;
            if (fstat(fd, &held) != 0 || lstat(lock_name, &named) != 0 ||
                held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
                close(fd);  // its holder removed it meanwhile: try again
                continue;
            }
            record_kind kind = S_ISREG(held.st_mode) ? lock_record(fd, text, holder, sizeof holder)
                                                     : RECORD_FOREIGN;
            if (kind != RECORD_OURS) {
                close(fd);
                close(record_fd);
                record_discard();
                return lock_fail(kind == RECORD_DAMAGED
                                     ? "Lock file of veldar's that can't be checked, left as it "
                                       "is (remove it once no veldar uses the library):"
                                     : "Not a lock file of veldar's, left as it is:",
                                 nullptr);
            }
            // Its holder ended without removing it (killed, or its system went down).
            long pid = 0;
            char old_host[128] = "?";
            sscanf(holder, "%ld %127s", &pid, old_host);
            fprintf(stderr,
                    "veldar: taking over the lock file %s, left behind by process %ld on %s, "
                    "which has ended\n",
                    lock_name, pid, old_host);
            record_temps_remove(text);
            // Our record takes its place: the file left behind goes (while we
            // hold it, so that a run waiting for it starts again), and ours
            // takes the name unless another run's record got there first.
            // Where the folder does not let us remove it (another user's file
            // in a sticky folder), the lock holds on it, without a record of ours.
            if (unlink(lock_name) != 0) {
                close(record_fd);
                record_discard();
                return lock_taken(fd, false);
            }
            int published = record_publish(record_fd);
            int why = errno;
            close(fd);
            if (published)
                return lock_taken(record_fd, true);
            if (why != EEXIST) {
                close(record_fd);
                record_discard();
                return lock_fail("Can't create lock file", nullptr);
            }
            continue;
        }
        if (fd >= 0) {
            lock_record(fd, text, holder, sizeof holder);
            close(fd);
        }
        if (fault != EWOULDBLOCK) {
            close(record_fd);
            record_discard();
            return lock_fail("Can't lock library file", nullptr);
        }
        if (seconds_now() >= give_up) {
            close(record_fd);
            record_discard();
            return lock_fail("Library file is in use by another run", holder);
        }
        timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}
