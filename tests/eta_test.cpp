// The time-left predictor against imports whose pace is known exactly.
#include "quarn_eta.h"
#include "quarn_eta_replay.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Import {
    uint64_t revisions;
    uint64_t pages;
    // Pages that have a commit once revision n (1-based) is done.
    std::function<uint64_t(uint64_t)> pages_after;
    // Seconds the commit of revision n takes with `files` files tracked.
    std::function<double(uint64_t n, uint64_t files)> cost;
    EtaModel model;
};

// Feeds one report per revision and checks the prediction at each of
// `checks` (fractions of the revisions) against the real time left,
// within `tolerance` of it.
void expect_predictions(const Import &import, const std::vector<double> &checks, double tolerance) {
    std::vector<double> end_of(import.revisions + 1, 0.0);
    for (uint64_t n = 1; n <= import.revisions; ++n) {
        end_of[n] = end_of[n - 1] + import.cost(n, import.pages_after(n));
    }
    const double end = end_of[import.revisions] + import.model.finish;
    EtaPredictor eta(import.revisions, import.pages, import.model);
    uint64_t done = 0;
    for (const double at : checks) {
        const auto target = static_cast<uint64_t>(at * import.revisions);
        for (; done < target; ++done) {
            // 2 s of reading before the first commit.
            eta.add(done + 1, import.pages_after(done + 1), 2.0 + end_of[done + 1]);
        }
        const double real = end - end_of[done];
        EXPECT_NEAR(eta.remaining(), real, tolerance * real) << "at " << at * 100 << " %";
    }
}

uint64_t evenly(uint64_t n, uint64_t revisions, uint64_t pages) {
    return (n * pages + revisions - 1) / revisions;
}

TEST(EtaPredictor, UnknownUntilEnoughIsSeen) {
    EtaPredictor none(0, 10);
    none.add(1, 1, 1.0);
    none.add(500, 5, 2.0);
    EXPECT_LT(none.remaining(), 0);

    EtaPredictor eta(1000, 100);
    eta.add(1, 1, 0.0);
    eta.add(2, 1, 0.01);
    EXPECT_LT(eta.remaining(), 0);  // one commit's pace: too little for a line
    for (uint64_t n = 3; n <= 1000; ++n) {
        eta.add(n, n / 10, n * 0.01);
    }
    EXPECT_NEAR(eta.remaining(), 0.0, 1e-9);
    eta.add(1001, 100, 10.02);
    EXPECT_LT(eta.remaining(), 0);  // past the total: no figure is honest
}

TEST(EtaPredictor, FollowsTheGrowthOfTheCost) {
    const struct {
        const char *name;
        Import import;
        std::vector<double> checks;
        double tolerance;
    } cases[] = {
        // The commands engine: 75 revisions a second at the start, 57 at
        // the end, as measured; the mean rate so far would be 14 % short
        // at a quarter (judged from there: before, the growth counts only
        // in part, as on a loaded machine it is mostly noise).
        {"commands",
         {4000, 1000, [](uint64_t n) { return evenly(n, 4000, 1000); },
          [](uint64_t n, uint64_t) { return 1 / 75.0 + (1 / 57.0 - 1 / 75.0) * n / 4000; },
          eta_commands_model()},
         {0.25, 0.50, 0.75, 0.90},
         0.09},
        // The stream engine: almost all of the cost is sorting and writing
        // the tree of the directory the pages share, twenty times dearer
        // at the end.
        {"stream",
         {50000, 1000, [](uint64_t n) { return evenly(n, 50000, 1000); },
          [](uint64_t, uint64_t f) { return 20e-6 + 0.04e-6 * f * std::log2(f + 2.0); },
          EtaModel{true, 2.5}},
         {0.10, 0.25, 0.50, 0.75, 0.90},
         0.05},
        // The pack engine on a wide wiki: the root tree, written again at
        // every commit, makes the cost grow with the count of files (0.15
        // ms a revision at 1,000 files, 0.6 ms at 19,000, as measured),
        // where f log f would foresee twice the growth.
        {"pack, wide",
         {240000, 20000, [](uint64_t n) { return evenly(n, 240000, 20000); },
          [](uint64_t, uint64_t f) { return 125e-6 + 0.025e-6 * f; },
          eta_pack_model(240000, 20000)},
         {0.10, 0.25, 0.50, 0.75, 0.90},
         0.10},
        // The pack engine on a narrow wiki: its commits slow by half over
        // the first tenth as its queues fill, while the files are few;
        // carried over the files still to come that would be a growth
        // twentyfold. (Judged from a quarter on: before, a growth with the
        // files looks the same, and the line shows none until its
        // foreseen ends agree.)
        {"pack, narrow, queues filling",
         {240000, 200, [](uint64_t n) { return evenly(n, 240000, 200); },
          [](uint64_t n, uint64_t) { return n < 24000 ? 75e-6 + 40e-6 * n / 24000 : 115e-6; },
          eta_pack_model(240000, 200)},
         {0.25, 0.50, 0.75, 0.90},
         0.25},
        // Every page is created in the first fifth: from there on the pace
        // is flat, where a line against revisions done would keep growing
        // (judged once every page is there: when they come, nothing says).
        {"stream, pages created early",
         {10000, 500, [](uint64_t n) { return std::min<uint64_t>(500, evenly(n, 2000, 500)); },
          [](uint64_t, uint64_t f) { return 0.002 + 0.00002 * f; }, EtaModel{true, 0}},
         {0.25, 0.50, 0.75, 0.90},
         0.05},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expect_predictions(c.import, c.checks, c.tolerance);
    }
}

TEST(EtaPredictor, AFastStartDoesNotPromiseAnEarlyEnd) {
    // The first 1 % go twice as fast (an empty repository); the mean rate
    // since the start would promise too little time from there on.
    for (const EtaModel model : {eta_commands_model(), EtaModel{true, 0}}) {
        expect_predictions({10000, 100, [](uint64_t n) { return evenly(n, 10000, 100); },
                            [](uint64_t n, uint64_t) { return n <= 100 ? 0.008 : 0.016; }, model},
                           {0.10, 0.30, 0.60}, 0.10);
    }
}

TEST(EtaPredictor, AFlatPaceGivesTheRemainingTimeAndTheFinish) {
    expect_predictions({2000, 200, [](uint64_t n) { return evenly(n, 2000, 200); },
                        [](uint64_t, uint64_t) { return 0.02; }, EtaModel{true, 3.0}},
                       {0.10, 0.50, 0.95}, 1e-6);
}

}  // namespace

TEST(EtaPredictor, ShowsNothingUntilTheForeseenEndsAgree) {
    // The first second of a pack import: bursts of fast commits between
    // pauses (its queues filling), then an even 100 us a revision.
    EtaPredictor eta(200000, 200, eta_pack_model(200000, 200));
    double t = 0, first_shown = -1;
    for (uint64_t n = 1; n <= 100000; ++n) {
        t += n < 10000 ? (n % 1000 < 500 ? 10e-6 : 300e-6) : 100e-6;
        eta.add(n, n * 200 / 200000 + 1, t);
        if (n % 100 != 0) {
            continue;
        }
        const double shown = eta.settled(t);
        if (t < 1.0) {
            EXPECT_LT(shown, 0) << "at " << t << " s";
        } else if (shown >= 0 && first_shown < 0) {
            first_shown = t;
        }
        if (first_shown >= 0) {
            // Once shown it stays, and it is the pace's.
            const double real = (200000 - n) * 100e-6 + eta_pack_model(200000, 200).finish;
            EXPECT_NEAR(shown, real, 0.25 * real) << "at " << t << " s";
        }
    }
    // Within a few seconds of the even pace (from 1.6 s on).
    EXPECT_GT(first_shown, 0);
    EXPECT_LT(first_shown, 6.0);
}

// The pack engine's finishing as two 240,000-revision imports really went
// (their logged steps and notes, times in seconds since the start): the
// time left foreseen at each report, against the time that was left.
TEST(PackFinish, ForeseesTheRecordedFinishings) {
    struct Event {
        double at;
        int step;  // an MwFinishStep, or -1 for the notes done so far
        uint64_t count;
    };
    const struct {
        const char *name;
        uint64_t revisions, pages;
        std::vector<Event> events;
        double end;
    } cases[] = {
        {"200 pages",
         240000,
         200,
         {{11.604, MW_STEP_NOTES, 240000},
          {11.942, -1, 31744},
          {12.323, -1, 62464},
          {12.695, -1, 93184},
          {13.022, -1, 123904},
          {13.399, -1, 154624},
          {13.734, -1, 185344},
          {14.120, -1, 216064},
          {14.440, -1, 239616},
          {15.167, MW_STEP_PACK, 0},
          {15.704, MW_STEP_CHECKOUT, 200},
          {15.764, MW_STEP_REFS, 0}},
         16.774},
        {"20,000 pages",
         240000,
         20000,
         {{64.192, MW_STEP_NOTES, 240000},
          {64.461, -1, 30720},
          {64.744, -1, 61440},
          {65.021, -1, 92160},
          {65.295, -1, 122880},
          {65.576, -1, 153600},
          {65.854, -1, 184320},
          {66.136, -1, 215040},
          {66.444, -1, 239616},
          {67.007, MW_STEP_PACK, 0},
          {67.781, MW_STEP_CHECKOUT, 20000},
          {70.830, MW_STEP_REFS, 0}},
         72.184},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PackFinish finish(c.revisions, c.pages);
        EXPECT_NEAR(finish.total(), c.end - c.events.front().at,
                    0.25 * (c.end - c.events.front().at));
        for (const Event &e : c.events) {
            if (e.step < 0) {
                finish.notes_done(e.count, e.at);
            } else {
                finish.step(static_cast<MwFinishStep>(e.step), e.count, e.at);
            }
            const double left = c.end - e.at;
            EXPECT_NEAR(finish.remaining(e.at), left, 0.25 * left) << "at " << e.at << " s";
        }
    }
    // Notes that overrun what was foreseen of them leave the steps after
    // them foreseen, and no time left below nothing.
    PackFinish slow(240000, 200);
    slow.step(MW_STEP_NOTES, 240000, 0);
    EXPECT_GT(slow.remaining(100), 0);
    EXPECT_LT(slow.remaining(100), slow.total());
}

// Recorded pack imports of a wide wiki (bench/eta.sh, 240,000 revisions of
// 20,000 pages, runs of 09:21 and 09:48 under loads of 20 to 34, cut to
// every 500th commit and its prediction line; every redraw, reading report,
// step and notes report kept) replayed through the predictor: the time
// left shown at 10, 25, 50, 75 and 90 % of the run is within a quarter of
// the time really left. Neither run was among those the commits' prior was
// fitted on; the earlier one has no reading reports, so its first points
// come from the prior during the first commits.
TEST(EtaReplay, RecordedRunsWithinAQuarterOfTheTimeLeft) {
    struct Run {
        const char *log;
        bool mirror;
    };
    const Run runs[] = {
        {"sql-wide-0921.log", false},
        {"sql-wide-0948.log", false},
    };
    for (const Run &run : runs) {
        std::ifstream in(qtest::source_path(std::string("tests/fixtures/eta/") + run.log));
        ASSERT_TRUE(in) << run.log;
        EtaReplay replay(EtaEngine::kPack, run.mirror);
        std::vector<std::pair<double, double>> shown;  // (elapsed, seconds left shown)
        double end = -1;
        for (std::string line; std::getline(in, line);) {
            const std::string out = replay.feed((line + "\n").c_str());
            double at = 0, left = 0;
            int phase = 0;
            if (sscanf(out.c_str(), "r %lf %d %lf", &at, &phase, &left) == 3) {
                shown.emplace_back(at, left);
            } else if (sscanf(out.c_str(), "end %lf", &at) == 1) {
                end = at;
            }
        }
        ASSERT_GT(end, 15.0) << run.log;
        for (double point : {0.10, 0.25, 0.50, 0.75, 0.90}) {
            const auto it = std::find_if(shown.begin(), shown.end(),
                                         [&](const auto &s) { return s.first >= point * end; });
            ASSERT_NE(it, shown.end()) << run.log;
            const double real = end - it->first;
            EXPECT_NEAR(it->second, real, 0.25 * real)
                << run.log << " at " << point * 100 << " % of the run";
        }
    }
}

TEST(EtaReading, CountsAreForeseenOnlyOnceTheDumpCanTellThem) {
    struct Case {
        const char *what;
        uint64_t done, total, revisions, pages, texts;
        bool xml;
        bool known;
        uint64_t want_revisions;
    };
    const Case cases[] = {
        // A database dump's revision table is still being read: its count
        // so far says nothing of the whole.
        {"sql before texts", 100, 1000, 5000, 20, 0, false, false, 0},
        {"sql texts begun", 300, 1000, 48000, 200, 10, false, true, 48000},
        // An export's revisions so far, carried over the bytes left.
        {"xml a quarter in", 250, 1000, 12000, 50, 12000, true, true, 48000},
        {"xml too little read", 5, 1000, 10, 1, 10, true, false, 0},
        {"xml from a pipe", 250, 0, 12000, 50, 12000, true, false, 0},
        {"read to the end", 1000, 1000, 48000, 200, 48000, true, true, 48000},
    };
    for (const Case &c : cases) {
        EtaReading reading;
        reading.read(0.0, c.done / 2, c.total, c.revisions / 2, c.pages / 2, c.texts / 2, c.xml, 0,
                     0);
        reading.read(1.0, c.done, c.total, c.revisions, c.pages, c.texts, c.xml, 0, 0);
        uint64_t revisions = 0, pages = 0;
        ASSERT_EQ(reading.counts(&revisions, &pages), c.known) << c.what;
        if (c.known) {
            EXPECT_NEAR(static_cast<double>(revisions), static_cast<double>(c.want_revisions),
                        0.01 * static_cast<double>(c.want_revisions))
                << c.what;
        }
        // Without the counts the whole run's time left is not claimed.
        EXPECT_EQ(reading.whole(1.0, 0) >= 0, c.known) << c.what;
    }
}

TEST(EtaReading, ContentionStretchesThePrior) {
    EtaReading quiet, shared;
    quiet.read(0.0, 0, 1000, 0, 0, 0, false, 1.0, 0.1);
    quiet.read(1.0, 500, 1000, 48000, 200, 10, false, 2.0, 0.1);
    shared.read(0.0, 0, 1000, 0, 0, 0, false, 1.0, 0.1);
    shared.read(1.0, 500, 1000, 48000, 200, 10, false, 2.0, 1.1);  // waited a second for a core
    EXPECT_NEAR(quiet.contention(), 1.0, 1e-9);
    EXPECT_NEAR(shared.contention(), 2.0, 1e-9);
    const EtaPrior q = eta_pack_prior(quiet.contention()), s = eta_pack_prior(shared.contention());
    EXPECT_NEAR(eta_prior_commits(s, 48000, 0, 200), 2 * eta_prior_commits(q, 48000, 0, 200), 1e-9);
    EXPECT_GT(shared.whole(1.0, 0), quiet.whole(1.0, 0));
    // A mirror writes only the revisions it does not hold.
    EXPECT_LT(quiet.whole(1.0, 24000), quiet.whole(1.0, 0));
}
