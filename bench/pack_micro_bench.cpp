// Micro benchmarks of the pack writer's parts, for the choices its code
// makes: which SHA-1, which zlib compressor at which level, which delta
// matcher, and how the whole pack scales with threads. bench/pack_micro.sh
// makes the texts (consecutive revisions of the same pages) and runs it:
//
//   QUARN_DELTA_PAIRS=pairs.bin build/bench/quarn_pack_micro_bench
#include "mw_delta.h"
#include "mw_object_id.h"
#include "mw_pack_file.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <nettle/sha1.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Pair {
    std::string base, target;
};

// The records bench/delta_pairs.py writes: two 32-bit lengths, then the bytes.
const std::vector<Pair> &pairs() {
    static const std::vector<Pair> all = [] {
        std::vector<Pair> out;
        const char *path = getenv("QUARN_DELTA_PAIRS");
        FILE *f = path != nullptr ? fopen(path, "rb") : nullptr;
        if (f == nullptr) {
            return out;
        }
        uint32_t len[2];
        while (fread(len, 4, 2, f) == 2) {
            Pair p;
            p.base.resize(len[0]);
            p.target.resize(len[1]);
            if (fread(p.base.data(), 1, len[0], f) != len[0] ||
                fread(p.target.data(), 1, len[1], f) != len[1]) {
                break;
            }
            out.push_back(std::move(p));
        }
        fclose(f);
        return out;
    }();
    return all;
}

bool have_pairs(benchmark::State &state) {
    if (pairs().empty()) {
        state.SkipWithError("set QUARN_DELTA_PAIRS to a file of bench/delta_pairs.py");
        return false;
    }
    return true;
}

// --- SHA-1 -------------------------------------------------------------------

std::string random_bytes(size_t n) {
    std::mt19937 rng(1);
    std::string s(n, '\0');
    for (char &c : s) {
        c = static_cast<char>(rng());
    }
    return s;
}

// The project's own SHA-1 (SHA-NI and a plain fallback) ran here as a third
// contender until it was removed; bench/RESULTS.md has its figures.
enum Sha1Impl { EVP = 0, NETTLE = 1 };

void BM_Sha1(benchmark::State &state) {
    const std::string data = random_bytes(static_cast<size_t>(state.range(1)));
    unsigned char out[20];
    for (auto _ : state) {
        switch (state.range(0)) {
        case EVP: {
            const GitObjectId id = mw_object_id(GIT_OBJ_BLOB, data);
            memcpy(out, id.bytes, 20);
            break;
        }
        default: {
            sha1_ctx ctx;
            sha1_init(&ctx);
            sha1_update(&ctx, data.size(), reinterpret_cast<const uint8_t *>(data.data()));
            sha1_digest(&ctx, 20, out);
            break;
        }
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    state.SetLabel(state.range(0) == EVP ? "openssl-evp" : "nettle");
}
// implementation, bytes: a 2 KB text and a 300 KB root tree
BENCHMARK(BM_Sha1)->ArgsProduct({{EVP, NETTLE}, {2048, 300 * 1024}});

// --- Compression ---------------------------------------------------------------

// Each text compressed on its own, as a pack stores it; the ratio is
// compressed bytes over raw bytes.
void BM_Compress(benchmark::State &state) {
    if (!have_pairs(state)) {
        return;
    }
    const bool deflate = state.range(0) == 1;
    const int level = static_cast<int>(state.range(1));
    libdeflate_compressor *c = deflate ? libdeflate_alloc_compressor(level) : nullptr;
    std::string out;
    uint64_t in_bytes = 0, out_bytes = 0;
    for (auto _ : state) {
        in_bytes = out_bytes = 0;
        for (const Pair &p : pairs()) {
            if (deflate) {
                out.resize(libdeflate_zlib_compress_bound(c, p.target.size()));
                out_bytes += libdeflate_zlib_compress(c, p.target.data(), p.target.size(),
                                                      out.data(), out.size());
            } else {
                uLongf n = compressBound(p.target.size());
                out.resize(n);
                compress2(reinterpret_cast<Bytef *>(out.data()), &n,
                          reinterpret_cast<const Bytef *>(p.target.data()), p.target.size(), level);
                out_bytes += n;
            }
            in_bytes += p.target.size();
        }
    }
    libdeflate_free_compressor(c);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in_bytes));
    state.counters["ratio"] = static_cast<double>(out_bytes) / static_cast<double>(in_bytes);
    state.SetLabel(deflate ? "libdeflate" : "zlib");
}
// library (0 zlib, 1 libdeflate), level
BENCHMARK(BM_Compress)->ArgsProduct({{0, 1}, {1, 3, 6}})->Unit(benchmark::kMillisecond);

// --- Delta encoding --------------------------------------------------------------

// The same edit plus two more at the text's ends, as a bot's edit that
// fixes an infobox at the top and a category at the bottom makes: no
// common prefix or suffix is left.
const std::vector<Pair> &two_place_pairs() {
    static const std::vector<Pair> all = [] {
        std::vector<Pair> out;
        for (const Pair &p : pairs()) {
            out.push_back(
                {p.base, "{{Infobox|updated=1}}\n" + p.target + "\n[[Category:Bench]]\n"});
        }
        return out;
    }();
    return all;
}

// Each text against the page's previous one, with the limit the pack
// applies (half the text). "stored" is what goes into the pack before
// compression (the delta when one was found, the text otherwise) over
// the texts' bytes; "found" the share of texts stored as a delta.
void BM_Delta(benchmark::State &state) {
    if (!have_pairs(state)) {
        return;
    }
    const auto matcher = static_cast<MwDeltaMatcher>(state.range(0));
    const std::vector<Pair> &input = state.range(1) == 0 ? pairs() : two_place_pairs();
    uint64_t in_bytes = 0, stored = 0, found = 0, texts = 0;
    for (auto _ : state) {
        in_bytes = stored = found = texts = 0;
        for (const Pair &p : input) {
            if (p.base.empty()) {
                continue;
            }
            const std::string d = mw_delta_encode(p.base, p.target, p.target.size() / 2, matcher);
            stored += d.empty() ? p.target.size() : d.size();
            found += !d.empty();
            in_bytes += p.target.size();
            texts++;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in_bytes));
    state.counters["stored"] = static_cast<double>(stored) / static_cast<double>(in_bytes);
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(texts);
    state.SetLabel(std::string(matcher == MW_DELTA_AFFIX ? "prefix/suffix" : "blocks") +
                   (state.range(1) == 0 ? "" : ", edits at both ends too"));
}
// matcher, edits (0: as in the dump, 1: also at both ends)
BENCHMARK(BM_Delta)
    ->ArgsProduct({{MW_DELTA_AFFIX, MW_DELTA_BLOCKS}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// --- The whole pack ------------------------------------------------------------

// Every text added as a blob against the page's previous one, on N
// workers, into a pack in a scratch directory, finished and removed.
void BM_PackBlobs(benchmark::State &state) {
    if (!have_pairs(state)) {
        return;
    }
    char tmpl[] = "/tmp/quarn_pack_bench_XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    uint64_t in_bytes = 0, pack_bytes = 0, base_peak = 0;
    double finish_s = 0;
    for (auto _ : state) {
        PackFile pack;
        PackFile::Options o;
        o.pack_dir = dir;
        o.jobs = static_cast<unsigned>(state.range(0));
        o.level = static_cast<int>(state.range(1));
        char err[256];
        if (pack.open(o, err, sizeof err) != 0) {
            state.SkipWithError(err);
            break;
        }
        in_bytes = 0;
        int64_t prev = -1;
        std::shared_ptr<const std::string> prev_text;
        for (const Pair &p : pairs()) {
            auto text = std::make_shared<const std::string>(p.target);
            prev = pack.add_blob(p.target, p.base.empty() ? -1 : prev,
                                 p.base.empty() ? nullptr : prev_text);
            prev_text = text;
            in_bytes += p.target.size();
        }
        std::string name;
        const auto t0 = std::chrono::steady_clock::now();
        if (pack.finish(&name, err, sizeof err) != 0) {
            state.SkipWithError(err);
            break;
        }
        finish_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        pack_bytes = pack.stats().pack_bytes;
        base_peak = pack.stats().base_bytes_peak;
        pack.release_keep(nullptr, 0);
        for (const char *ext : {".pack", ".idx"}) {
            unlink((dir + "/" + name + ext).c_str());
        }
    }
    rmdir(dir.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in_bytes));
    state.counters["pack_ratio"] = static_cast<double>(pack_bytes) / static_cast<double>(in_bytes);
    state.counters["base_peak_MB"] = static_cast<double>(base_peak) / 1e6;
    // finish(): the workers' last jobs, the read back for the trailer, the
    // index and the fsyncs of both files and the directory.
    state.counters["finish_ms"] = 1e3 * finish_s / static_cast<double>(state.iterations());
}
// jobs, level
BENCHMARK(BM_PackBlobs)
    ->ArgsProduct({{1, 4, 14}, {1}})
    ->Args({14, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
