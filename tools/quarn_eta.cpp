#include "quarn_eta.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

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

// The slope is the median of the slopes between every two chunks (Theil
// and Sen's estimator): a slow chunk (git packing its objects) or a fast
// start moves a least-squares line a lot and this one hardly at all. The
// line's height is the mean of what every chunk says it is at the newest
// one: a mean, as git's pauses come back and the time left includes them,
// and over every chunk, as the pace of a loaded machine swings by half
// within seconds and a recent window would follow each swing.
Line fit(const std::vector<double> &x, const std::vector<double> &y) {
    const size_t n = x.size();
    std::vector<double> slopes;
    slopes.reserve(n * (n - 1) / 2);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (x[j] != x[i]) {
                slopes.push_back((y[j] - y[i]) / (x[j] - x[i]));
            }
        }
    }
    double slope = 0;
    if (!slopes.empty()) {
        const auto middle = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() / 2);
        std::nth_element(slopes.begin(), middle, slopes.end());
        slope = *middle;
    }
    double height = 0;
    for (size_t i = 0; i < n; ++i) {
        height += y[i] + slope * (x[n - 1] - x[i]);
    }
    return Line{height / static_cast<double>(n), x[n - 1], slope};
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
    Line line = fit(x, y);
    const double now = static_cast<double>(done_);
    const double left = static_cast<double>(total_) - now;
    // A slope seen over a short stretch and carried over a long one
    // multiplies its error: it counts fully only once as many revisions
    // are done as are left.
    line.slope *= std::sqrt(std::min(1.0, now / std::max(left, 1.0)));
    // The cost per revision from here to the end: the line through the
    // present level, never below half of it (a burst of fast commits must
    // not promise an end sooner than the present pace allows).
    const double start = std::max(0.0, line.level + line.slope * (now - line.at));
    const double end = std::max(start * 0.5, start + line.slope * left);
    return left * (start + end) / 2;
}
