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
    // The holder removes the file when it is done; a lock taken on a file
    // that was removed meanwhile protects nothing, so it is taken again.
    for (int attempt = 0; attempt < 100; attempt++) {
        // Close-on-exec: a git child must not keep the lock after this process ends.
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            pz_errorf(errbuf, errsize, "Failed to open %s: %s", path.c_str(), strerror(errno));
            release(true);
            return -1;
        }
        int rc = 0;
        while ((rc = flock(fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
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
        struct stat held {
        }, named{};
        if (fstat(fd_, &held) == 0 && stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return 0;
        }
        close(fd_);
        fd_ = -1;
    }
    pz_errorf(errbuf, errsize, "Failed to lock %s: it keeps being removed", path.c_str());
    release(true);
    return -1;
}

void MwWikiLock::release(bool undo_created) {
    // Removed while still held, so that no one locks it in between; the
    // work directory it lies in stays as the import left it.
    if (fd_ >= 0) {
        unlink((root_ + "/.quarn_tmp/import.lock").c_str());
    }
    if (undo_created && created_work_dir_) {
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
