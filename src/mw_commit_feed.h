// The commit feed: turns a complete store, resolved once per revision, and
// a mirror's plan into the sequence of commits an import makes, each with
// its identities, message, file changes and note, exactly as git commit
// would store them. The stream writers only format or hash what it gives:
// none of them reads the store, resolves a revision, or decides which file
// a revision writes.
//
// Order: a mirror's moves and deletions the dump does not log, then the
// revisions in commit order (revisions the mirror holds skipped) with the
// logged moves and deletions among them by their time (each still before
// the first revision of its page or of a file it touches), then an
// "Initialize" commit for each page no commit gave a file. Nothing here writes messages except into
// the error string of a call.
#pragma once

#include "mw_fast_import.h"
#include "mw_mirror.h"
#include "mw_resolve.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The name the importer's own commits carry (and its configuration).
inline constexpr const char *kMwImporterName = "MediaWiki Importer";

// A file change's text: the location the text sink gave (a mark, a pack
// object, a held text), or the empty file.
inline constexpr int64_t kFeedEmptyText = -2;

enum FeedOp : uint8_t {
    FEED_MODIFY,  // `path` gets `text`
    FEED_DELETE,  // `path` goes
    FEED_RENAME,  // `from` moves to `path`
    FEED_COPY,    // `from` is copied to `path` and kept
};

struct FeedChange {
    FeedOp op = FEED_MODIFY;
    int64_t text = kFeedEmptyText;  // FEED_MODIFY only
    uint32_t page_id = 0;           // whose text it is
    std::string path;
    std::string from;
};

struct FeedCommit {
    MirrorNote note;                  // what the commit holds, for its note
    std::string author, committer;    // "Name <address> EPOCH +ZONE"
    std::string message;              // as git stores it (cleaned)
    std::vector<FeedChange> changes;  // none: the tree stays as it is
    // For progress: 'r' with the revision's place in commit order, or 'p'
    // with the page's in the dump; the pages and revisions committed so far.
    char progress_kind = 'r';
    uint64_t index = 0;
    uint64_t pages_done = 0;
    uint64_t revisions_done = 0;
};

struct CommitFeedOptions {
    MwPagePathFn page_path;  // empty: the flat names
    std::function<void(ResolvedRevision &)> adjust_revision;
    const MirrorPlan *mirror = nullptr;  // borrowed; null: everything is new
    std::string committer_email;         // the address git commit would use
    // git's own identities ("Name <address> DATE"), for pages without
    // revisions when no revision gave one. 0, or -1 with a message.
    std::function<int(std::string *author, std::string *committer, std::string *error)>
        default_idents;
    // Which of the given paths the branch tip has as files (a mirror's
    // moves and deletions change only those). 0, or -1 with a message.
    std::function<int(const std::vector<std::string> &paths, std::unordered_set<std::string> *out,
                      std::string *error)>
        existing_files;
};

// The titles and paths the notes of one import name, each distinct pair
// kept once: a big import has hundreds of thousands of notes, most of them
// naming one of a few pages, and keeps them until its notes commit.
class NoteNames {
  public:
    // The index of (title, path), added when new.
    uint32_t intern(const std::string &title, const std::string &path);
    const std::pair<std::string, std::string> &operator[](uint32_t i) const { return names_[i]; }

  private:
    std::deque<std::pair<std::string, std::string>> names_;  // a deque never moves them
    std::unordered_map<std::string, uint32_t> index_;
};

// Sends every commit of the complete, ordered store (mw_resolve_order) to
// `emit`, which returns 0 to go on or -1 to stop (its message then in
// *error). Returns 0, or -1 with a message in *error.
int mw_commit_feed(ImportStore *store, const CommitFeedOptions &options,
                   const std::function<int(FeedCommit &)> &emit, std::string *error);

// The identity line of `var` (GIT_AUTHOR_IDENT, GIT_COMMITTER_IDENT) as
// `git var` prints it in `root` with the importer's configuration, without
// its line feed. 0, or -1 with a message.
int mw_feed_git_var(const char *root, const char *var, std::string *out, std::string *error);

// The committer address git commit uses in the repository at `root`:
// GIT_COMMITTER_EMAIL, committer.email, or the importer's user.email.
int mw_feed_committer_email(const char *root, std::string *out, std::string *error);

// Of `paths`, those the commit `tip` has as files ("" tip: none).
int mw_feed_existing_files(const char *root, const std::string &tip,
                           const std::vector<std::string> &paths,
                           std::unordered_set<std::string> *out, std::string *error);

// Sets the options' default_idents and existing_files to ask the repository
// at `root`, whose branch starts at `old_tip` ("" for a new history).
void mw_feed_use_repository(CommitFeedOptions &options, const std::string &root,
                            const std::string &old_tip);
