#include "mw_wiki_lock.h"

#include "platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    const std::string path = work_dir + "/import.lock";
    // Close-on-exec: a git child must not keep the lock after this process ends.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        pz_errorf(errbuf, errsize, "Failed to open %s: %s", path.c_str(), strerror(errno));
        release(true);
        return -1;
    }
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int err = errno;
        close(fd_);
        fd_ = -1;
        if (err == EWOULDBLOCK) {
            // The other import owns what is there; nothing here was made for this one.
            created_root_ = created_work_dir_ = false;
            return 1;
        }
        pz_errorf(errbuf, errsize, "Failed to lock %s: %s", path.c_str(), strerror(err));
        release(true);
        return -1;
    }
    return 0;
}

void MwWikiLock::release(bool undo_created) {
    if (undo_created && created_work_dir_) {
        unlink((root_ + "/.quarn_tmp/import.lock").c_str());
        rmdir((root_ + "/.quarn_tmp").c_str());
    }
    if (undo_created && created_root_) {
        rmdir(root_.c_str());
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    created_root_ = created_work_dir_ = false;
}
