#include "quarn_eta.h"

#include <algorithm>
#include <cmath>

namespace {

// A hundred chunks over the whole import: enough points for the fit from
// a few per cent on, and each long enough to average git's uneven commits.
constexpr uint64_t kChunks = 100;
constexpr size_t kMinChunks = 3;

struct Line {
    double level;  // seconds per revision at `at`
    double at;
    double slope;  // growth of the seconds per revision, per revision done
};

// Least squares over every chunk for the slope; the level is the mean of
// the newest chunks (a fifth of them, at least three), which follows a
// change of pace (git packing its objects) faster than the line does.
Line fit(const std::vector<double> &x, const std::vector<double> &y) {
    const size_t n = x.size();
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += x[i], my += y[i];
    }
    mx /= n, my /= n;
    double sxy = 0, sxx = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    const double slope = sxx > 0 ? sxy / sxx : 0;
    const size_t recent = std::max(kMinChunks, n / 5);
    double rx = 0, ry = 0;
    for (size_t i = n - recent; i < n; ++i) {
        rx += x[i], ry += y[i];
    }
    return Line{ry / recent, rx / recent, slope};
}

}  // namespace

EtaPredictor::EtaPredictor(uint64_t total)
    : total_(total), chunk_size_(std::max<uint64_t>(1, total / kChunks)) {}

void EtaPredictor::add(uint64_t done, double elapsed) {
    if (chunk_start_time_ < 0) {
        // The first report starts the clock: what came before it (reading
        // the dump, creating the repository) is not the pace of commits.
        chunk_start_time_ = elapsed;
        chunk_start_done_ = done;
        done_ = done;
        return;
    }
    done_ = done;
    if (done - chunk_start_done_ >= chunk_size_) {
        const double n = static_cast<double>(done - chunk_start_done_);
        chunks_.push_back(Chunk{(chunk_start_done_ + done) / 2.0,
                                std::max(0.0, elapsed - chunk_start_time_) / n});
        chunk_start_done_ = done;
        chunk_start_time_ = elapsed;
    }
}

double EtaPredictor::remaining() const {
    if (total_ == 0 || done_ > total_ || chunks_.size() < kMinChunks) {
        return -1;
    }
    std::vector<double> x, y;
    for (const Chunk &c : chunks_) {
        x.push_back(c.centre);
        y.push_back(c.per_revision);
    }
    const Line line = fit(x, y);
    const double now = static_cast<double>(done_);
    const double left = static_cast<double>(total_) - now;
    // The cost per revision from here to the end: the line through the
    // present level, never below half of it (a burst of fast commits must
    // not promise an end sooner than the present pace allows).
    const double start = std::max(0.0, line.level + line.slope * (now - line.at));
    const double end = std::max(start * 0.5, start + line.slope * left);
    return left * (start + end) / 2;
}
