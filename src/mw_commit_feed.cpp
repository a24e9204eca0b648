// The commit feed: resolved revisions and a mirror's plan become commits,
// with identities, dates and messages exactly as git commit stores them.
#include "mw_commit_feed.h"

#include "mw_git_rules.h"
#include "mw_git_run.h"
#include "mw_hidden.h"
#include "mw_naming.h"
#include "platform.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>

namespace {

std::string rev_context(const ResolvedRevision &r) {
    char buf[400];
    snprintf(buf, sizeof buf, " (revision %u of \"%s\")", r.rev_id, r.title);
    return buf;
}

struct Feed {
    Feed(ImportStore *s, const CommitFeedOptions &o, const std::function<int(FeedCommit &)> &e,
         std::string *err)
        : store(s), options(o), emit(e), error(err) {}

    ImportStore *store;
    const CommitFeedOptions &options;
    const std::function<int(FeedCommit &)> &emit;
    std::string *error;
    std::unordered_set<std::string> files, dirs;
    // The text each page's file last got, and what each path holds now: a
    // hidden text keeps its page's content, whichever page wrote last.
    std::unordered_map<uint32_t, int64_t> page_texts;
    std::unordered_map<std::string, int64_t> path_texts;
    std::unordered_set<uint32_t> seen;  // pages with a revision commit
    uint64_t revisions = 0;
    FeedCommit commit;
    // A mirror's moves and deletions: the dump's page paths, the old paths
    // the tip has, and the logged changes not committed yet, in time order,
    // with the last place each page and each path they touch comes at.
    std::unordered_set<std::string> users, existing;
    std::vector<const MirrorChange *> waiting;
    size_t next_waiting = 0;
    std::unordered_map<uint32_t, size_t> waiting_for_page;
    std::unordered_map<std::string, size_t> waiting_for_path;

    std::string page_path(uint32_t page_id, int32_t ns, const char *title) const {
        return options.page_path ? options.page_path(page_id, ns, title)
                                 : mw_naming_flat_path(title);
    }
    int fail(const std::string &why) {
        *error = why;
        return -1;
    }
};

// Refuses a path where another page's file is a directory or the other way
// round: the command writer cannot write such a file either.
int check_path(Feed &f, const std::string &path, const std::string &context) {
    if (f.files.count(path) != 0) {
        return 0;
    }
    if (path.empty() || f.dirs.count(path) != 0) {
        return f.fail("Page file " + path + " is a directory of other pages" + context);
    }
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (f.files.count(dir) != 0) {
            return f.fail("Failed to create directory " + dir + context + ": it is a page file");
        }
        f.dirs.insert(dir);
    }
    f.files.insert(path);
    return 0;
}

void set_note(FeedCommit &c, MirrorNoteKind kind, uint32_t page_id, int32_t ns, const char *title,
              const std::string &path) {
    c.note.kind = kind;
    c.note.rev_id = 0;
    c.note.page_id = page_id;
    c.note.page_namespace = ns;
    c.note.title = title;
    c.note.path = path;
    c.note.sha1.clear();
}

void modify(Feed &f, int64_t text, uint32_t page_id, const std::string &path) {
    if (text == -1) {
        return;  // the file stays as it is
    }
    FeedChange change;
    change.op = FEED_MODIFY;
    change.text = text;
    change.page_id = page_id;
    change.path = path;
    f.commit.changes.push_back(std::move(change));
    f.path_texts[path] = text;
}

// Whether a mirror's repository has the page's file already.
bool is_live_in(const MirrorPlan *plan, uint32_t page_id) {
    if (plan == nullptr) {
        return false;
    }
    const auto it = plan->history->pages.find(page_id);
    return it != plan->history->pages.end() && !it->second.deleted;
}

// The text a revision's commit writes to its page's file, or -1 for none.
// A hidden text leaves the file as the page's previous revision left it (an
// empty file for its first one), rewritten only when another page's
// revision wrote the same path meanwhile. In a mirror, a page imported
// before keeps the file its last imported revision left.
int file_text(Feed &f, const ResolvedRevision &r, const std::string &path,
              const std::string &context, int64_t *text) {
    if (r.text.result == TEXT_HIDDEN) {
        const auto own = f.page_texts.find(r.page_id);
        if (own == f.page_texts.end() && is_live_in(f.options.mirror, r.page_id)) {
            *text = -1;
            return 0;
        }
        const int64_t kept = own != f.page_texts.end() ? own->second : kFeedEmptyText;
        const auto now = f.path_texts.find(path);
        *text = now != f.path_texts.end() && now->second == kept ? -1 : kept;
        f.page_texts[r.page_id] = kept;
        return 0;
    }
    *text = kFeedEmptyText;
    if (r.text.result == TEXT_FOUND && r.text.text != nullptr) {
        *text = r.text.text->sink_location;
        if (*text == MW_WITHHELD_TEXT_LOCATION) {
            return f.fail("Text " + std::to_string(r.text.shown_id) +
                          " was kept from git as hidden, but a revision that shows it needs it" +
                          context);
        }
    } else if (r.text.result != TEXT_NOT_IN_DUMP) {
        return f.fail("Text " + std::to_string(r.text.shown_id) + " is " +
                      (r.text.reason != nullptr ? r.text.reason : "unavailable") + context);
    }
    f.page_texts[r.page_id] = *text;
    return 0;
}

// A mirror's moves and deletions. A file another page of the dump still
// uses (pages of different namespaces may share one) is copied instead of
// moved, and kept.
int change_commit(Feed &f, const MirrorChange &change) {
    FeedCommit &c = f.commit;
    const MirrorPlan &plan = *f.options.mirror;
    if (change.when >= 0) {
        char email[256];
        format_author_email(change.author.c_str(), email, sizeof email);
        c.author = mw_git_ident_line(change.author, email, change.when);
        c.committer = mw_git_ident_line(change.author, f.options.committer_email, change.when);
    } else {
        c.author = std::string(kMwImporterName) + " <" + MW_GIT_COMMITTER_EMAIL + "> " + plan.date;
        c.committer =
            std::string(kMwImporterName) + " <" + f.options.committer_email + "> " + plan.date;
    }
    c.changes.clear();
    const bool exists = f.existing.count(change.old_path) != 0;
    std::string path = change.old_path;
    if (change.deleted) {
        if (exists && f.users.count(change.old_path) == 0) {
            FeedChange d;
            d.op = FEED_DELETE;
            d.page_id = change.page_id;
            d.path = change.old_path;
            c.changes.push_back(std::move(d));
        }
    } else {
        path = f.page_path(change.page_id, change.page_namespace, change.title.c_str());
        if (exists && path != change.old_path) {
            FeedChange m;
            m.op = f.users.count(change.old_path) != 0 ? FEED_COPY : FEED_RENAME;
            m.page_id = change.page_id;
            m.path = path;
            m.from = change.old_path;
            c.changes.push_back(std::move(m));
        }
    }
    c.message = mw_git_clean_message(change.message + "\n");
    set_note(c, change.deleted ? MIRROR_DELETE : MIRROR_MOVE, change.page_id, change.page_namespace,
             change.title.c_str(), path);
    c.progress_kind = 0;
    return f.emit(c);
}

// Reads what the changes need and commits those without a logged time, as
// the first commits; the logged ones wait in time order for their place
// among the revisions (due_changes).
int page_changes(Feed &f, const MirrorPlan &plan) {
    if (plan.changes.empty()) {
        return 0;
    }
    const uint64_t page_count = mw_resolve_page_count(f.store);
    for (uint64_t j = 0; j < page_count; j++) {
        const ResolvedPage page = mw_resolve_page(f.store, j);
        f.users.insert(f.page_path(page.page_id, page.page_namespace, page.title));
    }
    std::vector<std::string> old_paths;
    for (const MirrorChange &change : plan.changes) {
        old_paths.push_back(change.old_path);
    }
    if (f.options.existing_files &&
        f.options.existing_files(old_paths, &f.existing, f.error) != 0) {
        return -1;
    }
    for (const MirrorChange &change : plan.changes) {
        if (change.when < 0) {
            if (change_commit(f, change) != 0) {
                return -1;
            }
        } else {
            f.waiting.push_back(&change);
        }
    }
    std::stable_sort(
        f.waiting.begin(), f.waiting.end(),
        [](const MirrorChange *a, const MirrorChange *b) { return a->when < b->when; });
    for (size_t k = 0; k < f.waiting.size(); k++) {
        const MirrorChange &change = *f.waiting[k];
        f.waiting_for_page[change.page_id] = k;
        f.waiting_for_path[change.old_path] = k;
        if (!change.deleted) {
            f.waiting_for_path[f.page_path(change.page_id, change.page_namespace,
                                           change.title.c_str())] = k;
        }
    }
    return 0;
}

// Commits the waiting changes due before a revision of `page_id` at `path`
// dated `when` (INT64_MAX: all of them): those logged at or before it, and
// any change of its page or of a file it writes, with every change logged
// before that one. A moved page's revisions go to its new file, so its move
// comes first even where the move was logged after them.
int due_changes(Feed &f, uint32_t page_id, const std::string &path, int64_t when) {
    size_t due = f.next_waiting;
    while (due < f.waiting.size() && f.waiting[due]->when <= when) {
        due++;
    }
    const auto page = f.waiting_for_page.find(page_id);
    if (page != f.waiting_for_page.end() && page->second >= due) {
        due = page->second + 1;
    }
    const auto file = f.waiting_for_path.find(path);
    if (file != f.waiting_for_path.end() && file->second >= due) {
        due = file->second + 1;
    }
    for (; f.next_waiting < due; f.next_waiting++) {
        if (change_commit(f, *f.waiting[f.next_waiting]) != 0) {
            return -1;
        }
    }
    return 0;
}

int revision_commits(Feed &f) {
    const MirrorPlan *plan = f.options.mirror;
    FeedCommit &c = f.commit;
    const uint64_t count = mw_resolve_revision_count(f.store);
    for (uint64_t i = 0; i < count; i++) {
        if (plan != nullptr &&
            plan->history->revisions.count(mw_resolve_revision_id(f.store, i)) != 0) {
            continue;
        }
        ResolvedRevision r = mw_resolve_revision(f.store, i);
        if (f.options.adjust_revision) {
            f.options.adjust_revision(r);
        }
        const std::string context = rev_context(r);
        char email[256];
        format_author_email(r.author, email, sizeof email);
        const int64_t when = mw_git_commit_epoch(r.timestamp);
        // The changes due first are commits of their own, made of f.commit too.
        const std::string path = f.page_path(r.page_id, r.page_namespace, r.title);
        if (due_changes(f, r.page_id, path, when) != 0) {
            return -1;
        }
        c.author = mw_git_ident_line(r.author, email, when);
        c.committer = mw_git_ident_line(r.author, f.options.committer_email, when);
        // The same message the command writer hands to git commit -F.
        c.message = mw_git_clean_message(mw_naming_commit_message(r.summary, r.title, r.rev_id));
        int64_t text = -1;
        if (check_path(f, path, context) != 0 || file_text(f, r, path, context, &text) != 0) {
            return -1;
        }
        c.changes.clear();
        modify(f, text, r.page_id, path);
        set_note(c, MIRROR_REVISION, r.page_id, r.page_namespace, r.title, path);
        c.note.rev_id = r.rev_id;
        c.note.sha1 = r.sha1;
        f.seen.insert(r.page_id);
        f.revisions++;
        c.progress_kind = 'r';
        c.index = i;
        c.pages_done = f.seen.size();
        c.revisions_done = f.revisions;
        if (f.emit(c) != 0) {
            return -1;
        }
    }
    return 0;
}

int init_commits(Feed &f) {
    const MirrorPlan *plan = f.options.mirror;
    FeedCommit &c = f.commit;
    uint64_t pages_done = f.seen.size();
    bool have_idents = f.revisions > 0;
    const uint64_t page_count = mw_resolve_page_count(f.store);
    for (uint64_t j = 0; j < page_count; j++) {
        const ResolvedPage page = mw_resolve_page(f.store, j);
        if (f.seen.count(page.page_id) != 0 || is_live_in(plan, page.page_id)) {
            continue;
        }
        if (!have_idents) {
            // No revision set the identity: git's own, as the set-up configures it.
            if (!f.options.default_idents ||
                f.options.default_idents(&c.author, &c.committer, f.error) != 0) {
                return -1;
            }
            have_idents = true;
        }
        const std::string path = f.page_path(page.page_id, page.page_namespace, page.title);
        if (check_path(f, path, " (page \"" + std::string(page.title) + "\" without revisions)") !=
            0) {
            return -1;
        }
        c.changes.clear();
        modify(f, kFeedEmptyText, page.page_id, path);
        c.message = mw_git_clean_message(std::string("Initialize ") + page.title);
        set_note(c, MIRROR_INIT, page.page_id, page.page_namespace, page.title, path);
        pages_done++;
        c.progress_kind = 'p';
        c.index = j;
        c.pages_done = pages_done;
        c.revisions_done = f.revisions;
        if (f.emit(c) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int mw_commit_feed(ImportStore *store, const CommitFeedOptions &options,
                   const std::function<int(FeedCommit &)> &emit, std::string *error) {
    Feed f(store, options, emit, error);
    if (options.mirror != nullptr && page_changes(f, *options.mirror) != 0) {
        return -1;
    }
    if (revision_commits(f) != 0) {
        return -1;
    }
    // Pages without revisions take the last revision's identity, not a change's.
    const std::string author = f.commit.author, committer = f.commit.committer;
    if (due_changes(f, 0, "", INT64_MAX) != 0) {
        return -1;
    }
    f.commit.author = author;
    f.commit.committer = committer;
    return init_commits(f);
}

int mw_feed_git_var(const char *root, const char *var, std::string *out, std::string *error) {
    char errbuf[1024] = "";
    if (mw_git_run(root,
                   {"-c", std::string("user.name=") + kMwImporterName, "-c",
                    std::string("user.email=") + MW_GIT_COMMITTER_EMAIL, "var", var},
                   out, errbuf, sizeof errbuf) != 0) {
        *error = errbuf;
        return -1;
    }
    while (!out->empty() && out->back() == '\n') {
        out->pop_back();
    }
    return 0;
}

int mw_feed_committer_email(const char *root, std::string *out, std::string *error) {
    MwScopedEnv env;
    env.set("GIT_COMMITTER_NAME", "x");
    env.set("GIT_COMMITTER_DATE", "1970-01-01T00:00:01");
    std::string ident;
    if (mw_feed_git_var(root, "GIT_COMMITTER_IDENT", &ident, error) != 0) {
        return -1;
    }
    const size_t lt = ident.find('<');
    const size_t gt = ident.rfind('>');
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) {
        *error = "git var printed no committer address: " + ident;
        return -1;
    }
    *out = ident.substr(lt + 1, gt - lt - 1);
    return 0;
}

int mw_feed_existing_files(const char *root, const std::string &tip,
                           const std::vector<std::string> &paths,
                           std::unordered_set<std::string> *out, std::string *error) {
    if (tip.empty() || paths.empty()) {
        return 0;
    }
    std::vector<std::string> args{"ls-tree", "-r", "-z", "--name-only", tip, "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    std::string listing;
    char errbuf[1024] = "";
    if (mw_git_run(root, args, &listing, errbuf, sizeof errbuf) != 0) {
        *error = errbuf;
        return -1;
    }
    for (size_t start = 0; start < listing.size();) {
        const size_t end = listing.find('\0', start);
        out->insert(listing.substr(start, end - start));
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return 0;
}

uint32_t NoteNames::intern(const std::string &title, const std::string &path) {
    std::string key = title;
    key.append(1, '\0').append(path);
    const auto [it, added] = index_.try_emplace(std::move(key), names_.size());
    if (added) {
        names_.emplace_back(title, path);
    }
    return it->second;
}

void mw_feed_use_repository(CommitFeedOptions &options, const std::string &root,
                            const std::string &old_tip) {
    options.default_idents = [root](std::string *author, std::string *committer,
                                    std::string *error) {
        return mw_feed_git_var(root.c_str(), "GIT_AUTHOR_IDENT", author, error) != 0 ||
                       mw_feed_git_var(root.c_str(), "GIT_COMMITTER_IDENT", committer, error) != 0
                   ? -1
                   : 0;
    };
    options.existing_files = [root, old_tip](const std::vector<std::string> &paths,
                                             std::unordered_set<std::string> *out,
                                             std::string *error) {
        return mw_feed_existing_files(root.c_str(), old_tip, paths, out, error);
    };
}
