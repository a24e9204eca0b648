// The wiki root's import lock: one import at a time per wiki root, held
// with flock on ROOT/.quarn_tmp/import.lock for the whole run. The kernel
// drops the lock when its holder ends, however it ends, so a lock file
// left by a killed import is simply taken over by the next one; a holder
// that ends normally removes the file.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>

class MwWikiLock {
  public:
    MwWikiLock() = default;
    ~MwWikiLock();
    MwWikiLock(const MwWikiLock &) = delete;
    MwWikiLock &operator=(const MwWikiLock &) = delete;

    // Creates the wiki root and its .quarn_tmp when missing and takes the
    // lock without waiting. Returns 0; 1 when another process holds it;
    // -1 with a message when the lock file cannot be made.
    int acquire(const char *root, char *errbuf, uint64_t errsize);

    // Drops the lock and removes its file. With `undo_created`, also removes what acquire()
    // created, where it is empty again (after a failed import).
    void release(bool undo_created);

  private:
    PzLock lock_;
    std::string root_;
    bool created_root_ = false;
    bool created_work_dir_ = false;
};
