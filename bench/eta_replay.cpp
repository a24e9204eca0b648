// Replays a logged import (QUARN_ETA_LOG) through the tool's predictor: the
// "c" lines (one per commit: seconds since the first commit, revisions and
// pages done) feed it, and each prediction line (elapsed, done, total,
// predicted, pages done, total pages) is written again with the replayed
// prediction, so that a change of the predictor can be judged on the pace
// of imports already measured.
//
//   quarn_bench_eta_replay ENGINE < eta.log > replayed.log
#include "quarn_eta.h"

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv) {
    const bool stream = argc > 1 && strcmp(argv[1], "stream") == 0;
    char line[256];
    std::unique_ptr<EtaPredictor> eta;
    while (fgets(line, sizeof line, stdin) != nullptr) {
        double elapsed = 0, predicted = 0;
        unsigned long long done = 0, total = 0, pages = 0, total_pages = 0;
        if (strncmp(line, "end ", 4) == 0) {
            fputs(line, stdout);
        } else if (sscanf(line, "c %lf %llu %llu", &elapsed, &done, &pages) == 3) {
            if (eta) {
                eta->add(done, pages, elapsed);
            }
        } else if (sscanf(line, "%lf %llu %llu %lf %llu %llu", &elapsed, &done, &total, &predicted,
                          &pages, &total_pages) == 6) {
            if (!eta) {
                // The first commit's line comes before its prediction line.
                eta = std::make_unique<EtaPredictor>(total, total_pages,
                                                     stream ? eta_stream_model(total, total_pages)
                                                            : eta_commands_model());
                eta->add(done, pages, 0);
            }
            printf("%.3f %llu %llu %.3f %llu %llu\n", elapsed, done, total, eta->remaining(), pages,
                   total_pages);
        }
    }
    return 0;
}
