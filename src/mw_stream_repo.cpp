// The stream writers' repository: set-up, undoing it, and the notes layout.
#include "mw_stream_repo.h"

#include "mw_commit_feed.h"
#include "mw_git_run.h"
#include "mw_mirror.h"
#include "mw_naming.h"
#include "mw_wiki_root.h"
#include "platform.h"

#include <algorithm>
#include <cctype>
#include <ftw.h>
#include <sys/stat.h>

namespace {

// Prepares a git repository for a writer that adds commits and notes, takes that preparation back
// after a failure, and settles how deep note paths nest. Opening records in StreamRepo what it
// created, and undo deletes by those flags alone. The depth of the notes comes from the final
// count for a new tree, or from the directories an existing tree has, and commit ids are then
// split into paths at that depth.
int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path) == 0 ? 0 : -1;
}

void remove_tree(const std::string &path) {
    // Depth first, so a directory is empty when its turn comes; symbolic links are removed
    // themselves and not followed. The first entry that cannot be removed ends the walk.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void strip_newlines(std::string &s) {
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
}

}  // namespace

int mw_stream_repo_open(const std::string &root_path, StreamRepo *s, char *errbuf,
                        uint64_t errsize) {
    s->root = root_path;
    const char *root = s->root.c_str();
    // The command writer leaves its working directory behind; so do these.
    MwWikiRoot dirs;
    if (dirs.prepare(root, false, errbuf, errsize) != 0) {
        return -1;
    }
    // Copied before any git command runs, so that undo can clean up after a failure further down;
    // dirs resets its own flags when it is destroyed.
    s->created_root = dirs.created_root();
    s->created_work_dir = dirs.created_work_dir();
    struct stat st {};
    const std::string dot_git = s->root + "/.git";
    if (lstat(dot_git.c_str(), &st) != 0) {
        // No identity goes into its config: every commit names its own, and
        // the user's later commits there keep theirs.
        if (mw_git_run(root, {"init", "-q"}, nullptr, errbuf, errsize) != 0) {
            return -1;
        }
        s->repository_created = true;
    }
    // This succeeds on an unborn branch too, because it reads the ref's name and not its commit.
    if (mw_git_run(root, {"symbolic-ref", "-q", "HEAD"}, &s->branch, errbuf, errsize) != 0) {
        pz_errorf(errbuf, errsize, "HEAD of %s names no branch (detached HEAD)", root);
        return -1;
    }
    strip_newlines(s->branch);
    if (mw_git_run_status(root, {"rev-parse", "--verify", "-q", "HEAD^{commit}"}, &s->old_tip,
                          nullptr, 0) != 0) {
        // Not an error: a branch without commits has no tip, and the empty string says so.
        s->old_tip.clear();
    }
    strip_newlines(s->old_tip);
    if (mw_git_run_status(root, {"rev-parse", "--verify", "-q", kMirrorNotesRef}, &s->old_notes,
                          nullptr, 0) != 0) {
        s->old_notes.clear();
    }
    strip_newlines(s->old_notes);
    return 0;
}

void mw_stream_repo_undo(StreamRepo *s) {
    if (s->created_root) {
        // The working directory and .git lie inside the root and go with it.
        remove_tree(s->root);
    } else {
        if (s->repository_created) {
            remove_tree(s->root + "/.git");
        }
        if (s->created_work_dir) {
            remove_tree(s->root + "/.quarn_tmp");
        }
    }
    s->created_root = s->created_work_dir = s->repository_created = false;
}

int mw_notes_fanout_for(uint64_t count) {
    int fanout = 0;
    // 255 notes give depth 0, 256 give 1 and 65536 give 2.
    while ((count >>= 8) != 0) {
        fanout++;
    }
    return fanout;
}

int mw_notes_fanout_of(const std::string &root, const std::string &notes) {
    std::string tree = notes + "^{tree}";
    int fanout = 0;
    for (; fanout < 3; fanout++) {
        // A notes tree holds no directories but those of its fan-out:
        // "040000 tree ID\tab" is the first of them, if any.
        std::string listing;
        char ignored[256];
        if (mw_git_run_status(root.c_str(), {"ls-tree", "-d", tree}, &listing, ignored,
                              sizeof ignored) != 0) {
            break;
        }
        const std::string_view line(listing.data(), std::min(listing.find('\n'), listing.size()));
        const size_t tab = line.find('\t');
        // The id starts at offset 12, right after "040000 tree ", and exactly two hex digits must
        // follow the tab. An empty listing has no tab and ends the count as well.
        if (tab == std::string_view::npos || tab < 12 || line.size() - tab != 3 ||
            !isxdigit(static_cast<unsigned char>(line[tab + 1])) ||
            !isxdigit(static_cast<unsigned char>(line[tab + 2]))) {
            break;
        }
        // The next round lists this subdirectory by its id, one level down.
        tree = std::string(line.substr(12, tab - 12));
    }
    return fanout;
}

std::string mw_note_path(std::string_view commit, int fanout) {
    std::string path;
    size_t at = 0;
    // At depth 2, abcdef12 becomes ab/cd/ef12. The size check leaves at least one digit for the
    // file name.
    for (int level = 0; level < fanout && at + 2 < commit.size(); level++, at += 2) {
        path.append(commit.substr(at, 2)).push_back('/');
    }
    return path.append(commit.substr(at));
}

int mw_notes_depth(const std::string &root, const std::string &old_notes, const MirrorHistory *held,
                   uint64_t count) {
    if (old_notes.empty()) {
        return mw_notes_fanout_for(count);
    }
    // Without the held history the final count is unknown, so the tree is treated as outgrown.
    if (held == nullptr) {
        return -1;
    }
    return mw_notes_depth_at(mw_notes_fanout_of(root, old_notes), *held, count);
}

int mw_notes_depth_at(int fanout, const MirrorHistory &held, uint64_t count) {
    // Each held revision and page counts as one note. With 200 held and 100 new the total of 300
    // needs depth 1, so a flat tree gives -1, while a tree already at depth 2 keeps it.
    if (mw_notes_fanout_for(held.revisions.size() + held.pages.size() + count) > fanout) {
        return -1;
    }
    return fanout;
}
