// Times the dump reader in import mode: rows go into the store and texts
// into the spill file, and nothing reaches git.
// Usage: quarn_bench_parse DUMP SCRATCH_DIR
#include "driver_util.h"
#include "mw_sql_reader.h"
#include "mw_store.h"

#include <cstdio>

// Wall-clock readings sit inside the CPU readings, so the elapsed time covers the parse without
// creating or destroying the store. Success prints one key=value line on stdout; errors go to
// stderr with status 1, or 2 for wrong usage.
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DUMP SCRATCH_DIR\n", argv[0]);
        return 2;
    }
    ImportStore *store = mw_store_create(argv[2]);
    if (store == nullptr) {
        fprintf(stderr, "cannot create a store in %s\n", argv[2]);
        return 1;
    }
    char err[1024] = "";
    const double cpu0 = qbench::self_cpu_s();
    const double t0 = qbench::now_s();
    const int rc = mw_lexer_parse(argv[1], store, 1, err, sizeof err);
    const double elapsed = qbench::now_s() - t0;
    const double cpu = qbench::self_cpu_s() - cpu0;
    int status = 0;
    // A zero return is not enough: the store keeps its own failure text, and a run that lost data
    // must not print a timing.
    if (rc != 0) {
        fprintf(stderr, "parse failed: %s\n", err);
        status = 1;
    } else if (store->failure[0] != '\0') {
        fprintf(stderr, "store lost data: %s\n", store->failure);
        status = 1;
    } else {
        printf("elapsed_s=%.6f self_cpu_s=%.6f pages=%llu revisions=%llu texts=%llu "
               "peak_rss_kib=%lld\n",
               elapsed, cpu, static_cast<unsigned long long>(store->page_count),
               static_cast<unsigned long long>(store->revision_count),
               static_cast<unsigned long long>(store->text_count),
               static_cast<long long>(qbench::peak_rss_kib()));
    }
    // Comes last because the report reads its counts from the store.
    mw_store_destroy(store);
    return status;
}
