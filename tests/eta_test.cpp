// The time-left predictor against imports whose pace is known exactly.
#include "quarn_eta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Feeds one report per revision, with `cost(n)` seconds for revision n,
// and checks the prediction at each of `checks` (fractions of the total)
// against the real time left, within `tolerance` of it.
void expect_predictions(uint64_t total, const std::function<double(uint64_t)> &cost,
                        std::initializer_list<double> checks, double tolerance) {
    std::vector<double> end_of(total + 1, 0.0);
    for (uint64_t n = 1; n <= total; ++n) {
        end_of[n] = end_of[n - 1] + cost(n);
    }
    EtaPredictor eta(total);
    uint64_t done = 0;
    for (const double at : checks) {
        const auto target = static_cast<uint64_t>(at * total);
        for (; done < target; ++done) {
            eta.add(done + 1, 2.0 + end_of[done + 1]);  // 2 s of reading before the first commit
        }
        const double real = end_of[total] - end_of[done];
        EXPECT_NEAR(eta.remaining(), real, tolerance * real) << "at " << at * 100 << " %";
    }
}

TEST(EtaPredictor, UnknownUntilEnoughIsSeen) {
    EtaPredictor none(0);
    none.add(1, 1.0);
    none.add(500, 2.0);
    EXPECT_LT(none.remaining(), 0);

    EtaPredictor eta(1000);
    for (uint64_t n = 1; n <= 25; ++n) {
        eta.add(n, n * 0.01);
    }
    EXPECT_LT(eta.remaining(), 0);  // two chunks of ten: too few for a line
    for (uint64_t n = 26; n <= 1000; ++n) {
        eta.add(n, n * 0.01);
    }
    EXPECT_NEAR(eta.remaining(), 0.0, 1e-9);
    eta.add(1001, 10.02);
    EXPECT_LT(eta.remaining(), 0);  // past the total: no figure is honest
}

TEST(EtaPredictor, FollowsAPaceThatSlowsAsTheRepositoryGrows) {
    // 75 revisions a second at the start, 57 at the end, as measured. The
    // mean rate so far would be 13 % short at 10 % and at 25 %.
    const uint64_t total = 4000;
    expect_predictions(
        total, [&](uint64_t n) { return 1 / 75.0 + (1 / 57.0 - 1 / 75.0) * n / total; },
        {0.10, 0.25, 0.50, 0.75, 0.90}, 0.09);
}

TEST(EtaPredictor, AFastStartDoesNotPromiseAnEarlyEnd) {
    // The first 1 % go twice as fast (an empty repository); the mean rate
    // since the start would promise too little time from there on.
    expect_predictions(
        10000, [](uint64_t n) { return n <= 100 ? 0.008 : 0.016; }, {0.10, 0.30, 0.60}, 0.10);
}

TEST(EtaPredictor, AFlatPaceGivesTheRemainingTime) {
    expect_predictions(
        2000, [](uint64_t) { return 0.02; }, {0.10, 0.50, 0.95}, 1e-6);
}

}  // namespace
