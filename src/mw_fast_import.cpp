// The stream writer: set-up, the TextSink face, publishing the result and
// undoing a failure; the child and the commands live in files of their own.
#include "mw_fast_import.h"
#include "mw_fast_import_state.h"

#include "mw_git_rules.h"
#include "mw_git_run.h"
#include "mw_mirror.h"
#include "mw_mirror_cache.h"
#include "mw_naming.h"
#include "mw_publish.h"
#include "mw_stream_repo.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

using namespace fast_import;

namespace {

// A new mirror's notes are exactly those this import wrote: kept as the
// mirror's cache from here, they need not be read back from git (seconds
// for a big history) before the next import can use them.
void keep_notes(State &s, const std::string &tip, const std::string &notes_tip) {
    const size_t count = s.notes.size();
    mw_mirror_cache_save(s.root.c_str(), tip, notes_tip, count, [&](size_t i) {
        const size_t at = count - 1 - i;  // the cache lists the newest first
        const State::PendingNote &note = s.notes[at];
        const auto &[title, path] = s.names[note.name];
        return MirrorCacheEntry{s.mark_id(at),       note.kind, note.rev_id, note.page_id,
                                note.page_namespace, title,     path,        note.sha1};
    });
    s.counts.notes_cached = true;
}

// After git accepted the stream: the tips fast-import left on its private
// refs become the branch's and the notes'.
int publish(State &s, char *errbuf, uint64_t errsize) {
    const char *root = s.root.c_str();
    MwPublishRequest request;
    if (mw_git_run(root, {"rev-parse", "--verify", "-q", kImportRef}, &request.new_tip, errbuf,
                   errsize) != 0) {
        return -1;
    }
    while (!request.new_tip.empty() && request.new_tip.back() == '\n') {
        request.new_tip.pop_back();
    }
    if (mw_git_run_status(root, {"rev-parse", "--verify", "-q", kImportNotesRef},
                          &request.new_notes, nullptr, 0) != 0) {
        request.new_notes.clear();
    }
    while (!request.new_notes.empty() && request.new_notes.back() == '\n') {
        request.new_notes.pop_back();
    }
    request.root = s.root;
    request.branch = s.branch;
    request.old_tip = s.old_tip;
    request.notes_ref = kMirrorNotesRef;
    request.old_notes = s.old_notes;
    request.delete_refs = {kImportRef, kImportNotesRef};
    request.step = s.options.finish_step;
    if (mw_publish(request, errbuf, errsize) != 0) {
        return -1;
    }
    s.ref_may_exist = false;
    if (s.notes_whole && !request.new_notes.empty() && s.mark_id_count() == s.notes.size()) {
        keep_notes(s, request.new_tip, request.new_notes);
    }
    return 0;
}

void delete_import_ref(State &s) {
    if (s.ref_may_exist) {
        mw_git_run(s.root.c_str(), {"update-ref", "-d", kImportRef}, nullptr, nullptr, 0);
        mw_git_run(s.root.c_str(), {"update-ref", "-d", kImportNotesRef}, nullptr, nullptr, 0);
        s.ref_may_exist = false;
    }
}

int set_up_repository(State &s, char *errbuf, uint64_t errsize) {
    StreamRepo repo;
    const int rc = mw_stream_repo_open(s.root, &repo, errbuf, errsize);
    s.branch = repo.branch;
    s.old_tip = repo.old_tip;
    s.old_notes = repo.old_notes;
    s.repo = repo;
    s.counts.repository_created = repo.repository_created;
    if (rc != 0) {
        return -1;
    }
    // A ref left by an import that was killed would refuse this one's commits.
    s.ref_may_exist = true;
    delete_import_ref(s);
    return 0;
}

}  // namespace

FastImportWriter::FastImportWriter(const char *wiki_root, FastImportOptions options)
    : state_(std::make_unique<State>()) {
    state_->root = wiki_root != nullptr ? wiki_root : "";
    state_->options = std::move(options);
    state_->writer = this;
}

FastImportWriter::~FastImportWriter() {
    abort();
    if (state_->err_file != nullptr) {
        fclose(state_->err_file);
    }
    if (state_->pipe_ignored) {
        sigaction(SIGPIPE, &state_->old_pipe, nullptr);
    }
}

int FastImportWriter::start(char *errbuf, uint64_t errsize) {
    State &s = *state_;
    if (s.root.empty()) {
        pz_errorf(errbuf, errsize, "No wiki root given");
        return -1;
    }
    if (set_up_repository(s, errbuf, errsize) != 0 || spawn_fast_import(s, errbuf, errsize) != 0) {
        abort();
        return -1;
    }
    return 0;
}

int64_t FastImportWriter::put_text(uint32_t, const char *data, uint64_t length) {
    State &s = *state_;
    if (s.in_fd < 0) {
        if (s.error.empty()) {
            s.error = "git fast-import is not running";
        }
        return -1;
    }
    const int64_t mark = s.next_mark++;
    const std::string header =
        "blob\nmark :" + std::to_string(mark) + "\ndata " + std::to_string(length) + "\n";
    if (s.committing) {
        // A held text, given when a commit names it: it goes before that
        // commit in the stream.
        s.pending.append(header).append(data, length).append("\n");
        s.counts.blobs++;
        return mark;
    }
    struct iovec iov[3] = {{const_cast<char *>(header.data()), header.size()},
                           {const_cast<char *>(data), static_cast<size_t>(length)},
                           {const_cast<char *>("\n"), 1}};
    if (write_all_blocking(s, iov, 3) != 0) {
        return -1;
    }
    s.counts.blobs++;
    return mark;
}

const char *FastImportWriter::error() const {
    return state_->error.c_str();
}

const FastImportCounts &FastImportWriter::counts() const {
    return state_->counts;
}

int FastImportWriter::commit(ImportStore *store, char *errbuf, uint64_t errsize) {
    State &s = *state_;
    auto fail = [&](const std::string &why) {
        abort();
        pz_errorf(errbuf, errsize, "%s", why.c_str());
        return -1;
    };
    if (s.in_fd < 0) {
        return fail(s.error.empty() ? "git fast-import is not running" : s.error);
    }
    mw_resolve_order(store);
    std::string why;
    if ((mw_resolve_revision_count(store) > 0 || s.options.mirror != nullptr) &&
        mw_feed_committer_email(s.root.c_str(), &s.committer_email, &why) != 0) {
        return fail(why);
    }
    s.committing = true;
    fcntl(s.in_fd, F_SETFL, fcntl(s.in_fd, F_GETFL) | O_NONBLOCK);
    fcntl(s.out_fd, F_SETFL, fcntl(s.out_fd, F_GETFL) | O_NONBLOCK);
    if (write_history(s, store, errbuf, errsize) != 0) {
        return fail(s.error);
    }
    s.pending.append("done\n");
    if (pump(s, false) != 0) {
        return fail(s.error);
    }
    close_fd(s.in_fd);
    s.ref_may_exist = true;
    // fast-import has every command now; what it reports from here on are
    // the last commits, then it writes the pack's index and exits.
    if (s.options.finish_step != nullptr) {
        s.options.finish_step(MW_STEP_PACK, 0);
    }
    if (pump(s, true) != 0) {
        return fail(s.error);
    }
    const std::string reason = reap_child(s);
    if (!reason.empty()) {
        return fail(reason);
    }
    if (s.interrupted()) {
        return fail("Interrupted");
    }
    if (s.commits > 0 && publish(s, errbuf, errsize) != 0) {
        const std::string why = errbuf;
        return fail(why);
    }
    delete_import_ref(s);
    s.committed = true;
    return 0;
}

void FastImportWriter::abort() {
    State &s = *state_;
    close_fd(s.in_fd);
    close_fd(s.out_fd);
    reap_child(s);
    delete_import_ref(s);
    if (!s.committed) {
        mw_stream_repo_undo(&s.repo);
        s.counts.repository_created = false;
    }
}
