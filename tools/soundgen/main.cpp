// soundgen DIR: writes the demo's six sounds as raw signed 8-bit mono files
// (JET.RAW, GUN.RAW, CRASH.RAW, CANNON.RAW, LASER.RAW, GLASS.RAW) into DIR.
#include <stdio.h>

#include <string>

#include "tools/soundgen/synth.h"

static bool write_file(const std::string& path, const std::vector<int8_t>& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    if (fclose(f) != 0)
        ok = false;
    if (!ok)
        remove(path.c_str());
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: soundgen DIR\n");
        return 2;
    }
    for (int n = 0; n < SYNTH_SOUND_COUNT; n++) {
        std::string path = std::string(argv[1]) + "/" + synth_key(n) + ".RAW";
        if (!write_file(path, synth_make(n))) {
            fprintf(stderr, "ERROR:  cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
