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
// (PackFinish). Before its commits have a pace of their own, the pack
// engine's time left comes from the reading (EtaReading: the counts the
// dump gives early, the reading's rate) and a prior for the commits'
// cost (EtaPrior), which the measured pace then takes over from.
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

// What the pack engine's commits cost before any is measured: seconds a
// revision at no files and more for each file the root tree holds, as the
// recorded runs paid them on a machine that was not shared, times the
// contention this run meets (`contention`: wall time over the CPU time a
// thread of this process gets, 1 on a quiet machine; see EtaReading).
struct EtaPrior {
    double per_revision = 0;  // 0: no prior
    double per_file = 0;
};
EtaPrior eta_pack_prior(double contention);

// Seconds of `revisions` commits with the prior's costs while the files grow
// evenly from `files_from` to `files_to`.
double eta_prior_commits(const EtaPrior &prior, uint64_t revisions, uint64_t files_from,
                         uint64_t files_to);

// The reading of a dump, as its progress reports come: bytes, the rows
// counted so far and how long the thread that reads waited for a core. It
// foresees the revisions and pages (an XML export's by the share of bytes
// read, as its revisions come evenly through the file; a database dump's
// once its text table begins, mysqldump writing the page and revision
// tables before it) and the reading's own time left.
class EtaReading {
  public:
    // At `now` (seconds since any fixed origin): `done` of `total` stored
    // bytes (0: a pipe), the rows so far and the reading thread's CPU and
    // run-queue seconds (schedstat's; both 0 when not known).
    void read(double now, uint64_t done, uint64_t total, uint64_t revisions, uint64_t pages,
              uint64_t texts, bool xml, double cpu, double wait);

    // The revisions and pages the dump holds, or false while unknown.
    bool counts(uint64_t *revisions, uint64_t *pages) const;

    // Seconds of reading left, negative while unknown.
    double remaining(double now) const;

    // Wall time over CPU time of the reading thread while it was not
    // blocked (1 when not measured), kept within 1 to 4.
    double contention() const;
    double cpu_seconds() const { return cpu_; }
    double wait_seconds() const { return wait_; }

    // Seconds from `now` to the end of the import: the reading left, the
    // commits at the prior's pace and the pack engine's finishing, or a
    // negative value while the counts are unknown. `held`: a mirror's
    // revisions, not written again.
    double whole(double now, uint64_t held) const;

  private:
    uint64_t done_ = 0, total_ = 0, revisions_ = 0, pages_ = 0, texts_ = 0;
    bool xml_ = false;
    double cpu0_ = -1, wait0_ = 0, cpu_ = 0, wait_ = 0;
    struct Seen {
        double when;
        uint64_t bytes, revisions;
    };
    std::deque<Seen> recent_;  // the last seconds' reports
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
    // With a prior, settled() shows the prior's time left until the
    // measured one is settled, and then moves over to it within seconds.
    double settled(double elapsed);

    // Sets the cost of commits not yet measured.
    void set_prior(const EtaPrior &prior) { prior_ = prior; }

  private:
    double prior_remaining() const;
    EtaPrior prior_;
    double settled_at_ = 0;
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
