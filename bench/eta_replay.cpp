// Replays a logged import (QUARN_ETA_LOG) through the tool's predictor, so
// that a change of the predictor can be judged on the pace of imports
// already measured: the "c" lines (one per commit: seconds since the first
// commit, revisions and pages done) feed the commits' predictor, the "s"
// and "n" lines (a finishing step's start, the notes done) the pack
// engine's finishing, and each line of what the tool showed (the "r"
// redraws, the prediction lines: elapsed, done, total, predicted, pages
// done, total pages) is written again with the replayed prediction. A
// redraw the predictor cannot judge yet keeps the figure logged (the tool
// then shows the mean rate's).
//
//   quarn_bench_eta_replay pack|stream|commands [mirror] < eta.log > replayed.log
// (mirror: the log is of a mirror update's)
#include "quarn_eta.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv) {
    const char *engine = argc > 1 ? argv[1] : "pack";
    const bool pack = strcmp(engine, "pack") == 0;
    const bool mirror = argc > 2 && strcmp(argv[2], "mirror") == 0;
    char line[256];
    std::unique_ptr<EtaPredictor> eta;
    PackFinish finish;
    double first = 0;  // when the first commit was reported
    while (fgets(line, sizeof line, stdin) != nullptr) {
        double elapsed = 0, predicted = 0;
        int phase = 0, step = 0;
        unsigned long long done = 0, total = 0, pages = 0, total_pages = 0;
        if (strncmp(line, "end ", 4) == 0) {
            fputs(line, stdout);
        } else if (sscanf(line, "c %lf %llu %llu", &elapsed, &done, &pages) == 3) {
            if (eta) {
                eta->add(done, pages, elapsed);
            }
        } else if (sscanf(line, "s %lf %d %llu", &elapsed, &step, &done) == 3) {
            finish.step(static_cast<MwFinishStep>(step), done, elapsed);
            fputs(line, stdout);
        } else if (sscanf(line, "n %lf %llu", &elapsed, &done) == 2) {
            finish.notes_done(done, elapsed);
        } else if (sscanf(line, "r %lf %d %lf", &elapsed, &phase, &predicted) == 3) {
            double left = predicted;
            if (phase == 1 && eta && pack) {
                left = eta->settled(elapsed - first);
            } else if (phase == 1 && eta && eta->remaining() >= 0) {
                left = eta->remaining();
            } else if (phase == 2 && pack) {
                left = finish.remaining(elapsed);
                left = left > 0 ? left : -1;
            }
            printf("r %.3f %d %.3f\n", elapsed, phase, left);
        } else if (sscanf(line, "%lf %llu %llu %lf %llu %llu", &elapsed, &done, &total, &predicted,
                          &pages, &total_pages) == 6) {
            if (!eta) {
                // The first commit's line comes before its prediction line.
                eta = std::make_unique<EtaPredictor>(
                    total, total_pages,
                    pack                            ? eta_pack_model(total, total_pages, mirror)
                    : strcmp(engine, "stream") == 0 ? eta_stream_model(total, total_pages)
                                                    : eta_commands_model());
                finish = PackFinish(total, std::min(total, total_pages), mirror);
                eta->add(done, pages, 0);
                first = elapsed;
            }
            printf("%.3f %llu %llu %.3f %llu %llu\n", elapsed, done, total, eta->remaining(), pages,
                   total_pages);
        }
    }
    return 0;
}
