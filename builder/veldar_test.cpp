// veldar run as a user runs it: the commands, the texts, the library bytes,
// the errors and what survives them.
#include "builder/veldar_run.h"

namespace {

// ------------------------------------------------------------ the command line

TEST_F(Veldar, WrongArgumentCountsShowUsageAndTouchNothing)
{
    // A count of 0 in two bytes is a whole library with no entries, so any write by the runs below
    // would show in the last check.
    put("lib.snd", u16(0));
    // Each command takes a fixed number of arguments: "=" none, "+" a file and a key, "-" a key,
    // "*" a key and an output file, "+-" and "-+" a key and a file. The last case is an addition
    // without its key, on a library that does not exist.
    const std::vector<std::string> cases[] = {
        {},
        {"lib.snd", "=", "extra"},
        {"lib.snd", "+", "in.raw"},
        {"lib.snd", "+", "in.raw", "KEY", "extra"},
        {"lib.snd", "-"},
        {"lib.snd", "-", "A", "B"},
        {"lib.snd", "*", "KEY"},
        {"lib.snd", "+-", "KEY"},
        {"lib.snd", "-+", "KEY", "in.raw", "extra"},
        {"new.snd", "+", "in.raw"},
    };
    for (const auto& args : cases) {
        Result r = run(args);
        std::string shown;
        for (const auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.out, BANNER + usage()) << shown;
        EXPECT_EQ(r.status, 1) << shown;
    }
    // The set holds no new.snd, so the arguments are counted before "+" creates a missing library.
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd"}));
    EXPECT_EQ(get("lib.snd"), u16(0));
}

// The word is compared whole, so "+ " and "==" are as unknown as "add". No library exists here and
// no error is printed, which shows that the word is judged before the library is opened. Unlike a
// wrong argument count, this ends with status 0.
TEST_F(Veldar, UnknownCommandWordPrintsOnlyTheBanner)
{
    const std::vector<std::string> cases[] = {
        {"lib.snd", "add"}, {"lib.snd", "add", "in.raw", "KEY"},
        {"lib.snd", "++"},  {"lib.snd", "+ ", "in.raw", "KEY"},
        {"lib.snd", ""},    {"lib.snd", "=="},
    };
    for (const auto& args : cases) {
        Result r = run(args);
        EXPECT_EQ(r.out, BANNER) << *(args.begin() + 1);
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_TRUE(files().empty());
}

// ------------------------------------------------------------ building a library

TEST_F(Veldar, AddBuildsTheDocumentedLayouts)
{
    std::string boom = pattern(100, 1), crash = pattern(20, 2);
    put("boom.raw", boom);
    put("crash.raw", crash);

    // The library does not exist yet, so this first addition creates it and says so; the second
    // addition below must print the banner alone.
    Result r = run({"lib.snd", "+", "boom.raw", "boom"});
    EXPECT_EQ(r.out, BANNER + CREATING);
    EXPECT_EQ(r.status, 0);
    // The count takes 2 bytes and each directory entry 16, so with one entry the first block
    // begins at 2 + 16 = 18.
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("BOOM", 18, 100) + boom);

    r = run({"lib.snd", "+", "crash.raw", "crash"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    // A second entry lengthens the directory by 16 bytes, so BOOM moves from 18 to 34, and CRASH
    // follows at 34 + 100 = 134. The whole is 34 + 100 + 20 = 154 bytes.
    std::string two = u16(2) + entry("BOOM", 34, 100) + entry("CRASH", 134, 20) + boom + crash;
    ASSERT_EQ(two.size(), 154u);
    EXPECT_EQ(get("lib.snd"), two);

    // Listing: by "=" and by the library name alone, exactly the same.
    std::string listing = BANNER + HEADER + row("BOOM", 34, 100) + row("CRASH", 134, 20);
    for (auto args :
         {std::vector<std::string>{"lib.snd", "="}, std::vector<std::string>{"lib.snd"}}) {
        r = run(args);
        EXPECT_EQ(r.out, listing);
        EXPECT_EQ(r.status, 0);
    }

    // Extract gives back the exact bytes, in either case of the key.
    for (auto [key, bytes] :
         {std::pair<std::string, std::string>{"BoOm", boom}, {"CRASH", crash}}) {
        // Both rounds write the same out.raw, first 100 bytes and then 20, so a longer old content
        // that was not cut off would show in the second round.
        r = run({"lib.snd", "*", key, "out.raw"});
        EXPECT_EQ(r.out, BANNER);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(get("out.raw"), bytes) << key;
    }
    EXPECT_EQ(get("lib.snd"), two);
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "boom.raw", "crash.raw", "out.raw"}));
}

TEST_F(Veldar, EmptyLibraryAndEmptyEntries)
{
    put("lib.snd", u16(0));
    Result r = run({"lib.snd"});
    EXPECT_EQ(r.out, BANNER + HEADER);
    EXPECT_EQ(r.status, 0);

    // A 0-byte entry takes the position where the next block begins.
    add("zero", "");
    add("one", "x");
    add("last", "");
    // Three entries make a directory of 2 + 3 * 16 = 50 bytes. ZERO and ONE share position 50
    // because ZERO has no bytes, and LAST stands at 51, which is the end of the file and still a
    // valid position for an empty block.
    EXPECT_EQ(get("lib.snd"),
              u16(3) + entry("ZERO", 50, 0) + entry("ONE", 50, 1) + entry("LAST", 51, 0) + "x");
    r = run({"lib.snd", "*", "zero", "out.raw"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("out.raw"), "");
}

TEST_F(Veldar, RemoveMovesBlocksDownAndLeavesTheEmptyLibrary)
{
    std::string a = pattern(10, 3), b = pattern(20, 4), c = pattern(30, 5);
    add("A", a);
    add("B", b);
    add("C", c);
    ASSERT_EQ(get("lib.snd"),
              u16(3) + entry("A", 50, 10) + entry("B", 60, 20) + entry("C", 80, 30) + a + b + c);

    Result r = run({"lib.snd", "-", "a"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    // Removing A shortens the directory from 50 to 34 bytes and drops A's 10 bytes, so B goes from
    // 60 to 34 and C from 80 to 54.
    EXPECT_EQ(get("lib.snd"), u16(2) + entry("B", 34, 20) + entry("C", 54, 30) + b + c);

    EXPECT_EQ(run({"lib.snd", "-", "C"}).status, 0);
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("B", 18, 20) + b);
    EXPECT_EQ(run({"lib.snd", "-", "B"}).status, 0);
    // Removing the last entry leaves a file with a count of 0; the library itself is not deleted.
    EXPECT_EQ(get("lib.snd"), u16(0));
    EXPECT_EQ(files(), std::set<std::string>{"lib.snd"});
}

// Keys are folded to upper case and cut to 8 characters, both when they are stored and when they
// are looked up. The expected positions follow from five entries: the directory ends at 2 + 5 * 16
// = 82, and the lengths 1, 2, 3 and 4 give 83, 85, 88 and 92.
TEST_F(Veldar, KeysAreUpperCasedAndCountWithEightCharacters)
{
    add("boom", "1");
    add("BOOMING", "22");
    add("eightchr", "333");
    add("twelvechars!", "4444");
    add("\xE9t\xE9", "5");  // bytes above 127 stay as they are
    std::string listing = BANNER + HEADER + row("BOOM", 82, 1) + row("BOOMING", 83, 2) +
                          row("EIGHTCHR", 85, 3) + row("TWELVECH", 88, 4) + row("\xE9T\xE9", 92, 1);
    EXPECT_EQ(run({"lib.snd"}).out, listing);
    std::string lib = get("lib.snd");
    // Entry number 2, counted from 0, begins at 2 + 2 * 16 = 34. Its key fills the 8-byte field
    // completely, so a reader must stop at 8 characters and not look for a terminator.
    EXPECT_EQ(lib.substr(2 + 2 * 16, 16), entry("EIGHTCHR", 85, 3));  // no NUL after 8
    EXPECT_EQ(lib.substr(2 + 3 * 16, 8), "TWELVECH");

    // A key that matches by its first 8 characters is in use; BOOM is not BOOMING.
    put("in.raw", "x");
    // The first two keys differ from a stored one at most in case. The last two are cut to
    // EIGHTCHR and TWELVECH before the comparison, so they collide as well.
    for (const char* key : {"BOOM", "Boom", "eightchrX", "TWELVECHARS?"}) {
        Result r = run({"lib.snd", "+", "in.raw", key});
        EXPECT_EQ(r.out, BANNER + error("Key is already in use")) << key;
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(get("lib.snd"), lib);

    // Removing with any key that shares the 8 characters removes the long key.
    EXPECT_EQ(run({"lib.snd", "-", "twelvechXY"}).status, 0);
    EXPECT_EQ(run({"lib.snd", "-", "boom"}).status, 0);
    // Three entries remain, so the blocks begin at 2 + 3 * 16 = 50, and the lengths 2 and 3 put
    // the next ones at 52 and 55. The order of the directory is unchanged.
    EXPECT_EQ(run({"lib.snd"}).out, BANNER + HEADER + row("BOOMING", 50, 2) +
                                        row("EIGHTCHR", 52, 3) + row("\xE9T\xE9", 55, 1));
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"}));
}

// Both spellings of the update word must act the same. An update behaves like a removal followed
// by an addition, which is why the entry loses its place and comes back at the end.
TEST_F(Veldar, UpdateReplacesTheEntryAndMovesItLast)
{
    for (const char* word : {"+-", "-+"}) {
        // Each round starts from a fresh library. In the first round there is nothing to remove,
        // which fs::remove reports by its result and not by an exception.
        fs::remove(dir / "lib.snd");
        add("A", "aa");
        add("B", "bbb");
        put("new.raw", "NEWDATA");
        Result r = run({"lib.snd", word, "a", "new.raw"});
        EXPECT_EQ(r.out, BANNER) << word;
        EXPECT_EQ(r.status, 0);
        // B moves up to 34, where A's block began, and keeps its 3 bytes; A follows at 34 + 3 = 37
        // with the 7 new bytes. The key typed as "a" is stored as "A" again.
        EXPECT_EQ(get("lib.snd"),
                  u16(2) + entry("B", 34, 3) + entry("A", 37, 7) + "bbb" + "NEWDATA")
            << word;
    }
}

TEST_F(Veldar, ListingKeepsWideNumbers)
{
    // A sparse library whose numbers need 9 and 10 digits.
    std::string dirbytes =
        u16(2) + entry("SMALL", 34, 123456755) + entry("HUGE", 123456789, 1000000000);
    // The numbers are chosen to fit together: 34 + 123456755 = 123456789, where HUGE begins, and
    // 123456789 + 1000000000 = 1123456789, the size set below. A smaller file would be reported as
    // damaged.
    put("lib.snd", dirbytes);
    // Lengthening the file with truncate leaves a hole, so on a file system with sparse files the
    // gigabyte takes hardly any disk space.
    ASSERT_EQ(truncate((dir / "lib.snd").c_str(), 1123456789), 0);
    Result r = run({"lib.snd"});
    // The lines are spelled out here and not built with row(), so the expected text does not
    // depend on that helper. No digit of the wide numbers may be cut off.
    EXPECT_EQ(r.out, BANNER + HEADER + "  SMALL           34  123456755 \n" +
                         "  HUGE      123456789  1000000000 \n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Veldar, BlocksOutOfOrderWithGapsAreReadAndWrittenBackContiguous)
{
    std::string a = "AAAAA", b = "BBBBBBBBBB";
    // Directory (34 bytes), junk, B at 40, junk, A at 100.
    std::string lib = u16(2) + entry("A", 100, 5) + entry("B", 40, 10);
    // The 34-byte directory and 6 bytes of junk put B at 40; its 10 bytes and 50 more of junk put
    // A at 100.
    lib += std::string(6, '?') + b + std::string(50, '?') + a;
    put("lib.snd", lib);

    // The listing follows the directory and not the positions, so A comes first although its block
    // lies behind B's.
    EXPECT_EQ(run({"lib.snd"}).out, BANNER + HEADER + row("A", 100, 5) + row("B", 40, 10));
    for (auto [key, bytes] : {std::pair<std::string, std::string>{"A", a}, {"B", b}}) {
        EXPECT_EQ(run({"lib.snd", "*", key, "out.raw"}).status, 0);
        EXPECT_EQ(get("out.raw"), bytes);
    }
    // Listing and extracting leave the gaps as they are; it takes a change to the library to close
    // them.
    EXPECT_EQ(get("lib.snd"), lib);

    add("C", "cc");
    // The rewrite lays the blocks out in directory order behind the 50-byte directory: A at 50, B
    // at 55, C at 65. The 56 bytes of junk are gone.
    EXPECT_EQ(get("lib.snd"),
              u16(3) + entry("A", 50, 5) + entry("B", 55, 10) + entry("C", 65, 2) + a + b + "cc");
}

TEST_F(Veldar, KeepsPermissionsAndReplacesTheFileBehindALink)
{
    add("A", "aa");
    ASSERT_EQ(chmod((dir / "lib.snd").c_str(), 0640), 0);
    fs::create_directory(dir / "real");
    fs::rename(dir / "lib.snd", dir / "real" / "lib.snd");
    // A relative link target is resolved from the folder of the link, so this one leads to the
    // file just moved into real.
    fs::create_symlink("real/lib.snd", dir / "lib.snd");

    add("B", "b");
    // The new library must take the place of the file the link leads to. Replacing the name that
    // was given would turn the link into a plain file and leave real/lib.snd with its old bytes.
    EXPECT_TRUE(fs::is_symlink(dir / "lib.snd"));
    EXPECT_EQ(get("real/lib.snd"), u16(2) + entry("A", 34, 2) + entry("B", 36, 1) + "aab");
    struct stat st;
    ASSERT_EQ(stat((dir / "real" / "lib.snd").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(fs::directory_iterator(dir / "real")->path().filename(), "lib.snd");
    // One name in the folder means that the rewrite left no temporary file beside the real
    // library.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

// Extended attributes of the library and of an extraction's output stay with
// the new files; a second name (a hard link) of the library keeps the old one.
TEST_F(Veldar, KeepsExtendedAttributesAndTheOtherNameOfAHardLink)
{
    add("A", "aa");
    std::string old = get("lib.snd");
    put("out.raw", "old bytes");
    const char value[] = "the user's";
    // The size includes the closing NUL, 11 bytes in all, so the value read back below is a
    // complete string. Not every file system takes user attributes, and then the test is skipped,
    // not failed.
    if (setxattr((dir / "lib.snd").c_str(), "user.note", value, sizeof value, 0) != 0 ||
        setxattr((dir / "out.raw").c_str(), "user.note", value, sizeof value, 0) != 0)
        GTEST_SKIP() << "no extended attributes on this file system";
    fs::create_hard_link(dir / "lib.snd", dir / "other.snd");

    add("B", "b");
    Result r = run({"lib.snd", "*", "B", "out.raw"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(get("out.raw"), "b");
    // The old bytes under the second name show that a change puts a new file under the library's
    // name and does not write into the old one, which both names shared.
    EXPECT_EQ(get("other.snd"), old);
    for (const char* name : {"lib.snd", "out.raw"}) {
        char got[32] = "";
        EXPECT_EQ(getxattr((dir / name).c_str(), "user.note", got, sizeof got),
                  static_cast<ssize_t>(sizeof value))
            << name;
        EXPECT_STREQ(got, value) << name;
    }
}

// ------------------------------------------------------------ errors and what survives

TEST_F(Veldar, ErrorLinesAndWhatSurvivesThem)
{
    // One entry, whose 2 bytes begin at 2 + 16 = 18. Each case is expected to leave exactly these
    // bytes.
    std::string lib = u16(1) + entry("A", 18, 2) + "aa";
    struct Case {
        std::vector<std::string> args;
        // What follows the banner. CREATING comes first where the library is missing and "+" tries
        // to make it, even if making it then fails.
        std::string out;
    } cases[] = {
        {{"lib.snd", "+", "missing.raw", "B"}, error("Can't open sound file")},
        {{"lib.snd", "+", "in.raw", "a"}, error("Key is already in use")},
        {{"lib.snd", "-", "B"}, error("No resource found with specified key")},
        {{"lib.snd", "+-", "B", "in.raw"}, error("No resource found with specified key")},
        {{"lib.snd", "*", "A", "nodir/out.raw"}, error("Can't open sound file")},
        {{"lib.snd", "+", ".", "B"}, error("Can't open sound file")},
        {{"missing.snd", "-", "A"}, error("Can't open library file")},
        {{"missing.snd", "*", "A", "out.raw"}, error("Can't open library file")},
        {{"missing.snd", "="}, error("Can't open library file")},
        {{"missing.snd"}, error("Can't open library file")},
        {{"nodir/lib.snd", "+", "in.raw", "A"}, CREATING + error("Can't create new library")},
        // The library is missing: it stays as the new empty library.
        {{"new.snd", "+", "missing.raw", "A"}, CREATING + error("Can't open sound file")},
        // An update whose file cannot be opened keeps the old entry.
        {{"lib.snd", "+-", "a", "missing.raw"}, error("Can't open sound file")},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args)
            shown += a + " ";
        // Each case starts from the same files, so what one of them leaves behind cannot hide or
        // cause a failure in the next.
        put("lib.snd", lib);
        put("in.raw", "zz");
        fs::remove(dir / "new.snd");
        fs::remove(dir / "out.raw");
        Result r = run(c.args);
        EXPECT_EQ(r.out, BANNER + c.out) << shown;
        EXPECT_EQ(r.status, 1) << shown;
        std::set<std::string> expect{"lib.snd", "in.raw"};
        // Here the library is created before the sound file is opened, so an empty library remains
        // after the error.
        if (c.args[0] == "new.snd") {
            expect.insert("new.snd");
            EXPECT_EQ(get("new.snd"), u16(0)) << shown;
        }
        EXPECT_EQ(get("lib.snd"), lib) << shown;
        EXPECT_EQ(files(), expect) << shown;  // no temporary file, nothing created
    }
}

// The output file has a second name (a hard link): both keep their bytes
// through every failure, also where no temporary file can be made beside it
// and when the run is killed; a successful extraction gives the new bytes to
// the name given, and the other name keeps the old ones.
TEST_F(Veldar, AFailedExtractionLeavesTheOutputFileAsItWas)
{
    // The block is larger than the 100000-byte limit that stands for a full disk below, and long
    // enough to be copied in several pieces.
    add("A", pattern(300000, 11));
    put("keep.raw", "the user's own bytes");
    fs::permissions(dir / "keep.raw", fs::perms(0640));
    fs::create_hard_link(dir / "keep.raw", dir / "link.raw");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Limits limits;
        // The text inside the error line; an empty one marks the run that is killed, for which the
        // output is not compared.
        std::string out;
    } cases[] = {
        {"a key the library lacks",
         {"lib.snd", "*", "NOPE", "keep.raw"},
         {},
         "No resource found with specified key"},
        {"a full disk", {"lib.snd", "*", "A", "keep.raw"}, {100000, 0}, "Can't write sound file"},
    };
    // The cases are copied to a vector because those with injected faults join them only where
    // strace can be used.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (have_strace()) {
        // Reads of the library fail after the first two blocks of the copy.
        Limits read_error;
        // The -P option confines the faults to calls on the library, and -o keeps strace's own
        // lines out of the compared output. The first copy_file_range fails, and so does the third
        // pread64, when part of the block has already been copied.
        read_error.wrapper = {"strace", "-f",
                              "-o",     "/dev/null",
                              "-P",     (dir / "lib.snd").string(),
                              "-e",     "inject=copy_file_range:error=EIO:when=1",
                              "-e",     "inject=pread64:error=EIO:when=3"};
        all.push_back({"a read error half-way",
                       {"lib.snd", "*", "A", "keep.raw"},
                       read_error,
                       "Can't read library file"});
        // The folder makes no new file (out of inodes).
        Limits no_inode;
        no_inode.wrapper = {"strace", "-f",
                            "-o",     "/dev/null",
                            "-P",     dir.string() + "/",
                            "-e",     "inject=openat:error=ENOSPC"};
        all.push_back({"no temporary file beside it",
                       {"lib.snd", "*", "A", "keep.raw"},
                       no_inode,
                       "Can't open temporary file"});
        Limits killed;
        // The signal arrives at the first fsync, so the program dies without a chance to clean up
        // after itself.
        killed.wrapper = {"strace", "-f",          "-o", "/dev/null",
                          "-e",     "trace=fsync", "-e", "inject=fsync:signal=SIGKILL:when=1"};
        all.push_back({"killed", {"lib.snd", "*", "A", "keep.raw"}, killed, ""});
    }
    for (const Case& c : all) {
        Result r = run(c.args, c.limits);
        // A program ended by a signal has no exit status of its own; run() gives the negated
        // signal number. strace ends itself with the signal that ended the program it ran, so the
        // kill is seen through the wrapper too.
        if (c.out.empty()) {
            EXPECT_EQ(r.status, -SIGKILL) << c.what;
        } else {
            EXPECT_EQ(r.out, BANNER + error(c.out)) << c.what;
            EXPECT_EQ(r.status, 1) << c.what;
        }
        EXPECT_EQ(get("keep.raw"), "the user's own bytes") << c.what;
        EXPECT_EQ(get("link.raw"), "the user's own bytes") << c.what;
        // No other name may be left in the folder, and this holds for the killed run as well, so a
        // temporary file must not depend on later cleaning up.
        EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "keep.raw", "link.raw"})) << c.what;
    }

    // Where no file was, the failed extraction leaves an empty one.
    Result r = run({"lib.snd", "*", "NOPE", "new.raw"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("new.raw"), "");

    // A successful one replaces the bytes, and the file keeps its permissions.
    r = run({"lib.snd", "*", "A", "keep.raw"});
    EXPECT_EQ(r.status, 0) << r.out;
    // Compared with == inside EXPECT_TRUE, so a mismatch does not print two strings of 300000
    // bytes.
    EXPECT_TRUE(get("keep.raw") == pattern(300000, 11));
    EXPECT_EQ(fs::status(dir / "keep.raw").permissions(), fs::perms(0640));
    EXPECT_EQ(get("link.raw"), "the user's own bytes");
}

TEST_F(Veldar, ExtractNeverWritesOverTheLibrary)
{
    add("A", "aa");
    std::string lib = get("lib.snd");
    fs::create_hard_link(dir / "lib.snd", dir / "hard.snd");
    fs::create_symlink("lib.snd", dir / "soft.snd");
    // Four ways to name the same file: its name, another path, a hard link and a symbolic link.
    // Comparing the names as text would catch just the first; the hard link in particular can be
    // told only by the identity of the file.
    for (const char* out : {"lib.snd", "./lib.snd", "hard.snd", "soft.snd"}) {
        Result r = run({"lib.snd", "*", "A", out});
        EXPECT_EQ(r.out, BANNER + error("Sound file is the library file")) << out;
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(get("lib.snd"), lib) << out;
    }
}

TEST_F(Veldar, AddNeverTruncatesALibraryItCannotOpen)
{
    // Root may open any file, so the library is made unopenable in other ways:
    // a directory in its place, and a symbolic link that loops.
    fs::create_directory(dir / "dir.snd");
    put("dir.snd/keep", "keep");
    fs::create_symlink("loop.snd", dir / "loop.snd");
    put("in.raw", "zz");
    for (const char* lib : {"dir.snd", "loop.snd"}) {
        for (const char* word : {"+", "-", "=", "*"}) {
            // The order of the arguments depends on the word: "+" takes the file before the key,
            // "*" the key before the output file.
            Result r = std::string(word) == "+"   ? run({lib, word, "in.raw", "A"})
                       : std::string(word) == "-" ? run({lib, word, "A"})
                       : std::string(word) == "=" ? run({lib, word})
                                                  : run({lib, word, "A", "out.raw"});
            // For "+" the expected text has no CREATING: a library that is there but cannot be
            // opened must not be taken for a missing one, or it would be replaced by an empty one.
            EXPECT_EQ(r.out, BANNER + error("Can't open library file")) << lib << " " << word;
            EXPECT_EQ(r.status, 1);
        }
    }
    EXPECT_EQ(get("dir.snd/keep"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "loop.snd"));
    EXPECT_EQ(files(), (std::set<std::string>{"dir.snd", "loop.snd", "in.raw"}));

    // A dangling link is not followed to create a file elsewhere.
    fs::create_symlink("elsewhere.snd", dir / "dangling.snd");
    Result r = run({"dangling.snd", "+", "in.raw", "A"});
    // The link's target is missing, so the program sets out to create a library, but the creation
    // must refuse a name that is already a link.
    EXPECT_EQ(r.out, BANNER + CREATING + error("Can't create new library"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere.snd"));
}

TEST_F(Veldar, FailedWritesLeaveTheLibraryIntact)
{
    // 60 KB of library; the rewrites need more than the file size limit allows.
    std::string big = pattern(30000, 6);
    add("A", big);
    add("B", big);
    add("C", "c");
    // The library has 2 + 3 * 16 + 30000 + 30000 + 1 = 60051 bytes. Adding D needs 66 + 60001 +
    // 5000 = 65067, above 62000; removing C still needs 34 + 60000 = 60034, above 40000;
    // extracting B needs 30000, above 10000.
    std::string lib = get("lib.snd");
    put("more.raw", pattern(5000, 7));
    struct Case {
        std::vector<std::string> args;
        rlim_t limit;
        std::string out;
    } cases[] = {
        {{"lib.snd", "+", "more.raw", "D"}, 62000, error("Can't write temporary file")},
        {{"lib.snd", "-", "C"}, 40000, error("Can't write temporary file")},
        {{"lib.snd", "*", "B", "out.raw"}, 10000, error("Can't write sound file")},
    };
    for (const Case& c : cases) {
        Result r = run(c.args, Limits{c.limit, 0});
        EXPECT_EQ(r.out, BANNER + c.out) << *(c.args.begin() + 1);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(get("lib.snd"), lib);
        // A failed extraction to a new name leaves an empty out.raw, so it is removed before the
        // folder is compared.
        fs::remove(dir / "out.raw");
        EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "more.raw"}));
    }
}

TEST_F(Veldar, NoTemporaryFileMeansNoChange)
{
    add("A", "aa");
    add("B", "b");
    std::string lib = get("lib.snd");
    put("in.raw", "zz");
    // Descriptors 0 to 2 are open; allowing 5 leaves room for the library and
    // the sound file, but not for the temporary file of an addition.
    // Descriptors 0 to 2 are open; allowing 6 leaves room for the lock, the
    // library and the sound file, but not for the temporary file of an addition.
    Limits few{RLIM_INFINITY, 6};
    // A descriptor limit is one above the highest number allowed. With 6, the numbers 3, 4 and 5
    // go to the lock, the library and the sound file, and the temporary file would need 6.
    Result r = run({"lib.snd", "+", "in.raw", "C"}, few);
    EXPECT_EQ(r.out, BANNER + error("Can't open temporary file"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("lib.snd"), lib);

    // A removal and an update make their temporary file after the library.
    for (auto args : {std::vector<std::string>{"lib.snd", "-", "B"},
                      std::vector<std::string>{"lib.snd", "+-", "A", "in.raw"}}) {
        // With 5, the numbers 3 and 4 go to the lock and the library, and the next file fails. The
        // update must therefore ask for its temporary file before it opens in.raw, or the error
        // would name the sound file.
        r = run(args, Limits{RLIM_INFINITY, 5});
        EXPECT_EQ(r.out, BANNER + error("Can't open temporary file")) << args[1];
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(get("lib.snd"), lib);
    }
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"}));
}

TEST_F(Veldar, DamagedLibrariesAreReportedAndNeverWrittenBack)
{
    std::string a = "aaaa";
    struct Case {
        const char* what;
        // The count 0xFFFF is -1 as a signed 16-bit number. A count of 3 needs 50 bytes of
        // directory where the file has 36. B at 38 with 9 bytes ends at 47 in a file of 40.
        // 0xFFFFFFF0 + 0x20 wraps to 16 in 32 bits, which would seem to lie inside the file, so
        // the end of a block must be worked out in a wider type.
        std::string bytes;
        std::string listed;  // rows view shows before the error
        bool extract_a;      // entry A can still be extracted
    } cases[] = {
        {"empty file", "", "", false},
        {"one byte", std::string(1, '\0'), "", false},
        {"negative count", u16(0xFFFF) + entry("A", 18, 4) + a, "", false},
        {"short directory", u16(3) + entry("A", 50, 4) + entry("B", 54, 0) + "xx",
         row("A", 50, 4) + row("B", 54, 0), false},
        {"block past the end", u16(2) + entry("A", 34, 4) + entry("B", 38, 9) + a + "bb",
         row("A", 34, 4) + row("B", 38, 9), true},
        {"block far outside", u16(2) + entry("A", 34, 4) + entry("B", 0xFFFFFFF0, 0x20) + a,
         row("A", 34, 4) + row("B", 4294967280ul, 32), true},
    };
    const std::string damaged = error("Library file is damaged");
    put("in.raw", "zz");
    for (const Case& c : cases) {
        put("lib.snd", c.bytes);
        Result r = run({"lib.snd"});
        EXPECT_EQ(r.out, BANNER + HEADER + c.listed + damaged) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;

        // These fail even where A itself is whole: a change rewrites the library and needs sound
        // blocks throughout, and the extraction asks for B, which is the bad entry or cannot be
        // looked up.
        for (auto args : {std::vector<std::string>{"lib.snd", "+", "in.raw", "C"},
                          std::vector<std::string>{"lib.snd", "-", "A"},
                          std::vector<std::string>{"lib.snd", "+-", "A", "in.raw"},
                          std::vector<std::string>{"lib.snd", "*", "B", "out.raw"}}) {
            r = run(args);
            EXPECT_EQ(r.out, BANNER + damaged) << c.what << " " << *(args.begin() + 1);
            EXPECT_EQ(r.status, 1) << c.what;
        }
        r = run({"lib.snd", "*", "A", "out.raw"});
        // Extraction needs a complete directory and a good block for the key it is given, so a bad
        // B does not keep A from being saved.
        if (c.extract_a) {
            EXPECT_EQ(r.out, BANNER) << c.what;
            EXPECT_EQ(get("out.raw"), a) << c.what;
        } else {
            EXPECT_EQ(r.out, BANNER + damaged) << c.what;
        }
        EXPECT_EQ(get("lib.snd"), c.bytes) << c.what;
        fs::remove(dir / "out.raw");
        EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"})) << c.what;
    }
}

TEST_F(Veldar, AFullLibraryTakesNoMoreEntries)
{
    // 32767 is the largest count a signed 16-bit number holds; one more would read as negative and
    // so as damage. The entries are empty and all point to the end of the directory, 2 + 16 *
    // 32767 = 524274, which is also the size of the file. The keys run from K0 to K32766, at most
    // 6 characters, so none collide when cut to 8.
    std::string lib = u16(32767);
    for (int i = 0; i < 32767; ++i)
        lib += entry("K" + std::to_string(i), 2 + 16 * 32767, 0);
    put("lib.snd", lib);
    put("in.raw", "zz");
    Result r = run({"lib.snd", "+", "in.raw", "NEW"});
    EXPECT_EQ(r.out, BANNER + error("Library is full"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("lib.snd"), lib);
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"}));

    // Removing one makes room again.
    EXPECT_EQ(run({"lib.snd", "-", "K0"}).status, 0);
    EXPECT_EQ(run({"lib.snd", "+", "in.raw", "NEW"}).status, 0);
    std::string after = get("lib.snd");
    EXPECT_EQ(after.size(), 2u + 16 * 32767 + 2);
    // NEW takes the last place in the directory, at 2 + 16 * 32766 = 524258. The directory is full
    // again, so its 2 bytes begin at 524274 and the file ends at 524276.
    EXPECT_EQ(after.substr(2 + 16 * 32766, 16), entry("NEW", 2 + 16 * 32767, 2));
}

}  // namespace
