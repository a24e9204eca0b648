// The stream writer's commands: blobs become commits in commit order,
// with identities, dates and messages exactly as git commit stores them.
#include "mw_fast_import_state.h"

#include "mw_git_rules.h"
#include "mw_git_run.h"
#include "mw_hidden.h"
#include "mw_mirror.h"
#include "mw_naming.h"
#include "platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

namespace fast_import {

namespace {

// fast-import's quoted path form takes any byte; quoting every path spares
// the rules for when it is needed.
void append_quoted_path(std::string &out, const std::string &path) {
    out.push_back('"');
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            out.append(buf);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

std::string rev_context(const ResolvedRevision &r) {
    char buf[400];
    snprintf(buf, sizeof buf, " (revision %u of \"%s\")", r.rev_id, r.title);
    return buf;
}

}  // namespace

// An identity line as `git var` prints it, without its line feed.
int git_var(State &s, const char *var, std::string *out, char *errbuf, uint64_t errsize) {
    if (mw_git_run(s.root.c_str(),
                   {"-c", std::string("user.name=") + kImporterName, "-c",
                    std::string("user.email=") + MW_GIT_COMMITTER_EMAIL, "var", var},
                   out, errbuf, errsize) != 0) {
        return -1;
    }
    while (!out->empty() && out->back() == '\n') {
        out->pop_back();
    }
    return 0;
}

// The committer address `git commit` uses in the configured repository:
// GIT_COMMITTER_EMAIL, committer.email, or the user.email the set-up writes.
int find_committer_email(State &s, char *errbuf, uint64_t errsize) {
    MwScopedEnv env;
    env.set("GIT_COMMITTER_NAME", "x");
    env.set("GIT_COMMITTER_DATE", "1970-01-01T00:00:01");
    std::string ident;
    if (git_var(s, "GIT_COMMITTER_IDENT", &ident, errbuf, errsize) != 0) {
        return -1;
    }
    const size_t lt = ident.find('<');
    const size_t gt = ident.rfind('>');
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) {
        pz_errorf(errbuf, errsize, "git var printed no committer address: %s", ident.c_str());
        return -1;
    }
    s.committer_email = ident.substr(lt + 1, gt - lt - 1);
    return 0;
}

namespace {

// Refuses a path where another page's file is a directory or the other way
// round: the command writer cannot write such a file either.
int check_path(State &s, const std::string &path, const std::string &context) {
    if (s.files.count(path) != 0) {
        return 0;
    }
    if (path.empty() || s.dirs.count(path) != 0) {
        s.error = "Page file " + path + " is a directory of other pages" + context;
        return -1;
    }
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        if (s.files.count(dir) != 0) {
            s.error = "Failed to create directory " + dir + context + ": it is a page file";
            return -1;
        }
        s.dirs.insert(dir);
    }
    s.files.insert(path);
    return 0;
}

// One commit on the private ref, with its note kept for the notes commit.
void append_commit(State &s, const std::string &author, const std::string &committer,
                   const std::string &message, const std::string &file_commands,
                   const MirrorNote &note) {
    const int64_t mark = s.next_mark++;
    std::string &o = s.pending;
    o.append("commit ").append(kImportRef).append("\nmark :").append(std::to_string(mark));
    o.append("\nauthor ").append(author);
    o.append("\ncommitter ").append(committer).append("\ndata ");
    o.append(std::to_string(message.size())).append("\n").append(message).append("\n");
    if (s.commits == 0 && !s.old_tip.empty()) {
        o.append("from ").append(s.old_tip).append("\n");
    }
    o.append(file_commands);
    s.commits++;
    std::string key = note.title;
    key.append(1, '\0').append(note.path);
    const auto [it, added] = s.name_index.try_emplace(std::move(key), s.names.size());
    if (added) {
        s.names.emplace_back(note.title, note.path);
    }
    s.notes.push_back(
        {mark, note.kind, note.rev_id, note.page_id, note.page_namespace, it->second});
}

// The file command of a revision's commit; a negative mark changes no file.
std::string modify_command(State &s, int64_t mark, const std::string &path) {
    if (mark < 0) {
        return "";
    }
    std::string o = "M 100644 :" + std::to_string(mark) + " ";
    append_quoted_path(o, path);
    o.append("\n");
    s.path_marks[path] = mark;
    return o;
}

MirrorNote note_of(MirrorNoteKind kind, uint32_t page_id, int32_t ns, const char *title,
                   const std::string &path) {
    MirrorNote note;
    note.kind = kind;
    note.page_id = page_id;
    note.page_namespace = ns;
    note.title = title;
    note.path = path;
    return note;
}

// Whether a mirror's repository has the page's file already.
bool is_live_in(const MirrorPlan *plan, uint32_t page_id) {
    if (plan == nullptr) {
        return false;
    }
    const auto it = plan->history->pages.find(page_id);
    return it != plan->history->pages.end() && !it->second.deleted;
}

// The blob a revision's commit writes to its page's file, or -1 for none.
// A hidden text leaves the file as the page's previous revision left it (an
// empty file for its first one), rewritten only when another page's
// revision wrote the same path meanwhile. In a mirror, a page imported
// before keeps the file its last imported revision left.
int file_mark(State &s, const ResolvedRevision &r, const std::string &path, int64_t empty_mark,
              const std::string &context, int64_t *mark) {
    if (r.text.result == TEXT_HIDDEN) {
        const auto own = s.page_marks.find(r.page_id);
        if (own == s.page_marks.end() && is_live_in(s.options.mirror, r.page_id)) {
            *mark = -1;
            return 0;
        }
        const int64_t kept = own != s.page_marks.end() ? own->second : empty_mark;
        const auto now = s.path_marks.find(path);
        *mark = now != s.path_marks.end() && now->second == kept ? -1 : kept;
        s.page_marks[r.page_id] = kept;
        return 0;
    }
    *mark = empty_mark;
    if (r.text.result == TEXT_FOUND && r.text.text != nullptr) {
        *mark = r.text.text->offset;
        if (*mark == MW_WITHHELD_TEXT_LOCATION) {
            s.error = "Text " + std::to_string(r.text.shown_id) +
                      " was kept from git as hidden, but a revision that shows it needs it" +
                      context;
            return -1;
        }
    } else if (r.text.result != TEXT_NOT_IN_DUMP) {
        s.error = "Text " + std::to_string(r.text.shown_id) + " is " +
                  (r.text.reason != nullptr ? r.text.reason : "unavailable") + context;
        return -1;
    }
    s.page_marks[r.page_id] = *mark;
    return 0;
}

std::string page_path(State &s, uint32_t page_id, int32_t ns, const char *title) {
    return s.options.page_path ? s.options.page_path(page_id, ns, title)
                               : mw_naming_flat_path(title);
}

// Of the given paths, those the branch tip has as files.
int existing_files(State &s, const std::vector<std::string> &paths,
                   std::unordered_set<std::string> *out, char *errbuf, uint64_t errsize) {
    if (s.old_tip.empty() || paths.empty()) {
        return 0;
    }
    std::vector<std::string> args{"ls-tree", "-r", "-z", "--name-only", s.old_tip, "--"};
    args.insert(args.end(), paths.begin(), paths.end());
    std::string listing;
    if (mw_git_run(s.root.c_str(), args, &listing, errbuf, errsize) != 0) {
        return -1;
    }
    for (size_t start = 0; start < listing.size();) {
        const size_t end = listing.find('\0', start);
        out->insert(listing.substr(start, end - start));
        start = end == std::string::npos ? listing.size() : end + 1;
    }
    return 0;
}

// A mirror's moves and deletions, before any revision: a revision of a moved
// page goes to its new file, and a new page may take a deleted page's file.
// A file another page of the dump still uses (pages of different
// namespaces may share one) is copied instead of moved, and kept.
int write_page_changes(State &s, const MirrorPlan &plan, ImportStore *store, char *errbuf,
                       uint64_t errsize) {
    if (plan.changes.empty()) {
        return 0;
    }
    std::unordered_set<std::string> users;  // paths of the dump's pages
    for (uint64_t j = 0; j < store->page_count; j++) {
        const PageRecord &page = store->pages[j];
        users.insert(page_path(s, page.page_id, page.page_namespace, page.title));
    }
    std::vector<std::string> old_paths;
    for (const MirrorChange &change : plan.changes) {
        old_paths.push_back(change.old_path);
    }
    std::unordered_set<std::string> existing;
    if (existing_files(s, old_paths, &existing, errbuf, errsize) != 0) {
        s.error = errbuf;
        return -1;
    }
    const std::string author =
        std::string(kImporterName) + " <" + MW_GIT_COMMITTER_EMAIL + "> " + plan.date;
    const std::string committer =
        std::string(kImporterName) + " <" + s.committer_email + "> " + plan.date;
    for (const MirrorChange &change : plan.changes) {
        const bool exists = existing.count(change.old_path) != 0;
        std::string commands, path = change.old_path;
        if (change.deleted) {
            if (exists && users.count(change.old_path) == 0) {
                commands = "D ";
                append_quoted_path(commands, change.old_path);
                commands.push_back('\n');
            }
        } else {
            path = page_path(s, change.page_id, change.page_namespace, change.title.c_str());
            const bool shared = users.count(change.old_path) != 0;
            if (exists && path != change.old_path) {
                commands = shared ? "C " : "R ";
                append_quoted_path(commands, change.old_path);
                commands.push_back(' ');
                append_quoted_path(commands, path);
                commands.push_back('\n');
            }
        }
        append_commit(s, author, committer, mw_git_clean_message(change.message + "\n"), commands,
                      note_of(change.deleted ? MIRROR_DELETE : MIRROR_MOVE, change.page_id,
                              change.page_namespace, change.title.c_str(), path));
        s.counts.page_changes++;
    }
    return flush_if_full(s);
}

// How many levels of two-digit directories the notes tree at `notes` puts
// before a note's name (git and fast-import keep one depth for a whole
// tree, chosen by its size).
int notes_fanout(State &s, const std::string &notes) {
    std::string tree = notes + "^{tree}";
    int fanout = 0;
    for (; fanout < 3; fanout++) {
        // A notes tree holds no directories but those of its fan-out:
        // "040000 tree ID\tab" is the first of them, if any.
        std::string listing;
        char ignored[256];
        if (mw_git_run_status(s.root.c_str(), {"ls-tree", "-d", tree}, &listing, ignored,
                              sizeof ignored) != 0) {
            break;
        }
        const std::string_view line(listing.data(), std::min(listing.find('\n'), listing.size()));
        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab < 12 || line.size() - tab != 3 ||
            !isxdigit(static_cast<unsigned char>(line[tab + 1])) ||
            !isxdigit(static_cast<unsigned char>(line[tab + 2]))) {
            break;
        }
        tree = std::string(line.substr(12, tab - 12));
    }
    return fanout;
}

std::string note_path(std::string_view commit, int fanout) {
    std::string path;
    size_t at = 0;
    for (int level = 0; level < fanout && at + 2 < commit.size(); level++, at += 2) {
        path.append(commit.substr(at, 2)).push_back('/');
    }
    return path.append(commit.substr(at));
}

// The depth fast-import gives a tree of `count` notes: one level more for
// every factor of 256.
int fanout_for(uint64_t count) {
    int fanout = 0;
    while ((count >>= 8) != 0) {
        fanout++;
    }
    return fanout;
}

// The depth at which this import's notes are written as files, or -1 for
// `N` commands. `N` makes fast-import count every note of the tree first
// (it walks the whole tree, seconds for a big mirror, however few notes are
// added) and then lay each note out anew as the count grows, several
// seconds per hundred thousand notes even on an empty tree. So a new tree
// gets the depth fast-import would give it in the end, and notes onto a
// tree of notes are written at the tree's depth. Only a tree that outgrows
// its depth takes `N`: then fast-import's count and new layout are worth
// their walk, once.
int notes_depth(State &s) {
    if (s.old_notes.empty()) {
        return fanout_for(s.notes.size());
    }
    const MirrorHistory *held = s.options.mirror != nullptr ? s.options.mirror->history : nullptr;
    if (held == nullptr) {
        return -1;
    }
    const int fanout = notes_fanout(s, s.old_notes);
    if (fanout_for(held->revisions.size() + held->pages.size() + s.notes.size()) > fanout) {
        return -1;
    }
    return fanout;
}

// Asks git for the id of every commit of this import (s.mark_ids).
int ask_commit_ids(State &s) {
    s.mark_ids.clear();
    s.mark_ids.reserve(s.notes.size() * 40);
    for (const State::PendingNote &note : s.notes) {
        s.pending.append("get-mark :").append(std::to_string(note.mark)).append("\n");
        if (flush_if_full(s) != 0) {
            return -1;
        }
    }
    return await_mark_ids(s, s.notes.size());
}

// One commit on the private notes ref holding every note of this import,
// on top of the notes the repository has. A note written as a file onto
// existing notes is removed at every other depth first, so that no commit
// ever has two.
int append_notes_commit(State &s) {
    if (s.notes.empty()) {
        return 0;
    }
    const int depth = notes_depth(s);
    if (depth >= 0 && ask_commit_ids(s) != 0) {
        return -1;
    }
    s.notes_whole = s.old_notes.empty();
    const std::string message = "Notes of " + std::to_string(s.commits) + " imported commits\n";
    std::string &o = s.pending;
    o.append("commit ").append(kImportNotesRef).append("\ncommitter ").append(kImporterName);
    o.append(" <").append(MW_GIT_COMMITTER_EMAIL).append("> ");
    o.append(std::to_string(static_cast<long long>(time(nullptr)))).append(" +0000\ndata ");
    o.append(std::to_string(message.size())).append("\n").append(message);
    if (!s.old_notes.empty()) {
        o.append("from ").append(s.old_notes).append("\n");
    }
    MirrorNote note;
    for (size_t i = 0; i < s.notes.size(); i++) {
        const State::PendingNote &pending = s.notes[i];
        note.kind = pending.kind;
        note.rev_id = pending.rev_id;
        note.page_id = pending.page_id;
        note.page_namespace = pending.page_namespace;
        note.title = s.names[pending.name].first;
        note.path = s.names[pending.name].second;
        const std::string text = mw_mirror_format_note(note);
        if (depth < 0) {
            o.append("N inline :").append(std::to_string(s.notes[i].mark));
        } else {
            const std::string_view commit = s.mark_id(i);
            for (int other = 0; other < 3 && !s.old_notes.empty(); other++) {
                if (other != depth) {
                    o.append("D ").append(note_path(commit, other)).append("\n");
                }
            }
            o.append("M 100644 inline ").append(note_path(commit, depth));
        }
        o.append("\ndata ").append(std::to_string(text.size())).append("\n");
        o.append(text).append("\n");
        if (flush_if_full(s) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

int write_history(State &s, ImportStore *store, char *errbuf, uint64_t errsize) {
    const int64_t empty_mark = s.next_mark++;
    s.pending.append("blob\nmark :" + std::to_string(empty_mark) + "\ndata 0\n\n");
    const MirrorPlan *plan = s.options.mirror;
    // One note a commit: room for them all at once spares the vector's
    // doubling its spare half, megabytes on a big history.
    s.notes.reserve(plan != nullptr
                        ? plan->changes.size() + plan->new_revisions + plan->new_empty_pages
                        : store->revision_count + store->page_count);
    if (plan != nullptr && write_page_changes(s, *plan, store, errbuf, errsize) != 0) {
        return -1;
    }
    std::unordered_set<uint32_t> seen;
    std::string author_line, committer_line;
    for (uint64_t i = 0; i < store->revision_count; i++) {
        if (plan != nullptr && plan->history->revisions.count(store->revisions[i].rev_id) != 0) {
            continue;
        }
        ResolvedRevision r = mw_resolve_revision(store, i);
        if (s.options.adjust_revision) {
            s.options.adjust_revision(r);
        }
        const std::string context = rev_context(r);
        char email[256];
        format_author_email(r.author, email, sizeof email);
        const int64_t when = mw_git_commit_epoch(r.timestamp);
        author_line = mw_git_ident_line(r.author, email, when);
        committer_line = mw_git_ident_line(r.author, s.committer_email, when);
        // The same message the command writer hands to git commit -F.
        const std::string message = mw_naming_commit_message(r.summary, r.title, r.rev_id);
        const std::string path = page_path(s, r.page_id, r.page_namespace, r.title);
        int64_t mark = -1;
        if (check_path(s, path, context) != 0 ||
            file_mark(s, r, path, empty_mark, context, &mark) != 0) {
            return -1;
        }
        MirrorNote note = note_of(MIRROR_REVISION, r.page_id, r.page_namespace, r.title, path);
        note.rev_id = r.rev_id;
        append_commit(s, author_line, committer_line, mw_git_clean_message(message),
                      modify_command(s, mark, path), note);
        seen.insert(r.page_id);
        s.counts.revisions++;
        s.pending.append("progress r " + std::to_string(i) + " " + std::to_string(seen.size()) +
                         " " + std::to_string(s.counts.revisions) + "\n");
        if (flush_if_full(s) != 0) {
            return -1;
        }
    }
    uint64_t pages_done = seen.size();
    for (uint64_t j = 0; j < store->page_count; j++) {
        const PageRecord &page = store->pages[j];
        if (seen.count(page.page_id) != 0 || is_live_in(plan, page.page_id)) {
            continue;
        }
        if (author_line.empty()) {
            // No revision set the identity: git's own, as the set-up configures it.
            if (git_var(s, "GIT_AUTHOR_IDENT", &author_line, errbuf, errsize) != 0 ||
                git_var(s, "GIT_COMMITTER_IDENT", &committer_line, errbuf, errsize) != 0) {
                s.error = errbuf;
                return -1;
            }
        }
        const std::string path = page_path(s, page.page_id, page.page_namespace, page.title);
        if (check_path(s, path, " (page \"" + std::string(page.title) + "\" without revisions)") !=
            0) {
            return -1;
        }
        append_commit(s, author_line, committer_line,
                      mw_git_clean_message(std::string("Initialize ") + page.title),
                      modify_command(s, empty_mark, path),
                      note_of(MIRROR_INIT, page.page_id, page.page_namespace, page.title, path));
        s.counts.initialized++;
        pages_done++;
        s.pending.append("progress p " + std::to_string(j) + " " + std::to_string(pages_done) +
                         " " + std::to_string(s.counts.revisions) + "\n");
        if (flush_if_full(s) != 0) {
            return -1;
        }
    }
    if (append_notes_commit(s) != 0) {
        return -1;
    }
    return flush_if_full(s);
}

}  // namespace fast_import
