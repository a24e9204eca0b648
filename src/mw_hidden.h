// What the wiki hid stays hidden: revision deletion and suppression leave
// the hidden text, summary and author in every database dump, flagged in
// rev_deleted only. A history written to git is made to be copied and
// published, so the tool's writer passes each resolved revision through
// here unless the user asks for everything the dump holds. The C interface
// never does: its hosts get every field the dump has.
#pragma once

#include "mw_resolve.h"

#include "mw_text_hold.h"
#include <cstdint>

#include <string>
#include <unordered_map>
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

// A text sink in front of another that gives it only the texts a revision
// to be committed needs, so that no other text's bytes reach git: it keeps
// back the texts only revisions with a hidden text use (when hidden parts
// are withheld) and the texts only revisions a mirror holds already use,
// and holds the texts no revision read so far names in `hold` until one
// does (those no revision ever names, a deleted page's, never go to git).
// Each text is decided from the revisions, slots and content rows read by
// the time it comes; mysqldump writes its tables in alphabetical order, so
// in a database dump all of them come before the text table.
class HiddenTextFilter final : public TextSink {
  public:
    // All are borrowed for the filter's life; `held` (rev_ids a mirror
    // holds) and `hold` may be null (without a hold, texts of unknown use
    // are passed on).
    HiddenTextFilter(ImportStore *store, TextSink *next, bool withhold_hidden,
                     const std::unordered_set<uint32_t> *held, TextHold *hold = nullptr)
        : store_(store), next_(next), withhold_hidden_(withhold_hidden), held_(held), hold_(hold) {}
    int64_t put_text(uint32_t text_id, const char *data, uint64_t length) override;
    int64_t unneeded_location(uint32_t text_id) override;
    const char *error() const override;
    uint64_t withheld() const { return withheld_; }  // hidden texts kept back
    uint64_t held() const { return skipped_held_; }  // texts the mirror has already

  private:
    // text id -> whether a revision to be committed shows it (and the
    // first such revision's page), and whether one to be committed hides it.
    struct Use {
        bool needed = false;
        bool hidden_user = false;
        uint32_t page_id = 0;
        int64_t held_at = -1;  // its location in the hold, while waiting there
    };
    bool scan();  // false when memory ran out
    void scan_now();
    ImportStore *store_;
    TextSink *next_;
    bool withhold_hidden_;
    const std::unordered_set<uint32_t> *held_;
    TextHold *hold_;
    uint64_t scanned_ = 0;  // revisions looked at
    bool failed_ = false;
    std::string error_;
    std::unordered_map<uint32_t, Use> uses_;
    std::unordered_map<uint32_t, int64_t> waiting_;  // held texts no revision named yet
    uint64_t withheld_ = 0;
    uint64_t skipped_held_ = 0;
};
