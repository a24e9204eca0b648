// Time left in an import whose cost per revision grows with the repository
// (git's object store, index and trees get larger with every commit): the
// present cost comes from every revision so far, its growth from a robust
// straight line through the cost per revision against revisions done.
#pragma once

#include <cstdint>
#include <vector>

class EtaPredictor {
  public:
    // `total` revisions are expected; 0 leaves every prediction unknown.
    explicit EtaPredictor(uint64_t total = 0);

    // Records that `done` revisions were complete `elapsed` seconds after
    // some fixed start; calls come in order, `done` never decreasing.
    void add(uint64_t done, double elapsed);

    // Seconds until the last revision is done, or a negative value while
    // too little has been seen to say (or when done has passed the total).
    double remaining() const;

  private:
    struct Chunk {
        double centre;        // revisions done at the chunk's middle
        double per_revision;  // seconds per revision within the chunk
    };
    uint64_t total_;
    uint64_t chunk_size_;
    uint64_t done_ = 0;
    uint64_t chunk_start_done_ = 0;
    double chunk_start_time_ = -1;
    std::vector<Chunk> chunks_;
};
