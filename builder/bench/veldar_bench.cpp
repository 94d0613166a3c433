// Times veldar's rewrites of a large library against copying the same file
// with cp on the same disk.
//
//   veldar_bench [directory] [library MB]     (defaults: current directory, 100)
//
// Builds a library of 1 MB entries in a fresh folder under the directory,
// then times, best of three runs each: cp of the library, cp followed by a
// flush of the copy to disk (veldar flushes its new file before the rename),
// the same over a copy that is already on disk (so that cp, like veldar,
// first frees the old file's blocks), adding a 1 MB file, and removing the
// first entry (every block moves).
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/library_directory.h"

extern char** environ;

namespace {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Runs a program quietly; returns its exit status.
int run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return -1;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_library(const std::string& path, int entries, size_t block)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    std::vector<test_library_entry> directory;
    for (int i = 0; i < entries; ++i)
        directory.push_back({"S" + std::to_string(i), static_cast<uint32_t>(block)});
    std::vector<uint8_t> head = test_library_head(directory);
    std::vector<char> data(block);
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size();
    for (int i = 0; i < entries && ok; ++i) {
        for (size_t j = 0; j < block; ++j)
            data[j] = static_cast<char>(i * 13 + j * 7);
        ok = fwrite(data.data(), 1, block, f) == block;
    }
    return fclose(f) == 0 && ok;
}

// Best of three runs of a step that may need set-up (not timed) before each run.
template <typename Setup, typename Step>
double best_of_three(Setup setup, Step step)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        setup();
        double t0 = now();
        if (!step()) {
            fprintf(stderr, "step failed\n");
            exit(1);
        }
        double t = now() - t0;
        if (t < best)
            best = t;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string base = argc > 1 ? argv[1] : ".";
    int megabytes = argc > 2 ? atoi(argv[2]) : 100;
    if (megabytes < 1 || megabytes > 2000) {
        fprintf(stderr, "library size must be 1 to 2000 MB\n");
        return 1;
    }
    std::string dir = base + "/veldar-bench-XXXXXX";
    if (mkdtemp(&dir[0]) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    const size_t mb = 1024 * 1024;
    std::string lib = dir + "/bench.snd", work = dir + "/work.snd", copy = dir + "/copy.snd",
                sound = dir + "/one.raw";
    if (!write_library(lib, megabytes, mb)) {
        perror("library");
        return 1;
    }
    {
        FILE* f = fopen(sound.c_str(), "wb");
        std::vector<char> data(mb, 'x');
        if (f == nullptr || fwrite(data.data(), 1, mb, f) != mb || fclose(f) != 0) {
            perror("sound file");
            return 1;
        }
    }
    // A fresh copy to change, already on disk so its write-back is not timed.
    auto fresh = [&] {
        run({"cp", lib, work});
        run({"sync", work});
    };
    auto none = [] {};

    double t_cp = best_of_three(none, [&] { return run({"cp", lib, copy}) == 0; });
    double t_cp_sync = best_of_three(none, [&] {
        return run({"cp", lib, copy}) == 0 && run({"sync", copy}) == 0;
    });
    // The target of cp already on disk, as the library is that veldar replaces.
    auto old_copy = [&] {
        run({"cp", lib, copy});
        run({"sync", copy});
    };
    double t_cp_sync_over = best_of_three(old_copy, [&] {
        return run({"cp", lib, copy}) == 0 && run({"sync", copy}) == 0;
    });
    double t_add = best_of_three(fresh, [&] {
        return run({VELDAR_PATH, work, "+", sound, "NEW"}) == 0;
    });
    double t_remove = best_of_three(fresh, [&] {
        return run({VELDAR_PATH, work, "-", "S0"}) == 0;
    });

    printf("library of %d MB in %s\n", megabytes, dir.c_str());
    printf("cp                   %8.3f s\n", t_cp);
    printf("cp + sync            %8.3f s\n", t_cp_sync);
    printf("cp + sync over copy  %8.3f s\n", t_cp_sync_over);
    printf(
        "veldar add 1 MB      %8.3f s   %5.2f x cp   %5.2f x cp+sync   %5.2f x cp+sync over copy\n",
        t_add, t_add / t_cp, t_add / t_cp_sync, t_add / t_cp_sync_over);
    printf(
        "veldar remove first  %8.3f s   %5.2f x cp   %5.2f x cp+sync   %5.2f x cp+sync over copy\n",
        t_remove, t_remove / t_cp, t_remove / t_cp_sync, t_remove / t_cp_sync_over);

    for (const std::string& f : {lib, work, copy, sound})
        unlink(f.c_str());
    rmdir(dir.c_str());
    return 0;
}
