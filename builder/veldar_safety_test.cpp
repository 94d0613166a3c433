// veldar run as a user runs it: runs at once, interrupted and killed runs,
// odd files.
#include "builder/veldar_run.h"

namespace {

// veldar killed (SIGKILL, injected by strace) at its first fsync.
Limits killed_at_first_sync()
{
    Limits kill;
    // start() puts these words in front of veldar's path. The trace goes to /dev/null because
    // strace would otherwise write it to standard error, which the tests read as veldar's own.
    // SIGKILL can't be caught, so no signal handler or exit clean-up runs and the leftovers stay
    // on the disk.
    kill.wrapper = {"strace", "-f",          "-o", "/dev/null",
                    "-e",     "trace=fsync", "-e", "inject=fsync:signal=SIGKILL:when=1"};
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

// What counts is whether some process holds a flock() on the lock file, not whether the file
// exists. Here the file has a well-formed record but no holder, so the run goes ahead and names
// the process and host it read from the record.
TEST_F(Veldar, ALockLeftByAKilledRunIsTakenOver)
{
    add("A", "aa");
    put("lib.snd.lock", "999999 elsewhere\n");  // nobody holds it
    put("in.raw", "b");
    Result r = run({"lib.snd", "+", "in.raw", "B"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(
        r.err.find("lib.snd.lock, left behind by process 999999 on elsewhere, which has ended"),
        std::string::npos)
        << r.err;
    // The layout is a two-byte count, 16 bytes for an entry (key 8, start 4, size 4), then the
    // data. With two entries the data starts at 2 + 2 * 16 = 34, so A is at 34 and B, after A's
    // two bytes, at 36.
    EXPECT_EQ(get("lib.snd"), u16(2) + entry("A", 34, 2) + entry("B", 36, 1) + "aab");
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"}));
}

TEST_F(Veldar, AFileInTheLockFilesPlaceThatVeldarDidNotMakeIsLeftAlone)
{
    add("A", "aa");
    std::string lib = get("lib.snd");
    put("in.raw", "b");
    // Each text misses the form "number host newline" in its own way: plain words, nothing at all,
    // no final newline, and a second line after a good first one.
    for (const std::string& mine : {std::string("the user's notes\n"), std::string(""),
                                    std::string("12 host"), std::string("1 a\n2 b\n")}) {
        put("lib.snd.lock", mine);
        Result r = run({"lib.snd", "+", "in.raw", "B"});
        // The message gives the full path with symbolic links resolved, hence canonical(): the
        // temporary folder may itself be reached through a link.
        EXPECT_EQ(r.out, BANNER + error("Not a lock file of veldar's, left as it is: " +
                                        (fs::canonical(dir) / "lib.snd.lock").string()))
            << mine;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "") << mine;
        EXPECT_EQ(get("lib.snd.lock"), mine);
        EXPECT_EQ(get("lib.snd"), lib);
        EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "lib.snd.lock", "in.raw"})) << mine;
    }
}

// A leftover is removed only when its name has the exact form veldar-XXXXXX.tmp and nobody holds a
// flock() on it. "notes" has five characters instead of six; HELD00 fits the form, so its lock
// alone keeps it.
TEST_F(Veldar, TemporaryFilesOfEndedRunsAreRemovedByTheNextHolder)
{
    add("A", "aa");
    put("in.raw", "b");
    put("veldar-Ab12Yz.tmp", pattern(100000, 12));  // a killed run's
    put("veldar-notes.tmp", "the user's");          // not a name veldar makes
    // A temporary file that a running veldar holds stays.
    put("veldar-HELD00.tmp", "in use");
    // The lock lasts as long as this descriptor is open, so held must stay open until the last
    // check of the files.
    int held = open((dir / "veldar-HELD00.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    Result r = run({"lib.snd", "+", "in.raw", "B"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "veldar: removed " + (fs::canonical(dir) / "veldar-Ab12Yz.tmp").string() +
                         ", left behind by a run that has ended\n");
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw", "veldar-notes.tmp",
                                              "veldar-HELD00.tmp"}));

    // And one that a killed run really left.
    if (!have_strace()) {
        close(held);
        return;
    }
    put("big.raw", pattern(3 << 20, 13));
    const Limits kill_in_copy = killed_at_first_sync();
    r = run({"lib.snd", "+", "big.raw", "C"}, kill_in_copy);
    EXPECT_NE(r.status, 0);
    // Counts the names that start with veldar-, apart from the two the test put there itself; the
    // random part of the killed run's name is not known beforehand.
    size_t left = 0;
    for (const std::string& name : files())
        left += name.rfind("veldar-", 0) == 0 && name != "veldar-notes.tmp" &&
                name != "veldar-HELD00.tmp";
    EXPECT_EQ(left, 1u);
    r = run({"lib.snd", "-", "B"});
    EXPECT_EQ(r.status, 0);
    // Searched for rather than compared whole, since the killed run may have left its lock file
    // too, with a message of its own.
    EXPECT_NE(r.err.find("left behind by a run that has ended"), std::string::npos) << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw", "big.raw", "veldar-notes.tmp",
                                              "veldar-HELD00.tmp"}));
    close(held);
}

// An extraction over a file with contents writes a temporary file beside
// it, in a folder that may hold no library (and so see no change that would
// clear it): the next extraction there removes what a killed one left.
TEST_F(Veldar, AKilledExtractionsTemporaryFileIsRemovedByTheNextOneThere)
{
    if (!have_strace())
        GTEST_SKIP() << "strace is not usable here";
    add("A", pattern(200000, 14));
    fs::create_directory(dir / "out");
    put("out/keep.raw", "the user's");
    const Limits kill_at_sync = killed_at_first_sync();
    Result r = run({"lib.snd", "*", "A", "out/keep.raw"}, kill_at_sync);
    EXPECT_NE(r.status, 0);
    // The kill comes before the finished temporary file takes the place of keep.raw, so the old
    // contents must still be whole.
    EXPECT_EQ(get("out/keep.raw"), "the user's");
    std::string temp;
    // files() lists only the test's top folder, so the subfolder is searched here.
    for (const auto& e : fs::directory_iterator(dir / "out"))
        if (e.path().filename().string().rfind("veldar-", 0) == 0)
            temp = e.path().filename().string();
    ASSERT_NE(temp, "");

    r = run({"lib.snd", "*", "A", "out/keep.raw"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "veldar: removed " + (fs::canonical(dir) / "out" / temp).string() +
                         ", left behind by a run that has ended\n");
    EXPECT_TRUE(get("out/keep.raw") == pattern(200000, 14));
    // One entry left means that keep.raw is alone: both the old temporary file and this run's own
    // are gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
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
    // setpriv makes the user's own number the primary group and the shared group a supplementary
    // one. The last "sh" becomes $0 of the shell, so "$@" is veldar's path and its arguments, and
    // exec leaves no shell in between.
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
        // Killed at the first look at the folder's leftovers: the lock is taken.
        Limits l = as(user);
        // These words follow the shell's $0, so they become the start of "$@": strace itself runs
        // as that user, under the same umask.
        for (const char* a : {"strace", "-f", "-o", "/dev/null", "-e", "trace=getdents64", "-e",
                              "inject=getdents64:signal=SIGKILL:when=1"})
            l.wrapper.push_back(a);
        return l;
    };
    // mkdtemp() makes the folder for its owner only (0700), which would shut the other users out.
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
    // The member can't give a file away to the owner, so after the change the owner may depend on
    // the group and its permission bits alone. Under umask 077 a new file would have neither
    // unless they were set on purpose.
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    r = run({"lib.snd", "="}, as(owner));
    EXPECT_EQ(r.status, 0) << "the owner lost the library: " << r.out;

    for (mode_t mode : {0660, 0600}) {
        // Set anew for each mode, because the changes before may have left the library with
        // another owner.
        ASSERT_EQ(chown((dir / "lib.snd").c_str(), owner, group), 0);
        ASSERT_EQ(chmod((dir / "lib.snd").c_str(), mode), 0);
        // At mode 0600 the member has no access to the library, yet the lock file must still
        // appear: the lock is taken before that matters. B stays in the library, for the owner's
        // run to remove.
        r = run({"lib.snd", "-", "B"}, killed_holding_the_lock(member));
        ASSERT_TRUE(fs::exists(dir / "lib.snd.lock")) << mode << ": " << r.out << r.err;
        r = run({"lib.snd", "-", "B"}, as(owner));
        EXPECT_EQ(r.out, BANNER) << mode;
        EXPECT_EQ(r.status, 0) << mode;
        EXPECT_NE(r.err.find("taking over the lock file"), std::string::npos) << r.err;
        EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"})) << mode;
        // Puts B back, so that the next mode has it to remove.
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
    const Limits kill_at_sync = killed_at_first_sync();
    Result r = run({"new.snd", "+", "in.raw", "A"}, kill_at_sync);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(fs::exists(dir / "new.snd"));

    // The second run must report a creation again, which shows that the first left nothing that
    // passes for a library.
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

TEST_F(Veldar, InterruptedCallsAreResumedAndLeftoversNamed)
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
        // The two -P options limit the injection to these files, so that the loading of the
        // program itself is not disturbed. when=1+2 hits the 1st, 3rd, 5th call and so on: a call
        // repeated at once gets through, while one that is not repeated loses data or fails the
        // run.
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

    // A temporary file that cannot be removed is named in the error line.
    Limits no_unlink;
    no_unlink.wrapper = {"strace", "-f",
                         "-o",     "/dev/null",
                         "-e",     "trace=unlink,unlinkat",
                         "-e",     "inject=unlink,unlinkat:error=EPERM"};
    // Key "a" clashes with "A", as keys are compared without regard to case. The run fails after
    // its temporary file exists, and the clean-up then fails too, so one error line has to report
    // both.
    r = run({"lib.snd", "+", "in.raw", "a"}, no_unlink);
    EXPECT_EQ(r.status, 1);
    std::set<std::string> left = files();
    std::string temp;
    for (const std::string& name : left)
        if (name.rfind("veldar-", 0) == 0)
            temp = name;
    ASSERT_NE(temp, "") << r.out;
    EXPECT_EQ(r.out, BANNER + error("Key is already in use; can't remove temporary file " +
                                    (fs::canonical(dir) / temp).string()));
}

}  // namespace
