#include "quarn_eta.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// The ends foreseen over this long must agree within this share of the
// time left before any is shown.
constexpr double kSettleSeconds = 2.0;
constexpr double kSettleSpread = 0.25;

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
    double level;   // seconds per revision now
    double slope;   // growth of the seconds per revision, per unit of the measure
    double spread;  // the slope's standard error
};

// The value below which `share` of the weight lies, in values sorted by
// value.
double weighted_quantile(const std::vector<std::pair<double, double>> &values, double share) {
    double total = 0;
    for (const auto &v : values) {
        total += v.second;
    }
    double seen = 0;
    for (const auto &v : values) {
        seen += v.second;
        if (seen >= total * share) {
            return v.first;
        }
    }
    return values.empty() ? 0 : values.back().first;
}

// The slope is the median of the slopes between every two chunks (Theil
// and Sen's estimator): a slow chunk (git packing its objects) or a fast
// start moves a least-squares line a lot and this one hardly at all. With
// `recent`, a chunk's weight falls with its age, so the line follows a pace
// that keeps changing (the stream engine's); else every chunk weighs the
// same, as the commands engine's pace on a loaded machine swings by half
// within seconds, and a line that followed each swing would promise each
// one to the end.
Line fit(const std::vector<double> &x, const std::vector<double> &y, double now, bool recent) {
    const size_t n = x.size();
    std::vector<double> w(n);
    // Half the weight lies in the newest half of the chunks, or all chunks
    // weigh the same.
    const double decay = recent ? std::log(2.0) / std::max(1.0, n / 2.0) : 0;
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
    std::sort(slopes.begin(), slopes.end());
    const double slope = weighted_quantile(slopes, 0.5);
    // One standard error of that median, from the ranks of the pairwise
    // slopes around it (Sen's interval for n points).
    const double m = static_cast<double>(n);
    const double ranks = std::sqrt(m * (m - 1) * (2 * m + 5) / 18) / 2 /
                         std::max<double>(1, static_cast<double>(slopes.size()));
    const double spread = (weighted_quantile(slopes, std::min(1.0, 0.5 + ranks)) -
                           weighted_quantile(slopes, std::max(0.0, 0.5 - ranks))) /
                          2;
    // The height is a weighted mean, not a median: git's pauses come back,
    // and the time left includes them.
    double height = 0, weight = 0;
    for (size_t i = 0; i < n; ++i) {
        height += w[i] * (y[i] + slope * (now - x[i]));
        weight += w[i];
    }
    return Line{height / weight, slope, spread};
}

// Measured after the last commit of stream imports on the benchmark's
// machine (bench/eta.sh stream, 50,000 to 240,000 revisions on 200 to
// 20,000 pages: 1.9 to 12.8 s): the notes and the pack's index grow with
// the revisions, the checkout with the files.
constexpr double kFinishPerRevision = 40e-6;
constexpr double kFinishPerPage = 150e-6;

// The stream engine's measure of the files present: fast-import writes
// every tree a commit changes, sorted, and with the namespaces layout most
// pages share the root one, so a commit with f files there costs about
// f log f (a 20,000-page import: 0.24 ms a revision at 319 files, 6.0 ms at
// 11,328, a line through f log f where one through f bends upward).
double tree_work(double files) {
    return files * std::log2(files + 2);
}

// The pack engine keeps its trees sorted and writes again only the ones a
// commit changes, so a commit costs about as many bytes as its root tree
// has files (a 20,000-page import: 0.15 ms a revision at 1,000 files, 0.6
// ms at 19,000, where f log f would have foreseen twice that growth).
double files_measure(const EtaModel &model, double files) {
    return model.files_linear ? files : tree_work(files);
}

// The pack engine's finishing, measured on 240,000- and 480,000-revision
// imports (200 and 20,000 pages) on the benchmark's machine under loads of
// 12 to 18: adding a note 8.5 to 17 us (onto a mirror's notes, which are
// read as they change, 36 us), writing the notes tree 1.6 to 3.7 us a note
// (its directories' entries; a mirror's, of which little changes, 0.3 us);
// the pack's index 2.3 to 3.5 us a note; the checkout 113 to 150 us a
// file; the branch, with the notes and the pages' names kept for the next
// run, 0.9 to 2.1 s.
constexpr double kNoteSeconds = 12e-6;
constexpr double kMirrorNoteSeconds = 40e-6;
constexpr double kNotesTreeSecondsPerNote = 2.5e-6;
constexpr double kMirrorNotesTreeSecondsPerNote = 0.3e-6;
constexpr double kPackSecondsPerNote = 2.7e-6;
constexpr double kFileSeconds = 125e-6;
constexpr double kRefsSeconds = 0.05;
constexpr double kRefsSecondsPerNote = 3.8e-6;
constexpr double kRefsSecondsPerFile = 10e-6;
// The notes' own pace counts once this many are done and this long has
// passed; it is taken over the last second, as it slows while the notes
// tree's directories fill.
constexpr uint64_t kNotesMeasured = 4096;
constexpr double kNotesMeasuredSeconds = 0.5;
constexpr double kNotesPaceWindow = 1.0;

// The pack engine's commits on a machine with a core free for each of its
// threads: a revision's own work (its commit, its tree path, the hand-over
// to the workers) and the root tree's entries, written again at every
// commit. Fitted on the recorded runs of bench/eta.sh (their cost per
// revision divided by the contention their reading met); the commits are
// CPU work, so a shared machine stretches them as it stretched the reading.
constexpr double kPriorSecondsPerRevision = 23.5e-6;
constexpr double kPriorSecondsPerFile = 0.0137e-6;
// The reading's rate is taken over the last seconds, as on the line.
constexpr double kReadRateWindow = 3.0;
constexpr double kMinReadRateSeconds = 0.5;
// An XML export's counts are extrapolated once this share is read.
constexpr double kMinReadShare = 0.01;
// Contention measured over less CPU time than this is noise.
constexpr double kMinContentionCpu = 0.2;
constexpr double kMaxContention = 4.0;
// How long the shown time left takes to move from the prior's to the
// measured one once that has settled.
constexpr double kHandoverSeconds = 3.0;
// The least weight the measured time left has once settled.
constexpr double kMeasuredWeight = 0.5;

}  // namespace

EtaPrior eta_pack_prior(double contention) {
    const double c = std::clamp(contention, 1.0, kMaxContention);
    return EtaPrior{kPriorSecondsPerRevision * c, kPriorSecondsPerFile * c};
}

double eta_prior_commits(const EtaPrior &prior, uint64_t revisions, uint64_t files_from,
                         uint64_t files_to) {
    const double files = (static_cast<double>(files_from) + static_cast<double>(files_to)) / 2;
    return static_cast<double>(revisions) * (prior.per_revision + prior.per_file * files);
}

void EtaReading::read(double now, uint64_t done, uint64_t total, uint64_t revisions, uint64_t pages,
                      uint64_t texts, bool xml, double cpu, double wait) {
    done_ = done;
    total_ = total;
    revisions_ = revisions;
    pages_ = pages;
    texts_ = texts;
    xml_ = xml;
    if (cpu > 0) {
        if (cpu0_ < 0) {
            cpu0_ = cpu;
            wait0_ = wait;
        }
        cpu_ = cpu;
        wait_ = wait;
    }
    if (recent_.empty() || now - recent_.back().when >= 0.1) {
        recent_.push_back(Seen{now, done, revisions});
        while (recent_.size() > 2 && now - recent_[1].when >= kReadRateWindow) {
            recent_.pop_front();
        }
    }
}

bool EtaReading::counts(uint64_t *revisions, uint64_t *pages) const {
    if (total_ > 0 && done_ >= total_) {
        *revisions = revisions_;
        *pages = pages_;
        return true;
    }
    if (xml_) {
        // Revisions come evenly through an export, so the share of bytes
        // read is the share of revisions seen; a pipe's total is unknown.
        // But a decoder that reads ahead (bzip2's) takes its compressed
        // bytes well before the parser gets their revisions, so the
        // parser's own pace carried to the reading's end counts too.
        const double share = total_ > 0 ? static_cast<double>(done_) / total_ : 0;
        if (share < kMinReadShare || revisions_ == 0) {
            return false;
        }
        double seen = static_cast<double>(revisions_) / share;
        const Seen &since = recent_.front();
        const double read = remaining(recent_.back().when);
        if (read > 0 && recent_.back().when > since.when && revisions_ > since.revisions) {
            seen = std::max(seen, static_cast<double>(revisions_) +
                                      static_cast<double>(revisions_ - since.revisions) /
                                          (recent_.back().when - since.when) * read);
        }
        *revisions = static_cast<uint64_t>(seen);
        // An export's pages come in order, the oldest (with the most
        // revisions) first, so their share lags the bytes': counted as the
        // revisions are, they are too few rather than too many.
        *pages = static_cast<uint64_t>(static_cast<double>(pages_) / share);
        return true;
    }
    // A database dump's texts come after its pages and revisions.
    if (texts_ == 0) {
        return false;
    }
    *revisions = revisions_;
    *pages = pages_;
    return true;
}

double EtaReading::remaining(double now) const {
    if (total_ == 0 || recent_.empty()) {
        return -1;
    }
    if (done_ >= total_) {
        return 0;
    }
    const Seen &since = recent_.front();
    if (now - since.when < kMinReadRateSeconds || done_ <= since.bytes) {
        return -1;
    }
    return static_cast<double>(total_ - done_) * (now - since.when) /
           static_cast<double>(done_ - since.bytes);
}

double EtaReading::contention() const {
    const double cpu = cpu_ - cpu0_, wait = wait_ - wait0_;
    if (cpu0_ < 0 || cpu < kMinContentionCpu) {
        return 1;
    }
    return std::clamp((cpu + wait) / cpu, 1.0, kMaxContention);
}

double EtaReading::whole(double now, uint64_t held) const {
    uint64_t revisions = 0, pages = 0;
    const double read = remaining(now);
    if (read < 0 || !counts(&revisions, &pages)) {
        return -1;
    }
    const bool mirror = held > 0;
    const uint64_t written = revisions > held ? revisions - held : 0;
    // A mirror's root tree holds its files from the first commit on.
    const double commits =
        eta_prior_commits(eta_pack_prior(contention()), written, mirror ? pages : 0, pages);
    return read + commits + PackFinish(written, std::min(written, pages), mirror).total();
}

PackFinish::PackFinish(uint64_t notes, uint64_t files, bool mirror)
    : notes_(notes), files_(files), mirror_(mirror) {}

double PackFinish::tree_cost() const {
    return (mirror_ ? kMirrorNotesTreeSecondsPerNote : kNotesTreeSecondsPerNote) *
           static_cast<double>(notes_);
}

double PackFinish::refs_cost() const {
    return kRefsSeconds + kRefsSecondsPerNote * static_cast<double>(notes_) +
           kRefsSecondsPerFile * static_cast<double>(files_);
}

double PackFinish::total() const {
    return (mirror_ ? kMirrorNoteSeconds : kNoteSeconds) * static_cast<double>(notes_) +
           tree_cost() + kPackSecondsPerNote * static_cast<double>(notes_) +
           kFileSeconds * static_cast<double>(files_) + refs_cost();
}

void PackFinish::step(MwFinishStep step, uint64_t count, double now) {
    step_ = step;
    step_start_ = now;
    if (step == MW_STEP_NOTES) {
        notes_ = count;
        notes_start_ = now;
    } else if (step == MW_STEP_CHECKOUT) {
        files_ = count;
    }
}

void PackFinish::notes_done(uint64_t done, double now) {
    if (step_ != MW_STEP_NOTES) {
        return;
    }
    reports_.emplace_back(now, done);
    while (reports_.size() > 2 && now - reports_[1].first >= kNotesPaceWindow) {
        reports_.pop_front();
    }
    const auto &[since, from] = reports_.front();
    if (done >= kNotesMeasured && now - notes_start_ >= kNotesMeasuredSeconds && done > from) {
        per_note_ = (now - since) / static_cast<double>(done - from);
    }
    notes_seen_ = done;
    notes_seen_at_ = now;
}

double PackFinish::remaining(double now) const {
    // The notes' pace, once seen, is theirs alone: the pack's index, the
    // checkout and the notes kept for the next run are other work, whose
    // cost did not follow the notes' when the writer's hand-over to its
    // threads became four times cheaper.
    // The notes left at their pace, or all of them at the foreseen one.
    const double notes =
        per_note_ > 0
            ? per_note_ * static_cast<double>(notes_ - std::min(notes_, notes_seen_)) -
                  (now - notes_seen_at_) + (now - step_start_) + tree_cost()
            : (mirror_ ? kMirrorNoteSeconds : kNoteSeconds) * static_cast<double>(notes_) +
                  tree_cost();
    const double pack = kPackSecondsPerNote * static_cast<double>(notes_);
    const double files = kFileSeconds * static_cast<double>(files_);
    const double refs = refs_cost();
    const double spent = now - step_start_;
    // A step that runs longer than foreseen is taken to end now: what
    // follows it is still to come.
    switch (step_) {
    case MW_STEP_NOTES:
        return std::max(0.0, notes - spent) + pack + files + refs;
    case MW_STEP_PACK:
        return std::max(0.0, pack - spent) + files + refs;
    case MW_STEP_CHECKOUT:
        return std::max(0.0, files - spent) + refs;
    case MW_STEP_REFS:
        return std::max(0.0, refs - spent);
    }
    return total();
}

EtaModel eta_pack_model(uint64_t revisions, uint64_t pages, bool mirror) {
    // A mirror update checks out only the pages it changes: at most one
    // file a revision.
    return EtaModel{true, PackFinish(revisions, std::min(revisions, pages), mirror).total(), true};
}

EtaModel eta_commands_model() {
    return EtaModel{false, 0};
}

EtaModel eta_stream_model(uint64_t revisions, uint64_t pages) {
    return EtaModel{true, kFinishPerRevision * static_cast<double>(revisions) +
                              kFinishPerPage * static_cast<double>(pages)};
}

EtaPredictor::EtaPredictor(uint64_t total, uint64_t pages, EtaModel model)
    : total_(total), pages_(pages), model_(model),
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
    std::vector<double> x, per_revision;  // the measure, at each chunk's middle
};

// Cuts the samples into chunks of at least `revisions` revisions and
// `seconds` seconds each, and gives each chunk's files or revisions done
// (at its middle) and cost per revision.
template <typename S>
Points chunk(const std::vector<S> &samples, uint64_t revisions, double seconds,
             const EtaModel &model) {
    const bool by_files = model.by_files;
    Points p;
    size_t start = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const S &a = samples[start], &b = samples[i];
        if (b.done - a.done >= revisions && b.elapsed - a.elapsed >= seconds) {
            p.x.push_back(by_files ? files_measure(model, (a.pages_done + b.pages_done) / 2.0)
                                   : (a.done + b.done) / 2.0);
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
    const bool by_files = model_.by_files;
    // The stream engine's pace may fall fivefold from its first commits to
    // its last: early on it gets finer chunks (down to an eighth), as a
    // noisier line through enough points beats a line through three. The
    // commands engine's pace swings with the machine's load more than it
    // grows, and finer chunks would only follow the swings.
    const size_t wanted = by_files ? kWantedChunks : kMinChunks;
    Points points;
    for (uint64_t f = 1; f <= 8 && points.x.size() < wanted; f *= 2) {
        points = chunk(seen, total_ / kChunks / f, kMinChunkTime / static_cast<double>(f), model_);
    }
    if (points.x.size() < kMinChunks) {
        return -1;
    }
    const double done = static_cast<double>(last_.done);
    const double left = static_cast<double>(total_) - done;
    const double now = by_files ? static_cast<double>(last_.pages_done) : done;
    Line line =
        fit(points.x, points.per_revision, by_files ? files_measure(model_, now) : now, by_files);
    // Where the measure stands at the last revision. The files: every page,
    // when the dump's count is known and not yet reached, else as many more
    // as came per revision so far; either way evenly over the revisions
    // left.
    double end = static_cast<double>(total_);
    if (by_files) {
        end = now;
        if (pages_ > last_.pages_done) {
            end = static_cast<double>(pages_);
        } else if (pages_ == 0 && done > 0) {
            end = now + now / done * left;
        }
        if (model_.files_linear && line.slope != 0) {
            // The pack engine's commits start fast and slow as its queues
            // fill, a growth that is not the files': on a narrow wiki, whose
            // files are few early on, it would be carried twentyfold. It
            // counts in part while it is not clearly there.
            const double b = line.slope, noise = 2 * line.spread;
            line.slope *= b * b / (b * b + noise * noise);
        }
    } else {
        // A growth seen over a short stretch and carried over a long one
        // multiplies its error, and this one is mild beside the swings of a
        // loaded machine: it counts in part while it is not clearly there
        // (less than two standard errors from none), and fully only once as
        // many revisions are done as are left.
        const double b = line.slope, noise = 2 * line.spread;
        if (b != 0) {
            line.slope *= b * b / (b * b + noise * noise);
        }
        line.slope *= std::min(1.0, done / std::max(left, 1.0));
    }
    // Never below half the present cost: a burst of fast commits must not
    // promise an end sooner than the present pace allows.
    const double first = std::max(0.0, line.level);
    if (by_files) {
        // The files grow evenly over the revisions left, the cost with
        // their tree work: the mean of the cost over that stretch.
        constexpr int kSteps = 32;
        double sum = 0;
        for (int k = 0; k < kSteps; ++k) {
            const double files = now + (end - now) * (k + 0.5) / kSteps;
            sum += std::max(first * 0.5, first + line.slope * (files_measure(model_, files) -
                                                               files_measure(model_, now)));
        }
        return left * sum / kSteps + model_.finish;
    }
    const double last = std::max(first * 0.5, first + line.slope * (end - now));
    return left * (first + last) / 2 + model_.finish;
}

double EtaPredictor::prior_remaining() const {
    if (prior_.per_revision <= 0 || total_ == 0 || last_.done > total_) {
        return -1;
    }
    const uint64_t files = last_.pages_done;
    return eta_prior_commits(prior_, total_ - last_.done, files,
                             std::max<uint64_t>(files, pages_)) +
           model_.finish;
}

double EtaPredictor::settled(double elapsed) {
    const double left = remaining();
    if (left >= 0 && !settled_) {
        ends_.emplace_back(elapsed, elapsed + left);
        while (ends_.size() > 1 && elapsed - ends_[1].first >= kSettleSeconds) {
            ends_.pop_front();
        }
        if (elapsed - ends_.front().first >= kSettleSeconds) {
            double low = ends_.front().second, high = low;
            for (const auto &e : ends_) {
                low = std::min(low, e.second);
                high = std::max(high, e.second);
            }
            settled_ = high - low <= kSettleSpread * left;
            settled_at_ = elapsed;
        }
    }
    const double prior = prior_remaining();
    if (!settled_ || left < 0) {
        return prior;
    }
    // The prior's figure fades into the measured one rather than jumping,
    // and keeps a weight as large as the share of commits still to come:
    // a line through the commits so far says little of those far ahead,
    // where a wide wiki's cost grows faster than its early commits show.
    const double share = static_cast<double>(last_.done) / static_cast<double>(total_);
    const double w = prior < 0 ? 1
                               : std::min({1.0, (elapsed - settled_at_) / kHandoverSeconds,
                                           std::max(share, kMeasuredWeight)});
    return w * left + (1 - w) * prior;
}
