// Keeping a mirror current: reads the notes a stream import left and plans
// what a newer dump adds to them.
#include "mw_mirror.h"

#include "mw_git_rules.h"
#include "mw_git_run.h"
#include "mw_mirror_cache.h"
#include "mw_naming.h"
#include "mw_resolve.h"
#include "platform.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unordered_map>

namespace {

// Keeps a title or path on one line of a note, which is split at newlines when read back. The
// backslash is doubled too, so that unescape can tell an escaped newline from a backslash that
// happens to stand before an n.
void append_escaped(std::string &out, std::string_view value) {
    for (const char c : value) {
        if (c == '\n') {
            out.append("\\n");
        } else if (c == '\\') {
            out.append("\\\\");
        } else {
            out.push_back(c);
        }
    }
}

// Inverse of append_escaped, in one pass from left to right. A pair is consumed as a whole, so two
// backslashes and an n give one backslash and an n, not a newline. A lone backslash at the end has
// no partner and is kept as it is.
std::string unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); i++) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            out.push_back(value[i + 1] == 'n' ? '\n' : value[i + 1]);
            i++;
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// Succeeds only when the whole text is a number in range for T: empty text, "12x" and an
// overflowing value give false. With "12x" *out has already become 12, so a caller must look at
// the result before relying on the value.
template <typename T> bool parse_number(std::string_view text, T *out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

// mysqldump writes "Dump completed on 2026-12-22 18:53:34" in the server's
// time zone, which the dump does not name; it is read as UTC, like every
// MediaWiki time stamp.
bool epoch_of_dump_time(const char *dump_time, int64_t *epoch) {
    const std::string_view date = dump_time;
    // The length test comes first because the indexing after it needs 19 characters. Only the
    // separators are checked here, and whatever follows the seconds is ignored.
    if (date.size() < 19 || date[4] != '-' || date[7] != '-' || date[10] != ' ' ||
        date[13] != ':' || date[16] != ':') {
        return false;
    }
    std::string stamp;
    // Picks the digit groups out from between the separators: "2026-12-22 18:53:34" becomes
    // "20261222185334", the form of a MediaWiki time stamp.
    for (const size_t at : {0, 5, 8, 11, 14, 17}) {
        stamp.append(date.substr(at, at == 0 ? 4 : 2));
    }
    return mw_git_timestamp_epoch(stamp.c_str(), epoch);
}

void strip_newlines(std::string &s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
}

// The newest logged move and deletion of each page: by the page id the
// entry names and, for entries without one (older wikis log deletions so),
// by the namespace and title it names.
class PageLog {
  public:
    // The maps hold pointers into store.logs, so the store must outlive this object and its logs
    // must not be added to or moved meanwhile.
    explicit PageLog(const ImportStore &store) {
        for (const LogRecord &log : store.logs) {
            if (log.page_id != 0) {
                keep(by_id_[log.kind], log.page_id, log);
            }
            // Entries with a page id are filed by title as well, so that find can see when the
            // newest entry for a title belongs to a page with an id of its own.
            keep(by_title_[log.kind], title_key(log.page_namespace, log.title), log);
        }
    }

    // An entry with the page's own id wins, even over a later one under the title. The title is
    // tried only after that, and its newest entry counts only if it names no page id. If page 9
    // was the last one deleted under a title, asking for page 5 with that title gives null rather
    // than the deletion of page 9.
    const LogRecord *find(LogKind kind, uint32_t page_id, int32_t ns,
                          const std::string &title) const {
        const auto id = by_id_[kind].find(page_id);
        if (id != by_id_[kind].end()) {
            return id->second;
        }
        const auto named = by_title_[kind].find(title_key(ns, title));
        return named != by_title_[kind].end() && named->second->page_id == 0 ? named->second
                                                                             : nullptr;
    }

  private:
    // The number holds no colon, so the first colon ends the namespace and no two pairs share a
    // key, even when the title has colons itself.
    static std::string title_key(int32_t ns, const std::string &title) {
        return std::to_string(ns) + ":" + title;
    }
    // Of two entries, the later one; of two at the same second, the one
    // written later (the dump lists them by log id).
    template <typename Key>
    static void keep(std::unordered_map<Key, const LogRecord *> &map, const Key &key,
                     const LogRecord &log) {
        auto [it, added] = map.try_emplace(key, &log);
        // Time stamps of equal width in digits sort as text in order of time. The <= lets an equal
        // stamp replace the held entry, which gives the later line of the dump precedence.
        if (!added && strcmp(it->second->timestamp, log.timestamp) <= 0) {
            it->second = &log;
        }
    }
    std::unordered_map<uint32_t, const LogRecord *> by_id_[2];
    std::unordered_map<std::string, const LogRecord *> by_title_[2];
};

// Dates a move or deletion by its log entry and signs it with its performer
// and reason, leaving out the parts the entry's log_deleted hides when
// hidden parts are withheld, as a revision's are. The titles of the message
// are the mirror's and the page table's, never the entry's own.
void apply_log(MirrorChange &change, const LogRecord &log, ImportStore &store,
               bool withhold_hidden) {
    int64_t when = 0;
    // An entry whose time cannot be read is dropped whole: the change keeps its plain message and
    // gets neither author nor time from it.
    if (!mw_git_timestamp_epoch(log.timestamp, &when)) {
        return;
    }
    change.when = when;
    // The actor table is asked first; the name stored in the entry itself serves when there is no
    // actor id or the id is not found.
    const char *performer = log.actor_id != 0 ? mw_store_find_actor(&store, log.actor_id) : nullptr;
    change.author = performer != nullptr ? performer : log.user;
    if ((withhold_hidden && (log.deleted & MW_LOG_DELETED_USER) != 0) ||
        mw_git_ident_is_empty(change.author)) {
        change.author = MW_DEFAULT_AUTHOR;
    }
    const char *reason =
        log.comment_id != 0 ? mw_store_find_comment(&store, log.comment_id) : nullptr;
    std::string text = reason != nullptr ? reason : log.comment;
    if (withhold_hidden && (log.deleted & MW_LOG_DELETED_COMMENT) != 0) {
        text.clear();
    }
    // A reason with nothing left after cleaning adds nothing, so the message stays a single line.
    // Otherwise a blank line parts the subject from the reason, as git expects of a commit
    // message.
    if (!mw_git_clean_message(text).empty()) {
        change.message += "\n\n" + text;
    }
}

}  // namespace

// Writes a note as lines of a key, a space and a value, with the kind first. Revision 12 of page 3
// titled "A b" begins "rev_id 12", "page_id 3", "ns 0", "title A b". mw_mirror_parse_note reads
// this form, so a key changed here must change there too.
std::string mw_mirror_format_note(const MirrorNote &note) {
    std::string out;
    switch (note.kind) {
    case MIRROR_REVISION:
        out = "rev_id " + std::to_string(note.rev_id) + "\n";
        break;
    case MIRROR_INIT:
        out = "init\n";
        break;
    case MIRROR_MOVE:
        out = "move\n";
        break;
    case MIRROR_DELETE:
        out = "delete\n";
        break;
    }
    out.append("page_id ").append(std::to_string(note.page_id));
    out.append("\nns ").append(std::to_string(note.page_namespace));
    out.append("\ntitle ");
    append_escaped(out, note.title);
    out.append("\npath ");
    append_escaped(out, note.path);
    out.append("\n");
    if (note.kind == MIRROR_REVISION && !note.sha1.empty()) {
        out.append("sha1 ").append(note.sha1).append("\n");
    }
    return out;
}

// Reads the lines in any order and ignores unknown keys. The result is true only if a kind and a
// readable page_id were found; on false, *out may be partly filled. The first valid kind line
// decides the kind, while the last page_id line decides the page.
bool mw_mirror_parse_note(std::string_view text, MirrorNote *out) {
    *out = MirrorNote{};
    bool have_kind = false, have_page = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Splits at the first space only, so a title keeps its own spaces. A line without a space,
        // such as "init", is all key with an empty value.
        const size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string_view value =
            space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (key == "rev_id" && !have_kind) {
            have_kind = parse_number(value, &out->rev_id);
            out->kind = MIRROR_REVISION;
        } else if ((key == "init" || key == "move" || key == "delete") && !have_kind) {
            have_kind = true;
            out->kind = key == "init" ? MIRROR_INIT : key == "move" ? MIRROR_MOVE : MIRROR_DELETE;
        } else if (key == "page_id") {
            have_page = parse_number(value, &out->page_id);
        } else if (key == "ns") {
            parse_number(value, &out->page_namespace);
        } else if (key == "title") {
            out->title = unescape(value);
        } else if (key == "path") {
            out->path = unescape(value);
        } else if (key == "sha1") {
            out->sha1 = value;
        }
    }
    return have_kind && have_page;
}

// Returns 0 with an empty history when there is no repository or no commit, and 0 with has_history
// alone when the notes ref does not exist. Only a failure to read the notes themselves gives -1.
int mw_mirror_read_history(const char *root, MirrorHistory *out, char *errbuf, uint64_t errsize) {
    *out = MirrorHistory{};
    struct stat st {};
    // Without a .git of its own, git would answer for an enclosing repository.
    if (lstat((std::string(root) + "/.git").c_str(), &st) != 0) {
        return 0;
    }
    std::string tip;
    if (mw_git_run_status(root, {"log", "-1", "--format=%H %at", "HEAD"}, &tip, nullptr, 0) != 0) {
        return 0;  // an unborn branch
    }
    out->has_history = true;
    strip_newlines(tip);
    // The log line is the commit hash, a space and the author time in seconds. The time goes to
    // tip_time and tip is cut back to the bare hash, which the cache read below is given.
    const size_t space = tip.find(' ');
    if (space != std::string::npos) {
        parse_number(std::string_view(tip).substr(space + 1), &out->tip_time);
        tip.resize(space);
    }
    std::string notes;
    if (mw_git_run_status(root, {"rev-parse", "--verify", "-q", kMirrorNotesRef}, &notes, nullptr,
                          0) != 0) {
        return 0;
    }
    strip_newlines(notes);
    // Newest first, so the first note of a page is its present state.
    MirrorNotes held;
    if (mw_mirror_cache_read(root, tip, notes, &held, errbuf, errsize) != 0) {
        return -1;
    }
    out->has_notes = !held.entries.empty();
    out->revisions.reserve(held.entries.size());
    for (const MirrorCacheEntry &entry : held.entries) {
        if (entry.kind == MIRROR_REVISION) {
            out->revisions.insert(entry.rev_id);
            MirrorHistory::HeldRevision &held = out->held[entry.rev_id];
            held.page_id = entry.page_id;
            // Copies at most what fits and leaves room for the final NUL, so a longer sha1 is cut
            // and an empty one becomes an empty string.
            const size_t n = std::min(entry.sha1.size(), sizeof held.sha1 - 1);
            memcpy(held.sha1, entry.sha1.data(), n);
            held.sha1[n] = '\0';
        }
        // try_emplace leaves a page that is already there alone, so older entries cannot overwrite
        // its state. A page deleted and later given a revision again meets the revision first and
        // is therefore not marked deleted.
        auto [it, inserted] = out->pages.try_emplace(entry.page_id);
        if (inserted) {
            // Only a page's newest note says where it is now.
            it->second.page_namespace = entry.page_namespace;
            it->second.title = entry.title;
            it->second.path = entry.path;
            it->second.deleted = entry.kind == MIRROR_DELETE;
        }
    }
    return 0;
}

std::string mw_mirror_display_title(int32_t page_namespace, std::string_view title) {
    if (page_namespace == 0) {
        return std::string(title);
    }
    std::string out = mw_layout_canonical_namespace_dir(page_namespace);
    out.push_back(':');
    out.append(title);
    return out;
}

// Compares the dump with the history in three steps: it counts held and new revisions, turns
// differences between the mirror's pages and the page table into changes, then dates and signs
// those from the log. The plan keeps a pointer to history, which must outlive it. Pages whose file
// stays where it is have their path put in *earlier, if given; pages with a change do not.
int mw_mirror_plan(const MirrorHistory &history, ImportStore &store,
                   const MirrorPlanOptions &options, MirrorPlan *out, LayoutEarlierPaths *earlier,
                   char *errbuf, uint64_t errsize) {
    *out = MirrorPlan{};
    out->history = &history;
    // Index by page id into store.pages; the pointers hold only while that array is not
    // reallocated.
    std::unordered_map<uint32_t, const PageRecord *> pages;
    for (uint64_t i = 0; i < store.page_count; i++) {
        pages.emplace(store.pages[i].page_id, &store.pages[i]);
    }
    std::unordered_set<uint32_t> pages_with_revisions, pages_with_new;
    std::string latest;
    for (uint64_t i = 0; i < store.revision_count; i++) {
        const RevisionRecord &rev = store.revisions[i];
        pages_with_revisions.insert(rev.page_id);
        // Text comparison finds the newest time, as the stamps have equal width. It stays empty if
        // the dump has no revisions.
        if (latest < rev.timestamp) {
            latest = rev.timestamp;
        }
        out->dump_newest_rev = std::max(out->dump_newest_rev, rev.rev_id);
        // A revision the mirror already holds is counted and left there, so the counts of new and
        // older revisions below are about additions only.
        if (history.revisions.count(rev.rev_id) != 0) {
            out->held_revisions++;
            continue;
        }
        out->new_revisions++;
        pages_with_new.insert(rev.page_id);
        int64_t when = 0;
        // Counts new revisions dated before the mirror's last commit. One with an unreadable time,
        // or with the same second as the tip, is not counted.
        if (mw_git_timestamp_epoch(rev.timestamp, &when) && when < history.tip_time) {
            out->older_than_tip++;
        }
    }
    out->pages_with_new = static_cast<uint32_t>(pages_with_new.size());
    for (const auto &[page_id, page] : pages) {
        const auto known = history.pages.find(page_id);
        const bool live = known != history.pages.end() && !known->second.deleted;
        // A page without revisions in the dump is new if the mirror never had it or has it as
        // deleted. One with revisions is left out here, since its revisions are counted above.
        if (!live && pages_with_revisions.count(page_id) == 0) {
            out->new_empty_pages++;
        }
    }

    // The dump's own time stamp is in the server's time zone, which it does
    // not name: only its revisions tell that it is older than the mirror.
    for (const uint32_t rev_id : history.revisions) {
        out->mirror_newest_rev = std::max(out->mirror_newest_rev, rev_id);
    }
    int64_t latest_time = 0;
    // Both signs must agree. With 500 as the mirror's newest revision and 480 as the dump's, the
    // dump is older only if its latest time also lies before the tip. A dump without revisions, or
    // with an unreadable latest time, is not judged older.
    out->older_dump = store.revision_count > 0 && out->dump_newest_rev < out->mirror_newest_rev &&
                      mw_git_timestamp_epoch(latest.c_str(), &latest_time) &&
                      latest_time < history.tip_time;
    pz_strlcpy(out->dump_newest_time, latest.c_str(), sizeof out->dump_newest_time);
    // Must be settled before the page loop, which consults it to keep pages that an older dump
    // lacks or names differently.
    out->adds_only = options.adds_only || out->older_dump;

    // The default date of the changes: the time the dump was completed, else its newest revision's
    // time, else the mirror's tip time.
    int64_t change_time = 0;
    if (!epoch_of_dump_time(store.dump_timestamp, &change_time) &&
        (latest.empty() || !mw_git_timestamp_epoch(latest.c_str(), &change_time))) {
        change_time = history.tip_time;
    }
    out->date = std::to_string(change_time) + " +0000";

    std::vector<uint32_t> ids;
    ids.reserve(history.pages.size());
    for (const auto &entry : history.pages) {
        ids.push_back(entry.first);
    }
    // The map's order is unspecified; sorting by page id gives the same plan for the same input.
    std::sort(ids.begin(), ids.end());
    // Moves are collected apart and appended after the deletions. If page 5 moves to the title of
    // the deleted page 9, the list has page 9 give up its path before page 5 takes it.
    std::vector<MirrorChange> moves;
    try {
        for (const uint32_t page_id : ids) {
            const MirrorPage &known = history.pages.at(page_id);
            if (known.deleted) {
                continue;
            }
            const auto now = pages.find(page_id);
            // Without ranges the dump speaks for all pages. With them both ends are included: 10
            // to 20 covers pages 10 and 20 but not 21.
            const bool covered = options.page_ranges.empty() ||
                                 std::any_of(options.page_ranges.begin(), options.page_ranges.end(),
                                             [&](const auto &r) {
                                                 return page_id >= r.first && page_id <= r.second;
                                             });
            // A page only revisions name (the dump has no page row for it) is
            // still there: only a page absent from both was deleted.
            if (now == pages.end()) {
                // Absence from a dump of other page ranges says nothing about this page, so it
                // keeps its path and is not counted as missing.
                if (!covered) {
                    if (earlier != nullptr) {
                        (*earlier)[page_id] = known.path;
                    }
                    continue;
                }
                // A dump without any page rows must not count as deleting everything, hence the
                // page_count test. In adds-only mode an absent page stays as well.
                if (pages_with_revisions.count(page_id) != 0 || store.page_count == 0 ||
                    out->adds_only) {
                    // The comparison adds 1 or 0: a page absent from both tables counts as kept,
                    // while one its revisions still name was not missing.
                    out->kept_missing += pages_with_revisions.count(page_id) == 0;
                    if (earlier != nullptr) {
                        (*earlier)[page_id] = known.path;
                    }
                    continue;
                }
                MirrorChange change;
                change.deleted = true;
                change.page_id = page_id;
                change.page_namespace = known.page_namespace;
                change.title = known.title;
                change.old_path = known.path;
                change.message =
                    "Deleted " + mw_mirror_display_title(known.page_namespace, known.title);
                out->changes.push_back(std::move(change));
                out->deleted++;
                continue;
            }
            const PageRecord &page = *now->second;
            const bool same =
                page.page_namespace == known.page_namespace && known.title == page.title;
            // A file named before the layout made names portable moves to
            // the name made now, like a moved page's.
            const bool current = mw_layout_path_is_current(options.layout, known.path);
            // An older dump has the page's title of before its move.
            if ((same && current) || (!same && out->adds_only)) {
                if (!same) {
                    out->kept_moved++;
                    out->kept_names.push_back(page_id);
                }
                if (earlier != nullptr) {
                    (*earlier)[page_id] = known.path;
                }
                continue;
            }
            MirrorChange change;
            change.page_id = page_id;
            change.page_namespace = page.page_namespace;
            change.title = page.title;
            change.old_path = known.path;
            if (same) {
                change.message = "Renamed the file of " +
                                 mw_mirror_display_title(page.page_namespace, page.title) +
                                 " to a name every system can check out";
                out->renamed_files++;
            } else {
                change.message = "Moved " +
                                 mw_mirror_display_title(known.page_namespace, known.title) +
                                 " to " + mw_mirror_display_title(page.page_namespace, page.title);
                out->moved++;
            }
            moves.push_back(std::move(change));
        }
        out->changes.insert(out->changes.end(), std::make_move_iterator(moves.begin()),
                            std::make_move_iterator(moves.end()));
        const PageLog log(store);
        for (MirrorChange &change : out->changes) {
            const MirrorPage &known = history.pages.at(change.page_id);
            // A file renamed for the layout's sake has no log entry of its own. Looking one up
            // could find an old move of the page and sign this change with it.
            const bool renamed_only = !change.deleted && change.title == known.title &&
                                      change.page_namespace == known.page_namespace;
            // The lookup uses the namespace and title the mirror holds, the ones the page had
            // before the change, since a log entry names the page as it was then. Without an entry
            // the change keeps its default author and time.
            const LogRecord *entry =
                renamed_only ? nullptr
                             : log.find(change.deleted ? LOG_DELETE : LOG_MOVE, change.page_id,
                                        known.page_namespace, known.title);
            if (entry != nullptr) {
                apply_log(change, *entry, store, options.withhold_hidden);
            }
        }
    } catch (const std::bad_alloc &) {
        pz_errorf(errbuf, errsize, "Out of memory");
        return -1;
    }
    return 0;
}

// Pages kept under an old name or despite being absent do not count, as nothing is written for
// them.
bool mw_mirror_plan_is_empty(const MirrorPlan &plan) {
    return plan.new_revisions == 0 && plan.new_empty_pages == 0 && plan.changes.empty();
}

namespace {

// Matches the directory itself and what lies below it, but not a name that merely begins alike,
// such as ".quarn_tmp2". Git lists an untracked directory with a slash at its end, which the
// second test accepts.
bool is_own_work_dir(std::string_view path) {
    return path == ".quarn_tmp" || path.starts_with(".quarn_tmp/");
}

}  // namespace

// Returns 1 at the first change outside the program's work directory, 0 if there is none or no
// repository, and -1 when git fails.
int mw_mirror_has_local_changes(const char *root, char *errbuf, uint64_t errsize) {
    struct stat st {};
    if (lstat((std::string(root) + "/.git").c_str(), &st) != 0) {
        return 0;
    }
    std::string status;
    if (mw_git_run(root, {"status", "--porcelain", "-z", "--untracked-files=normal"}, &status,
                   errbuf, errsize) != 0) {
        return -1;
    }
    // Entries are "XY PATH\0", a rename's or copy's followed by "ORIGINAL\0".
    for (size_t start = 0; start < status.size();) {
        size_t end = status.find('\0', start);
        if (end == std::string::npos) {
            end = status.size();
        }
        const std::string_view entry(status.data() + start, end - start);
        start = end + 1;
        // Two status letters, a space and at least one character of path make four; anything
        // shorter has no path to test.
        if (entry.size() < 4) {
            continue;
        }
        // The original path has no status letters. Left in place, it would be read as the next
        // entry and lose its first three characters.
        if (entry[0] == 'R' || entry[0] == 'C') {
            const size_t next = status.find('\0', start);
            start = next == std::string::npos ? status.size() : next + 1;
        }
        if (!is_own_work_dir(entry.substr(3))) {
            return 1;
        }
    }
    return 0;
}

// True for an existing directory that has no .git and holds something besides the work directory.
// A missing, empty or unreadable directory gives false. A link to a directory is followed, but
// .git itself is looked at with lstat, so a .git of any type, even a dangling link, counts as
// present.
bool mw_mirror_is_foreign_directory(const char *root) {
    struct stat st {};
    if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode) ||
        lstat((std::string(root) + "/.git").c_str(), &st) == 0) {
        return false;
    }
    DIR *dir = opendir(root);
    if (dir == nullptr) {
        return false;
    }
    bool foreign = false;
    while (const struct dirent *entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The entries for the directory itself and its parent are in every listing and would make
        // an empty directory look occupied.
        if (name != "." && name != ".." && name != ".quarn_tmp") {
            foreign = true;
            break;
        }
    }
    closedir(dir);
    return foreign;
}
