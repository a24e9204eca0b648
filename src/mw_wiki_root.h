// The wiki root made ready for an import, by every engine alike: the root
// and its working directory .quarn_tmp created when missing and checked to
// be directories, both opened, and, for the caller that runs the import,
// the import lock taken. One import at a time per wiki root: the lock is
// flock on ROOT/.quarn_tmp/import.lock, held for the whole run. The kernel
// drops it when its holder ends, however it ends, so a lock file left by a
// killed import is simply taken over by the next one; a holder that ends
// normally removes the file.
//
// A failure names the directory that could not be made or used and why:
// "cannot create ro/wiki: Permission denied", "afile is a file, not a
// directory". Messages go into the caller's buffer only.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>

class MwWikiRoot {
  public:
    MwWikiRoot() = default;
    ~MwWikiRoot();
    MwWikiRoot(const MwWikiRoot &) = delete;
    MwWikiRoot &operator=(const MwWikiRoot &) = delete;

    // Creates `root` (with its missing parents) and ROOT/.quarn_tmp when
    // missing, the latter never through a symbolic link, and opens both;
    // the root itself may be reached through a link, since the caller named
    // it. With `lock`, also takes the import lock without waiting. Returns
    // 0; 1 when another process holds the lock (nothing made here is kept
    // for undoing then); -1 with a message.
    int prepare(const char *root, bool lock, char *errbuf, uint64_t errsize);

    // Drops the lock (removing its file) and closes the directories. With
    // `undo_created`, also removes what prepare() created, where it is empty
    // again (after a failed import).
    void release(bool undo_created);

    int root_fd() const { return root_fd_; }
    int work_fd() const { return work_fd_; }
    // ROOT/.quarn_tmp as a path ("/.quarn_tmp" for the root "/").
    const std::string &work_dir() const { return work_dir_; }
    bool created_root() const { return created_root_; }
    bool created_work_dir() const { return created_work_dir_; }

  private:
    PzLock lock_;
    std::string root_;
    std::string work_dir_;
    int root_fd_ = -1;
    int work_fd_ = -1;
    bool created_root_ = false;
    bool created_work_dir_ = false;
};
