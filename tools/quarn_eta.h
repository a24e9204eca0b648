// Time left in an import whose cost per revision grows as it goes. What it
// grows with depends on the engine, as measured: the stream engine's commits
// rewrite the sorted tree of the directory most pages share, so their cost
// follows the files present (as f log f), which the pages done and the
// dump's page count give to the end; the commands engine's cost grows with
// the history (git's object store) more than with its few thousand files,
// so it follows the revisions done; the pack engine's follows the count of
// files its root tree holds. A robust line through the cost per revision
// against that measure gives the sum of the commits left; the pack
// engine's steps after its last commit are foreseen one by one
// (PackFinish).
#pragma once

#include "mw_publish.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

// The engines whose pace the time left follows.
enum class EtaEngine { kCommands, kFastImport, kPack };

// How an engine's pace grows, and what follows its last commit.
struct EtaModel {
    bool by_files = false;      // the cost follows the files' tree work, else the revisions
    double finish = 0;          // seconds of work after the last commit
    bool files_linear = false;  // the files' measure is their count, else f log f
};

// The commands engine's model.
EtaModel eta_commands_model();

// The stream engine's model for `revisions` revisions on `pages` pages:
// after its last commit fast-import writes a note per revision and closes
// its pack, the work tree gets every file, and the tool reads the notes.
EtaModel eta_stream_model(uint64_t revisions, uint64_t pages);

// The pack engine's model for `revisions` revisions on `pages` pages (onto
// a mirror's history when `mirror`): its commits' cost follows the count of
// files (the root tree is written again at every commit), and its
// finishing is what PackFinish foresees.
EtaModel eta_pack_model(uint64_t revisions, uint64_t pages, bool mirror = false);

// The pack engine's work after its last commit, step by step, as measured
// on it: the notes commit adds a blob per note (dearer onto a mirror's
// notes, which are read as they change) and then writes the notes tree;
// most of the finishing is that commit, and the
// notes' own pace (reported every thousand) sets what is foreseen of them.
// Closing the pack writes its index, the checkout writes every file, and
// the branch's update also keeps the new notes for the next run. Times are
// seconds since any fixed origin.
class PackFinish {
  public:
    // `notes` notes (one per commit) and `files` files to check out, which
    // the steps' own counts replace as they start; `mirror`: added to the
    // notes a mirror has.
    PackFinish(uint64_t notes = 0, uint64_t files = 0, bool mirror = false);

    // Seconds of the whole finishing, before it starts.
    double total() const;

    // Step `step` starts at `now`, with its count (MwFinishStepFn's).
    void step(MwFinishStep step, uint64_t count, double now);

    // The notes commit has added `done` notes by `now`.
    void notes_done(uint64_t done, double now);

    // Seconds left at `now` of the step under way and those after it.
    double remaining(double now) const;

  private:
    double tree_cost() const;
    double refs_cost() const;
    uint64_t notes_;
    uint64_t files_;
    bool mirror_;
    int step_ = -1;  // none started yet
    double step_start_ = 0;
    double notes_start_ = 0;
    // The seconds per note measured in this run, 0 until enough are seen,
    // from the reports of the last second.
    double per_note_ = 0;
    std::deque<std::pair<double, uint64_t>> reports_;
    uint64_t notes_seen_ = 0;
    double notes_seen_at_ = 0;
};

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

    // What to show at `elapsed` (add()'s clock): remaining(), once the ends
    // it foresaw over the last seconds agree; until then a negative value,
    // as the first seconds of commits foresee ends twice or half as far
    // from one redraw to the next. Once shown, it stays shown.
    double settled(double elapsed);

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
    std::deque<std::pair<double, double>> ends_;  // (when, the end foreseen then)
    bool settled_ = false;
};
