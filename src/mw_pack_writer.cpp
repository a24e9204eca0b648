// The pack writer: blobs as the dump is read, then commits and trees from
// the commit feed, the notes commit, and the pack renamed into place and
// published.
#include "mw_pack_writer.h"

#include "mw_commit_feed.h"
#include "mw_git_run.h"
#include "mw_mirror.h"
#include "mw_mirror_cache.h"
#include "mw_naming.h"
#include "mw_object_numbers.h"
#include "mw_pack_file.h"
#include "mw_pack_journal.h"
#include "mw_pack_read.h"
#include "mw_pack_tree.h"
#include "mw_publish.h"
#include "mw_stream_repo.h"
#include "mw_text_hold.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <map>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// The page texts kept as delta bases: the most recent ones, up to a budget.
constexpr uint64_t kBaseBudget = 32u << 20;
// A text longer than this is lent to the pack instead of copied for its
// workers, and becomes no base: it would hold a second copy of itself.
constexpr uint64_t kLentText = 16u << 20;
// Commits wait this many commits behind their trees, whose root a worker
// hashes meanwhile. A constant, so that the pack's order of objects is the
// same whatever the threads and their timing. The pack hands its jobs to
// the workers in batches (of up to 64 objects, two or more a commit), so
// a root is with a worker well before its commit asks for its id. The
// roots' bytes are the pack's queue's, bounded there, so the lag holds no
// more memory than the commits' own few hundred bytes.
constexpr size_t kCommitLag = 64;

void strip_newlines(std::string &s) {
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
}

// Reads existing trees through one `git cat-file --batch`, started the
// first time a change reaches a directory the repository has.
class TreeReader {
  public:
    explicit TreeReader(std::string root) : root_(std::move(root)) {}
    ~TreeReader() { stop(); }
    TreeReader(const TreeReader &) = delete;
    TreeReader &operator=(const TreeReader &) = delete;

    int read(const GitObjectId &id, std::string *bytes, std::string *error) {
        if (const auto it = ahead_.find(id); it != ahead_.end()) {
            *bytes = std::move(it->second);
            ahead_.erase(it);
            return 0;
        }
        if (pid_ < 0 && start(error) != 0) {
            return -1;
        }
        const std::string ask = id.hex() + "\n";
        if (write_all(ask.data(), ask.size()) != 0) {
            *error = "Failed to ask git cat-file for tree " + id.hex();
            return -1;
        }
        return answer(id, bytes, error);
    }

    // Reads `ids` ahead, many to a round trip, for read() to give out
    // later: one round trip to git per tree is most of what a thousand
    // notes added to a big notes tree cost. 0, or -1 with a message.
    int read_ahead(const std::vector<GitObjectId> &ids, std::string *error) {
        // Few enough questions at a time that they fit into the pipe, so
        // that writing them never waits for git, which may be waiting for
        // its answers to be read.
        constexpr size_t kBatch = 256;
        if (!ids.empty() && pid_ < 0 && start(error) != 0) {
            return -1;
        }
        for (size_t at = 0; at < ids.size(); at += kBatch) {
            const size_t end = std::min(ids.size(), at + kBatch);
            std::string ask;
            for (size_t i = at; i < end; i++) {
                ask.append(ids[i].hex()).push_back('\n');
            }
            if (write_all(ask.data(), ask.size()) != 0) {
                *error = "Failed to ask git cat-file for trees";
                return -1;
            }
            for (size_t i = at; i < end; i++) {
                std::string bytes;
                if (answer(ids[i], &bytes, error) != 0) {
                    return -1;
                }
                ahead_[ids[i]] = std::move(bytes);
            }
        }
        return 0;
    }

    // Reads the tree `name` names ("COMMIT^{tree}") ahead and gives its id:
    // the tree a change reaches first, read without a git process of its own.
    int read_named(const std::string &name, GitObjectId *id, std::string *error) {
        if (pid_ < 0 && start(error) != 0) {
            return -1;
        }
        const std::string ask = name + "\n";
        std::string header;
        if (write_all(ask.data(), ask.size()) != 0 || read_header(&header) != 0 ||
            !GitObjectId::from_hex(header.substr(0, header.find(' ')), id)) {
            *error = "git cat-file gave no tree for " + name + ": " + header;
            return -1;
        }
        std::string bytes;
        if (read_body(header, *id, &bytes, error) != 0) {
            return -1;
        }
        ahead_[*id] = std::move(bytes);
        return 0;
    }

    // A tree read ahead and not yet given out, or null.
    const std::string *ahead(const GitObjectId &id) const {
        const auto it = ahead_.find(id);
        return it != ahead_.end() ? &it->second : nullptr;
    }

  private:
    int answer(const GitObjectId &id, std::string *bytes, std::string *error) {
        std::string header;
        read_header(&header);
        return read_body(header, id, bytes, error);
    }
    int read_header(std::string *header) {
        char c = 0;
        while (read_some(&c, 1) == 1 && c != '\n') {
            header->push_back(c);
        }
        return c == '\n' ? 0 : -1;
    }
    // The tree after `header` ("ID tree SIZE").
    int read_body(const std::string &header, const GitObjectId &id, std::string *bytes,
                  std::string *error) {
        const size_t last = header.rfind(' ');
        if (header.find(" tree ") == std::string::npos || last == std::string::npos) {
            *error = "git cat-file gave no tree for " + id.hex() + ": " + header;
            return -1;
        }
        const uint64_t size = std::strtoull(header.c_str() + last + 1, nullptr, 10);
        bytes->resize(size + 1);  // and the line feed after it
        for (uint64_t done = 0; done < size + 1;) {
            const ssize_t n = read_some(bytes->data() + done, size + 1 - done);
            if (n <= 0) {
                *error = "git cat-file ended inside tree " + id.hex();
                return -1;
            }
            done += static_cast<uint64_t>(n);
        }
        bytes->pop_back();
        return 0;
    }

  public:
    void stop() {
        ahead_.clear();
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            pz_wait(pid_, &status);
            pid_ = -1;
        }
    }

  private:
    int start(std::string *error) {
        int in_pipe[2], out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0) {
            *error = std::string("Failed to create a pipe: ") + strerror(errno);
            return -1;
        }
        if (pipe2(out_pipe, O_CLOEXEC) != 0) {
            close(in_pipe[0]);
            close(in_pipe[1]);
            *error = std::string("Failed to create a pipe: ") + strerror(errno);
            return -1;
        }
        const char *argv[] = {"git", "-C", root_.c_str(), "cat-file", "--batch", nullptr};
        PzSpawnOptions options;
        options.stdin_fd = in_pipe[0];
        options.stdout_fd = out_pipe[1];
        const int rc = pz_spawn(argv, options, &pid_);
        close(in_pipe[0]);
        close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        if (rc != 0) {
            pid_ = -1;
            stop();
            *error = std::string("Failed to run git cat-file: ") + strerror(rc);
            return -1;
        }
        return 0;
    }
    int write_all(const char *data, size_t n) {
        while (n > 0) {
            const ssize_t w = write(in_, data, n);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return -1;
            }
            data += w;
            n -= static_cast<size_t>(w);
        }
        return 0;
    }
    ssize_t read_some(char *buf, size_t n) {
        if (got_ == used_) {
            ssize_t r;
            do {
                r = ::read(out_, buffer_, sizeof buffer_);
            } while (r < 0 && errno == EINTR);
            if (r <= 0) {
                return r;
            }
            got_ = static_cast<size_t>(r);
            used_ = 0;
        }
        const size_t k = std::min(n, got_ - used_);
        memcpy(buf, buffer_ + used_, k);
        used_ += k;
        return static_cast<ssize_t>(k);
    }

    std::string root_;
    std::map<GitObjectId, std::string> ahead_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    char buffer_[65536];
    size_t got_ = 0, used_ = 0;
};

}  // namespace

struct PackWriter::State {
    std::string root;
    FastImportOptions options;
    PackWriter *self = nullptr;
    StreamRepo repo;
    std::string pack_dir;
    std::string error;
    std::string committer_email;
    PackFile pack;
    bool pack_open = false;
    bool committed = false;
    FastImportCounts counts;
    // Every object added, by number, and the numbers by id: git names an
    // object by its bytes, so one met again (a revert, a tree as it was)
    // is not added twice.
    ObjectNumbers objects;
    int64_t empty_blob = -1;
    // Each page's newest text, as the base of its next one.
    struct Base {
        int64_t number;
        std::shared_ptr<const std::string> bytes;
        std::list<uint32_t>::iterator age;
    };
    std::unordered_map<uint32_t, Base> bases;
    std::list<uint32_t> by_age;  // newest first
    uint64_t base_bytes = 0, base_bytes_peak = 0;
    uint64_t blob_deltas_tried = 0;
    TreeReader reader;
    std::unique_ptr<PackTree> tree, notes_tree;
    // Each commit's note, written in one notes commit after the last commit.
    struct PendingNote {
        GitObjectId commit;
        MirrorNoteKind kind;
        uint32_t rev_id;
        uint32_t page_id;
        int32_t page_namespace;
        uint32_t name;
        char sha1[32];  // the revision's recorded text sha1, "" when none
    };
    std::vector<PendingNote> notes;
    // Commits made but not yet written, oldest first: each waits for its
    // root tree's id (kCommitLag).
    struct PendingCommit {
        PackTreeRoot tree;
        std::string author, committer, message;
        PendingNote note;
    };
    std::deque<PendingCommit> in_flight;
    NoteNames names;
    GitObjectId parent;
    bool has_parent = false;
    std::string new_tip, new_notes;
    PackTreeStats tree_stats, notes_stats;
    // Going on after an interrupt: objects numbered below replay_until are
    // in the kept pack already. Texts and commits are derived again from
    // the dump as an uninterrupted run derives them, and each id is checked
    // against the pack's instead of being compressed and written once more
    // (the kept commits' trees are not derived at all: see kept_save).
    int64_t replay_until = 0;
    // The journal of this run's pack, once it holds a checkpoint; the
    // files it names are kept when the import stops before its end.
    PackJournal journal;
    bool journal_kept = false;
    bool kept = false;  // the journal and its pack stay for the next run
    // A run whose dump can be read again: it takes checkpoints, and an
    // interrupt or failure keeps its pack. Another run's journal only
    // names its pack, so that the next run can remove it after a kill.
    bool resumable = false;
    bool notes_begun = false;  // the notes commit's time is this run's own
    // Between a commit's first change and its tree's write: no checkpoint
    // then, since the tree's state is saved only whole.
    bool in_commit = false;
    // Of a resumed run whose journal kept the tree's state: the trees of
    // the first kept_save.commit_ends.size() commits are taken from the kept
    // pack (read back through kept_reader) instead of being derived again,
    // and after the last of them the tree goes on from its saved state.
    // kept_root is the root of the last commit taken so.
    PackTreeSave kept_save;
    std::unordered_map<uint64_t, uint64_t> kept_depths;
    size_t kept_done = 0;
    PackTreeRoot kept_root;
    PackReader kept_reader;
    // What the next checkpoint saves beside the tree: the ends of the
    // commits since the last one, and the objects from depths_checked on
    // whose depths it compares with the pack's.
    std::vector<uint64_t> commit_ends;
    uint64_t depths_checked = 0;
    uint64_t commits_written = 0, commits_planned = 0;
    uint64_t last_checkpoint_ms = 0;

    explicit State(std::string r) : root(r), reader(std::move(r)) {}

    bool interrupted() const { return options.interrupted != nullptr && *options.interrupted != 0; }
    int fail(const std::string &why) {
        if (error.empty()) {
            error = why;
        }
        return -1;
    }
    bool replaying() const { return objects.size() < replay_until; }
};

namespace {

using State = PackWriter::State;

// A kept pack this run cannot go on with goes, with its journal.
void drop_journal(State &s) {
    if (s.journal_kept) {
        mw_pack_journal_discard(s.root, s.journal);
        s.journal_kept = false;
    }
}

// The next object of a resumed run that the kept pack holds already: its
// number, once the id this run derived is the one the pack has there. A
// different id means this run is not the one that wrote the pack. A root
// tree becomes findable by its id only when its commit is written, as in
// the run that wrote the pack.
int64_t replay_object(State &s, const GitObjectId &id, int depth, bool findable = true) {
    const int64_t number = s.objects.size();
    if (!(s.pack.id(number) == id)) {
        drop_journal(s);
        s.fail("the temporary pack kept from an earlier run holds other objects than this run "
               "makes (object " +
               std::to_string(number) + "); it was removed, and the next run starts afresh");
        return -1;
    }
    s.objects.push(id, depth, findable);
    return number;
}

// The pack numbers objects as they are added; the writer's own list must
// keep in step with it, or ids would be given to the wrong numbers.
int64_t added(State &s, int64_t number) {
    if (number >= 0 && number != s.objects.size()) {
        s.fail("the pack numbered object " + std::to_string(number) + " out of step");
        return -1;
    }
    return number;
}

// The tree as the commits so far left it, so that a resumed run need not
// derive it again; only what changed since the last save is written.
int save_tree(State &s, PackJournal *journal, char *errbuf, uint64_t errsize) {
    if (!s.tree || s.commits_written + s.in_flight.size() == 0) {
        return 0;  // no commit's trees yet
    }
    PackTreeSave save;
    s.tree->save(&save.tree);
    save.commit_ends.swap(s.commit_ends);
    // The writer counts a tree met again at the depth its own chain gives
    // it, the pack at its first copy's; a resumed run needs the writer's.
    for (auto n = static_cast<int64_t>(s.depths_checked); n < s.objects.size(); n++) {
        uint64_t offset;
        GitObjectType type;
        if (s.pack.listed_object(n, &offset, &type) && type == GIT_OBJ_TREE &&
            s.pack.depth(n) != s.objects.depth(n)) {
            save.depths.emplace_back(n, s.objects.depth(n));
        }
    }
    s.depths_checked = static_cast<uint64_t>(s.objects.size());
    return mw_pack_journal_append_trees(s.root, s.journal.trees, save, &journal->trees, errbuf,
                                        errsize);
}

// Makes what was added durable and records it in the journal, so that a
// run stopped from here on loses at most the work since. A journal that
// cannot be written leaves the one before it, still naming a durable
// prefix of the same pack.
int checkpoint(State &s) {
    PackCheckpoint cp;
    char errbuf[1024] = "";
    if (s.pack.checkpoint(&cp, errbuf, sizeof errbuf) != 0) {
        return s.fail(errbuf);
    }
    PackJournal journal = s.journal;
    journal.checkpoint = cp;
    journal.commits = s.commits_written;
    journal.planned = s.commits_planned;
    if (save_tree(s, &journal, errbuf, sizeof errbuf) != 0) {
        return s.fail(errbuf);
    }
    if (mw_pack_journal_write(s.root, journal, errbuf, sizeof errbuf) != 0) {
        return s.fail(errbuf);
    }
    s.journal = journal;
    s.journal_kept = true;
    s.last_checkpoint_ms = pz_time_ms();
    return 0;
}

// Checkpoints come with the work they keep, every few seconds of it; not
// while a resumed run re-derives what is kept, and not once the notes
// commit (whose time is the run's own) is being written.
int maybe_checkpoint(State &s) {
    if (!s.journal_kept || !s.resumable || s.replaying() || s.notes_begun || s.in_commit ||
        static_cast<double>(pz_time_ms() - s.last_checkpoint_ms) <
            s.options.checkpoint_seconds * 1000) {
        return 0;
    }
    return checkpoint(s);
}

// Adds an object whose id is known, unless the pack has it already; its
// number, or -1.
int64_t add_object(State &s, GitObjectType type, std::string data, const GitObjectId &id) {
    if (const int64_t known = s.objects.find(id); known >= 0) {
        return known;
    }
    if (s.replaying()) {
        return replay_object(s, id, 0);
    }
    const int64_t number = added(s, s.pack.add(type, std::move(data), &id));
    if (number < 0) {
        s.fail(s.pack.error());
        return -1;
    }
    s.objects.push(id, 0);
    return number;
}

PackTreeOutput tree_output(State &s, bool defer_root) {
    PackTreeOutput out;
    out.whole = [&s](std::string bytes, const GitObjectId &id) {
        const int64_t number = add_object(s, GIT_OBJ_TREE, std::move(bytes), id);
        return PackTreeStored{number, number >= 0 ? s.objects.depth(number) : 0};
    };
    out.delta = [&s](int64_t base, std::string delta, const GitObjectId &id, uint64_t size) {
        if (const int64_t known = s.objects.find(id); known >= 0) {
            return PackTreeStored{known, s.objects.depth(known)};
        }
        if (s.replaying()) {
            const int64_t number = replay_object(s, id, s.objects.depth(base) + 1);
            return PackTreeStored{number, number >= 0 ? s.objects.depth(number) : 0};
        }
        const int64_t number =
            added(s, s.pack.add_delta(GIT_OBJ_TREE, base, std::move(delta), id, size));
        if (number < 0) {
            s.fail(s.pack.error());
            return PackTreeStored{};
        }
        s.objects.push(id, s.objects.depth(base) + 1);
        return PackTreeStored{number, s.objects.depth(number)};
    };
    if (!defer_root) {
        return out;
    }
    // The root always takes a number of its own, even when it is a tree met
    // before (the pack writes it once): whether it is one is known only
    // once hashed. Its id stays unset until its commit is written.
    out.deferred = [&s](std::shared_ptr<const std::string> bytes, int64_t base, std::string delta) {
        const int depth = base >= 0 ? s.objects.depth(base) + 1 : 0;
        if (s.replaying()) {
            const int64_t number =
                replay_object(s, mw_object_id(GIT_OBJ_TREE, *bytes), depth, false);
            return PackTreeStored{number, depth};
        }
        const int64_t number =
            added(s, s.pack.add_hashed(GIT_OBJ_TREE, std::move(bytes), base, std::move(delta)));
        if (number < 0) {
            s.fail(s.pack.error());
            return PackTreeStored{};
        }
        s.objects.push(GitObjectId(), depth);
        return PackTreeStored{number, depth};
    };
    return out;
}

std::unique_ptr<PackTree> make_tree(State &s, bool defer_root) {
    return std::make_unique<PackTree>(
        tree_output(s, defer_root),
        [&s](const GitObjectId &id, std::string *bytes, std::string *error) {
            return s.reader.read(id, bytes, error);
        });
}

void forget_bases(State &s) {
    s.bases.clear();
    s.by_age.clear();
    s.base_bytes = 0;
}

void forget_oldest_bases(State &s) {
    while (s.base_bytes > kBaseBudget && !s.by_age.empty()) {
        const auto it = s.bases.find(s.by_age.back());
        s.base_bytes -= it->second.bytes->size();
        s.bases.erase(it);
        s.by_age.pop_back();
    }
}

// A text as a blob (a delta of its page's previous text where the pack
// finds that smaller); its location for the store: number + 1, as 0 means
// "withheld".
int64_t add_text(State &s, uint32_t page_id, const char *data, uint64_t length) {
    const std::string_view text(data, length);
    const GitObjectId id = mw_object_id(GIT_OBJ_BLOB, text);
    int64_t number = s.objects.find(id);
    auto base = page_id != 0 ? s.bases.find(page_id) : s.bases.end();
    // One copy of the text, shared by the pack's worker and the bases; a
    // long one is only lent to the pack, and is no page's next base.
    const bool lent = length > kLentText;
    std::shared_ptr<const std::string> bytes;
    if (!lent && (number < 0 || page_id != 0)) {
        bytes = std::make_shared<const std::string>(text);
    }
    if (number < 0 && s.replaying()) {
        number = replay_object(s, id, 0);
        if (number < 0) {
            return -1;
        }
        s.counts.blobs++;
    } else if (number < 0 && length > kLentText) {
        number = added(s, s.pack.add_lent_blob(text, id));
        if (number < 0) {
            s.fail(s.pack.error());
            return -1;
        }
        s.objects.push(id, 0);
        s.counts.blobs++;
    } else if (number < 0) {
        const bool with_base = base != s.bases.end();
        number = added(s, s.pack.add_blob(bytes, &id, with_base ? base->second.number : -1,
                                          with_base ? base->second.bytes : nullptr));
        if (number < 0) {
            s.fail(s.pack.error());
            return -1;
        }
        s.blob_deltas_tried += with_base;
        s.objects.push(id, 0);  // trees are never based on blobs
        s.counts.blobs++;
    }
    if (page_id != 0) {
        if (base != s.bases.end()) {
            s.base_bytes -= base->second.bytes->size();
            s.by_age.erase(base->second.age);
            s.bases.erase(base);
        }
        if (lent) {
            return number + 1;
        }
        s.by_age.push_front(page_id);
        s.bases.emplace(page_id, State::Base{number, std::move(bytes), s.by_age.begin()});
        s.base_bytes += length;
        s.base_bytes_peak = std::max(s.base_bytes_peak, s.base_bytes);
        forget_oldest_bases(s);
    }
    return number + 1;
}

// The blob a file change writes.
int blob_of(State &s, const FeedChange &change, GitObjectId *id) {
    int64_t location = change.text;
    if (TextHold::is_held(location)) {
        if (s.options.hold == nullptr) {
            return s.fail("A held text without a hold");
        }
        location = s.options.hold->release(location, change.page_id, s.self);
        if (location < 0) {
            return s.fail(s.options.hold->error());
        }
    }
    if (location == kFeedEmptyText) {
        if (s.empty_blob < 0) {
            s.empty_blob = add_object(s, GIT_OBJ_BLOB, "", mw_object_id(GIT_OBJ_BLOB, ""));
            if (s.empty_blob < 0) {
                return -1;
            }
            s.counts.blobs++;
        }
        location = s.empty_blob + 1;
    }
    const int64_t number = location - 1;
    if (number < 0 || number >= s.objects.size()) {
        return s.fail("Text location " + std::to_string(location) + " names no blob");
    }
    *id = s.objects.id(number);
    return 0;
}

int apply_changes(State &s, const FeedCommit &c) {
    for (const FeedChange &change : c.changes) {
        GitObjectId blob;
        int found = 0;
        switch (change.op) {
        case FEED_MODIFY:
            if (blob_of(s, change, &blob) != 0 ||
                s.tree->set_file(change.path, blob, &s.error) != 0) {
                return s.fail("Failed to write " + change.path);
            }
            break;
        case FEED_DELETE:
            if (s.tree->remove(change.path, &s.error) != 0) {
                return -1;
            }
            break;
        case FEED_RENAME:
        case FEED_COPY:
            found = s.tree->find_file(change.from, &blob, &s.error);
            if (found < 0) {
                return -1;
            }
            if (found == 0) {
                return s.fail("No file " + change.from + " to move");
            }
            if (s.tree->set_file(change.path, blob, &s.error) != 0 ||
                (change.op == FEED_RENAME && s.tree->remove(change.from, &s.error) != 0)) {
                return -1;
            }
            break;
        }
    }
    return 0;
}

std::string commit_bytes(const GitObjectId &tree, const GitObjectId *parent,
                         const std::string &author, const std::string &committer,
                         const std::string &message) {
    std::string o;
    o.reserve(120 + author.size() + committer.size() + message.size());
    o.append("tree ").append(tree.hex()).append("\n");
    if (parent != nullptr) {
        o.append("parent ").append(parent->hex()).append("\n");
    }
    o.append("author ").append(author).append("\ncommitter ").append(committer);
    o.append("\n\n").append(message);
    return o;
}

// The id of a commit's root tree, waiting for the pack's worker if need
// be; from here on the tree is found by its id like any other object.
int root_id(State &s, const PackTreeRoot &root, GitObjectId *id) {
    if (root.pending < 0) {
        *id = root.id;
        return 0;
    }
    GitObjectId known = s.objects.id(root.pending);
    if (known == GitObjectId()) {
        known = s.pack.id(root.pending);
        if (known == GitObjectId()) {
            return s.fail(s.pack.error()[0] != '\0' ? s.pack.error() : "a tree's id never came");
        }
    }
    // Findable by its id only from its commit on (a replayed root has its
    // id already, but is not findable before either).
    s.objects.set_id(root.pending, known);
    *id = known;
    return 0;
}

// Writes the oldest commit in flight.
int write_oldest(State &s) {
    State::PendingCommit &c = s.in_flight.front();
    GitObjectId tree;
    if (root_id(s, c.tree, &tree) != 0) {
        return -1;
    }
    std::string bytes =
        commit_bytes(tree, s.has_parent ? &s.parent : nullptr, c.author, c.committer, c.message);
    const GitObjectId id = mw_object_id(GIT_OBJ_COMMIT, bytes);
    if (add_object(s, GIT_OBJ_COMMIT, std::move(bytes), id) < 0) {
        return -1;
    }
    s.parent = id;
    s.has_parent = true;
    s.commits_written++;
    c.note.commit = id;
    s.notes.push_back(c.note);
    s.in_flight.pop_front();
    return 0;
}

int drain_commits(State &s) {
    while (!s.in_flight.empty()) {
        if (write_oldest(s) != 0) {
            return -1;
        }
    }
    return 0;
}

// The kept pack does not hold what this run derives: it is another run's.
int kept_mismatch(State &s, const std::string &what) {
    drop_journal(s);
    return s.fail("the temporary pack kept from an earlier run " + what +
                  "; it was removed, and the next run starts afresh");
}

// The trees of a commit the kept pack holds: its texts are derived and
// checked as before, its trees taken as the pack has them. The root comes
// last and, as in the run that wrote it, is found by its id only once its
// commit is written, which checks that commit against the pack.
int replay_kept_trees(State &s, const FeedCommit &c, PackTreeRoot *root) {
    for (const FeedChange &change : c.changes) {
        GitObjectId blob;
        if (change.op == FEED_MODIFY && blob_of(s, change, &blob) != 0) {
            return -1;
        }
    }
    const uint64_t end = s.kept_save.commit_ends[s.kept_done++];
    const auto numbered = static_cast<uint64_t>(s.objects.size());
    if (end < numbered || end > static_cast<uint64_t>(s.replay_until)) {
        return kept_mismatch(s, "holds other objects than this run makes (commit " +
                                    std::to_string(s.kept_done) + ")");
    }
    if (end == numbered) {
        *root = s.kept_root;  // nothing changed
        return 0;
    }
    for (int64_t n = s.objects.size(); n < static_cast<int64_t>(end); n++) {
        uint64_t offset;
        GitObjectType type;
        if (!s.pack.listed_object(n, &offset, &type) || type != GIT_OBJ_TREE) {
            return kept_mismatch(s, "holds other objects than this run makes (object " +
                                        std::to_string(n) + ")");
        }
        const auto kept = s.kept_depths.find(static_cast<uint64_t>(n));
        const int depth =
            static_cast<int>(kept != s.kept_depths.end() ? kept->second : s.pack.depth(n));
        // The root's id is the pack's, as it was when its commit came.
        s.objects.push(n + 1 < static_cast<int64_t>(end) ? s.pack.id(n) : GitObjectId(), depth);
    }
    root->id = GitObjectId();
    root->pending = static_cast<int64_t>(end) - 1;
    s.kept_root = *root;
    return 0;
}

// After the last commit taken from the kept pack: the tree as the
// checkpoint saved it, its directories and bases read back from the pack.
int restore_kept_tree(State &s) {
    std::string why;
    const auto read = [&s](int64_t number, std::string *bytes, std::string *error) {
        uint64_t offset = 0;
        GitObjectType type = GIT_OBJ_BLOB;
        if (number >= s.replay_until || !s.pack.listed_object(number, &offset, &type) ||
            type != GIT_OBJ_TREE || s.kept_reader.read(offset, &type, bytes, error) != 0) {
            if (error->empty()) {
                *error = "object " + std::to_string(number) + " is no kept tree";
            }
            return -1;
        }
        if (mw_object_id(GIT_OBJ_TREE, *bytes) != s.pack.id(number)) {
            *error = "tree " + std::to_string(number) + " does not have its id";
            return -1;
        }
        return 0;
    };
    PackTreeRoot root;
    if (s.tree->restore(s.kept_save.tree, read, &why) != 0 || s.tree->write(&root, &why) != 0 ||
        root.pending != s.kept_root.pending || (root.pending < 0 && root.id != s.kept_root.id)) {
        return kept_mismatch(s, "does not fit its saved tree state" +
                                    (why.empty() ? "" : " (" + why + ")"));
    }
    s.kept_reader.close();
    s.kept_save = PackTreeSave{};
    s.kept_depths.clear();
    return 0;
}

int write_commit(State &s, const FeedCommit &c) {
    if (s.interrupted()) {
        return s.fail("Interrupted");
    }
    s.in_commit = true;
    State::PendingCommit &pending = s.in_flight.emplace_back();
    if (s.kept_done < s.kept_save.commit_ends.size()) {
        if (replay_kept_trees(s, c, &pending.tree) != 0 ||
            (s.kept_done == s.kept_save.commit_ends.size() && restore_kept_tree(s) != 0)) {
            return -1;
        }
    } else {
        if (apply_changes(s, c) != 0 || s.tree->write(&pending.tree, &s.error) != 0) {
            return -1;
        }
        s.commit_ends.push_back(static_cast<uint64_t>(s.objects.size()));
    }
    pending.author = c.author;
    pending.committer = c.committer;
    pending.message = c.message;
    const MirrorNote &note = c.note;
    pending.note = State::PendingNote{GitObjectId(),
                                      note.kind,
                                      note.rev_id,
                                      note.page_id,
                                      note.page_namespace,
                                      s.names.intern(note.title, note.path),
                                      {}};
    pz_strlcpy(pending.note.sha1, note.sha1.c_str(), sizeof pending.note.sha1);
    if (note.kind == MIRROR_REVISION) {
        s.counts.revisions++;
    } else if (note.kind == MIRROR_INIT) {
        s.counts.initialized++;
    } else {
        s.counts.page_changes++;
    }
    if (c.progress_kind != 0) {
        s.counts.pages_done = static_cast<uint32_t>(c.pages_done);
        if (s.options.progress != nullptr) {
            s.options.progress(static_cast<uint32_t>(c.pages_done),
                               static_cast<uint32_t>(c.revisions_done), note.title.c_str());
        }
    }
    if (s.in_flight.size() > kCommitLag && write_oldest(s) != 0) {
        return -1;
    }
    s.in_commit = false;
    return maybe_checkpoint(s);
}

bool is_note_name(const std::string &path, std::string *hex) {
    hex->clear();
    for (const char c : path) {
        if (c != '/') {
            hex->push_back(c);
        }
    }
    return hex->size() == 40 && hex->find_first_not_of("0123456789abcdef") == std::string::npos;
}

int parse_id(State &s, const std::string &hex, GitObjectId *id) {
    if (!GitObjectId::from_hex(hex, id)) {
        return s.fail("git gave no object id: " + hex);
    }
    return 0;
}

// Often enough for a display redrawn ten times a second to see the notes'
// pace (a few thousand a second), rarely enough to cost nothing.
constexpr uint64_t kNotesProgressStep = 1024;

// The first directory of the tree `bytes` named `name` (any name when
// null), with its name and id; false when there is none.
bool subtree_of(std::string_view bytes, const std::string_view *name, std::string_view *found,
                GitObjectId *id) {
    while (!bytes.empty()) {
        const size_t space = bytes.find(' ');
        const size_t nul = bytes.find('\0');
        if (space == std::string_view::npos || nul == std::string_view::npos || space > nul ||
            bytes.size() < nul + 21) {
            return false;
        }
        const std::string_view entry = bytes.substr(space + 1, nul - space - 1);
        if (bytes.substr(0, space) == "40000" && (name == nullptr || entry == *name)) {
            *found = entry;
            memcpy(id->bytes, bytes.data() + nul + 1, sizeof id->bytes);
            return true;
        }
        bytes.remove_prefix(nul + 21);
    }
    return false;
}

// What mw_notes_fanout_of finds (the first directory of each level named
// by two hex digits), from the notes tree read ahead rather than from one
// git ls-tree a level. 0, or -1 with a message.
int notes_fanout(State &s, GitObjectId tree, int *fanout) {
    for (*fanout = 0; *fanout < 3; ++*fanout) {
        if (s.reader.ahead(tree) == nullptr && s.reader.read_ahead({tree}, &s.error) != 0) {
            return -1;
        }
        std::string_view name;
        if (!subtree_of(*s.reader.ahead(tree), nullptr, &name, &tree) || name.size() != 2 ||
            !isxdigit(static_cast<unsigned char>(name[0])) ||
            !isxdigit(static_cast<unsigned char>(name[1]))) {
            break;
        }
    }
    return 0;
}

// A thousand notes added to a big notes tree reach about as many of its
// directories: those the notes go to at `depth` are read ahead from git, a
// level at a time, instead of one round trip each as the tree loads them.
// A directory not read ahead is read when it is needed, so this only saves
// waiting.
int read_note_dirs_ahead(State &s, const GitObjectId &root, int depth) {
    // Enough for a big update; a larger one reads the rest as it goes, so
    // that the trees read ahead never hold much memory.
    constexpr size_t kMostAhead = 4096;
    std::map<std::string, GitObjectId> level{{"", root}};
    for (int d = 0; d <= depth && !level.empty(); d++) {
        std::vector<GitObjectId> ids;
        for (const auto &entry : level) {
            if (s.reader.ahead(entry.second) == nullptr) {
                ids.push_back(entry.second);
            }
        }
        if (s.reader.read_ahead(ids, &s.error) != 0) {
            return -1;
        }
        if (d == depth) {
            break;
        }
        std::map<std::string, GitObjectId> next;
        for (const State::PendingNote &note : s.notes) {
            const std::string hex = note.commit.hex();
            const std::string parent = d == 0 ? "" : mw_note_path(hex, d).substr(0, 3 * d - 1);
            const auto at = level.find(parent);
            const std::string *bytes = at != level.end() ? s.reader.ahead(at->second) : nullptr;
            GitObjectId child;
            const std::string_view name = std::string_view(hex).substr(2 * d, 2);
            std::string_view found;
            if (bytes != nullptr && next.size() < kMostAhead &&
                subtree_of(*bytes, &name, &found, &child)) {
                next.emplace((d == 0 ? "" : parent + "/") + hex.substr(2 * d, 2), child);
            }
        }
        level = std::move(next);
    }
    return 0;
}

// One commit holding every note of this import, on the notes there were.
int write_notes_commit(State &s) {
    if (s.notes.empty()) {
        return 0;
    }
    s.notes_tree = make_tree(s, false);
    GitObjectId old_tree;
    if (!s.repo.old_notes.empty()) {
        if (s.reader.read_named(s.repo.old_notes + "^{tree}", &old_tree, &s.error) != 0) {
            return -1;
        }
        s.notes_tree->start_from(&old_tree);
    }
    const MirrorHistory *held = s.options.mirror != nullptr ? s.options.mirror->history : nullptr;
    int depth = -1;
    if (s.repo.old_notes.empty() || held == nullptr) {
        depth = mw_notes_depth(s.root, s.repo.old_notes, held, s.notes.size());
    } else {
        int fanout = 0;
        if (notes_fanout(s, old_tree, &fanout) != 0) {
            return -1;
        }
        depth = mw_notes_depth_at(fanout, *held, s.notes.size());
    }
    if (!s.repo.old_notes.empty() && depth > 0 && read_note_dirs_ahead(s, old_tree, depth) != 0) {
        return -1;
    }
    if (depth < 0) {
        // As fast-import's N commands leave it: every note, old and new, at
        // the depth of the final count; other files stay where they are.
        std::vector<std::pair<std::string, GitObjectId>> old;
        if (s.notes_tree->for_each_file(
                [&](const std::string &path, const GitObjectId &id) { old.emplace_back(path, id); },
                &s.error) != 0) {
            return -1;
        }
        std::string hex;
        uint64_t count = 0;
        for (const auto &[path, id] : old) {
            count += is_note_name(path, &hex);
        }
        depth = mw_notes_fanout_for(count + s.notes.size());
        for (const auto &[path, id] : old) {
            if (is_note_name(path, &hex) && mw_note_path(hex, depth) != path &&
                (s.notes_tree->remove(path, &s.error) != 0 ||
                 s.notes_tree->set_file(mw_note_path(hex, depth), id, &s.error) != 0)) {
                return -1;
            }
        }
    }
    // What names the wiki, beside the notes (mw_mirror_identity.h).
    if (const std::string *record = s.options.wiki_record; record != nullptr && !record->empty()) {
        const GitObjectId blob = mw_object_id(GIT_OBJ_BLOB, *record);
        if (add_object(s, GIT_OBJ_BLOB, *record, blob) < 0 ||
            s.notes_tree->set_file(kMirrorWikiRecord, blob, &s.error) != 0) {
            return -1;
        }
    }
    MirrorNote note;
    uint64_t written = 0;
    for (const State::PendingNote &pending : s.notes) {
        note.kind = pending.kind;
        note.rev_id = pending.rev_id;
        note.page_id = pending.page_id;
        note.page_namespace = pending.page_namespace;
        note.title = s.names[pending.name].first;
        note.path = s.names[pending.name].second;
        note.sha1 = pending.sha1;
        std::string text = mw_mirror_format_note(note);
        const GitObjectId blob = mw_object_id(GIT_OBJ_BLOB, text);
        if (add_object(s, GIT_OBJ_BLOB, std::move(text), blob) < 0) {
            return -1;
        }
        const std::string commit = pending.commit.hex();
        for (int other = 0; other < 3 && !s.repo.old_notes.empty(); other++) {
            if (other != depth &&
                s.notes_tree->remove(mw_note_path(commit, other), &s.error) != 0) {
                return -1;
            }
        }
        if (s.notes_tree->set_file(mw_note_path(commit, depth), blob, &s.error) != 0) {
            return -1;
        }
        if (++written % kNotesProgressStep == 0 && s.options.notes_progress != nullptr) {
            s.options.notes_progress(written);
        }
    }
    GitObjectId tree;
    if (s.notes_tree->write(&tree, &s.error) != 0) {
        return -1;
    }
    const std::string message =
        "Notes of " + std::to_string(s.notes.size()) + " imported commits\n";
    const std::string who = std::string(kMwImporterName) + " <" + MW_GIT_COMMITTER_EMAIL + "> " +
                            std::to_string(static_cast<long long>(time(nullptr))) + " +0000";
    GitObjectId parent;
    if (!s.repo.old_notes.empty() && parse_id(s, s.repo.old_notes, &parent) != 0) {
        return -1;
    }
    // fast-import writes a commit without an author with its committer as author.
    std::string bytes =
        commit_bytes(tree, s.repo.old_notes.empty() ? nullptr : &parent, who, who, message);
    const GitObjectId id = mw_object_id(GIT_OBJ_COMMIT, bytes);
    if (add_object(s, GIT_OBJ_COMMIT, std::move(bytes), id) < 0) {
        return -1;
    }
    s.new_notes = id.hex();
    s.notes_stats = s.notes_tree->stats();
    return 0;
}

// A new mirror's notes are exactly those this import wrote: kept as the
// mirror's cache from here, they need not be read back from git.
void keep_notes(State &s) {
    const size_t count = s.notes.size();
    std::vector<std::string> hex(count);
    for (size_t i = 0; i < count; i++) {
        hex[i] = s.notes[i].commit.hex();
    }
    mw_mirror_cache_save(s.root.c_str(), s.new_tip, s.new_notes, count, [&](size_t i) {
        const size_t at = count - 1 - i;  // the cache lists the newest first
        const State::PendingNote &note = s.notes[at];
        const auto &[title, path] = s.names[note.name];
        return MirrorCacheEntry{hex[at], note.kind, note.rev_id, note.page_id, note.page_namespace,
                                title,   path,      note.sha1};
    });
    s.counts.notes_cached = true;
}

// objects/pack of the repository, wherever git keeps it (a linked work
// tree's or a .git file's common directory included).
int find_pack_dir(State &s, std::string *dir, char *errbuf, uint64_t errsize) {
    std::string format;
    char ignored[256];
    if (mw_git_run_status(s.root.c_str(), {"rev-parse", "--show-object-format"}, &format, ignored,
                          sizeof ignored) == 0) {
        strip_newlines(format);
        if (!format.empty() && format != "sha1") {
            pz_errorf(errbuf, errsize,
                      "%s uses %s object ids; the pack engine writes SHA-1 repositories only "
                      "(--engine=fast-import writes this one)",
                      s.root.c_str(), format.c_str());
            return -1;
        }
    }
    if (mw_git_run(s.root.c_str(), {"rev-parse", "--git-path", "objects/pack"}, dir, errbuf,
                   errsize) != 0) {
        return -1;
    }
    strip_newlines(*dir);
    if (dir->empty() || (*dir)[0] != '/') {
        *dir = s.root + "/" + *dir;
    }
    pz_mkdir_p(dir->c_str());
    // A journal names it as every later run finds it, from wherever it runs.
    if (char *real = realpath(dir->c_str(), nullptr); real != nullptr) {
        *dir = real;
        free(real);
    }
    return 0;
}

void tell(State &s, const std::string &text, bool warning) {
    if (s.options.notice) {
        s.options.notice(text, warning);
    }
}

// The one of `files` that ends with `ext`, or "".
std::string file_ending(const std::vector<std::string> &files, const char *ext) {
    const size_t n = strlen(ext);
    const auto it = std::find_if(files.begin(), files.end(), [&](const std::string &f) {
        return f.size() > n && f.compare(f.size() - n, n, ext) == 0;
    });
    return it == files.end() ? std::string() : *it;
}

// Whether git has used the pack since it went into place. git writes no
// object the pack holds already: it touches the pack instead (its mtime),
// so a user's commit made after the kill may need objects only this pack
// has. Its index is written after the pack's last byte, so a pack newer
// than its index was touched since.
bool freshened(const std::vector<std::string> &files) {
    struct stat pack, idx;
    const std::string p = file_ending(files, ".pack"), i = file_ending(files, ".idx");
    if (p.empty() || i.empty() || stat(p.c_str(), &pack) != 0 || stat(i.c_str(), &idx) != 0) {
        return false;
    }
    return pack.st_mtim.tv_sec > idx.st_mtim.tv_sec || (pack.st_mtim.tv_sec == idx.st_mtim.tv_sec &&
                                                        pack.st_mtim.tv_nsec > idx.st_mtim.tv_nsec);
}

// An earlier run killed after its pack went into place (or while it did)
// and before its publishing began: when the refs are still where that run
// started and git has not used the pack since, nothing needs its objects,
// and it goes with its .keep; otherwise only the .keep goes
// and git gc decides the rest. The temporary pack, if it was not yet
// renamed, is still the journal's.
void settle_finished(State &s, PackJournal &old) {
    const std::vector<std::string> files = mw_pack_journal_finished_files(old);
    old.finished.clear();
    // Once publishing has begun, its recovery decides: it needs the pack.
    if (files.empty() || mw_publish_pending(s.root.c_str())) {
        return;
    }
    const bool untouched = s.repo.old_tip == old.old_tip && s.repo.old_notes == old.old_notes &&
                           old.new_tip != old.old_tip && !freshened(files);
    uint64_t bytes = 0;
    int removed = 0;
    // The .idx before the .pack: git must never find an index without its
    // pack. The .keep last: it guards the pack until then.
    for (const char *ext : {".idx", ".pack", ".keep"}) {
        const std::string file = file_ending(files, ext);
        struct stat st;
        if (file.empty() || (!untouched && strcmp(ext, ".keep") != 0) ||
            lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        if (unlink(file.c_str()) == 0) {
            bytes += static_cast<uint64_t>(st.st_blocks) * 512;
            removed += strcmp(ext, ".keep") != 0;
        }
    }
    pz_fsync_dir(old.pack_dir.c_str());
    if (removed > 0) {
        tell(s,
             "removed the pack an interrupted import had finished but not published (" +
                 mw_pack_journal_size(bytes) + ")",
             true);
    }
    // What the journal keeps is its temporary pack again.
    char ignored[256];
    mw_pack_journal_write(s.root, old, ignored, sizeof ignored);
}

// Goes on with the pack an earlier run of this same import kept, or else
// removes what an earlier run's journal names (only that: other files in
// the pack directory may be git's own, or another work tree's import) and
// opens a new pack. 0, or -1 with a message.
int open_or_resume(State &s, const PackFile::Options &options, char *errbuf, uint64_t errsize) {
    // "-": a run no later one can go on with.
    const std::string run = s.options.resume_identity.empty()
                                ? "-"
                                : mw_pack_journal_run(s.options.resume_identity, s.repo.branch,
                                                      s.repo.old_tip, s.repo.old_notes);
    PackJournal old;
    PackTreeSave saved;
    const int found = mw_pack_journal_read(s.root, &old);
    if (found > 0 && !old.finished.empty()) {
        settle_finished(s, old);
    }
    if (found != 0) {
        std::string why;
        if (found < 0) {
            why = "it cannot be read";
        } else if (old.run == "-") {
            why = "that import read a dump that cannot be read again the same way";
        } else if (run == "-") {
            why = "this import reads a dump that cannot be read again the same way";
        } else if (old.run != run || old.pack_dir != options.pack_dir) {
            why = "it was made from another dump, with other options or on another history";
        } else if (mw_pack_journal_read_trees(s.root, old.trees, &saved) != 0) {
            why = "the tree state it saved is damaged";
        } else {
            char reason[1024] = "";
            if (s.pack.resume(options, old.checkpoint, reason, sizeof reason) == 0) {
                s.replay_until = static_cast<int64_t>(old.checkpoint.objects);
                // Without the tree's state (none saved yet, or a journal
                // of an older quarn) the kept commits are derived again.
                std::string unread;
                s.kept_save = std::move(saved);
                if (old.trees > 0 && !s.kept_save.commit_ends.empty() &&
                    s.kept_reader.open(options.pack_dir + "/" + old.checkpoint.temp_name,
                                       &unread) == 0) {
                    for (const auto &[number, depth] : s.kept_save.depths) {
                        s.kept_depths[number] = depth;
                    }
                    s.depths_checked = static_cast<uint64_t>(s.replay_until);
                } else {
                    s.kept_save = PackTreeSave{};
                }
                s.journal = old;
                s.journal_kept = true;
                s.resumable = true;
                s.last_checkpoint_ms = pz_time_ms();
                tell(s,
                     "going on with the interrupted import: " +
                         std::to_string(old.checkpoint.objects) + " objects and " +
                         std::to_string(old.commits) + " commits kept (" +
                         mw_pack_journal_size(mw_pack_journal_files(s.root, old, nullptr)) + ")",
                     false);
                return 0;
            }
            why = reason;
        }
        const uint64_t bytes = mw_pack_journal_files(s.root, old, nullptr);
        mw_pack_journal_discard(s.root, old);
        tell(s,
             "removed the journal and temporary pack an earlier import left (" +
                 mw_pack_journal_size(bytes) + "): " + why,
             true);
    }
    if (s.pack.open(options, errbuf, errsize) != 0) {
        return -1;
    }
    // The first checkpoint records the pack's name before anything is in
    // it, so that no run leaves a temporary file no journal names.
    s.journal.run = run;
    s.journal.pack_dir = options.pack_dir;
    s.resumable = run != "-";
    if (checkpoint(s) != 0) {
        pz_errorf(errbuf, errsize, "%s", s.error.c_str());
        s.pack.abort();
        s.journal_kept = false;
        mw_pack_journal_discard(s.root, s.journal);
        return -1;
    }
    return 0;
}

}  // namespace

PackWriter::PackWriter(const char *wiki_root, FastImportOptions options)
    : state_(std::make_unique<State>(wiki_root != nullptr ? wiki_root : "")) {
    state_->options = std::move(options);
    state_->self = this;
}

PackWriter::~PackWriter() {
    abort();
}

int PackWriter::start(char *errbuf, uint64_t errsize) {
    State &s = *state_;
    if (s.root.empty()) {
        pz_errorf(errbuf, errsize, "No wiki root given");
        return -1;
    }
    std::string pack_dir;
    if (mw_stream_repo_open(s.root, &s.repo, errbuf, errsize) != 0 ||
        find_pack_dir(s, &pack_dir, errbuf, errsize) != 0) {
        s.counts.repository_created = s.repo.repository_created;
        abort();
        return -1;
    }
    s.counts.repository_created = s.repo.repository_created;
    s.pack_dir = pack_dir;
    PackFile::Options options;
    options.pack_dir = pack_dir;
    options.jobs = s.options.jobs;
    // The pack's threads must not take the signals that stop an import:
    // the thread reading the dump is the one a signal has to interrupt.
    sigset_t stop, old;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGQUIT);
    sigaddset(&stop, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &stop, &old);
    const int opened = open_or_resume(s, options, errbuf, errsize);
    // A signal that came meanwhile is taken here, before any read it
    // could no longer interrupt.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    s.pack_open = opened == 0;
    s.tree = make_tree(s, true);
    if (opened != 0 || s.interrupted()) {
        if (opened == 0) {
            pz_errorf(errbuf, errsize, "Interrupted");
        }
        abort();
        return -1;
    }
    return 0;
}

int64_t PackWriter::put_text(uint32_t text_id, const char *data, uint64_t length) {
    return put_page_text(text_id, 0, data, length);
}

int64_t PackWriter::put_page_text(uint32_t, uint32_t page_id, const char *data, uint64_t length) {
    State &s = *state_;
    if (!s.pack_open) {
        s.fail("The pack is not open");
        return -1;
    }
    const int64_t location = add_text(s, page_id, data, length);
    if (location < 0 || maybe_checkpoint(s) != 0) {
        return -1;
    }
    return location;
}

const char *PackWriter::error() const {
    return state_->error.c_str();
}

const FastImportCounts &PackWriter::counts() const {
    return state_->counts;
}

int PackWriter::commit(ImportStore *store, char *errbuf, uint64_t errsize) {
    State &s = *state_;
    auto fail = [&](const std::string &why) {
        const std::string message = why.empty() ? "The pack writer failed" : why;
        abort();
        pz_errorf(errbuf, errsize, "%s", message.c_str());
        return -1;
    };
    if (!s.pack_open) {
        return fail(s.error.empty() ? "The pack is not open" : s.error);
    }
    // The texts are in, but for the few a hold gives back as their commits
    // come, which do without a base: the bases' memory is the trees' now.
    forget_bases(s);
    mw_resolve_order(store);
    std::string why;
    if ((mw_resolve_revision_count(store) > 0 || s.options.mirror != nullptr) &&
        mw_feed_committer_email(s.root.c_str(), &s.committer_email, &why) != 0) {
        return fail(why);
    }
    if (!s.repo.old_tip.empty()) {
        GitObjectId start;
        if (s.reader.read_named(s.repo.old_tip + "^{tree}", &start, &s.error) != 0 ||
            parse_id(s, s.repo.old_tip, &s.parent) != 0) {
            return fail(s.error);
        }
        s.has_parent = true;
        s.tree->start_from(&start);
        s.kept_root.id = start;  // the root of kept commits that change no file
    }
    CommitFeedOptions feed;
    feed.page_path = s.options.page_path;
    feed.adjust_revision = s.options.adjust_revision;
    feed.mirror = s.options.mirror;
    feed.committer_email = s.committer_email;
    mw_feed_use_repository(feed, s.root, s.repo.old_tip);
    const size_t planned = s.options.mirror != nullptr
                               ? s.options.mirror->changes.size() +
                                     s.options.mirror->new_revisions +
                                     s.options.mirror->new_empty_pages
                               : mw_resolve_revision_count(store) + mw_resolve_page_count(store);
    s.notes.reserve(planned);
    s.commits_planned = planned;
    if (mw_commit_feed(
            store, feed,
            [&s](FeedCommit &c) {
                if (write_commit(s, c) != 0) {
                    return -1;
                }
                return 0;
            },
            &why) != 0) {
        return fail(!s.error.empty() ? s.error : why);
    }
    if (drain_commits(s) != 0) {
        return fail(s.error);
    }
    if (s.notes.empty()) {
        // Nothing to commit: the texts added (if any) would be garbage.
        s.committed = true;
        abort();
        return 0;
    }
    s.new_tip = s.parent.hex();
    s.tree_stats = s.tree->stats();
    if (s.replaying()) {
        drop_journal(s);
        return fail("the temporary pack kept from an earlier run holds more objects than this "
                    "run makes");
    }
    s.notes_begun = true;
    const MwFinishStepFn step = s.options.finish_step;
    if (step != nullptr) {
        step(MW_STEP_NOTES, s.notes.size());
    }
    // The branch's trees are written: what they hold goes before the notes
    // tree is built, the import's peak.
    s.tree.reset();
    if (write_notes_commit(s) != 0) {
        return fail(s.error);
    }
    s.notes_tree.reset();
    if (s.interrupted()) {
        return fail("Interrupted");
    }
    std::string pack_name;
    if (step != nullptr) {
        step(MW_STEP_PACK, 0);
    }
    // The journal names the pack before it goes into place, and stays
    // until the refs name its objects (or the publishing's own journal
    // does): a run killed in between leaves nothing no record names.
    const auto named = [&s](const std::string &name, char *eb, uint64_t es) {
        PackJournal journal = s.journal;
        journal.finished = name;
        journal.old_tip = s.repo.old_tip;
        journal.old_notes = s.repo.old_notes;
        journal.new_tip = s.new_tip;
        journal.new_notes = s.new_notes;
        if (mw_pack_journal_write(s.root, journal, eb, es) != 0) {
            return -1;
        }
        s.journal = journal;
        return 0;
    };
    if (s.pack.finish(&pack_name, errbuf, errsize, named) != 0) {
        return fail(errbuf);
    }
    s.reader.stop();
    MwPublishRequest request;
    request.root = s.root;
    request.branch = s.repo.branch;
    request.old_tip = s.repo.old_tip;
    request.new_tip = s.new_tip;
    request.notes_ref = kMirrorNotesRef;
    request.old_notes = s.repo.old_notes;
    request.new_notes = s.new_notes;
    if (!pack_name.empty()) {
        // A run killed while it publishes leaves the .keep to the recovery.
        request.guards = {s.pack_dir + "/" + pack_name + ".keep"};
    }
    request.step = step;
    if (mw_publish(request, errbuf, errsize) != 0) {
        // The pack stays (its objects are harmless, and git gc drops them
        // once its .keep is gone); the refs are as they were.
        const std::string message = errbuf;
        char ignored[256];
        s.pack.release_keep(ignored, sizeof ignored);
        drop_journal(s);
        return fail(message);
    }
    drop_journal(s);
    s.committed = true;
    char ignored[256];
    s.pack.release_keep(ignored, sizeof ignored);
    if (s.repo.old_notes.empty()) {
        keep_notes(s);
    }
    return 0;
}

// After an interrupt or a failure, the pack's durable prefix and its
// journal stay for the next run of the same command; with them the
// repository stays, even one this run created (it holds them). An
// interrupt takes a last checkpoint first, so all that was done is kept.
static bool keep_for_resume(PackWriter::State &s) {
    if (!s.journal_kept || !s.resumable || s.committed) {
        return false;
    }
    if (s.interrupted() && !s.replaying() && !s.notes_begun && !s.in_commit &&
        s.pack.error()[0] == '\0') {
        checkpoint(s);  // on failure the journal before it still holds
    }
    s.pack.close_for_resume();
    // What came after the checkpoint is of no use; on a full disk its
    // bytes are what the next run needs.
    const std::string pack = s.journal.pack_dir + "/" + s.journal.checkpoint.temp_name;
    if (truncate(pack.c_str(), static_cast<off_t>(s.journal.checkpoint.offset)) != 0) {
        // Left as it is: the next run cuts it back itself.
    }
    return true;
}

void PackWriter::abort() {
    State &s = *state_;
    s.reader.stop();
    if (s.pack_open) {
        s.kept = keep_for_resume(s);
        if (!s.kept) {
            s.pack.abort();
            drop_journal(s);
        }
        s.pack_open = false;
    }
    if (!s.committed && !s.kept) {
        mw_stream_repo_undo(&s.repo);
        s.counts.repository_created = false;
    }
}

void PackWriter::abandon() {
    drop_journal(*state_);
    abort();
}

PackWriterStats PackWriter::stats() const {
    const State &s = *state_;
    const PackStats pack = s.pack.stats();
    PackWriterStats out;
    out.objects = pack.objects;
    out.blobs = pack.whole[GIT_OBJ_BLOB] + pack.delta[GIT_OBJ_BLOB];
    out.blob_deltas = pack.delta[GIT_OBJ_BLOB];
    out.trees = s.tree_stats.trees_written + s.notes_stats.trees_written;
    out.tree_deltas = s.tree_stats.deltas + s.notes_stats.deltas;
    out.tree_bytes = s.tree_stats.tree_bytes + s.notes_stats.tree_bytes;
    out.tree_delta_bytes = s.tree_stats.delta_bytes + s.notes_stats.delta_bytes;
    out.largest_tree_delta = std::max(s.tree_stats.largest_delta, s.notes_stats.largest_delta);
    out.deepest_tree_chain = std::max(s.tree_stats.deepest_chain, s.notes_stats.deepest_chain);
    out.deepest_chain = pack.deepest_chain;
    out.pack_bytes = pack.pack_bytes;
    out.base_bytes_peak = s.base_bytes_peak + pack.base_bytes_peak;
    return out;
}
