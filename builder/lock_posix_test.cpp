// The lock of a library, in process: a run that finds it held gives up after
// the time it was given, and names the holder.
#include "builder/replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "builder/directory.h"

namespace {

TEST(Lock, AHeldLockEndsTheWaitWithTheHolderNamed)
{
    char dir[] = "/tmp/veldar-lock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string library = std::string(dir) + "/lib.snd", lock = library + ".lock";
    int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const char record[] = "veldar lock record, format 2\n4242 somehost\n";
    ASSERT_EQ(write(fd, record, sizeof record - 1), static_cast<ssize_t>(sizeof record - 1));
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    EXPECT_EQ(library_lock(library.c_str(), 100), 0);
    EXPECT_STREQ(lib_error, "Library file is in use by another run (process 4242 on somehost)");

    // Released by its holder (removed, then unlocked): the next try takes it.
    unlink(lock.c_str());
    close(fd);
    EXPECT_EQ(library_lock(library.c_str(), 100), 1);
    EXPECT_EQ(access(lock.c_str(), F_OK), 0);
    unlink(lock.c_str());
    rmdir(dir);
}

// A lock file this user may not open, in a folder the run can write, is
// another user's held lock: waited for and reported, never gone without.
// The lock file's permission bits are the library's, so that each user who
// may change the library can take its lock.
TEST(Lock, ALockFileThatCannotBeOpenedIsInUseAndTheModeFollowsTheLibrary)
{
    char dir[] = "/tmp/veldar-lock-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(chmod(dir, 0777), 0);
    std::string library = std::string(dir) + "/lib.snd", lock = library + ".lock";
    int fd = open(library.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_EQ(write(fd, "\0\0", 2), 2);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    close(fd);

    mode_t mask = umask(077);
    EXPECT_EQ(library_lock(library.c_str(), 100), 1);
    struct stat st;
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    umask(mask);

    // Another user's lock file that we may not read (root may read any file,
    // so a root test run looks at it as nobody).
    ASSERT_EQ(chmod(lock.c_str(), 0), 0);
    bool as_nobody = geteuid() == 0;
    if (as_nobody) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    EXPECT_EQ(library_lock(library.c_str(), 100), 0);
    if (as_nobody) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_STREQ(lib_error, "Library file is in use by another run");
    unlink(lock.c_str());
    unlink(library.c_str());
    rmdir(dir);
}

}  // namespace
