// Times the XML export reader through the input layer: counting mode (the
// inspection's work) or, given a scratch directory, import mode (store and
// spill file, no git).
// Usage: quarn_bench_xml DUMP [SCRATCH_DIR]
#include "driver_util.h"
#include "mw_input.h"
#include "mw_store.h"
#include "mw_xml_reader.h"

#include <cstdio>

// The argument count picks the mode: with one argument the store stays null and the reader gets
// mode 0, with two it gets a store and mode 1. Opening the input, reading it and flushing texts
// are timed as one span, and a result line is printed only if each step that ran returned success.
int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s DUMP [SCRATCH_DIR]\n", argv[0]);
        return 2;
    }
    const bool import = argc == 3;
    ImportStore *store = import ? mw_store_create(argv[2]) : nullptr;
    if (import && store == nullptr) {
        fprintf(stderr, "cannot create a store in %s\n", argv[2]);
        return 1;
    }
    char err[1024] = "";
    InputInfo info{};
    XmlDumpInfo dump;
    const double cpu0 = qbench::self_cpu_s();
    const double t0 = qbench::now_s();
    auto in = mw_input_open(argv[1], MW_INPUT_ALL_FORMATS, &info, err, sizeof err);
    // A failed open becomes -1 here, so the null input is never dereferenced and the opener's
    // message is the one reported.
    int rc = in == nullptr ? -1 : mw_xml_read(*in, store, import ? 1 : 0, &dump, err, sizeof err);
    // Flushing inside the timed span charges import mode for writing out its texts; counting mode
    // has no store to flush.
    if (rc == 0 && import) {
        rc = mw_store_flush_texts(store);
    }
    const double elapsed = qbench::now_s() - t0;
    if (rc != 0) {
        fprintf(stderr, "read failed: %s\n", err);
    } else {
        printf("elapsed_s=%.6f self_cpu_s=%.6f pages=%llu revisions=%llu text_bytes=%llu "
               "sha1_mismatches=%llu decoder=%s peak_rss_kib=%lld\n",
               elapsed, qbench::self_cpu_s() - cpu0, static_cast<unsigned long long>(dump.pages),
               static_cast<unsigned long long>(dump.revisions),
               static_cast<unsigned long long>(dump.text_bytes),
               static_cast<unsigned long long>(dump.sha1_mismatches), info.decoder,
               static_cast<long long>(qbench::peak_rss_kib()));
    }
    mw_store_destroy(store);
    return rc == 0 ? 0 : 1;
}
