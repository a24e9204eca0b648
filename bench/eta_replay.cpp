// Replays a logged import (QUARN_ETA_LOG) through the tool's predictor
// (tools/quarn_eta_replay.h), writing what the line would now show.
//
//   quarn_bench_eta_replay pack|stream|commands [mirror] < eta.log > replayed.log
// (mirror: the log is of a mirror update's)
#include "quarn_eta_replay.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    const char *engine = argc > 1 ? argv[1] : "pack";
    const bool mirror = argc > 2 && strcmp(argv[2], "mirror") == 0;
    EtaReplay replay(strcmp(engine, "pack") == 0     ? EtaEngine::kPack
                     : strcmp(engine, "stream") == 0 ? EtaEngine::kFastImport
                                                     : EtaEngine::kCommands,
                     mirror);
    char line[256];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        fputs(replay.feed(line).c_str(), stdout);
    }
    return 0;
}
