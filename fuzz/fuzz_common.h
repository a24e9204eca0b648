// Scratch files for the fuzz targets. The library reads dumps from paths,
// so every input goes through a file; it lives in memory-backed storage
// when the machine has it, to keep the disk out of the inner loop.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzsupport {

inline const std::string &scratch_dir() {
    static const std::string dir = [] {
        struct stat st {};
        const char *base = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/quarn-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            abort();
        }
        return tmpl;
    }();
    return dir;
}

inline std::string write_input(const uint8_t *data, size_t size) {
    const std::string path = scratch_dir() + "/dump.sql";
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && fwrite(data, 1, size, f) != size) || fclose(f) != 0) {
        abort();
    }
    return path;
}

}  // namespace fuzzsupport
