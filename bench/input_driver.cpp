// Times the input layer alone: opens a dump, reads every decompressed byte
// and throws it away. With --in-process, no child decompressor is used.
// Usage: quarn_bench_input [--in-process] DUMP
#include "driver_util.h"
#include "mw_input.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--in-process") == 0) {
        mw_input_use_children(false);
        arg++;
    }
    // Exactly one argument must be left. With the flag, arg is 2 and argc has to be 3; a missing
    // or an extra path ends in the usage text.
    if (arg + 1 != argc) {
        fprintf(stderr, "usage: %s [--in-process] DUMP\n", argv[0]);
        return 2;
    }
    char err[1024] = "";
    InputInfo info{};
    // Both clocks start before the open, so its cost counts too. A child decompressor's CPU time
    // shows in elapsed_s but not in self_cpu_s.
    const double cpu0 = qbench::self_cpu_s();
    const double t0 = qbench::now_s();
    auto in = mw_input_open(argv[arg], MW_INPUT_ALL_FORMATS, &info, err, sizeof err);
    if (in == nullptr) {
        fprintf(stderr, "open failed: %s\n", err);
        return 1;
    }
    std::vector<unsigned char> buf(1 << 20);
    uint64_t total = 0;
    int64_t n;
    // A read may fill less than the buffer, so n is added and not the buffer's size. The loop ends
    // on 0 or a negative n, and the check below tells a finished dump from a failed read.
    while ((n = in->read(buf.data(), buf.size())) > 0) {
        total += static_cast<uint64_t>(n);
    }
    const double elapsed = qbench::now_s() - t0;
    if (n < 0) {
        fprintf(stderr, "read failed: %s\n", in->error());
        return 1;
    }
    printf("elapsed_s=%.6f self_cpu_s=%.6f bytes=%llu raw_bytes=%llu format=%s decoder=%s "
           "peak_rss_kib=%lld\n",
           elapsed, qbench::self_cpu_s() - cpu0, static_cast<unsigned long long>(total),
           static_cast<unsigned long long>(in->raw_bytes()), mw_input_format_name(info.format),
           info.decoder, static_cast<long long>(qbench::peak_rss_kib()));
    return 0;
}
