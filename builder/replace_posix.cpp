// The system's part of veldar on Linux and other POSIX systems, the
// replacement: the temporary file beside the library and the synced rename
// that puts it in the library's place.
//
// The temporary file has no name while it is written, where the file system
// can make such a file (O_TMPFILE): a run that is killed then leaves nothing.
// Once complete and synced it takes a fresh name veldar-XXXXXX.tmp, which the
// lock's record notes first with its device and inode, and is renamed over
// the library at once; a new library takes its name straight away. Elsewhere
// it is a named veldar-XXXXXX.tmp from the start, noted in the record as soon
// as it exists. Either way it is removed on exit and on fatal signals, and it
// stays open and flock()ed until it has the library's name. No run removes a
// file by its name: only the run that takes over a lock left behind removes
// the temporary files that the dead holder's record names, and only those
// with the noted inode that no running veldar holds.
#include "builder/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "builder/cleanup.h"
#include "builder/directory.h"
#include "builder/system_posix.h"

char temp_name[PATH_MAX + 32];
static char temp_target[PATH_MAX + 1];      // the file that the rename replaces
static volatile sig_atomic_t temp_pending;  // temp_name exists and is ours
static size_t temp_dir_length;              // the folder part of temp_name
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

// Whether this system can name an unnamed file: through /proc, without privileges.
static bool can_name_unnamed()
{
    static int usable = -1;
    if (usable < 0)
        usable = access("/proc/self/fd", X_OK) == 0;
    return usable == 1;
}

bool temp_file_unnamed(const char* name, size_t dir_length) { return name[dir_length] == '\0'; }

static int lock_exclusive(int fd)
{
    int locked;
    do
        locked = flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked;
}

int temp_file_make(char* name, size_t dir_length, volatile sig_atomic_t* pending)
{
    if (can_name_unnamed()) {
        name[dir_length] = '\0';
        int fd = open_retry(dir_length > 0 ? name : ".", O_TMPFILE | O_RDWR, 0600);
        if (fd >= 0) {
            lock_exclusive(fd);  // nobody else can see it: a lock for the name it gets
            return fd;
        }
        // Only a file system without unnamed files falls back to named ones.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
    }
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
        // Locked while it is ours (up to its rename), so that the run that
        // takes over our lock after we were killed passes it by while we live.
        int locked = lock_exclusive(fd);
        if (locked != 0 && errno != EWOULDBLOCK)
            return fd;  // a file system without flock
        if (locked == 0)
            return fd;
        close(fd);
        if (pending != nullptr)
            *pending = 0;
    }
}

void temp_name_pick(char* name, size_t dir_length)
{
    static const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (;;) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            timespec t;
            clock_gettime(CLOCK_REALTIME, &t);
            unsigned long v = static_cast<unsigned long>(t.tv_nsec) * 2654435761u ^
                              static_cast<unsigned long>(getpid()) << 16;
            for (unsigned char& r : random) {
                r = static_cast<unsigned char>(v);
                v = v * 6364136223846793005ull + 1442695040888963407ull;
                r ^= static_cast<unsigned char>(v >> 33);
            }
        }
        memcpy(name + dir_length, TEMP_PATTERN, sizeof TEMP_PATTERN);
        char* x = name + dir_length + strlen("veldar-");
        for (size_t i = 0; i < sizeof random; ++i)
            x[i] = LETTERS[random[i] % (sizeof LETTERS - 1)];
        struct stat st;
        if (lstat(name, &st) != 0 && errno == ENOENT)
            return;
    }
}

int temp_file_name(int fd, const char* name, size_t dir_length, volatile sig_atomic_t* pending,
                   const char* to)
{
    if (!temp_file_unnamed(name, dir_length)) {
        hold_signals(true);
        int renamed = rename_no_replace(name, to);
        if (renamed && pending != nullptr)
            *pending = 0;
        hold_signals(false);
        return renamed;
    }
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, self, AT_FDCWD, to, AT_SYMLINK_FOLLOW) == 0;
}

void file_copy_attributes(const char* path, int fd)
{
    static char names[16 * 1024], value[64 * 1024];
    ssize_t length = listxattr(path, names, sizeof names);
    for (ssize_t at = 0; length > 0 && at < length;
         at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        const char* attribute = names + at;
        ssize_t n = getxattr(path, attribute, value, sizeof value);
        if (n >= 0 && fsetxattr(fd, attribute, value, static_cast<size_t>(n), 0) != 0) {
            // Not taken by this file system, or not ours to set: the rest still are.
        }
    }
}

int file_take_owner(int fd, const struct stat* like, mode_t extra)
{
    if (like != nullptr) {
        // Owner and group of the file it stands for. Only the superuser may
        // give a file away; a member of the group may still give it the
        // group, so that a library shared by its group stays the group's in
        // a folder that would give the new file the member's own group.
        if (fchown(fd, like->st_uid, like->st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), like->st_gid) != 0) {
            // Neither: the permission bits below still apply.
        }
        return fchmod(fd, (like->st_mode & 07777) | extra) == 0;
    }
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, (0666 & ~mask) | extra) == 0;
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
    temp_dir_length = slash == nullptr ? 0 : static_cast<size_t>(slash - temp_target) + 1;
    memcpy(temp_name, temp_target, temp_dir_length);
    int fd = temp_file_make(temp_name, temp_dir_length, &temp_pending);
    if (fd < 0)
        return nullptr;
    if (!file_take_owner(fd, exists ? &old : nullptr, 0)) {
        close(fd);
        temp_discard();
        return nullptr;
    }
    if (exists)
        file_copy_attributes(temp_target, fd);
    if (!temp_file_unnamed(temp_name, temp_dir_length))
        lock_note_temp(temp_name, fd);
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

// Gives the unnamed temporary file of fd a fresh name of its own in the
// library's folder, which the lock's record notes first. 0 on failure.
static int temp_link(int fd)
{
    char linked[sizeof temp_name];
    for (;;) {
        memcpy(linked, temp_name, temp_dir_length);
        temp_name_pick(linked, temp_dir_length);
        lock_note_temp(linked, fd);
        hold_signals(true);
        int done = temp_file_name(fd, temp_name, temp_dir_length, nullptr, linked);
        if (done) {
            strcpy(temp_name, linked);
            temp_pending = 1;
        }
        hold_signals(false);
        if (done)
            return 1;
        if (errno != EEXIST)
            return 0;
    }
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
    if (!flushed)
        return commit_fail(MSG_TEMP_WRITE);

    // One atomic step: the old library stays whole until the new one replaces
    // it. The file stays open, and so locked, until it has the library's name.
    int renamed;
    if (temp_file_unnamed(temp_name, temp_dir_length) && !replace) {
        renamed = temp_file_name(fd, temp_name, temp_dir_length, nullptr, temp_target);
    } else {
        if (temp_file_unnamed(temp_name, temp_dir_length) && !temp_link(fd))
            return commit_fail(MSG_LIBRARY_REPLACE);
        hold_signals(true);
        renamed = replace ? rename(temp_name, temp_target) == 0
                          : rename_no_replace(temp_name, temp_target);
        if (renamed)
            temp_pending = 0;
        hold_signals(false);
    }
    if (!renamed)
        return commit_fail(MSG_LIBRARY_REPLACE);
    temp_stream = nullptr;
    fclose(temp);  // written and synced: nothing is left that closing could lose
    sync_directory_of(temp_target);
    return 1;
}
