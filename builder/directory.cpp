// Keys, the directory, block copies and the safe rewrite of a library file.
#include "builder/libfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const msg_library_damaged = "Library file is damaged";
const char *const msg_library_read = "Can't read library file";
const char *const msg_sound_read = "Can't read sound file";
const char *const msg_temp_write = "Can't write temporary file";
const char *const msg_library_replace = "Can't replace library file";
const char *const msg_no_memory = "Not enough memory";
const char *const msg_library_too_large = "Library would be larger than 4 GB";

const char *lib_error;
unsigned char copy_buffer[lib_copy_buffer_bytes];
copy_fault_kind copy_fault;
uint64_t lib_file_length;

// ---------------------------------------------------------------- keys

void key_upcase(char *key) {
  for (; *key != '\0'; ++key) {
    if (*key >= 'a' && *key <= 'z') *key = static_cast<char>(*key - 'a' + 'A');
  }
}

void store_key(const char *key, lib_dir_entry *entry) {
  int i = 0;
  for (; i < lib_key_length && key[i] != '\0'; ++i) entry->key[i] = key[i];
  for (; i < lib_key_length; ++i) entry->key[i] = '\0';
}

bool keys_match(const char *key, const lib_dir_entry *entry) {
  for (int i = 0; i < lib_key_length; ++i) {
    if (key[i] != entry->key[i]) return false;
    if (key[i] == '\0') return true;  // both end here
  }
  return true;  // eight equal characters; the rest of a typed key does not count
}

void key_text(const lib_dir_entry *entry, char text[lib_key_length + 1]) {
  memcpy(text, entry->key, lib_key_length);
  text[lib_key_length] = '\0';
}

// ---------------------------------------------------------------- files and blocks

int file_length(FILE *file, uint64_t *length) {
  off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(file);
  if (end < 0 || fseeko(file, here, SEEK_SET) != 0) return 0;
  *length = static_cast<uint64_t>(end);
  return 1;
}

int copy_block(FILE *source, uint32_t offset, uint32_t length, FILE *destination) {
  copy_fault = copy_fault_none;
  if (fseeko(source, static_cast<off_t>(offset), SEEK_SET) != 0) {
    copy_fault = copy_fault_read;
    return 0;
  }
  uint32_t remaining = length;
  while (remaining > 0) {
    size_t n = remaining < lib_copy_buffer_bytes ? remaining : lib_copy_buffer_bytes;
    if (fread(copy_buffer, 1, n, source) != n) {
      copy_fault = ferror(source) ? copy_fault_read : copy_fault_short;
      return 0;
    }
    if (fwrite(copy_buffer, 1, n, destination) != n) {
      copy_fault = copy_fault_write;
      return 0;
    }
    remaining -= static_cast<uint32_t>(n);
  }
  return 1;
}

void stream_buffer(FILE *stream, int slot) {
  // Larger stream buffers let the 2048-byte copies run at disk speed.
  static char buffers[3][64 * 1024];
  setvbuf(stream, buffers[slot], _IOFBF, sizeof buffers[slot]);
}

// ---------------------------------------------------------------- directory

static void put32(unsigned char *p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

static uint32_t get32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void entries_to_disk(lib_dir_entry *entries, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned char bytes[lib_entry_bytes];
    memcpy(bytes, entries[i].key, lib_key_length);
    put32(bytes + 8, entries[i].start);
    put32(bytes + 12, entries[i].size);
    memcpy(&entries[i], bytes, lib_entry_bytes);
  }
}

void entries_from_disk(lib_dir_entry *entries, int count) {
  for (int i = 0; i < count; ++i) {
    unsigned char bytes[lib_entry_bytes];
    memcpy(bytes, &entries[i], lib_entry_bytes);
    entries[i].start = get32(bytes + 8);
    entries[i].size = get32(bytes + 12);
  }
}

bool entry_in_file(const lib_dir_entry *entry, uint64_t length) {
  return static_cast<uint64_t>(entry->start) + entry->size <= length;
}

int directory_read(FILE *library, int spare, lib_dir_entry **entries, int *count) {
  *entries = NULL;
  *count = 0;
  if (!file_length(library, &lib_file_length) || fseeko(library, 0, SEEK_SET) != 0) {
    lib_error = msg_library_read;
    return 0;
  }
  unsigned char head[2];
  if (fread(head, 1, 2, library) != 2) {
    lib_error = ferror(library) ? msg_library_read : msg_library_damaged;
    return 0;
  }
  int n = static_cast<int16_t>(static_cast<uint16_t>(head[0] | head[1] << 8));
  if (n < 0) {
    lib_error = msg_library_damaged;
    return 0;
  }
  int room = n + spare;
  lib_dir_entry *list = static_cast<lib_dir_entry *>(malloc((room > 0 ? room : 1) * sizeof *list));
  if (list == NULL) {
    lib_error = msg_no_memory;
    return 0;
  }
  size_t got = fread(list, lib_entry_bytes, static_cast<size_t>(n), library);
  if (got != static_cast<size_t>(n) && ferror(library)) {
    free(list);
    lib_error = msg_library_read;
    return 0;
  }
  entries_from_disk(list, static_cast<int>(got));
  *entries = list;
  *count = static_cast<int>(got);
  if (got != static_cast<size_t>(n)) {
    lib_error = msg_library_damaged;
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    if (!entry_in_file(&list[i], lib_file_length)) {
      lib_error = msg_library_damaged;
      return 0;
    }
  }
  return 1;
}

int directory_write(FILE *file, int count, lib_dir_entry *entries) {
  unsigned char head[2] = {static_cast<unsigned char>(count),
                           static_cast<unsigned char>(count >> 8)};
  if (fseeko(file, 0, SEEK_SET) != 0 || fwrite(head, 1, 2, file) != 2) return 0;
  entries_to_disk(entries, count);
  size_t put = fwrite(entries, lib_entry_bytes, static_cast<size_t>(count), file);
  entries_from_disk(entries, count);
  return put == static_cast<size_t>(count);
}

// ---------------------------------------------------------------- temporary file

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

void temp_discard() {
  temp_hold_signals(true);
  if (temp_stream != NULL) fclose(temp_stream);
  temp_stream = NULL;
  if (temp_pending) unlink(temp_name);
  temp_pending = 0;
  temp_hold_signals(false);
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

static int rewrite_fail(const char *message) {
  lib_error = message;
  temp_discard();
  return 0;
}

int library_rewrite(FILE *old_library, const char *library, FILE *temp, lib_dir_entry *entries,
                    int count, FILE *append, const char *key) {
  (void)library;  // temp_create resolved the name that is replaced
  uint64_t append_length = 0;
  if (append != NULL && !file_length(append, &append_length)) return rewrite_fail(msg_sound_read);

  int total_entries = count + (append != NULL ? 1 : 0);
  uint64_t position = 2 + static_cast<uint64_t>(lib_entry_bytes) * total_entries;
  uint64_t end = position + append_length;
  for (int i = 0; i < count; ++i) end += entries[i].size;
  if (end > UINT32_MAX) return rewrite_fail(msg_library_too_large);

  // The blocks first, from where the first one begins; the directory last.
  if (fseeko(temp, static_cast<off_t>(position), SEEK_SET) != 0) return rewrite_fail(msg_temp_write);
  for (int i = 0; i < count; ++i) {
    uint32_t from = entries[i].start;
    entries[i].start = static_cast<uint32_t>(position);
    if (!copy_block(old_library, from, entries[i].size, temp)) {
      return rewrite_fail(copy_fault == copy_fault_write   ? msg_temp_write
                          : copy_fault == copy_fault_short ? msg_library_damaged
                                                           : msg_library_read);
    }
    position += entries[i].size;
  }
  if (append != NULL) {
    lib_dir_entry *added = &entries[count];
    store_key(key, added);
    added->start = static_cast<uint32_t>(position);
    added->size = static_cast<uint32_t>(append_length);
    if (!copy_block(append, 0, added->size, temp)) {
      return rewrite_fail(copy_fault == copy_fault_write ? msg_temp_write : msg_sound_read);
    }
  }
  if (!directory_write(temp, total_entries, entries)) return rewrite_fail(msg_temp_write);

  // Complete on disk before it may take the library's name.
  temp_stream = NULL;
  int flushed = fflush(temp) == 0 && fsync(fileno(temp)) == 0;
  int closed = fclose(temp) == 0;
  if (!flushed || !closed) return rewrite_fail(msg_temp_write);
  fclose(old_library);

  // One atomic step: the old library stays whole until the new one replaces it.
  temp_hold_signals(true);
  int renamed = rename(temp_name, temp_target) == 0;
  if (renamed) temp_pending = 0;
  temp_hold_signals(false);
  if (!renamed) return rewrite_fail(msg_library_replace);
  sync_directory_of(temp_target);
  return 1;
}
