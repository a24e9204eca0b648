// Times one inspection (counting mode) of a dump through the shared library.
// Usage: quarn_bench_inspect DUMP
#include "driver_util.h"
#include "quarn.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DUMP\n", argv[0]);
        return 2;
    }
    const double t0 = qbench::now_s();
    const char *json = quarn_inspect_dump_json(argv[1]);
    const double elapsed = qbench::now_s() - t0;
    if (strcmp(json, "{}") == 0) {
        fprintf(stderr, "inspection failed: %s\n", quarn_last_error());
        return 1;
    }
    // The report goes to stderr so a reader can check the counts were real.
    fprintf(stderr, "%s\n", json);
    printf("elapsed_s=%.6f peak_rss_kib=%lld\n", elapsed,
           static_cast<long long>(qbench::peak_rss_kib()));
    return 0;
}
