// Replays the progress reports of a logged import (QUARN_ETA_LOG's lines:
// elapsed, done, total, predicted) through the tool's predictor and writes
// the same log with its predictions, so that a change of the predictor can
// be judged on the pace of imports already measured.
//
//   quarn_bench_eta_replay < eta.log > replayed.log
#include "quarn_eta.h"

#include <cstdio>
#include <cstring>
#include <memory>

int main() {
    char line[256];
    std::unique_ptr<EtaPredictor> eta;
    while (fgets(line, sizeof line, stdin) != nullptr) {
        if (strncmp(line, "end ", 4) == 0) {
            fputs(line, stdout);
            continue;
        }
        double elapsed = 0, predicted = 0;
        unsigned long long done = 0, total = 0;
        if (sscanf(line, "%lf %llu %llu %lf", &elapsed, &done, &total, &predicted) != 4) {
            continue;
        }
        if (!eta) {
            eta = std::make_unique<EtaPredictor>(total);
        }
        eta->add(done, elapsed);
        printf("%.3f %llu %llu %.3f\n", elapsed, done, total, eta->remaining());
    }
    return 0;
}
