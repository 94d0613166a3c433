// The DOS runtime's command line and file calls, run in DOSBox.
//
//   FILETEST WORDS <words...>   checks argc/argv against the words that the
//                              test passes, then the file calls on C:
//   FILETEST FULL <drive>      fills the (small) drive and checks what a
//                              full disk does to writes
//
// Every failed check prints a line starting "FAIL"; the last line is
// "FILETEST PASSED" or "FILETEST FAILED" (exit status 0 or 1).
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failures;

static void check(int ok, const char* what)
{
    if (!ok) {
        ++failures;
        printf("FAIL %s (errno %d)\n", what, errno);
    }
}

// A call that must fail with the given errno.
static void check_error(int failed, int want, const char* what)
{
    if (!failed || errno != want) {
        ++failures;
        printf("FAIL %s: %s, errno %d, want %d\n", what, failed ? "failed" : "succeeded", errno,
               want);
    }
}

static uint8_t pattern_byte(uint32_t i) { return static_cast<uint8_t>(i * 13 + (i >> 9)); }

static int write_pattern(const char* name, uint32_t size)
{
    FILE* f = fopen(name, "wb");
    if (!f)
        return 0;
    uint8_t block[256];
    int ok = 1;
    for (uint32_t done = 0; done < size && ok;) {
        uint32_t n = size - done < sizeof block ? size - done : sizeof block;
        for (uint32_t i = 0; i < n; ++i)
            block[i] = pattern_byte(done + i);
        ok = fwrite(block, 1, n, f) == n;
        done += n;
    }
    return fclose(f) == 0 && ok;
}

static off_t length_of(const char* name)
{
    struct stat st;
    return stat(name, &st) == 0 ? st.st_size : -1;
}

// --- the command line -----------------------------------------------------------------

static void test_args(int argc, char** argv)
{
    // The test passes: WORDS one  two three + +- = * LAST (two blanks after one).
    static const char* const want[] = {"WORDS", "one", "two", "three", "+", "+-", "=", "*", "LAST"};
    const int count = sizeof want / sizeof want[0];
    check(argc == count + 1, "argc counts the words after the program's name");
    for (int i = 0; i < count && i + 1 < argc; ++i) {
        if (strcmp(argv[i + 1], want[i]) != 0) {
            ++failures;
            printf("FAIL argv[%d] is \"%s\", want \"%s\"\n", i + 1, argv[i + 1], want[i]);
        }
    }
    check(argv[argc] == nullptr, "argv ends with a null pointer");
    const char* name = argv[0];
    size_t n = strlen(name);
    check(n >= 15 && strcmp(name + n - 13, "\\FILETEST.COM") == 0 && name[1] == ':',
          "argv[0] is the program's full name");
}

// --- file calls -------------------------------------------------------------------------

static void test_errors()
{
    errno = 0;
    check_error(fopen("NOFILE.DAT", "rb") == nullptr, ENOENT, "a missing file");
    check_error(fopen("NODIR\\X.DAT", "rb") == nullptr, ENOENT, "a missing folder");
    check_error(fopen("NODIR\\X.DAT", "wb") == nullptr, ENOENT, "creating in a missing folder");
    check_error(fopen("Q:\\X.DAT", "rb") == nullptr, ENOENT, "a missing drive");
    check_error(fopen("SUBDIR", "rb") == nullptr, EACCES, "a folder opened as a file");
    check_error(fopen("X.DAT", "q") == nullptr, EINVAL, "a bad mode");
    check_error(remove("NOFILE.DAT") != 0, ENOENT, "removing a missing file");
    check_error(rename("NOFILE.DAT", "OTHER.DAT") != 0, ENOENT, "renaming a missing file");
    check_error(open("NOFILE.DAT", O_RDONLY) < 0, ENOENT, "open of a missing file");
}

static void test_exclusive_create_and_rename()
{
    remove("EXCL.DAT");
    remove("MOVED.DAT");
    check(write_pattern("OLD.DAT", 300), "a file to collide with");
    check_error(fopen("OLD.DAT", "wbx") == nullptr, EEXIST, "exclusive create of an existing file");
    check(length_of("OLD.DAT") == 300, "the existing file is untouched");
    check_error(open("OLD.DAT", O_WRONLY | O_CREAT | O_EXCL, 0666) < 0, EEXIST,
                "O_EXCL on an existing file");
    FILE* f = fopen("EXCL.DAT", "wbx");
    check(f != nullptr, "exclusive create of a new file");
    if (f) {
        check(fwrite("abc", 1, 3, f) == 3 && fclose(f) == 0, "writing the new file");
    }
    check(length_of("EXCL.DAT") == 3, "the new file has its bytes");

    // DOS renames only to a free name, and only on the same drive.
    check_error(rename("EXCL.DAT", "OLD.DAT") != 0, EACCES, "rename onto an existing file");
    check(length_of("OLD.DAT") == 300 && length_of("EXCL.DAT") == 3, "both files unchanged");
    check_error(rename("EXCL.DAT", "H:\\EXCL.DAT") != 0, EXDEV, "rename to another drive");
    check(rename("EXCL.DAT", "SUBDIR\\MOVED.DAT") == 0, "rename into a folder");
    check(length_of("SUBDIR\\MOVED.DAT") == 3, "the moved file");
    check(rename("SUBDIR\\MOVED.DAT", "MOVED.DAT") == 0 && remove("MOVED.DAT") == 0,
          "rename back and remove");
    check(remove("OLD.DAT") == 0, "remove");
}

static void test_positions()
{
    check(write_pattern("POS.DAT", 5000), "a file of 5000 bytes");
    FILE* f = fopen("POS.DAT", "rb");
    check(f != nullptr, "opening it");
    if (!f)
        return;
    check(fseeko(f, 0, SEEK_END) == 0 && ftello(f) == 5000, "ftello at the end");
    uint8_t got[20];
    check(fseeko(f, 4990, SEEK_SET) == 0 && fread(got, 1, 20, f) == 10 &&
              got[0] == pattern_byte(4990) && got[9] == pattern_byte(4999),
          "fseeko and a read that comes up short at the end");

    // Positions up to 4 GB - 1 are positive off_t values.  DOS reaches all of
    // them; DOSBox's folders stop at 2 GB - 1, and then the seek fails.
    const off_t two_gb = 1ll << 31;
    check(fseeko(f, two_gb - 1, SEEK_SET) == 0 && ftello(f) == two_gb - 1 && ftell(f) == two_gb - 1,
          "the position 2 GB - 1");
    if (fseeko(f, two_gb, SEEK_SET) == 0) {
        check(ftello(f) == two_gb, "the position 2 GB");
        errno = 0;
        check_error(ftell(f) == -1, EOVERFLOW, "ftell of a position a long cannot hold");
    } else {
        check(errno == EOVERFLOW && ftello(f) == two_gb - 1, "2 GB refused, the position kept");
    }
    check(fseeko(f, 100, SEEK_SET) == 0, "back to 100");
    check_error(fseeko(f, 1ll << 32, SEEK_SET) != 0, EOVERFLOW, "a position of 4 GB");
    check(ftello(f) == 100 && fgetc(f) == pattern_byte(100), "a refused seek leaves the position");
    check(fseeko(f, 10, SEEK_SET) == 0, "back to 10");
    check_error(fseeko(f, -11, SEEK_CUR) != 0, EINVAL, "a seek before the start");
    check(fseeko(f, -10, SEEK_CUR) == 0 && ftello(f) == 0, "a seek to the start");
    check(fseeko(f, -1000, SEEK_END) == 0 && fgetc(f) == pattern_byte(4000), "from the end");
    fclose(f);

    // The same through descriptors: lseek, a write of 0 bytes, ftruncate.
    int fd = open("POS.DAT", O_RDWR);
    check(fd >= 0, "open O_RDWR");
    if (fd < 0)
        return;
    check(lseek(fd, 100, SEEK_SET) == 100 && write(fd, got, 0) == 0, "a write of 0 bytes");
    check(length_of("POS.DAT") == 5000, "... does not cut the file (as DOS would)");
    check(ftruncate(fd, 1234) == 0 && lseek(fd, 0, SEEK_CUR) == 100,
          "ftruncate keeps the position");
    check(lseek(fd, 0, SEEK_END) == 1234, "ftruncate cut the file");
    check_error(lseek(fd, 1ll << 32, SEEK_SET) < 0, EOVERFLOW, "lseek to 4 GB");
    check(fsync(fd) == 0, "fsync commits the file");
    check(close(fd) == 0, "close");
    check_error(close(fd) != 0, EBADF, "closing it again");
    check(remove("POS.DAT") == 0, "remove");
}

static void test_status()
{
    struct stat st;
    check(stat("SUBDIR", &st) == 0 && S_ISDIR(st.st_mode), "stat of a folder");
    check(write_pattern("STAT.DAT", 777), "a file");
    check(stat("STAT.DAT", &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 777 &&
              st.st_dev == 2 && (st.st_mode & S_IWUSR),
          "stat of a file on C:");
    check_error(stat("NOFILE.DAT", &st) != 0, ENOENT, "stat of a missing file");

    FILE* f = fopen("STAT.DAT", "rb");
    check(f && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 777,
          "fstat of a stream's file");
    if (f) {
        check(fgetc(f) == pattern_byte(0) && fstat(fileno(f), &st) == 0 &&
                  fgetc(f) == pattern_byte(1),
              "fstat leaves the position");
        fclose(f);
    }
    // A device opens like a file; fstat tells it apart.
    f = fopen("NUL", "rb");
    check(f && fstat(fileno(f), &st) == 0 && S_ISCHR(st.st_mode), "fstat of NUL: a device");
    if (f)
        fclose(f);
    check(stat("NUL", &st) == 0 && S_ISCHR(st.st_mode), "stat of NUL: a device");

    // fdopen: a stream on a descriptor; closing the stream closes it.
    int fd = open("STAT.DAT", O_RDONLY);
    f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    check(f && fileno(f) == fd && fgetc(f) == pattern_byte(0) && fclose(f) == 0, "fdopen");
    check_error(close(fd) != 0, EBADF, "fclose closed the descriptor");

    // O_CREAT | O_TRUNC and O_TRUNC alone cut an existing file.
    fd = open("STAT.DAT", O_WRONLY | O_TRUNC);
    check(fd >= 0 && close(fd) == 0 && length_of("STAT.DAT") == 0, "O_TRUNC");
    check(write_pattern("STAT.DAT", 10), "refilled");
    fd = open("STAT.DAT", O_WRONLY | O_CREAT, 0666);
    check(fd >= 0 && close(fd) == 0 && length_of("STAT.DAT") == 10, "O_CREAT keeps a file");
    check(remove("STAT.DAT") == 0, "remove");
    fd = open("STAT.DAT", O_WRONLY | O_CREAT, 0666);
    check(fd >= 0 && write(fd, "xy", 2) == 2 && close(fd) == 0 && length_of("STAT.DAT") == 2,
          "O_CREAT makes a missing file");
    check(remove("STAT.DAT") == 0, "remove");
}

// --- a full disk ------------------------------------------------------------------------

static void test_full_disk(const char* drive)
{
    char name[32], other[32];
    snprintf(name, sizeof name, "%s\\FILL.DAT", drive);
    snprintf(other, sizeof other, "%s\\SMALL.DAT", drive);
    FILE* f = fopen(name, "wb");
    check(f != nullptr, "creating a file on the small drive");
    if (!f)
        return;
    static uint8_t block[2048];
    uint32_t total = 0;
    errno = 0;
    for (int i = 0; i < 2000; ++i) {
        size_t n = fwrite(block, 1, sizeof block, f);
        total += n;
        if (n != sizeof block)
            break;
    }
    check(total == 8192, "the writes stop where the free space ends");
    check(ferror(f) && errno == ENOSPC, "a short write sets the error flag and ENOSPC");
    check(fclose(f) == 0, "closing the full file");
    // DOSBox 0.74's disk images count one byte more than was written when a
    // write runs out of room.
    off_t length = length_of(name);
    check(length == 8192 || length == 8193, "the file holds what was written");

    // A file that grows on the full disk gets nothing.  (A new empty file is
    // not tried: DOSBox 0.74 then "writes" into cluster 0, the root folder.)
    int fd = open(name, O_WRONLY | O_APPEND);
    check(fd >= 0, "reopening the full file");
    if (fd >= 0) {
        errno = 0;
        check_error(write(fd, block, 512) < 0, ENOSPC, "write to a full disk");
        check(close(fd) == 0, "close");
    }
    check(remove(name) == 0, "removing it");
    check(write_pattern(other, 4096) && length_of(other) == 4096,
          "after the removal the space is back");
    check(remove(other) == 0, "remove");
}

int main(int argc, char** argv)
{
    if (argc >= 3 && strcmp(argv[1], "FULL") == 0) {
        test_full_disk(argv[2]);
    } else {
        test_args(argc, argv);
        test_errors();
        test_exclusive_create_and_rename();
        test_positions();
        test_status();
    }
    printf(failures ? "FILETEST FAILED\n" : "FILETEST PASSED\n");
    return failures ? 1 : 0;
}
