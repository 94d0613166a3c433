// The fixture of the sound loading tests: the emulated XMS driver, with
// little files made here.
#ifndef MIXLIB_STORAGE_SOUND_FIXTURE_H
#define MIXLIB_STORAGE_SOUND_FIXTURE_H

#include "mixlib/storage/sound.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mixlib/storage/xms.h"
#include "platform/host/emu.h"
#include "tests/support/library_directory.h"

// Supplies the sound tests with made-up contents, library images and a private directory to load
// them from. A test builds bytes, writes them under a bare name in that directory, has the loader
// move them into emulated extended memory and compares what lies there. Set-up must make the
// directory current first, since file names here are relative to it.
typedef std::vector<uint8_t> bytes;

inline bytes pattern(size_t n, uint8_t seed)
{
    bytes b(n);
    // Without the last term the bytes would repeat every 256; with seed 3, byte 0 is 3 and byte
    // 256 is 4, so a piece misplaced by 256 shows.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 8));
    return b;
}

struct lib_entry {
    std::string key;  // the raw 8-byte field: shorter keys are NUL-padded
    bytes data;
};

// A library as the builder writes it: count, directory, data back to back.
inline bytes library(const std::vector<lib_entry>& entries)
{
    std::vector<test_library_entry> directory;
    for (const lib_entry& e : entries)
        directory.push_back({e.key, static_cast<uint32_t>(e.data.size())});
    bytes out = test_library_head(directory);
    for (const lib_entry& e : entries)
        out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override
    {
        emu_reset();
        sounds_share_end();
        soundlib_deselect();
        char dir_template[] = "/tmp/sound_test_XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        ASSERT_EQ(xms_open(), 1);
    }

    void TearDown() override
    {
        for (const std::string& f : files)
            remove(f.c_str());
        // The directory must be left before it goes, and rmdir takes it only when empty, so files
        // made other than through write() would keep it.
        if (chdir("/") == 0)
            rmdir(dir.c_str());
    }

    void write(const std::string& name, const bytes& content)
    {
        FILE* f = fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!content.empty()) {
            ASSERT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
        }
        ASSERT_EQ(fclose(f), 0);
        files.push_back(name);
    }

    // The sound's bytes as they lie in extended memory.
    static bytes stored(const sound_rec* s)
    {
        bytes block = emu_xms_block(s->xms_handle);
        // A record reaching past its block yields no bytes, so the comparison fails instead of
        // reading out of bounds.
        if (block.size() < static_cast<size_t>(s->xms_start + s->length))
            return bytes();
        return bytes(block.begin() + s->xms_start, block.begin() + s->xms_start + s->length);
    }

    // Needs no library selected, or the name would be looked up as a key. Each call overwrites the
    // same file; the caller releases the sound.
    sound_rec* load_raw(const bytes& content)
    {
        write("raw.smp", content);
        sound_rec* s = nullptr;
        sound_load(&s, "raw.smp");
        EXPECT_EQ(sound_error, SOUND_OK);
        return s;
    }

    std::string dir;
    std::vector<std::string> files;
};

#endif
