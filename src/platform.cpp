#include "platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

int pz_mkdir(const char *path) {
    return mkdir(path, 0755);
}

int pz_mkdir_p(const char *path) {
    if (path == nullptr) {
        return -1;
    }
    const size_t len = strlen(path);
    if (len >= 1024) {
        return -1;
    }
    char prefix[1024];
    memcpy(prefix, path, len + 1);
    // Start after the first byte so that an absolute path does not try to
    // create the empty prefix before its leading '/'.
    for (size_t i = 1; i < len; i++) {
        if (prefix[i] == '/' || prefix[i] == '\\') {
            const char saved = prefix[i];
            prefix[i] = '\0';
            pz_mkdir(prefix);
            prefix[i] = saved;
        }
    }
    return pz_mkdir(prefix);
}

uint64_t pz_time_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int pz_setenv(const char *name, const char *value) {
    return setenv(name, value, 1);
}

void pz_errorf(char *buf, uint64_t size, const char *fmt, ...) {
    if (buf == nullptr || size == 0) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, size, fmt, ap);
    va_end(ap);
}

void pz_strlcpy(char *dst, const char *src, uint64_t size) {
    if (size == 0) {
        return;
    }
    size_t n = 0;
    if (src != nullptr) {
        n = strnlen(src, size - 1);
        memcpy(dst, src, n);
    }
    dst[n] = '\0';
}
