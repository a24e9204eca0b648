// Feeds a logged import (QUARN_ETA_LOG) through the time-left predictor
// again, so that a change of it is judged on the pace of imports already
// measured, without importing again: the "b" and "h" lines (the reading's
// bytes and rows, its thread's CPU and run-queue seconds; a mirror's
// revisions held) feed the estimate made while the dump is read, the "c"
// lines (one per commit: seconds since the first commit, revisions and
// pages done) the commits' predictor, the "s" and "n" lines (a finishing
// step's start, the notes done) the pack engine's finishing. Not part of
// the tool: the benchmark and the tests replay with it.
#pragma once

#include "quarn_eta.h"

#include <memory>
#include <string>

class EtaReplay {
  public:
    // `engine`'s model; `mirror`: the log is of a mirror update's.
    EtaReplay(EtaEngine engine, bool mirror);

    // Takes one line of the log and gives the line to write in its place:
    // a redraw ("r") and a prediction line with the replayed figure (-1 for
    // none; a redraw the predictor cannot judge keeps the figure logged),
    // the steps and "end" as they were, nothing for the rest.
    std::string feed(const char *line);

  private:
    EtaEngine engine_;
    bool mirror_;
    std::unique_ptr<EtaPredictor> eta_;
    PackFinish finish_;
    EtaReading reading_;
    unsigned long long held_ = 0;
    double first_ = 0;  // when the first commit was reported
};
