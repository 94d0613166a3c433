// veldar run as a user runs it: runs at once, interrupted and killed runs,
// odd files.
#include "builder/veldar_run.h"

namespace {

// Killed (SIGKILL, injected by strace) when it first makes the given call.
Limits killed_at(const std::string& call)
{
    Limits kill;
    kill.wrapper = {"strace", "-f",
                    "-o",     "/dev/null",
                    "-e",     "trace=" + call,
                    "-e",     "inject=" + call + ":signal=SIGKILL:when=1"};
    return kill;
}

// ------------------------------------------------------------ runs at once, interruptions, odd files

TEST_F(Veldar, ConcurrentChangesAreAllKeptOrReported)
{
    // Large enough that the rewrites overlap in time.
    add("BIG", pattern(4 << 20, 8));
    // Length and seed both depend on i (1000 bytes starting with 0 for s0, 1001 bytes starting
    // with 31 for s1), so contents stored under the wrong key would show up.
    for (int i = 0; i < 6; ++i)
        put("s" + std::to_string(i), pattern(1000 + i, i));
    std::vector<pid_t> runs;
    // start() returns without waiting, so the six runs overlap. Their read ends are kept by pid in
    // pipes, and finish() can collect them later in this order, whichever ends first.
    for (int i = 0; i < 6; ++i)
        runs.push_back(start({"lib.snd", "+", "s" + std::to_string(i), "C" + std::to_string(i)}));
    // run() waits for this reader only; the six changes may still be going on.
    std::string listing = run({"lib.snd"}).out;
    for (int i = 0; i < 6; ++i) {
        Result r = finish(runs[static_cast<size_t>(i)]);
        std::string key = "C" + std::to_string(i);
        if (r.status == 0) {
            EXPECT_EQ(r.out, BANNER) << key;
        } else {
            // rfind(text, 0) == 0 tests for a prefix: any error will do, as long as a run that
            // failed says so. Its key is then not looked for.
            EXPECT_EQ(r.out.rfind(BANNER + "ERROR:  ", 0), 0u) << key << ": " << r.out;
            continue;
        }
        // Later runs may still be rewriting the library here, so this also checks that they keep a
        // key that was already reported as added.
        Result x = run({"lib.snd", "*", key, "out.raw"});
        EXPECT_EQ(x.status, 0) << key << " reported success but is not in the library";
        // Compared with == inside EXPECT_TRUE, so that a failure does not print the binary
        // contents.
        EXPECT_TRUE(get("out.raw") ==
                    pattern(1000 + static_cast<size_t>(i), static_cast<unsigned>(i)))
            << key;
    }
    // A reader during the changes saw a whole library.
    EXPECT_EQ(listing.rfind(BANNER + HEADER + row("BIG", 0, 0).substr(0, 12), 0), 0u) << listing;
    fs::remove(dir / "out.raw");
    std::set<std::string> expect{"lib.snd"};
    for (int i = 0; i < 6; ++i)
        expect.insert("s" + std::to_string(i));
    EXPECT_EQ(files(), expect);  // no lock file, no temporary file
}

// The first line of a lock file's record, and a line that notes a temporary file.
const std::string RECORD_MARK = "veldar lock record, format 2\n";
std::string temp_line(const fs::path& file, const std::string& name = "")
{
    struct stat st;
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return "temp " + (name.empty() ? file.filename().string() : name) + " " +
           std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

// Only the temporary files that the record of a lock left behind names, each
// still the file it noted (device and inode) and held by no running veldar,
// are removed; every other file stays, whatever its name.
TEST_F(Veldar, ALockLeftBehindIsTakenOverAndOnlyTheFilesItsRecordProvesAreRemoved)
{
    add("A", "aa");
    put("in.raw", "b");
    put("veldar-Ab12Yz.tmp", pattern(100000, 12));  // the dead run's
    put("veldar-Cd34Ef.tmp", "the user's, under a name the record gives");
    put("veldar-abc123.tmp", "the user's, under a name no record gives");
    put("veldar-HELD00.tmp", "a running veldar's");
    int held = open((dir / "veldar-HELD00.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    put("lib.snd.lock", RECORD_MARK + "999999 elsewhere\n" + temp_line(dir / "veldar-Ab12Yz.tmp") +
                            temp_line(dir / "in.raw", "veldar-Cd34Ef.tmp") +
                            temp_line(dir / "veldar-HELD00.tmp"));

    Result r = run({"lib.snd", "+", "in.raw", "B"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    std::string canonical = fs::canonical(dir).string();
    EXPECT_EQ(r.err, "veldar: taking over the lock file " + canonical +
                         "/lib.snd.lock, left behind by process 999999 on elsewhere, which has "
                         "ended\nveldar: removed " +
                         canonical + "/veldar-Ab12Yz.tmp, left behind by a run that has ended\n");
    EXPECT_EQ(get("lib.snd"), u16(2) + entry("A", 34, 2) + entry("B", 36, 1) + "aab");
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw", "veldar-Cd34Ef.tmp",
                                              "veldar-abc123.tmp", "veldar-HELD00.tmp"}));
    close(held);
    for (const char* name : {"veldar-Cd34Ef.tmp", "veldar-abc123.tmp", "veldar-HELD00.tmp"})
        fs::remove(dir / name);

    // Runs that were really killed: while the new library is written its file
    // has no name, so nothing is left but the lock; killed at the rename, the
    // named file is noted in the record and the next holder removes it.
    if (!have_strace())
        return;
    put("big.raw", pattern(3 << 20, 13));
    r = run({"lib.snd", "+", "big.raw", "C"}, killed_at("fsync"));
    EXPECT_EQ(r.status, -SIGKILL);
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "lib.snd.lock", "in.raw", "big.raw"}));
    r = run({"lib.snd", "+", "big.raw", "C"}, killed_at("rename"));
    EXPECT_EQ(r.status, -SIGKILL);
    std::string left;
    for (const std::string& name : files())
        if (name.rfind("veldar-", 0) == 0)
            left = name;
    ASSERT_NE(left, "") << "no temporary file left at the rename";
    r = run({"lib.snd", "-", "B"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("veldar: removed " + canonical + "/" + left), std::string::npos) << r.err;
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("A", 18, 2) + "aa");
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw", "big.raw"}));

    // A file system without unnamed files: named ones from the start, gone
    // with the run all the same.
    Limits no_unnamed;
    no_unnamed.wrapper = {"strace", "-f",
                          "-o",     "/dev/null",
                          "-P",     dir.string() + "/",
                          "-e",     "inject=openat:error=EOPNOTSUPP"};
    r = run({"lib.snd", "+", "in.raw", "B"}, no_unnamed);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("lib.snd"), u16(2) + entry("A", 34, 2) + entry("B", 36, 1) + "aab");
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw", "big.raw"}));
}

TEST_F(Veldar, AFileInTheLockFilesPlaceThatVeldarDidNotMakeIsLeftAlone)
{
    add("A", "aa");
    std::string lib = get("lib.snd");
    put("in.raw", "b");
    const std::string foreign = "Not a lock file of veldar's, left as it is: ",
                      damaged =
                          "Lock file of veldar's that can't be checked, left as it is "
                          "(remove it once no veldar uses the library): ";
    const struct {
        std::string text, message;
    } cases[] = {
        {"the user's notes\n", foreign},
        {"", foreign},
        {"12 host", foreign},
        {"1 a\n2 b\n", foreign},
        {"2024 budget for the sounds\n", foreign},
        {"999999 elsewhere\n", foreign},  // an older veldar's record: it proves nothing
        {RECORD_MARK + "12 host", damaged},
        {RECORD_MARK + "12 host\ntemp notes.txt 1 2\n", damaged},
        {RECORD_MARK + "12 two hosts\n", damaged},
    };
    for (const auto& c : cases) {
        put("lib.snd.lock", c.text);
        Result r = run({"lib.snd", "+", "in.raw", "B"});
        EXPECT_EQ(r.out, BANNER + error(c.message + (fs::canonical(dir) / "lib.snd.lock").string()))
            << c.text;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "") << c.text;
        EXPECT_EQ(get("lib.snd.lock"), c.text);
        EXPECT_EQ(get("lib.snd"), lib);
        EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "lib.snd.lock", "in.raw"})) << c.text;
    }
}

// A user's files named as veldar names its temporary files are the user's: a
// library, a sound to add, a file beside an extraction's output.
TEST_F(Veldar, FilesNamedLikeTemporaryFilesAreTheUsers)
{
    add("A", "aa");
    put("veldar-abc123.tmp", get("lib.snd"));
    put("veldar-def456.tmp", "zz");
    fs::create_directory(dir / "out");
    put("out/veldar-ghi789.tmp", "mine");
    put("out/x.raw", "old bytes");

    Result r = run({"veldar-abc123.tmp", "+", "lib.snd", "K"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("veldar-abc123.tmp"), u16(2) + entry("A", 34, 2) + entry("K", 36, 20) + "aa" +
                                            u16(1) + entry("A", 18, 2) + "aa");
    r = run({"lib.snd", "+", "veldar-def456.tmp", "B"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    r = run({"lib.snd", "*", "B", "out/x.raw"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(get("out/x.raw"), "zz");
    EXPECT_EQ(get("out/veldar-ghi789.tmp"), "mine");
    EXPECT_EQ(get("veldar-def456.tmp"), "zz");
    EXPECT_EQ(files(),
              (std::set<std::string>{"lib.snd", "veldar-abc123.tmp", "veldar-def456.tmp", "out"}));
}

// An extraction over a file stopped at its rename, while other runs change a
// library in the same folder, the second taking over a lock left behind
// whose record names that very file (a record can only do so by a chance of
// names and inodes, which the file's lock covers): the running extraction's
// file stays, and it finishes.
TEST_F(Veldar, ARunningExtractionsTemporaryFileStaysWithItUntilItsRename)
{
    if (!have_strace())
        GTEST_SKIP() << "strace is not usable here";
    add("A", pattern(100000, 15));
    put("out.raw", "old bytes");
    put("in.raw", "b");
    Limits slow_rename;
    slow_rename.wrapper = {"strace", "-f",           "-o", "/dev/null",
                           "-e",     "trace=rename", "-e", "inject=rename:delay_enter=3000000"};
    pid_t extraction = start({"lib.snd", "*", "A", "out.raw"}, slow_rename);
    std::string temp;
    for (int i = 0; i < 600 && temp.empty(); ++i) {
        for (const std::string& name : files())
            if (name.rfind("veldar-", 0) == 0)
                temp = name;
        if (temp.empty())
            usleep(50 * 1000);
    }
    ASSERT_NE(temp, "") << "the extraction made no temporary file";
    // A change of another library in the folder, then one that takes over.
    Result r = run({"two.snd", "+", "in.raw", "B"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    put("two.snd.lock", RECORD_MARK + "999999 elsewhere\n" + temp_line(dir / temp));
    r = run({"two.snd", "-", "B"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
    r = finish(extraction);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(get("out.raw") == pattern(100000, 15));
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "two.snd", "in.raw", "out.raw"}));
}

TEST_F(Veldar, AHeldLockIsWaitedFor)
{
    add("A", "aa");
    put("in.raw", "b");
    // The file is empty, which the run would refuse if nobody held it; while it is held, the run
    // has to wait instead of judging the contents.
    int fd = open((dir / "lib.snd.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    pid_t pid = start({"lib.snd", "+", "in.raw", "B"});
    // Time enough for a run that ignored the lock to change the library.
    usleep(300 * 1000);
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("A", 18, 2) + "aa");  // still waiting
    // The name goes before the lock does. In the other order the waiting run could get the lock on
    // an empty file still in place, and refuse it as not veldar's.
    unlink((dir / "lib.snd.lock").c_str());
    // The child closed its copy of fd before starting veldar, so this closes the last one and
    // frees the lock.
    close(fd);
    Result r = finish(pid);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("lib.snd"), u16(2) + entry("A", 34, 2) + entry("B", 36, 1) + "aab");
}

// Users who share a library through its group, each with a primary group of
// their own, in a folder that anyone may write and that gives new files no
// group, all at umask 077: a change by one member leaves the library to the
// group, and a lock left by a member's killed run is taken over by the owner,
// also when that member could not even read the library.
TEST_F(Veldar, UsersSharingALibraryByItsGroupKeepTheLibraryAndTheLock)
{
    if (geteuid() != 0 || !have_strace())
        GTEST_SKIP() << "needs root (to run as other users) and strace";
    const unsigned owner = 60001, member = 60002, group = 60010;
    auto as = [&](unsigned user) {
        Limits l;
        l.wrapper = {"setpriv",
                     "--reuid=" + std::to_string(user),
                     "--regid=" + std::to_string(user),
                     "--groups=" + std::to_string(group),
                     "--",
                     "sh",
                     "-c",
                     "umask 077; exec \"$@\"",
                     "sh"};
        return l;
    };
    auto killed_holding_the_lock = [&](unsigned user) {
        // Killed when it opens the library: the lock is taken.
        Limits l = as(user);
        for (const std::string& a :
             {std::string("strace"), std::string("-f"), std::string("-o"), std::string("/dev/null"),
              std::string("-P"), std::string("lib.snd"), std::string("-e"),
              std::string("trace=openat"), std::string("-e"),
              std::string("inject=openat:signal=SIGKILL:when=1")})
            l.wrapper.push_back(a);
        return l;
    };
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    add("A", "aa");
    put("in.raw", "b");
    ASSERT_EQ(chmod((dir / "in.raw").c_str(), 0644), 0);
    ASSERT_EQ(chown((dir / "lib.snd").c_str(), owner, group), 0);
    ASSERT_EQ(chmod((dir / "lib.snd").c_str(), 0660), 0);
    if (run({"lib.snd", "="}, as(member)).status != 0)
        GTEST_SKIP() << "another user cannot run " << VELDAR_PATH;

    Result r = run({"lib.snd", "+", "in.raw", "B"}, as(member));
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat((dir / "lib.snd").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    r = run({"lib.snd", "="}, as(owner));
    EXPECT_EQ(r.status, 0) << "the owner lost the library: " << r.out;

    for (mode_t mode : {0660, 0600}) {
        ASSERT_EQ(chown((dir / "lib.snd").c_str(), owner, group), 0);
        ASSERT_EQ(chmod((dir / "lib.snd").c_str(), mode), 0);
        r = run({"lib.snd", "-", "B"}, killed_holding_the_lock(member));
        ASSERT_TRUE(fs::exists(dir / "lib.snd.lock")) << mode << ": " << r.out << r.err;
        r = run({"lib.snd", "-", "B"}, as(owner));
        EXPECT_EQ(r.out, BANNER) << mode;
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_NE(r.err.find("taking over the lock file"), std::string::npos) << r.err;
        EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"})) << mode;
        r = run({"lib.snd", "+", "in.raw", "B"}, as(owner));
        EXPECT_EQ(r.status, 0) << r.out;
    }
}

TEST_F(Veldar, AnInterruptedCreationLeavesNoLibrary)
{
    if (!have_strace())
        GTEST_SKIP() << "strace is not usable here";
    put("in.raw", "zz");
    // Killed when it syncs the new library's first bytes.
    Result r = run({"new.snd", "+", "in.raw", "A"}, killed_at("fsync"));
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(fs::exists(dir / "new.snd"));

    r = run({"new.snd", "+", "in.raw", "A"});
    EXPECT_EQ(r.out, BANNER + CREATING);
    EXPECT_EQ(get("new.snd"), u16(1) + entry("A", 18, 2) + "zz");
}

TEST_F(Veldar, OutputThatCannotBeWrittenFailsTheRun)
{
    add("A", "aa");
    put("in.raw", "b");
    // The order matters: B is added, updated and then removed, so that the library ends as it
    // began, with A alone at 2 + 16 = 18. The last case is not a valid command.
    const std::vector<std::string> cases[] = {
        {"lib.snd", "="},
        {"lib.snd"},
        {"lib.snd", "+", "in.raw", "B"},
        {"lib.snd", "+-", "B", "in.raw"},
        {"lib.snd", "-", "B"},
        {"lib.snd", "*", "A", "out.raw"},
        {"lib.snd", "add"},
    };
    for (const auto& args : cases) {
        Limits full;
        // Opening /dev/full works, but writes to it fail as on a full disk. Output is buffered, so
        // the failure may show only when the buffer is flushed.
        full.output = "/dev/full";
        Result r = run(args, full);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, "veldar: can't write to standard output\n") << args[1];
    }
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("A", 18, 2) + "aa");  // the work itself was done
}

// A plain open of a FIFO for reading blocks until some process opens it for writing, and nobody
// does here. The FIFO is tried in the library's place and in the sound file's.
TEST_F(Veldar, AFifoIsRefusedWithoutBlocking)
{
    add("A", "aa");
    ASSERT_EQ(mkfifo((dir / "f").c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"f", "="}, error("Can't open library file")},
        {{"f", "*", "A", "out.raw"}, error("Can't open library file")},
        {{"f", "+", "lib.snd", "K"}, error("Can't open library file")},
        {{"f", "-", "K"}, error("Can't open library file")},
        {{"lib.snd", "+", "f", "K"}, error("Can't open sound file")},
        {{"lib.snd", "+-", "A", "f"}, error("Can't open sound file")},
    };
    for (const Case& c : cases) {
        Limits quick;
        // Ends a blocked run after 10 seconds, well before the 60 that start() allows.
        quick.wrapper = {"timeout", "-s", "KILL", "10"};
        Result r = run(c.args, quick);
        EXPECT_EQ(r.out, BANNER + c.out) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("A", 18, 2) + "aa");
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "f"}));
}

TEST_F(Veldar, InterruptedCallsAreResumedAndFailedRemovalsLeaveNoTemporaryFile)
{
    if (!have_strace())
        GTEST_SKIP() << "strace is not usable here";
    add("A", pattern(300000, 9));
    std::string lib = get("lib.snd");
    put("in.raw", pattern(200000, 10));
    // Every other read, write and close of the library, the sound file and the
    // output file is interrupted.
    auto interrupted = [&](const std::string& file) {
        Limits l;
        l.wrapper = {
            "strace",
            "-f",
            "-o",
            "/dev/null",
            "-P",
            (dir / file).string(),
            "-P",
            (dir / "lib.snd").string(),
            "-e",
            "trace=read,write,pread64,pwrite64,close,copy_file_range",
            "-e",
            "inject=read,write,pread64,pwrite64,close,copy_file_range:error=EINTR:when=1+2"};
        return l;
    };
    Result r = run({"lib.snd", "+", "in.raw", "B"}, interrupted("in.raw"));
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    r = run({"lib.snd", "*", "B", "out.raw"}, interrupted("out.raw"));
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(get("out.raw") == pattern(200000, 10));
    fs::remove(dir / "out.raw");

    // Where no file can be removed, a failed run still leaves no temporary
    // file: it never had a name (only the lock file stays, for the next run
    // to take over).
    Limits no_unlink;
    no_unlink.wrapper = {"strace", "-f",
                         "-o",     "/dev/null",
                         "-e",     "trace=unlink,unlinkat",
                         "-e",     "inject=unlink,unlinkat:error=EPERM"};
    r = run({"lib.snd", "+", "in.raw", "a"}, no_unlink);
    EXPECT_EQ(r.out, BANNER + error("Key is already in use"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "lib.snd.lock", "in.raw"}));
    r = run({"lib.snd", "+", "in.raw", "a"});
    EXPECT_EQ(r.out, BANNER + error("Key is already in use"));
    EXPECT_NE(r.err.find("taking over the lock file"), std::string::npos) << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"}));
}

}  // namespace
