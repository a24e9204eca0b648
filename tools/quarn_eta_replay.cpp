/*
 * Replays a logged import line by line: the form of each line picks the estimator it feeds or the
 * figure it asks for. Reading lines build the reading's counts, and the first prediction line then
 * creates the commits' predictor and the finishing from its totals. Redraw lines ask whichever of
 * these their phase belongs to, so the lines have to come in the order they were logged.
 */
#include "quarn_eta_replay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

EtaReplay::EtaReplay(EtaEngine engine, bool mirror) : engine_(engine), mirror_(mirror) {}

std::string EtaReplay::feed(const char *line) {
    const bool pack = engine_ == EtaEngine::kPack;
    double elapsed = 0, predicted = 0, cpu = 0, wait = 0;
    int phase = 0, step = 0, xml = 0;
    unsigned long long done = 0, total = 0, pages = 0, total_pages = 0, bytes = 0, texts = 0;
    char out[160];
    if (strncmp(line, "end ", 4) == 0) {
        return line;
    }
    if (sscanf(line, "h %llu", &held_) == 1) {
        return "";
    }
    if (sscanf(line, "b %lf %llu %llu %llu %llu %llu %d %lf %lf", &elapsed, &bytes, &total, &done,
               &pages, &texts, &xml, &cpu, &wait) == 9) {
        reading_.read(elapsed, bytes, total, done, pages, texts, xml != 0, cpu, wait);
        return "";
    }
    if (sscanf(line, "c %lf %llu %llu", &elapsed, &done, &pages) == 3) {
        // Commits logged before the first prediction line are dropped here, as the predictor does
        // not exist until the totals are known.
        if (eta_) {
            eta_->add(done, pages, elapsed);
        }
        return "";
    }
    if (sscanf(line, "s %lf %d %llu", &elapsed, &step, &done) == 3) {
        finish_.step(static_cast<MwFinishStep>(step), done, elapsed);
        return line;
    }
    if (sscanf(line, "n %lf %llu", &elapsed, &done) == 2) {
        finish_.notes_done(done, elapsed);
        return "";
    }
    if (sscanf(line, "r %lf %d %lf", &elapsed, &phase, &predicted) == 3) {
        double left = predicted;
        if (phase == 0 && pack) {
            left = reading_.whole(elapsed, held_);
        } else if (phase == 1 && eta_ && pack) {
            // Redraws carry the log's own clock but the predictor counts from the first commit:
            // with first_ at 60, a redraw at 75 asks for 15.
            left = eta_->settled(elapsed - first_);
        } else if (phase == 1 && eta_ && eta_->remaining() >= 0) {
            left = eta_->remaining();
        } else if (phase == 2 && pack) {
            left = finish_.remaining(elapsed);
            // Nothing left is written as -1, the mark for no figure.
            left = left > 0 ? left : -1;
        }
        snprintf(out, sizeof out, "r %.3f %d %.3f\n", elapsed, phase, left);
        return out;
    }
    if (sscanf(line, "%lf %llu %llu %lf %llu %llu", &elapsed, &done, &total, &predicted, &pages,
               &total_pages) == 6) {
        if (!eta_) {
            // The first commit's line comes before its prediction line.
            eta_ = std::make_unique<EtaPredictor>(total, total_pages,
                                                  pack ? eta_pack_model(total, total_pages, mirror_)
                                                  : engine_ == EtaEngine::kFastImport
                                                      ? eta_stream_model(total, total_pages)
                                                      : eta_commands_model());
            if (pack) {
                eta_->set_prior(eta_pack_prior(reading_.contention()));
            }
            // Replaces the default finishing, so this must run before the first step line. The
            // files are capped at the revisions: 3 revisions on 10 pages give 3 files.
            finish_ = PackFinish(total, std::min(total, total_pages), mirror_);
            eta_->add(done, pages, 0);
            first_ = elapsed;
        }
        snprintf(out, sizeof out, "%.3f %llu %llu %.3f %llu %llu\n", elapsed, done, total,
                 eta_->remaining(), pages, total_pages);
        return out;
    }
    return "";
}
