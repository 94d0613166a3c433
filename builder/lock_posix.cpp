// The system's part of veldar on Linux and other POSIX systems, the lock:
// flock() on LIB.lock beside the library, which the system drops when its
// holder ends in any way, so that a lock file left behind by a killed run is
// taken over by the next run.
//
// The lock file holds its holder's record, "pid host" and a newline, and never
// exists without it: the record is written to a temporary file first, which
// then takes the lock file's name (or, taking over, replaces the file left
// behind) in one step. So a file by that name without such a record is not
// veldar's, and is refused and left as it is. The lock file has the library's
// owner and permission bits, so that every user who may change the library
// can take its lock; a lock file that cannot be opened in a folder that takes
// new files counts as held.
//
// Whoever holds the lock knows that no other run is writing a temporary file
// for the library. Each run keeps its temporary files flock()ed, so the
// holder removes every veldar-XXXXXX.tmp of the folder that nobody holds: the
// leftovers of killed runs.
#include "builder/replace.h"

#include <dirent.h>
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

// The text of a lock file (at most room - 1 bytes) and whether it is a
// record of veldar's: digits, a blank, a host name, a newline, nothing more.
static bool lock_record(int fd, char* text, size_t room)
{
    ssize_t n;
    do
        n = pread(fd, text, room - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        n = 0;
    text[n] = '\0';
    const char* p = text;
    while (*p >= '0' && *p <= '9')
        ++p;
    bool record = p > text && *p == ' ' && n > 0 && static_cast<size_t>(n) < room - 1 &&
                  text[n - 1] == '\n' && strchr(p, '\n') == text + n - 1;
    text[strcspn(text, "\n")] = '\0';
    return record;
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

// True when name is one of veldar's temporary files: veldar-XXXXXX.tmp.
static bool temp_leftover_name(const char* name)
{
    size_t stem = strlen("veldar-");
    if (strlen(name) != strlen(TEMP_PATTERN) || strncmp(name, TEMP_PATTERN, stem) != 0 ||
        strcmp(name + stem + 6, ".tmp") != 0)
        return false;
    for (size_t i = stem; i < stem + 6; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

// Removes the temporary files of the folder (dir_length characters of
// folder) that no running veldar holds, saying so on standard error.
static void remove_leftovers(const char* folder, size_t dir_length)
{
    char dir[PATH_MAX + 1], path[PATH_MAX + 1 + sizeof(dirent::d_name)];
    memcpy(dir, folder, dir_length);
    dir[dir_length] = '\0';
    DIR* listing = opendir(dir_length > 0 ? dir : ".");
    if (listing == nullptr)
        return;
    while (dirent* e = readdir(listing)) {
        if (!temp_leftover_name(e->d_name))
            continue;
        strcpy(path, dir);
        strcat(path, e->d_name);
        int fd = open_retry(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat held, named;
        int locked;
        do
            locked = flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        // Unlocked and still under that name: its run has ended.
        if (locked == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino && unlink(path) == 0)
            fprintf(stderr, "veldar: removed %s, left behind by a run that has ended\n", path);
        close(fd);
    }
    closedir(listing);
}

// The lock taken with fd: the record's name, if it is still there, goes.
static int lock_taken(int fd, const char* target, size_t dir_length)
{
    hold_signals(true);
    lock_fd = fd;
    lock_held = 1;
    hold_signals(false);
    record_discard();
    remove_leftovers(target, dir_length);
    return 1;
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
    size_t dir_length = slash == nullptr ? 0 : static_cast<size_t>(slash - target) + 1;

    // The record, complete, under a temporary name; flock()ed from the start.
    struct stat lib_st;
    bool lib_exists = stat(target, &lib_st) == 0;
    memcpy(record_name, target, dir_length);
    int record_fd = temp_file_make(record_name, dir_length, &record_pending);
    if (record_fd < 0) {
        // A missing or unwritable folder can hold no library change either;
        // the command reports that in its own words.
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == EPERM ||
            errno == EROFS)
            return 1;
        return lock_fail("Can't create lock file", nullptr);
    }
    char host[128] = "";
    gethostname(host, sizeof host - 1);
    char line[200];
    int n = snprintf(line, sizeof line, "%ld %s\n", static_cast<long>(getpid()), host);
    if (write_all(record_fd, line, static_cast<size_t>(n)) != n ||
        !file_take_owner(record_fd, lib_exists ? &lib_st : nullptr)) {
        close(record_fd);
        record_discard();
        return lock_fail("Can't create lock file", nullptr);
    }

    double give_up = seconds_now() + wait_ms / 1000.0;
    for (;;) {
        // No lock file: the record becomes it.
        hold_signals(true);
        int published = rename_no_replace(record_name, lock_name);
        if (published)
            record_pending = 0;
        hold_signals(false);
        if (published)
            return lock_taken(record_fd, target, dir_length);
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
            if (!S_ISREG(held.st_mode) || !lock_record(fd, holder, sizeof holder)) {
                close(fd);
                close(record_fd);
                record_discard();
                return lock_fail("Not a lock file of veldar's, left as it is:", nullptr);
            }
            // Its holder ended without removing it (killed, or its system went down).
            long pid = 0;
            char old_host[128] = "?";
            sscanf(holder, "%ld %127s", &pid, old_host);
            fprintf(stderr,
                    "veldar: taking over the lock file %s, left behind by process %ld on %s, "
                    "which has ended\n",
                    lock_name, pid, old_host);
            // Our record takes its place; where the folder does not let us
            // (another user's file in a sticky folder), the lock holds without it.
            hold_signals(true);
            int replaced = rename(record_name, lock_name) == 0;
            if (replaced)
                record_pending = 0;
            hold_signals(false);
            if (replaced) {
                close(fd);
                return lock_taken(record_fd, target, dir_length);
            }
            close(record_fd);
            return lock_taken(fd, target, dir_length);
        }
        if (fd >= 0) {
            lock_record(fd, holder, sizeof holder);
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
