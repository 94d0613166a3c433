// Replacing a library file on a POSIX system: the temporary file beside the
// library, removed on exit and on fatal signals, and the synced rename that
// puts it in the library's place.
#include "builder/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "builder/directory.h"

char temp_name[PATH_MAX + 32];
static char temp_target[PATH_MAX + 1];       // the file that the rename replaces
static volatile sig_atomic_t temp_pending;   // temp_name exists and is ours
static FILE *temp_stream;

static const int temp_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

static void temp_on_signal(int sig) {
  if (temp_pending) unlink(temp_name);
  signal(sig, SIG_DFL);
  raise(sig);
}

static void temp_on_exit() { temp_discard(); }

// Blocks (or unblocks) the signals whose handler removes the temporary file,
// so that temp_pending always tells the truth about it.
static void temp_hold_signals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : temp_signals) sigaddset(&set, sig);
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, NULL);
}

int temp_discard() {
  temp_hold_signals(true);
  if (temp_stream != NULL) fclose(temp_stream);
  temp_stream = NULL;
  if (temp_pending) unlink(temp_name);
  temp_pending = 0;
  temp_hold_signals(false);
  return 1;
}

FILE *temp_create(const char *library) {
  static bool hooked;
  if (!hooked) {
    hooked = true;
    atexit(temp_on_exit);
    for (int sig : temp_signals) {
      if (signal(sig, temp_on_signal) == SIG_IGN) signal(sig, SIG_IGN);
    }
  }
  // Replace the file itself, not a symbolic link that names it.
  if (realpath(library, temp_target) == NULL) {
    if (strlen(library) >= sizeof temp_target) return NULL;
    strcpy(temp_target, library);
  }
  struct stat old;
  if (stat(temp_target, &old) != 0) return NULL;

  // Same directory as the library, so that the rename stays on one file system.
  const char *slash = strrchr(temp_target, '/');
  size_t dir_length = slash == NULL ? 0 : static_cast<size_t>(slash - temp_target) + 1;
  static const char pattern[] = "veldar-XXXXXX.tmp";
  memcpy(temp_name, temp_target, dir_length);
  memcpy(temp_name + dir_length, pattern, sizeof pattern);

  temp_hold_signals(true);
  int fd = mkstemps(temp_name, 4);  // O_CREAT | O_EXCL, mode 0600
  if (fd >= 0) temp_pending = 1;
  temp_hold_signals(false);
  if (fd < 0) return NULL;

  // Owner (when allowed) and permission bits of the library.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only the superuser may give a file away; the bits below still apply.
  }
  if (fchmod(fd, old.st_mode & 07777) != 0 || (temp_stream = fdopen(fd, "wb")) == NULL) {
    close(fd);
    temp_discard();
    return NULL;
  }
  stream_buffer(temp_stream, 2);
  return temp_stream;
}

// Makes the directory entry of the rename durable. A file system that cannot
// sync a directory still has the new library in place, so failure is ignored.
static void sync_directory_of(const char *path) {
  char dir[PATH_MAX + 1];
  const char *slash = strrchr(path, '/');
  if (slash == NULL) {
    strcpy(dir, ".");
  } else {
    size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    memcpy(dir, path, n);
    dir[n] = '\0';
  }
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

static int commit_fail(const char *message) {
  lib_error = message;
  temp_discard();
  return 0;
}

int temp_commit(FILE *temp) {
  // Complete on disk before it may take the library's name.
  temp_stream = NULL;
  int flushed = fflush(temp) == 0 && fsync(fileno(temp)) == 0;
  int closed = fclose(temp) == 0;
  if (!flushed || !closed) return commit_fail(msg_temp_write);

  // One atomic step: the old library stays whole until the new one replaces it.
  temp_hold_signals(true);
  int renamed = rename(temp_name, temp_target) == 0;
  if (renamed) temp_pending = 0;
  temp_hold_signals(false);
  if (!renamed) return commit_fail(msg_library_replace);
  sync_directory_of(temp_target);
  return 1;
}

void stream_buffer(FILE *stream, int slot) {
  // Larger stream buffers let the 2048-byte copies run at disk speed.
  static char buffers[3][64 * 1024];
  setvbuf(stream, buffers[slot], _IOFBF, sizeof buffers[slot]);
}

