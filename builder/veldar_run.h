// veldar run as a user runs it, for the tests: arguments in, standard output
// bytes, exit status and the files afterwards, and hand-made library bytes.
#ifndef BUILDER_VELDAR_RUN_H
#define BUILDER_VELDAR_RUN_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

const std::string BANNER = "VELDAR sound resource library builder 1.0\n\n";
const std::string HEADER =
    "Sound resources contained in library file \n"
    "    Key        Start      Size \n"
    "  --------  --------  -------- \n";
const std::string CREATING = "Creating new library \n";

inline std::string usage()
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

inline std::string error(const std::string& message) { return "ERROR:  " + message + " \n"; }

inline std::string row(const std::string& key, unsigned long start, unsigned long size)
{
    char line[80];
    snprintf(line, sizeof line, "  %-8s  %8lu  %8lu \n", key.c_str(), start, size);
    return line;
}

// Little-endian pieces of a hand-made library.
inline std::string u16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
inline std::string u32(unsigned long v)
{
    return u16(static_cast<unsigned>(v & 0xFFFF)) + u16(static_cast<unsigned>(v >> 16 & 0xFFFF));
}
inline std::string entry(const std::string& key, unsigned long start, unsigned long size)
{
    std::string k = key;
    k.resize(8, '\0');
    return k + u32(start) + u32(size);
}

inline std::string pattern(size_t n, unsigned seed)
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

// strace can make a system call fail, or kill the program at it.
inline bool have_strace()
{
    static int usable = -1;
    if (usable < 0)
        usable = system("strace -o /dev/null true > /dev/null 2>&1") == 0;
    return usable == 1;
}

#endif
