#include "mw_wiki_root.h"

#include "platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Says why `path`, which should be a directory, is none; "" when it is one
// or is missing.
std::string not_a_directory(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return "";
    }
    return path + (S_ISREG(st.st_mode) ? " is a file, not a directory" : " is not a directory");
}

// After a failed mkdir -p: the first ancestor that is in the way, so that
// "afile/wiki" is reported as what afile is, not as a missing directory.
std::string blocking_ancestor(const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string why = not_a_directory(path.substr(0, slash));
        if (!why.empty()) {
            return why;
        }
    }
    return not_a_directory(path);
}

}  // namespace

MwWikiRoot::~MwWikiRoot() {
    release(false);
}

int MwWikiRoot::prepare(const char *root, bool lock, char *errbuf, uint64_t errsize) {
    release(false);
    root_ = root != nullptr ? root : "";
    work_dir_ = root_ + (!root_.empty() && root_.back() == '/' ? "" : "/") + ".quarn_tmp";
    struct stat st {};
    if (root_.empty()) {
        pz_errorf(errbuf, errsize, "no wiki root given");
        return -1;
    }
    if (stat(root, &st) == 0) {
        if (const std::string why = not_a_directory(root_); !why.empty()) {
            pz_errorf(errbuf, errsize, "%s", why.c_str());
            return -1;
        }
    } else if (pz_mkdir_p(root) == 0) {
        created_root_ = true;
    } else if (errno != EEXIST) {
        const int err = errno;
        const std::string why = blocking_ancestor(root_);
        if (!why.empty()) {
            pz_errorf(errbuf, errsize, "%s", why.c_str());
        } else {
            pz_errorf(errbuf, errsize, "cannot create %s: %s", root, strerror(err));
        }
        return -1;
    }
    root_fd_ = pz_open_dir(root);
    if (root_fd_ < 0) {
        pz_errorf(errbuf, errsize, "cannot use %s: %s", root, strerror(errno));
        release(true);
        return -1;
    }
    created_work_dir_ = fstatat(root_fd_, ".quarn_tmp", &st, AT_SYMLINK_NOFOLLOW) != 0;
    size_t failed = 0;
    work_fd_ = pz_open_dir_beneath(root_fd_, ".quarn_tmp", true, &failed);
    if (work_fd_ < 0) {
        const int err = errno;
        if (err == ELOOP) {
            pz_errorf(errbuf, errsize, "cannot use %s: it is a symbolic link", work_dir_.c_str());
        } else if (err == ENOTDIR) {
            pz_errorf(errbuf, errsize, "%s", not_a_directory(work_dir_).c_str());
        } else {
            pz_errorf(errbuf, errsize, "cannot create %s: %s", work_dir_.c_str(), strerror(err));
        }
        release(true);
        return -1;
    }
    if (!lock) {
        return 0;
    }
    // The library's import and the tool's take the same lock the same way,
    // so the engines exclude each other.
    const int rc = pz_lock_take(work_fd_, "import.lock", &lock_);
    if (rc == EWOULDBLOCK) {
        // The other import owns what is there; nothing here was made for this one.
        created_root_ = created_work_dir_ = false;
        release(false);
        return 1;
    }
    if (rc != 0) {
        pz_errorf(errbuf, errsize, "cannot lock %s/import.lock: %s", work_dir_.c_str(),
                  rc == ELOOP ? "it is a symbolic link" : strerror(rc));
        release(true);
        return -1;
    }
    return 0;
}

void MwWikiRoot::release(bool undo_created) {
    // Removed while still held, so that no one locks it in between; the
    // work directory it lies in stays as the import left it.
    pz_lock_release(&lock_);
    if (work_fd_ >= 0) {
        close(work_fd_);
        work_fd_ = -1;
    }
    if (root_fd_ >= 0) {
        close(root_fd_);
        root_fd_ = -1;
    }
    if (undo_created && created_work_dir_) {
        rmdir(work_dir_.c_str());
    }
    if (undo_created && created_root_) {
        rmdir(root_.c_str());
    }
    created_root_ = created_work_dir_ = false;
}
