/*
 * Reads the process's clocks and memory figures from the kernel; the two resident-set functions
 * share one scan of /proc/self/status.
 */
#include "driver_util.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace qbench {

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double self_cpu_s() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto secs = [](const timeval &tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

namespace {

int64_t status_field_kib(const char *field) {
    FILE *f = fopen("/proc/self/status", "r");
    if (f == nullptr) {
        return -1;
    }
    char line[256];
    int64_t value = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f) != nullptr) {
        // Testing for the colon makes the whole name match, so a longer field that merely starts
        // with it is passed over. The n equal characters keep line[n] in bounds.
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            long long kib = -1;
            // The conversion skips the padding and stops before the unit: "VmRSS:   5120 kB" gives
            // 5120.
            if (sscanf(line + n + 1, "%lld", &kib) == 1) {
                value = kib;
            }
            break;
        }
    }
    fclose(f);
    return value;
}

}  // namespace

int64_t peak_rss_kib() {
    return status_field_kib("VmHWM");
}
int64_t current_rss_kib() {
    return status_field_kib("VmRSS");
}

}  // namespace qbench
