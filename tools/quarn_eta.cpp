#include "quarn_eta.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// A hundred chunks over the whole import: enough points for the fit from
// a few per cent on, and each long enough to average git's uneven commits.
constexpr uint64_t kChunks = 100;
constexpr size_t kMinChunks = 3;
constexpr size_t kWantedChunks = 16;
// Samples kept: ten per chunk.
constexpr uint64_t kSamples = 1000;
// fast-import's progress reaches the tool in bursts a few tens of
// milliseconds apart: a chunk shorter than several of them measures the
// bursts, not the pace.
constexpr double kMinChunkTime = 0.25;

struct Line {
    double level;  // seconds per revision with the files present now
    double slope;  // growth of the seconds per revision, per file
};

// The median of the weighted values: robust to a few wild ones.
double weighted_median(std::vector<std::pair<double, double>> &values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (const auto &v : values) {
        sum += v.second;
    }
    double seen = 0;
    for (const auto &v : values) {
        seen += v.second;
        if (seen >= sum / 2) {
            return v.first;
        }
    }
    return values.back().first;
}

// The slope is the median of the slopes between every two chunks (Theil
// and Sen's estimator): a slow chunk (git packing its objects) or a fast
// start moves a least-squares line a lot and this one hardly at all. Each
// chunk's weight falls with its age, so the line follows a pace that has
// changed, but slowly: the pace of a loaded machine swings by half within
// seconds, and a line that followed each swing would promise each one
// to the end.
Line fit(const std::vector<double> &x, const std::vector<double> &y, double now_files) {
    const size_t n = x.size();
    std::vector<double> w(n);
    // Half the weight lies in the newest half of the chunks.
    const double decay = std::log(2.0) / std::max(1.0, n / 2.0);
    for (size_t i = 0; i < n; ++i) {
        w[i] = std::exp(-decay * static_cast<double>(n - 1 - i));
    }
    std::vector<std::pair<double, double>> slopes;
    slopes.reserve(n * (n - 1) / 2);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            if (x[j] != x[i]) {
                slopes.emplace_back((y[j] - y[i]) / (x[j] - x[i]), w[i] * w[j]);
            }
        }
    }
    const double slope = weighted_median(slopes);
    // The height is a weighted mean, not a median: git's pauses come back,
    // and the time left includes them.
    double height = 0, weight = 0;
    for (size_t i = 0; i < n; ++i) {
        height += w[i] * (y[i] + slope * (now_files - x[i]));
        weight += w[i];
    }
    return Line{height / weight, slope};
}

// Measured after the last commit of stream imports on the benchmark's
// machine (bench/eta.sh stream): the notes and the pack's index grow with
// the revisions, the checkout with the files.
constexpr double kFinishPerRevision = 45e-6;
constexpr double kFinishPerPage = 200e-6;

}  // namespace

EtaPredictor::EtaPredictor(uint64_t total, uint64_t pages, double finish)
    : total_(total), pages_(pages), finish_(std::max(0.0, finish)),
      sample_step_(std::max<uint64_t>(1, total / kSamples)) {}

void EtaPredictor::add(uint64_t done, uint64_t pages_done, double elapsed) {
    // The first report starts the clock: what came before it (reading the
    // dump, creating the repository) is not the pace of commits.
    if (samples_.empty() || done - samples_.back().done >= sample_step_) {
        samples_.push_back(Sample{done, pages_done, elapsed});
    }
    last_ = Sample{done, pages_done, elapsed};
}

namespace {

struct Points {
    std::vector<double> files, per_revision;
};

// Cuts the samples into chunks of at least `revisions` revisions and
// `seconds` seconds each, and gives each chunk's files (at its middle) and
// cost per revision.
template <typename S>
Points chunk(const std::vector<S> &samples, uint64_t revisions, double seconds) {
    Points p;
    size_t start = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const S &a = samples[start], &b = samples[i];
        if (b.done - a.done >= revisions && b.elapsed - a.elapsed >= seconds) {
            p.files.push_back((a.pages_done + b.pages_done) / 2.0);
            p.per_revision.push_back(std::max(0.0, b.elapsed - a.elapsed) /
                                     static_cast<double>(b.done - a.done));
            start = i;
        }
    }
    return p;
}

}  // namespace

double EtaPredictor::remaining() const {
    if (total_ == 0 || last_.done > total_ || samples_.empty()) {
        return -1;
    }
    std::vector<Sample> seen = samples_;
    if (seen.back().done != last_.done) {
        seen.push_back(last_);
    }
    // Early on, finer chunks (down to an eighth): a noisier line through
    // enough points beats a line through three, as the pace may already
    // be falling fast.
    Points points;
    for (uint64_t f = 1; f <= 8 && points.files.size() < kWantedChunks; f *= 2) {
        points = chunk(seen, total_ / kChunks / f, kMinChunkTime / static_cast<double>(f));
    }
    if (points.files.size() < kMinChunks) {
        return -1;
    }
    const double now = static_cast<double>(last_.pages_done);
    const Line line = fit(points.files, points.per_revision, now);
    const double left = static_cast<double>(total_ - last_.done);
    // The files at the last revision: every page, when the dump's count is
    // known and not yet reached; else as many more as came per revision so
    // far. They come in evenly over the revisions left.
    double end_files = now;
    if (pages_ > last_.pages_done) {
        end_files = static_cast<double>(pages_);
    } else if (pages_ == 0 && last_.done > 0) {
        end_files = now + now / static_cast<double>(last_.done) * left;
    }
    const double start = std::max(0.0, line.level);
    const double end = std::max(start * 0.5, start + line.slope * (end_files - now));
    return left * (start + end) / 2 + finish_;
}

double eta_stream_finish_seconds(uint64_t revisions, uint64_t pages) {
    return kFinishPerRevision * static_cast<double>(revisions) +
           kFinishPerPage * static_cast<double>(pages);
}
