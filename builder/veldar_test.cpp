// veldar run as a user runs it: arguments in, standard output bytes, exit
// status and the files afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string BANNER = "VELDAR sound resource library builder 1.0\n\n";
const std::string HEADER =
    "Sound resources contained in library file \n"
    "    Key        Start      Size \n"
    "  --------  --------  -------- \n";
const std::string CREATING = "Creating new library \n";

std::string usage()
{
    // Each line padded with blanks to its fixed length (newline included).
    const struct {
        const char* text;
        size_t length;
    } lines[] = {
        {"SYNTAX:", 79},
        {" VELDAR <libname> <commands>", 79},
        {"  Commands:", 79},
        {"   +  <filename> <key> \xFE Add file \"filename\" to resource file with key \"key\"", 79},
        {"   -  <key>            \xFE Remove resource \"key\" from resource file", 77},
        {"   *  <key> <filename> \xFE Extract resource \"key\" to file \"filename\"", 75},
        {"   +- <key> <filename> \xFE Update resource \"key\" with file \"filename\"", 75},
        {"   =                   \xFE View contents of resource file", 79},
    };
    std::string out;
    for (const auto& line : lines) {
        std::string s = line.text;
        s.append(line.length - 1 - s.size(), ' ');
        out += s + "\n";
    }
    return out;
}

std::string error(const std::string& message) { return "ERROR:  " + message + " \n"; }

std::string row(const std::string& key, unsigned long start, unsigned long size)
{
    char line[80];
    snprintf(line, sizeof line, "  %-8s  %8lu  %8lu \n", key.c_str(), start, size);
    return line;
}

// Little-endian pieces of a hand-made library.
std::string u16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string u32(unsigned long v)
{
    return u16(static_cast<unsigned>(v & 0xFFFF)) + u16(static_cast<unsigned>(v >> 16 & 0xFFFF));
}
std::string entry(const std::string& key, unsigned long start, unsigned long size)
{
    std::string k = key;
    k.resize(8, '\0');
    return k + u32(start) + u32(size);
}

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed * 31 + i * 7 + i / 251);
    return s;
}

struct Result {
    std::string out;
    int status;  // exit status, or -signal
    std::string err;
};

struct Limits {
    rlim_t file_size = RLIM_INFINITY;
    rlim_t open_files = 0;                  // 0: unchanged
    const char* output = nullptr;           // standard output to this file instead of the pipe
    std::vector<std::string> wrapper = {};  // run veldar under this program (strace)
};

class Veldar : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override
    {
        char name[] = "/tmp/veldar-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs veldar in the test's directory.
    Result run(const std::vector<std::string>& args, Limits limits = {})
    {
        pid_t pid = start(args, limits);
        return finish(pid);
    }

    // Starts veldar in the test's directory; finish() collects it.
    int out_pipe[2], err_pipe[2];
    pid_t start(const std::vector<std::string>& args, const Limits& limits = {})
    {
        int *out = out_pipe, *err = err_pipe;
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            if (limits.output != nullptr) {
                int fd = open(limits.output, O_WRONLY);
                dup2(fd, 1);
            } else {
                dup2(out[1], 1);
            }
            dup2(err[1], 2);
            for (int fd = 3; fd < 256; ++fd)
                close(fd);
            alarm(60);  // a run that blocks ends as killed by SIGALRM
            signal(SIGXFSZ, SIG_IGN);
            if (limits.file_size != RLIM_INFINITY) {
                rlimit r{limits.file_size, limits.file_size};
                setrlimit(RLIMIT_FSIZE, &r);
            }
            if (limits.open_files != 0) {
                // The leak checker of a sanitizer build needs descriptors of its own at exit.
                setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
                rlimit r{limits.open_files, limits.open_files};
                setrlimit(RLIMIT_NOFILE, &r);
            }
            // The leak checker of a sanitizer build does not work under strace.
            if (!limits.wrapper.empty())
                setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            std::vector<char*> argv;
            for (const std::string& a : limits.wrapper)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(const_cast<char*>(VELDAR_PATH));
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        pipes[pid] = {out[0], err[0]};
        return pid;
    }
    std::map<pid_t, std::pair<int, int>> pipes;

    Result finish(pid_t pid)
    {
        auto [out, err] = pipes[pid];
        Result r;
        char buf[4096];
        ssize_t n;
        while ((n = read(out, buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<size_t>(n));
        while ((n = read(err, buf, sizeof buf)) > 0)
            r.err.append(buf, static_cast<size_t>(n));
        close(out);
        close(err);
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        return r;
    }

    void put(const std::string& name, const std::string& bytes)
    {
        std::ofstream f(dir / name, std::ios::binary);
        f << bytes;
    }
    std::string get(const std::string& name)
    {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::set<std::string> files()
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }
    // Adds a file of the given bytes under key and expects success.
    void add(const std::string& key, const std::string& bytes)
    {
        put("in.raw", bytes);
        Result r = run({"lib.snd", "+", "in.raw", key});
        ASSERT_EQ(r.status, 0) << r.out;
        fs::remove(dir / "in.raw");
    }
};

// ------------------------------------------------------------ the command line

TEST_F(Veldar, WrongArgumentCountsShowUsageAndTouchNothing)
{
    put("lib.snd", u16(0));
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
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd"}));
    EXPECT_EQ(get("lib.snd"), u16(0));
}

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

    Result r = run({"lib.snd", "+", "boom.raw", "boom"});
    EXPECT_EQ(r.out, BANNER + CREATING);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("BOOM", 18, 100) + boom);

    r = run({"lib.snd", "+", "crash.raw", "crash"});
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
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
    EXPECT_EQ(get("lib.snd"), u16(2) + entry("B", 34, 20) + entry("C", 54, 30) + b + c);

    EXPECT_EQ(run({"lib.snd", "-", "C"}).status, 0);
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("B", 18, 20) + b);
    EXPECT_EQ(run({"lib.snd", "-", "B"}).status, 0);
    EXPECT_EQ(get("lib.snd"), u16(0));
    EXPECT_EQ(files(), std::set<std::string>{"lib.snd"});
}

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
    EXPECT_EQ(lib.substr(2 + 2 * 16, 16), entry("EIGHTCHR", 85, 3));  // no NUL after 8
    EXPECT_EQ(lib.substr(2 + 3 * 16, 8), "TWELVECH");

    // A key that matches by its first 8 characters is in use; BOOM is not BOOMING.
    put("in.raw", "x");
    for (const char* key : {"BOOM", "Boom", "eightchrX", "TWELVECHARS?"}) {
        Result r = run({"lib.snd", "+", "in.raw", key});
        EXPECT_EQ(r.out, BANNER + error("Key is already in use")) << key;
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(get("lib.snd"), lib);

    // Removing with any key that shares the 8 characters removes the long key.
    EXPECT_EQ(run({"lib.snd", "-", "twelvechXY"}).status, 0);
    EXPECT_EQ(run({"lib.snd", "-", "boom"}).status, 0);
    EXPECT_EQ(run({"lib.snd"}).out, BANNER + HEADER + row("BOOMING", 50, 2) +
                                        row("EIGHTCHR", 52, 3) + row("\xE9T\xE9", 55, 1));
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"}));
}

TEST_F(Veldar, UpdateReplacesTheEntryAndMovesItLast)
{
    for (const char* word : {"+-", "-+"}) {
        fs::remove(dir / "lib.snd");
        add("A", "aa");
        add("B", "bbb");
        put("new.raw", "NEWDATA");
        Result r = run({"lib.snd", word, "a", "new.raw"});
        EXPECT_EQ(r.out, BANNER) << word;
        EXPECT_EQ(r.status, 0);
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
    put("lib.snd", dirbytes);
    ASSERT_EQ(truncate((dir / "lib.snd").c_str(), 1123456789), 0);
    Result r = run({"lib.snd"});
    EXPECT_EQ(r.out, BANNER + HEADER + "  SMALL           34  123456755 \n" +
                         "  HUGE      123456789  1000000000 \n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Veldar, BlocksOutOfOrderWithGapsAreReadAndWrittenBackContiguous)
{
    std::string a = "AAAAA", b = "BBBBBBBBBB";
    // Directory (34 bytes), junk, B at 40, junk, A at 100.
    std::string lib = u16(2) + entry("A", 100, 5) + entry("B", 40, 10);
    lib += std::string(6, '?') + b + std::string(50, '?') + a;
    put("lib.snd", lib);

    EXPECT_EQ(run({"lib.snd"}).out, BANNER + HEADER + row("A", 100, 5) + row("B", 40, 10));
    for (auto [key, bytes] : {std::pair<std::string, std::string>{"A", a}, {"B", b}}) {
        EXPECT_EQ(run({"lib.snd", "*", key, "out.raw"}).status, 0);
        EXPECT_EQ(get("out.raw"), bytes);
    }
    EXPECT_EQ(get("lib.snd"), lib);

    add("C", "cc");
    EXPECT_EQ(get("lib.snd"),
              u16(3) + entry("A", 50, 5) + entry("B", 55, 10) + entry("C", 65, 2) + a + b + "cc");
}

TEST_F(Veldar, KeepsPermissionsAndReplacesTheFileBehindALink)
{
    add("A", "aa");
    ASSERT_EQ(chmod((dir / "lib.snd").c_str(), 0640), 0);
    fs::create_directory(dir / "real");
    fs::rename(dir / "lib.snd", dir / "real" / "lib.snd");
    fs::create_symlink("real/lib.snd", dir / "lib.snd");

    add("B", "b");
    EXPECT_TRUE(fs::is_symlink(dir / "lib.snd"));
    EXPECT_EQ(get("real/lib.snd"), u16(2) + entry("A", 34, 2) + entry("B", 36, 1) + "aab");
    struct stat st;
    ASSERT_EQ(stat((dir / "real" / "lib.snd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(fs::directory_iterator(dir / "real")->path().filename(), "lib.snd");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
}

// ------------------------------------------------------------ errors and what survives

TEST_F(Veldar, ErrorLinesAndWhatSurvivesThem)
{
    std::string lib = u16(1) + entry("A", 18, 2) + "aa";
    struct Case {
        std::vector<std::string> args;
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
        put("lib.snd", lib);
        put("in.raw", "zz");
        fs::remove(dir / "new.snd");
        fs::remove(dir / "out.raw");
        Result r = run(c.args);
        EXPECT_EQ(r.out, BANNER + c.out) << shown;
        EXPECT_EQ(r.status, 1) << shown;
        std::set<std::string> expect{"lib.snd", "in.raw"};
        if (c.args[0] == "new.snd") {
            expect.insert("new.snd");
            EXPECT_EQ(get("new.snd"), u16(0)) << shown;
        }
        EXPECT_EQ(get("lib.snd"), lib) << shown;
        EXPECT_EQ(files(), expect) << shown;  // no temporary file, nothing created
    }
}

TEST_F(Veldar, ExtractOfAMissingKeyLeavesAnEmptyOutputFile)
{
    add("A", "aa");
    put("out.raw", "old contents");
    Result r = run({"lib.snd", "*", "B", "out.raw"});
    EXPECT_EQ(r.out, BANNER + error("No resource found with specified key"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::exists(dir / "out.raw"));
    EXPECT_EQ(get("out.raw"), "");
}

TEST_F(Veldar, ExtractNeverWritesOverTheLibrary)
{
    add("A", "aa");
    std::string lib = get("lib.snd");
    fs::create_hard_link(dir / "lib.snd", dir / "hard.snd");
    fs::create_symlink("lib.snd", dir / "soft.snd");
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
            Result r = std::string(word) == "+"   ? run({lib, word, "in.raw", "A"})
                       : std::string(word) == "-" ? run({lib, word, "A"})
                       : std::string(word) == "=" ? run({lib, word})
                                                  : run({lib, word, "A", "out.raw"});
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
    Result r = run({"lib.snd", "+", "in.raw", "C"}, few);
    EXPECT_EQ(r.out, BANNER + error("Can't open temporary file"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(get("lib.snd"), lib);

    // A removal and an update make their temporary file after the library.
    for (auto args : {std::vector<std::string>{"lib.snd", "-", "B"},
                      std::vector<std::string>{"lib.snd", "+-", "A", "in.raw"}}) {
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

        for (auto args : {std::vector<std::string>{"lib.snd", "+", "in.raw", "C"},
                          std::vector<std::string>{"lib.snd", "-", "A"},
                          std::vector<std::string>{"lib.snd", "+-", "A", "in.raw"},
                          std::vector<std::string>{"lib.snd", "*", "B", "out.raw"}}) {
            r = run(args);
            EXPECT_EQ(r.out, BANNER + damaged) << c.what << " " << *(args.begin() + 1);
            EXPECT_EQ(r.status, 1) << c.what;
        }
        r = run({"lib.snd", "*", "A", "out.raw"});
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
    EXPECT_EQ(after.substr(2 + 16 * 32766, 16), entry("NEW", 2 + 16 * 32767, 2));
}

// ------------------------------------------------------------ runs at once, interruptions, odd files

TEST_F(Veldar, ConcurrentChangesAreAllKeptOrReported)
{
    // Large enough that the rewrites overlap in time.
    add("BIG", pattern(4 << 20, 8));
    for (int i = 0; i < 6; ++i)
        put("s" + std::to_string(i), pattern(1000 + i, i));
    std::vector<pid_t> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(start({"lib.snd", "+", "s" + std::to_string(i), "C" + std::to_string(i)}));
    std::string listing = run({"lib.snd"}).out;
    for (int i = 0; i < 6; ++i) {
        Result r = finish(runs[static_cast<size_t>(i)]);
        std::string key = "C" + std::to_string(i);
        if (r.status == 0) {
            EXPECT_EQ(r.out, BANNER) << key;
        } else {
            EXPECT_EQ(r.out.rfind(BANNER + "ERROR:  ", 0), 0u) << key << ": " << r.out;
            continue;
        }
        Result x = run({"lib.snd", "*", key, "out.raw"});
        EXPECT_EQ(x.status, 0) << key << " reported success but is not in the library";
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
    EXPECT_EQ(get("lib.snd"), u16(2) + entry("A", 34, 2) + entry("B", 36, 1) + "aab");
    EXPECT_EQ(files(), (std::set<std::string>{"lib.snd", "in.raw"}));
}

TEST_F(Veldar, AHeldLockIsWaitedFor)
{
    add("A", "aa");
    put("in.raw", "b");
    int fd = open((dir / "lib.snd.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    pid_t pid = start({"lib.snd", "+", "in.raw", "B"});
    usleep(300 * 1000);
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("A", 18, 2) + "aa");  // still waiting
    unlink((dir / "lib.snd.lock").c_str());
    close(fd);
    Result r = finish(pid);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(get("lib.snd"), u16(2) + entry("A", 34, 2) + entry("B", 36, 1) + "aab");
}

// strace can make a system call fail, or kill the program at it.
bool have_strace()
{
    static int usable = -1;
    if (usable < 0)
        usable = system("strace -o /dev/null true > /dev/null 2>&1") == 0;
    return usable == 1;
}

TEST_F(Veldar, AnInterruptedCreationLeavesNoLibrary)
{
    if (!have_strace())
        GTEST_SKIP() << "strace is not usable here";
    put("in.raw", "zz");
    // Killed when it syncs the new library's first bytes.
    Limits kill_at_sync;
    kill_at_sync.wrapper = {"strace", "-f",          "-o", "/dev/null",
                            "-e",     "trace=fsync", "-e", "inject=fsync:signal=SIGKILL:when=1"};
    Result r = run({"new.snd", "+", "in.raw", "A"}, kill_at_sync);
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
        full.output = "/dev/full";
        Result r = run(args, full);
        EXPECT_EQ(r.status, 1) << args[1];
        EXPECT_EQ(r.err, "veldar: can't write to standard output\n") << args[1];
    }
    EXPECT_EQ(get("lib.snd"), u16(1) + entry("A", 18, 2) + "aa");  // the work itself was done
}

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
