// The stream writer's commands: blobs become commits in commit order,
// with identities, dates and messages exactly as git commit stores them.
#include "mw_fast_import_state.h"

#include "mw_commit_feed.h"
#include "mw_stream_repo.h"
#include "mw_text_hold.h"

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

}  // namespace

namespace {

// One commit on the private ref, with its note kept for the notes commit.
void append_commit(State &s, const FeedCommit &c, const std::string &file_commands) {
    const int64_t mark = s.next_mark++;
    std::string &o = s.pending;
    o.append("commit ").append(kImportRef).append("\nmark :").append(std::to_string(mark));
    o.append("\nauthor ").append(c.author);
    o.append("\ncommitter ").append(c.committer).append("\ndata ");
    o.append(std::to_string(c.message.size())).append("\n").append(c.message).append("\n");
    if (s.commits == 0 && !s.old_tip.empty()) {
        o.append("from ").append(s.old_tip).append("\n");
    }
    o.append(file_commands);
    s.commits++;
    const MirrorNote &note = c.note;
    State::PendingNote &pending =
        s.notes.emplace_back(State::PendingNote{mark,
                                                note.kind,
                                                note.rev_id,
                                                note.page_id,
                                                note.page_namespace,
                                                s.names.intern(note.title, note.path),
                                                {}});
    pz_strlcpy(pending.sha1, note.sha1.c_str(), sizeof pending.sha1);
}

// The mark of a change's text, sending the empty blob the first time a
// commit needs it: a history whose every file has content gets none.
int64_t text_mark(State &s, const FeedChange &change) {
    const int64_t text = change.text;
    if (TextHold::is_held(text)) {
        return s.options.hold != nullptr ? s.options.hold->release(text, change.page_id, s.writer)
                                         : -1;
    }
    if (text != kFeedEmptyText) {
        return text;
    }
    if (s.empty_mark < 0) {
        s.empty_mark = s.next_mark++;
        s.pending.append("blob\nmark :" + std::to_string(s.empty_mark) + "\ndata 0\n\n");
    }
    return s.empty_mark;
}

// The commit's file commands; "" with s.error set when a held text could
// not be given.
std::string file_commands(State &s, const FeedCommit &c) {
    std::string o;
    for (const FeedChange &change : c.changes) {
        switch (change.op) {
        case FEED_MODIFY:
            if (const int64_t mark = text_mark(s, change); mark >= 0) {
                o.append("M 100644 :").append(std::to_string(mark)).append(" ");
            } else {
                s.error = s.options.hold != nullptr ? s.options.hold->error() : "No held texts";
                return "";
            }
            append_quoted_path(o, change.path);
            break;
        case FEED_DELETE:
            o.append("D ");
            append_quoted_path(o, change.path);
            break;
        case FEED_RENAME:
        case FEED_COPY:
            o.append(change.op == FEED_RENAME ? "R " : "C ");
            append_quoted_path(o, change.from);
            o.push_back(' ');
            append_quoted_path(o, change.path);
            break;
        }
        o.push_back('\n');
    }
    return o;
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
    const int depth = mw_notes_depth(
        s.root, s.old_notes, s.options.mirror != nullptr ? s.options.mirror->history : nullptr,
        s.notes.size());
    if (depth >= 0 && ask_commit_ids(s) != 0) {
        return -1;
    }
    s.notes_whole = s.old_notes.empty();
    const std::string message = "Notes of " + std::to_string(s.commits) + " imported commits\n";
    std::string &o = s.pending;
    o.append("commit ").append(kImportNotesRef).append("\ncommitter ").append(kMwImporterName);
    o.append(" <").append(MW_GIT_COMMITTER_EMAIL).append("> ");
    o.append(std::to_string(static_cast<long long>(time(nullptr)))).append(" +0000\ndata ");
    o.append(std::to_string(message.size())).append("\n").append(message);
    if (!s.old_notes.empty()) {
        o.append("from ").append(s.old_notes).append("\n");
    }
    if (const std::string *record = s.options.wiki_record; record != nullptr && !record->empty()) {
        o.append("M 100644 inline ").append(kMirrorWikiRecord).append("\ndata ");
        o.append(std::to_string(record->size())).append("\n").append(*record).append("\n");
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
        note.sha1 = pending.sha1;
        const std::string text = mw_mirror_format_note(note);
        if (depth < 0) {
            o.append("N inline :").append(std::to_string(s.notes[i].mark));
        } else {
            const std::string_view commit = s.mark_id(i);
            for (int other = 0; other < 3 && !s.old_notes.empty(); other++) {
                if (other != depth) {
                    o.append("D ").append(mw_note_path(commit, other)).append("\n");
                }
            }
            o.append("M 100644 inline ").append(mw_note_path(commit, depth));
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
    const MirrorPlan *plan = s.options.mirror;
    // One note a commit: room for them all at once spares the vector's
    // doubling its spare half, megabytes on a big history.
    s.notes.reserve(plan != nullptr
                        ? plan->changes.size() + plan->new_revisions + plan->new_empty_pages
                        : mw_resolve_revision_count(store) + mw_resolve_page_count(store));
    CommitFeedOptions feed;
    feed.page_path = s.options.page_path;
    feed.adjust_revision = s.options.adjust_revision;
    feed.mirror = plan;
    feed.committer_email = s.committer_email;
    mw_feed_use_repository(feed, s.root, s.old_tip);
    std::string error;
    const int rc = mw_commit_feed(
        store, feed,
        [&](FeedCommit &c) {
            s.error.clear();
            const std::string commands = file_commands(s, c);
            if (!s.error.empty()) {
                error = s.error;
                return -1;
            }
            append_commit(s, c, commands);
            if (c.note.kind == MIRROR_REVISION) {
                s.counts.revisions++;
            } else if (c.note.kind == MIRROR_INIT) {
                s.counts.initialized++;
            } else {
                s.counts.page_changes++;
            }
            if (c.progress_kind != 0) {
                s.progress_titles.push_back(c.note.title);
                s.pending.append(std::string("progress ") + c.progress_kind + " " +
                                 std::to_string(c.pages_done) + " " +
                                 std::to_string(c.revisions_done) + "\n");
            }
            if (flush_if_full(s) != 0) {
                error = s.error;
                return -1;
            }
            return 0;
        },
        &error);
    if (rc != 0) {
        s.error = error;
        pz_errorf(errbuf, errsize, "%s", error.c_str());
        return -1;
    }
    if (append_notes_commit(s) != 0) {
        return -1;
    }
    return flush_if_full(s);
}

}  // namespace fast_import
