// What the wiki hid stays hidden: revision deletion and suppression leave
// the hidden text, summary and author in every database dump, flagged in
// rev_deleted only. A history written to git is made to be copied and
// published, so the tool's writer passes each resolved revision through
// here unless the user asks for everything the dump holds. The C interface
// never does: its hosts get every field the dump has.
#pragma once

#include "mw_resolve.h"

#include <cstdint>
#include <unordered_set>

// What mw_hidden_apply withheld so far, for the tool's summary line.
struct HiddenCounts {
    uint64_t revisions = 0;  // revisions with at least one hidden part
    uint64_t texts = 0;
    uint64_t summaries = 0;
    uint64_t authors = 0;
};

// Replaces the parts of `rev` the wiki hides by what a revision without
// them gets: a hidden text becomes TEXT_HIDDEN (the writer keeps the page's
// previous content, or an empty file for its first revision), a hidden
// summary "" (the writer's "%s (revision %u)" form), a hidden author
// MW_DEFAULT_AUTHOR. Counts what it withheld in `counts` (may be null).
// Returns true when anything was hidden.
bool mw_hidden_apply(ResolvedRevision &rev, HiddenCounts *counts);

// The location a withheld text is indexed under: never a location the
// stream writer gives (its marks start at 1), so a commit that would still
// need the text is caught there instead of writing nothing.
constexpr int64_t MW_WITHHELD_TEXT_LOCATION = 0;

// A text sink in front of another that keeps back the texts no revision
// to be committed needs, so their bytes never reach git: texts only
// revisions with a hidden text use (when hidden parts are withheld), and
// texts only revisions a mirror holds already use. It decides at the first
// text, from the revisions, slots and content rows read by then: mysqldump
// writes its tables in alphabetical order, so all of them come before the
// text table. A text a revision to be committed also uses, or one whose
// revision was not read yet (an XML export), is passed on.
class HiddenTextFilter final : public TextSink {
  public:
    // All are borrowed for the filter's life; `held` (rev_ids a mirror
    // holds) may be null.
    HiddenTextFilter(ImportStore *store, TextSink *next, bool withhold_hidden,
                     const std::unordered_set<uint32_t> *held)
        : store_(store), next_(next), withhold_hidden_(withhold_hidden), held_(held) {}
    int64_t put_text(uint32_t text_id, const char *data, uint64_t length) override;
    int64_t unneeded_location(uint32_t text_id) override;
    const char *error() const override { return failed_ ? "Out of memory" : next_->error(); }
    uint64_t withheld() const { return withheld_; }  // hidden texts kept back
    uint64_t held() const { return skipped_held_; }  // texts the mirror has already

  private:
    bool decide();  // false when memory ran out
    void decide_now();
    ImportStore *store_;
    TextSink *next_;
    bool withhold_hidden_;
    const std::unordered_set<uint32_t> *held_;
    bool decided_ = false;
    bool failed_ = false;
    std::unordered_set<uint32_t> hidden_only_, held_only_;
    uint64_t withheld_ = 0;
    uint64_t skipped_held_ = 0;
};
