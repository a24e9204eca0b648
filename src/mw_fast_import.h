// The stream writer: writes a whole dump's history through one
// `git fast-import` child instead of two git commands per revision, with
// the same commits (ids included) that the command writer (mw_git) makes
// for the same dump, environment and existing history.
//
// Use: start() before the dump is read, install the writer as the store's
// text sink (each text goes to git as a blob while the dump is read), then
// commit() once the store is complete. The branch HEAD names moves only when
// commit() succeeds: fast-import writes to a private ref, and the work tree,
// index and branch follow after git has accepted the whole stream. On any
// failure (or abort(), or destruction without commit) the child is stopped
// before it updates a ref, and history, branch, index and work tree are as
// they were.
//
// Every commit gets a note under refs/notes/quarn saying which revision or
// page it holds (format in mw_mirror.h), written in the same stream to a
// private ref and published together with the branch, so commit ids are
// those of a history without notes.
#pragma once

#include "mw_publish.h"
#include "mw_resolve.h"
#include "mw_store.h"
#include "quarn.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A page's file, relative to the wiki root: '/'-separated, no empty,
// "." or ".." segment. Called once per commit.
using MwPagePathFn = std::function<std::string(uint32_t page_id, int32_t ns, const char *title)>;

struct MirrorPlan;
class TextHold;

struct FastImportOptions {
    ProgressCallback progress = nullptr;  // once per commit, as git reaches it
    MwPagePathFn page_path;               // empty: mw_naming_flat_path
    // Lets a caller change a revision's record before its commit is made
    // (what it hides, for instance); null: the records as resolved.
    std::function<void(ResolvedRevision &)> adjust_revision;
    // Set (by a signal handler) to stop the import: the writer then fails
    // as for any other cause. Null: never interrupted.
    const volatile sig_atomic_t *interrupted = nullptr;
    // An import into a mirror (mw_mirror.h): revisions and pages the
    // repository holds already are skipped, and the plan's moves and
    // deletions come first. Borrowed; null: everything is new.
    const MirrorPlan *mirror = nullptr;
    // Told of each step after the last commit (closing the pack, publishing);
    // null: nobody.
    MwFinishStepFn finish_step = nullptr;
    // Told how many notes the pack writer's notes commit has added so far,
    // every few thousand: that commit is most of the work after the last
    // commit of a long history, and its pace is what tells its end. Null:
    // nobody.
    void (*notes_progress)(uint64_t notes_done) = nullptr;
    // Where texts of not yet known use wait (mw_text_hold.h); a change
    // naming one gives it to the writer then. Borrowed; null: none.
    TextHold *hold = nullptr;
    // The pack writer's worker threads; 0: one per core.
    unsigned jobs = 0;
    // What identifies this run to a later one that goes on after an
    // interrupt (mw_pack_journal.h: the dump and the options that change
    // the objects); "": the pack writer keeps no journal and never resumes.
    std::string resume_identity;
    // Seconds of work between the pack writer's checkpoints.
    double checkpoint_seconds = 5;
    // Told what became of an earlier run's journal (resumed, or removed
    // and why). Null: nothing is said.
    std::function<void(const std::string &text, bool warning)> notice;
    // What names the wiki (mw_mirror_identity.h), written beside the notes
    // by the notes commit; borrowed, read when the notes are written. Null
    // or "": none.
    const std::string *wiki_record = nullptr;
};

struct FastImportCounts {
    uint64_t blobs = 0;         // texts sent
    uint64_t revisions = 0;     // revision commits
    uint64_t initialized = 0;   // "Initialize" commits of pages without revisions
    uint64_t page_changes = 0;  // commits of a mirror's moves and deletions
    uint32_t pages_done = 0;    // as the last progress call reported it
    bool repository_created = false;
    bool notes_cached = false;  // the mirror's cache holds this import's notes
};

// What the tool's import needs of a writer of whole histories (this one,
// or the pack writer): set-up, texts as the dump is read, the commits.
class HistoryWriter : public TextSink {
  public:
    // Creates the repository if the wiki root has none (configured as the
    // command writer configures it), reads the branch and its tip, and
    // gets ready for texts. Returns 0, or -1 with a message.
    virtual int start(char *errbuf, uint64_t errsize) = 0;
    // Writes every commit of the complete `store` (resolved in commit order
    // here), checks the final tree out and moves the branch. Returns 0, or
    // -1 with a message; nothing changed then.
    virtual int commit(ImportStore *store, char *errbuf, uint64_t errsize) = 0;
    // Gives up without changing any ref. Idempotent. A writer that can go
    // on later (the pack writer) keeps what it wrote for the next run.
    virtual void abort() = 0;
    // Gives up for good: as abort(), and nothing is kept for a later run
    // (the run stopped for what the dump holds, which would stop it again).
    virtual void abandon() { abort(); }
    virtual const FastImportCounts &counts() const = 0;
};

class FastImportWriter final : public HistoryWriter {
  public:
    FastImportWriter(const char *wiki_root, FastImportOptions options);
    ~FastImportWriter() override;
    FastImportWriter(const FastImportWriter &) = delete;
    FastImportWriter &operator=(const FastImportWriter &) = delete;

    // Also starts git fast-import.
    int start(char *errbuf, uint64_t errsize) override;

    // TextSink: sends one text as a blob; returns its mark, or -1 (error()).
    int64_t put_text(uint32_t text_id, const char *data, uint64_t length) override;
    const char *error() const override;

    // Also lets git finish before anything moves.
    int commit(ImportStore *store, char *errbuf, uint64_t errsize) override;

    // Stops the child without letting it update any ref. Idempotent.
    void abort() override;

    const FastImportCounts &counts() const override;

    struct State;

  private:
    std::unique_ptr<State> state_;
};
