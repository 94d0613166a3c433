// The system's part of veldar on Linux and other POSIX systems, the lock:
// flock() on LIB.lock beside the library, which the system drops when its
// holder ends in any way, so that a lock file left behind by a killed run is
// taken over by the next run.
#include "builder/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "builder/directory.h"
#include "builder/system_posix.h"

static char lock_name[PATH_MAX + 8];
static volatile sig_atomic_t lock_held;  // lock_name is ours to remove
static int lock_fd = -1;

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
    cleanup_register(CLEANUP_LOCK, lock_release);
    signal_remove(CLEANUP_LOCK, lock_name, &lock_held);
    char target[PATH_MAX + 1];
    if (!resolve_library(library, target))
        return lock_fail("Can't create lock file", nullptr);
    snprintf(lock_name, sizeof lock_name, "%s.lock", target);

    // The file holds the holder's process number and host name, for messages.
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
