// Shows whether the cost of starting a child grows with the size of the
// store: fills a store with revision records until they occupy about
// TARGET_MIB of memory (0: an empty store), then times pz_spawn (what the
// export uses) of a short program. bench/run.sh runs it with and without a
// large store in alternation. fork + exec is timed alongside as a control:
// it copies the page tables, so it must grow, which shows the measurement
// can see growth when there is some.
//
// Usage: quarn_bench_spawn TARGET_MIB SPAWNS REPEATS
#include "driver_util.h"
#include "mw_store.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

char *const kArgv[] = {const_cast<char *>("git"), const_cast<char *>("--version"), nullptr};

void wait_ok(pid_t pid) {
    int status = 0;
    if (const int rc = pz_wait(pid, &status); rc != 0) {
        fprintf(stderr, "waitpid: %s\n", strerror(rc));
        exit(1);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "child failed\n");
        exit(1);
    }
}

void spawn_once(int quiet_fd) {
    PzSpawnOptions options;
    options.stdout_fd = quiet_fd;
    pid_t pid = 0;
    if (const int rc = pz_spawn(kArgv, options, &pid); rc != 0) {
        fprintf(stderr, "pz_spawn: %s\n", strerror(rc));
        exit(1);
    }
    wait_ok(pid);
}

void fork_once() {
    const pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        exit(1);
    }
    if (pid == 0) {
        const int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
        execvp(kArgv[0], kArgv);
        _exit(127);
    }
    wait_ok(pid);
}

// Median over `repeats` of the mean time of one start among `spawns`.
template <class F> double per_start_us(int spawns, int repeats, F start) {
    std::vector<double> means;
    for (int r = 0; r < repeats; r++) {
        const double t0 = qbench::now_s();
        for (int i = 0; i < spawns; i++) {
            start();
        }
        means.push_back((qbench::now_s() - t0) / spawns * 1e6);
    }
    std::sort(means.begin(), means.end());
    return means[means.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s TARGET_MIB SPAWNS REPEATS\n", argv[0]);
        return 2;
    }
    const int64_t target_kib = atoll(argv[1]) * 1024;
    const int spawns = atoi(argv[2]);
    const int repeats = atoi(argv[3]);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet < 0) {
        perror("/dev/null");
        return 1;
    }

    ImportStore *store = mw_store_create(nullptr);
    if (store == nullptr) {
        return 1;
    }
    const int64_t rss0 = qbench::current_rss_kib();

    // Author and summary lengths in the range of a real wiki's.
    char user[64];
    char comment[128];
    uint32_t n = 0;
    while (qbench::current_rss_kib() - rss0 < target_kib) {
        for (int k = 0; k < 100000; k++, n++) {
            snprintf(user, sizeof user, "Editor_%u", n % 5000);
            snprintf(comment, sizeof comment, "Copy-edit of section %u, fixed links and a typo", n);
            if (mw_store_add_revision(store, n + 1, n % 20000 + 1, n + 1, "20200101000000", user,
                                      comment) != 0) {
                fprintf(stderr, "store refused revision %u\n", n);
                return 1;
            }
        }
    }
    const int64_t rss1 = qbench::current_rss_kib();
    const double spawn_us = per_start_us(spawns, repeats, [&] { spawn_once(quiet); });
    const double fork_us = per_start_us(spawns, repeats, fork_once);
    printf("records=%u record_bytes=%zu store_rss_mib=%.0f spawn_us=%.1f fork_us=%.1f\n", n,
           sizeof(RevisionRecord), static_cast<double>(rss1 - rss0) / 1024.0, spawn_us, fork_us);
    mw_store_destroy(store);
    close(quiet);
    return 0;
}
