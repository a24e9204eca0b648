// Time left in an import whose cost per revision grows with the files the
// repository already tracks (git add and commit stat every tracked file;
// fast-import rewrites every tree a commit touches, and most pages share
// one directory). A robust line through the cost per revision against the
// files present, with the files still to come drawn from the pages done
// toward the dump's page count, gives the sum of the commits left.
#pragma once

#include <cstdint>
#include <vector>

class EtaPredictor {
  public:
    // `total` revisions over `pages` pages are expected, and `finish`
    // seconds of work follow the last commit; a total of 0 leaves every
    // prediction unknown, pages 0 assumes the files grow as they did so far.
    explicit EtaPredictor(uint64_t total = 0, uint64_t pages = 0, double finish = 0);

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
    double finish_;
    uint64_t sample_step_;
    std::vector<Sample> samples_;
    Sample last_{0, 0, -1};
};

// The seconds the stream engine takes after its last commit for an import
// of `revisions` revisions on `pages` pages: fast-import writes a note per
// revision and closes its pack, the work tree gets every file, and the
// tool reads the notes back.
double eta_stream_finish_seconds(uint64_t revisions, uint64_t pages);
