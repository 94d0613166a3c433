// The lock of a library, in process: a run that finds it held gives up after
// the time it was given, and names the holder.
#include "builder/replace.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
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
    ASSERT_EQ(write(fd, "4242 somehost\n", 14), 14);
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

}  // namespace
