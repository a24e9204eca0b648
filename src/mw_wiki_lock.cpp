#include "mw_wiki_lock.h"

#include "platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MwWikiLock::~MwWikiLock() {
    release(false);
}

int MwWikiLock::acquire(const char *root, char *errbuf, uint64_t errsize) {
    release(false);
    root_ = root;
    struct stat st {};
    created_root_ = stat(root, &st) != 0;
    pz_mkdir_p(root);
    const std::string work_dir = root_ + "/.quarn_tmp";
    created_work_dir_ = stat(work_dir.c_str(), &st) != 0;
    pz_mkdir_p(work_dir.c_str());
    // The library's own import takes the same lock the same way, so the two
    // engines exclude each other.
    const int dir_fd = open(work_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int rc = dir_fd < 0 ? errno : pz_lock_take(dir_fd, "import.lock", &lock_);
    if (dir_fd >= 0) {
        close(dir_fd);
    }
    if (rc == EWOULDBLOCK) {
        // The other import owns what is there; nothing here was made for this one.
        created_root_ = created_work_dir_ = false;
        return 1;
    }
    if (rc != 0) {
        pz_errorf(errbuf, errsize, "Failed to lock %s/import.lock: %s", work_dir.c_str(),
                  strerror(rc));
        release(true);
        return -1;
    }
    return 0;
}

void MwWikiLock::release(bool undo_created) {
    // Removed while still held, so that no one locks it in between; the
    // work directory it lies in stays as the import left it.
    pz_lock_release(&lock_);
    if (undo_created && created_work_dir_) {
        rmdir((root_ + "/.quarn_tmp").c_str());
    }
    if (undo_created && created_root_) {
        rmdir(root_.c_str());
    }
    created_root_ = created_work_dir_ = false;
}
