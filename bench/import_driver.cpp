// Times one full import (dump reader, store, git export) through the shared
// library. Usage: quarn_bench_import DUMP WIKI_ROOT
//
// Besides the total, it reports how much of the time went to git, measured
// inside this process: the library's calls to posix_spawnp and waitpid bind
// to the definitions below (an executable's symbols come first in the lookup
// order), which forward to libc and add up the time spent in them. The
// library's own time is then the rest, free of the run-to-run noise that a
// difference of two separate runs carries.
#include "driver_util.h"
#include "quarn.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace {

uint32_t g_revisions = 0;
void on_progress(uint32_t, uint32_t revisions_done, const char *) {
    g_revisions = revisions_done;
}

double g_in_git_s = 0;        // inside posix_spawnp and waitpid
double g_first_spawn_s = -1;  // when the first child was started
uint64_t g_spawns = 0;

template <class Fn> Fn next_symbol(const char *name) {
    void *sym = dlsym(RTLD_NEXT, name);
    if (sym == nullptr) {
        fprintf(stderr, "cannot find %s in libc\n", name);
        abort();
    }
    return reinterpret_cast<Fn>(sym);
}

}  // namespace

extern "C" int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                            const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
    static const auto real = next_symbol<decltype(&posix_spawnp)>("posix_spawnp");
    const double t0 = qbench::now_s();
    if (g_first_spawn_s < 0) {
        g_first_spawn_s = t0;
    }
    const int rc = real(pid, file, actions, attr, argv, envp);
    g_in_git_s += qbench::now_s() - t0;
    g_spawns++;
    return rc;
}

extern "C" pid_t waitpid(pid_t pid, int *status, int options) {
    static const auto real = next_symbol<decltype(&waitpid)>("waitpid");
    const double t0 = qbench::now_s();
    const pid_t rc = real(pid, status, options);
    g_in_git_s += qbench::now_s() - t0;
    return rc;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s DUMP WIKI_ROOT\n", argv[0]);
        return 2;
    }
    const double cpu0 = qbench::self_cpu_s();
    const double t0 = qbench::now_s();
    const int32_t rc = quarn_import_file(argv[1], argv[2], on_progress);
    const double t1 = qbench::now_s();
    const double cpu = qbench::self_cpu_s() - cpu0;
    if (rc != 0) {
        fprintf(stderr, "import failed: %s\n", quarn_last_error());
        return 1;
    }
    if (g_spawns == 0) {
        fprintf(stderr, "no git child was seen: posix_spawnp was not interposed\n");
        return 1;
    }
    // read_s: from the call to the first git child (dump reader, checks).
    // export_s: from there to the return; in_git_s: the part of it in git.
    printf("elapsed_s=%.6f read_s=%.6f export_s=%.6f in_git_s=%.6f spawns=%llu self_cpu_s=%.6f "
           "revisions=%u peak_rss_kib=%lld\n",
           t1 - t0, g_first_spawn_s - t0, t1 - g_first_spawn_s, g_in_git_s,
           static_cast<unsigned long long>(g_spawns), cpu, g_revisions,
           static_cast<long long>(qbench::peak_rss_kib()));
    return 0;
}
