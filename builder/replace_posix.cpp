// The system's part of veldar on Linux and other POSIX systems, the
// replacement: the temporary file beside the library (removed on exit and on
// fatal signals) and the synced rename that puts it in the library's place.
#include "builder/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/cleanup.h"
#include "builder/directory.h"
#include "builder/system_posix.h"

char temp_name[PATH_MAX + 32];
static char temp_target[PATH_MAX + 1];      // the file that the rename replaces
static volatile sig_atomic_t temp_pending;  // temp_name exists and is ours
static FILE* temp_stream;

const char TEMP_PATTERN[] = "veldar-XXXXXX.tmp";

int resolve_library(const char* library, char target[PATH_MAX + 1])
{
    if (realpath(library, target) != nullptr)
        return 1;
    if (strlen(library) > PATH_MAX)
        return 0;
    strcpy(target, library);
    return 1;
}

static void temp_clean_up() { temp_discard(); }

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

int temp_file_make(char* name, size_t dir_length, volatile sig_atomic_t* pending)
{
    for (;;) {
        memcpy(name + dir_length, TEMP_PATTERN, sizeof TEMP_PATTERN);
        hold_signals(true);
        int fd = mkostemps(name, 4, O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
        if (fd >= 0 && pending != nullptr)
            *pending = 1;
        hold_signals(false);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Locked while it is ours, so that a run clearing leftovers from the
        // folder passes it by. One that such a run removed before the lock
        // was taken is made again.
        int locked;
        do
            locked = flock(fd, LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0 && errno != EWOULDBLOCK)
            return fd;  // a file system without flock: nothing there to pass it by
        struct stat held, named;
        if (locked == 0 && fstat(fd, &held) == 0 && lstat(name, &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        close(fd);
        if (pending != nullptr)
            *pending = 0;
    }
}

int file_take_owner(int fd, const struct stat* like)
{
    if (like != nullptr) {
        // Owner (when allowed) and permission bits of the file it stands for.
        if (fchown(fd, like->st_uid, like->st_gid) != 0) {
            // Only the superuser may give a file away; the bits below still apply.
        }
        return fchmod(fd, like->st_mode & 07777) == 0;
    }
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
}

FILE* temp_create(const char* library)
{
    cleanup_register(CLEANUP_REPLACE, temp_clean_up);
    signal_remove(temp_name, &temp_pending);
    if (!resolve_library(library, temp_target))
        return nullptr;
    struct stat old;
    bool exists = stat(temp_target, &old) == 0;
    if (!exists && errno != ENOENT)
        return nullptr;

    // Same folder as the library, so that the rename stays on one file system.
    const char* slash = strrchr(temp_target, '/');
    size_t dir_length = slash == nullptr ? 0 : static_cast<size_t>(slash - temp_target) + 1;
    memcpy(temp_name, temp_target, dir_length);
    int fd = temp_file_make(temp_name, dir_length, &temp_pending);
    if (fd < 0)
        return nullptr;
    if (!file_take_owner(fd, exists ? &old : nullptr)) {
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

int rename_no_replace(const char* from, const char* to)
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
