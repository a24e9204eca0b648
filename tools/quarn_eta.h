// Time left in an import whose cost per revision grows as it goes. What it
// grows with depends on the engine, as measured: the stream engine's commits
// rewrite the sorted tree of the directory most pages share, so their cost
// follows the files present (as f log f), which the pages done and the
// dump's page count give to the end; the commands engine's cost grows with
// the history (git's object store) more than with its few thousand files,
// so it follows the revisions done. A robust line through the cost per
// revision against that measure gives the sum of the commits left.
#pragma once

#include <cstdint>
#include <vector>

// How an engine's pace grows, and what follows its last commit.
struct EtaModel {
    bool by_files = false;  // the cost follows the files' tree work, else the revisions
    double finish = 0;      // seconds of work after the last commit
};

// The commands engine's model.
EtaModel eta_commands_model();

// The stream engine's model for `revisions` revisions on `pages` pages:
// after its last commit fast-import writes a note per revision and closes
// its pack, the work tree gets every file, and the tool reads the notes.
EtaModel eta_stream_model(uint64_t revisions, uint64_t pages);

class EtaPredictor {
  public:
    // `total` revisions over `pages` pages are expected; a total of 0
    // leaves every prediction unknown, pages 0 assumes the files grow as
    // they did so far.
    explicit EtaPredictor(uint64_t total = 0, uint64_t pages = 0, EtaModel model = {});

    // Records that `done` revisions of `pages_done` pages were complete
    // `elapsed` seconds after some fixed start; calls come in order,
    // neither count decreasing.
    void add(uint64_t done, uint64_t pages_done, double elapsed);

    // Seconds until the last revision is done, or a negative value while
    // too little has been seen to say (or when done has passed the total).
    double remaining() const;

  private:
    struct Sample {
        uint64_t done;
        uint64_t pages_done;
        double elapsed;
    };
    uint64_t total_;
    uint64_t pages_;
    EtaModel model_;
    uint64_t sample_step_;
    std::vector<Sample> samples_;
    Sample last_{0, 0, -1};
};
