// Keeping a mirror current: what a repository made by the stream writer
// holds already (read from its notes), and what a newer dump of the same
// wiki adds to it (new revisions, pages moved, pages deleted).
//
// Every commit the stream writer makes carries a note under
// refs/notes/quarn saying what it holds, one "key value" line each, the
// first line naming the kind of commit:
//
//     rev_id 123        a revision         init              a page without revisions
//     move              a page moved       delete            a page no longer in the dump
//
// followed by "page_id N", "ns N" (the page's namespace number), "title T"
// (the title as the page table stores it, after the move for a move) and
// "path P" (the page's file after the commit), and for a revision "sha1 S"
// (its text's sha1 as the dump recorded it, when it did). In titles and paths a line
// feed is written "\n" and a backslash "\\". Unknown lines are skipped, so
// later versions may add some.
//
// Nothing here writes messages except into the error buffer of a call.
#pragma once

#include "mw_layout.h"
#include "mw_store.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

inline constexpr const char *kMirrorNotesRef = "refs/notes/quarn";
// The file in the notes tree's root that names the wiki (mw_mirror_identity.h):
// no note, since its name is no object id, so it travels with the notes.
inline constexpr const char *kMirrorWikiRecord = "quarn-wiki";

enum MirrorNoteKind { MIRROR_REVISION, MIRROR_INIT, MIRROR_MOVE, MIRROR_DELETE };

struct MirrorNote {
    MirrorNoteKind kind = MIRROR_REVISION;
    uint32_t rev_id = 0;  // MIRROR_REVISION only
    uint32_t page_id = 0;
    int32_t page_namespace = 0;
    std::string title;
    std::string path;
    std::string sha1;  // MIRROR_REVISION: the dump's rev_sha1, "" when it had none
};

// The note's text, in the format above.
std::string mw_mirror_format_note(const MirrorNote &note);

// Reads a note's text. Returns false (and leaves *out unspecified) when it
// names no kind or no page id.
bool mw_mirror_parse_note(std::string_view text, MirrorNote *out);

// A page as the repository's newest note of it left it.
struct MirrorPage {
    int32_t page_namespace = 0;
    std::string title;
    std::string path;
    bool deleted = false;
};

struct MirrorHistory {
    bool has_history = false;                // the branch has at least one commit
    bool has_notes = false;                  // and at least one of them has a note
    std::unordered_set<uint32_t> revisions;  // rev_ids held
    // What each held revision's note says of it: its page and recorded sha1
    // ("" when none), to compare with a dump's (mw_mirror_identity.h).
    struct HeldRevision {
        uint32_t page_id = 0;
        char sha1[32] = "";
    };
    std::unordered_map<uint32_t, HeldRevision> held;
    std::unordered_map<uint32_t, MirrorPage> pages;  // page id -> newest state
    int64_t tip_time = 0;                            // author time of the branch tip
};

// Reads the notes of the commits on the branch HEAD names in `root` (notes
// of commits elsewhere, such as one a reset dropped, do not count). A
// missing repository or an unborn branch is an empty history. Returns 0,
// or -1 with a message.
int mw_mirror_read_history(const char *root, MirrorHistory *out, char *errbuf, uint64_t errsize);

// A commit of its own for a page whose state changed without a revision.
struct MirrorChange {
    bool deleted = false;  // else moved
    uint32_t page_id = 0;
    int32_t page_namespace = 0;  // now (for a move) or last known (for a deletion)
    std::string title;
    std::string old_path;  // the page's file before the change
    std::string message;   // "Moved A to B" / "Deleted A" / "Renamed the file of A ...",
                           // then a blank line and the logged reason, if any
    // From the dump's logging table, when it has the entry: the time of the
    // move or deletion and its performer (MW_DEFAULT_AUTHOR when hidden).
    // Without one (an XML export, a rename of a file) the change is the
    // importer's, dated by MirrorPlan::date.
    int64_t when = -1;
    std::string author;
};

struct MirrorPlan {
    const MirrorHistory *history = nullptr;
    std::vector<MirrorChange> changes;  // deletions first, then moves, each by page id
    std::string date;                   // of the changes, as fast-import reads it: "EPOCH +0000"
    uint64_t new_revisions = 0;         // revisions without a note
    uint64_t held_revisions = 0;        // revisions the repository holds already
    uint64_t older_than_tip = 0;        // new revisions dated before the branch tip
    uint32_t pages_with_new = 0;        // pages of the new revisions
    uint64_t new_empty_pages = 0;       // pages without revisions, not initialised yet
    uint32_t moved = 0;
    uint32_t deleted = 0;
    uint32_t renamed_files = 0;  // pages whose file moved to the layout's name of today
    // The dump is older than the mirror: its newest revision has a lower id
    // and an earlier time than the mirror's newest revision and its tip.
    // Its new revisions are still added, but no page is deleted or moved on
    // its word.
    bool older_dump = false;
    uint32_t dump_newest_rev = 0;
    char dump_newest_time[16] = "";  // the latest MediaWiki time stamp of its revisions
    uint32_t mirror_newest_rev = 0;
    // Pages the dump lacks or names anew, left as they are because it may
    // not delete or move them (MirrorPlanOptions::adds_only, or an older dump).
    bool adds_only = false;
    uint32_t kept_missing = 0;
    uint32_t kept_moved = 0;
    // The pages of kept_moved: the import gives them the name the mirror
    // knows, so their notes keep it and a later whole dump moves them.
    std::vector<uint32_t> kept_names;
};

// Plans the import of the complete `store` into a repository holding
// `history`: counts, the changes that are not revisions (dated by the
// dump's "Dump completed on" time, else its latest revision, unless
// logged), and in
// *earlier the path of every page the history knows that was not moved
// (a moved page's file follows its new title). Each move and deletion the
// dump's logging table records is dated, signed and explained by its newest
// entry (MirrorChange::when). A page whose path the layout
// no longer makes (mw_layout_path_is_current) is moved to the name made
// now, in a change of its own ("Renamed the file of T ..."). A dump older
// than the mirror (MirrorPlan::older_dump), or one the options let only
// add, deletes and moves nothing: every page it lacks or names otherwise
// keeps its path. Returns 0, or -1 with a message. The plan points at
// `history`, which must outlive it.
struct MirrorPlanOptions {
    Layout layout = LAYOUT_NAMESPACES;  // the layout the import names new files by
    bool withhold_hidden = true;        // what log entries hide stays out of the commits
    // A dump that cannot show it is whole may lack pages only because it
    // stops early, so on its word nothing is deleted or moved: it only adds.
    bool adds_only = false;
    // When not empty, only pages whose id lies in one of these ranges
    // (first, last) may be deleted or moved: the parts of a dump given.
    std::vector<std::pair<uint32_t, uint32_t>> page_ranges;
};

int mw_mirror_plan(const MirrorHistory &history, ImportStore &store,
                   const MirrorPlanOptions &options, MirrorPlan *out, LayoutEarlierPaths *earlier,
                   char *errbuf, uint64_t errsize);

// Whether the plan makes no commit at all.
bool mw_mirror_plan_is_empty(const MirrorPlan &plan);

// A page's name for messages: the title as stored, after its canonical
// namespace name and ':' outside the main namespace ("Talk:Guide/Setup").
std::string mw_mirror_display_title(int32_t page_namespace, std::string_view title);

// Whether the work tree or index of the repository in `root` has changes
// of its own: staged or unstaged edits, or untracked files (the tool's
// .quarn_tmp aside). Returns 1 when it has, 0 when not or when `root` is
// no repository, -1 with a message when git cannot tell.
int mw_mirror_has_local_changes(const char *root, char *errbuf, uint64_t errsize);

// Whether `root` is an existing directory that is no git repository and
// holds something besides .quarn_tmp: an import would overwrite its files.
bool mw_mirror_is_foreign_directory(const char *root);
