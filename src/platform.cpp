// Portable helpers: directories, clock, environment, bounded text, and
// starting and waiting for child processes.
#include "platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Wraps the POSIX calls for directories, files, locks, time and child processes. A directory
// descriptor links the file helpers: one function opens it, another walks down from it, and files
// and locks are then opened by name inside it. Errors travel in two ways: the directory and file
// helpers return -1 and leave the reason in errno, while taking a lock, spawning and waiting
// return the error number itself. A child is started with pz_spawn, which may use the filtered
// environment built here, and its pid then goes to pz_wait.
extern char **environ;

int pz_mkdir_p(const char *path) {
    if (path == nullptr) {
        return -1;
    }
    const size_t len = strlen(path);
    // The longest path accepted is 1023 bytes, because the buffer must also hold the NUL.
    if (len >= 1024) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char prefix[1024];
    memcpy(prefix, path, len + 1);
    // The first failure of a parent is the cause; the last level then only
    // sees that its parent is missing.
    int cause = 0;
    // Start after the first byte so that an absolute path does not try to
    // create the empty prefix before its leading '/'.
    for (size_t i = 1; i < len; i++) {
        // Only '/' separates directories here; a backslash is an ordinary
        // character of a name.
        if (prefix[i] == '/') {
            // The path is cut here for one mkdir and then restored: "a/b/c" makes "a", then "a/b",
            // and the call after the loop makes "a/b/c". With a trailing slash the loop already
            // makes the last level, and that final call reports EEXIST.
            prefix[i] = '\0';
            if (mkdir(prefix, 0755) != 0 && errno != EEXIST && cause == 0) {
                cause = errno;
            }
            prefix[i] = '/';
        }
    }
    const int rc = mkdir(prefix, 0755);
    // If "a" fails with EACCES, creating "a/b" fails with ENOENT; the caller gets EACCES, the
    // useful one.
    if (rc != 0 && errno == ENOENT && cause != 0) {
        errno = cause;
    }
    return rc;
}

int pz_open_dir(const char *path) {
    return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

namespace {

// Tells a link in the way from other failures to open a directory.
int open_failure(int dir_fd, const char *name) {
    // The fstatat below may overwrite errno, so callers must come here straight after the failed
    // open, with nothing in between.
    const int saved = errno;
    struct stat st {};
    // An open with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR for a link, so errno alone cannot
    // tell it from a plain file. The entry itself is examined, not its target.
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return ELOOP;
    }
    return saved;
}

}  // namespace

int pz_open_dir_beneath(int dir_fd, const char *relative, bool create, size_t *failed_len) {
    // The walk closes each directory it leaves, so it works on a duplicate and the caller keeps
    // dir_fd open. An empty `relative` returns this duplicate.
    int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        *failed_len = 0;
        return -1;
    }
    const std::string path(relative);
    size_t begin = 0;
    // For "a//b" the rounds see "a", an empty segment that is passed over, and "b". If "b" fails,
    // *failed_len is 4, its end within the whole string.
    while (begin < path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > begin) {
            const std::string seg = path.substr(begin, end - begin);
            // EEXIST also covers a file or a link of that name; the openat below turns those down.
            if (create && mkdirat(fd, seg.c_str(), 0755) != 0 && errno != EEXIST) {
                const int err = errno;
                close(fd);
                *failed_len = end;
                errno = err;
                return -1;
            }
            const int next =
                openat(fd, seg.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                // This must run before the close, as it needs both errno and the still open
                // parent.
                const int err = open_failure(fd, seg.c_str());
                close(fd);
                *failed_len = end;
                errno = err;
                return -1;
            }
            close(fd);
            fd = next;
        }
        begin = end + 1;
    }
    return fd;
}

int pz_create_file_at(int dir_fd, const char *name) {
    const int fd =
        openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        errno = open_failure(dir_fd, name);
    }
    return fd;
}

int pz_write_all(int fd, const void *bytes, uint64_t n) {
    const char *p = static_cast<const char *>(bytes);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        // An interrupted write has transferred nothing, so the same range is tried again; a short
        // write instead moves p and n forward.
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        p += w;
        n -= static_cast<uint64_t>(w);
    }
    return 0;
}

int pz_lock_take(int dir_fd, const char *name, PzLock *lock) {
    if (strlen(name) >= sizeof lock->name) {
        return ENAMETOOLONG;
    }
    // The holder removes the file before it lets go, so a lock won on a file
    // that is no longer the one at `name` guards nothing: take it anew.
    for (int attempt = 0; attempt < 100; attempt++) {
        // There is no O_EXCL: a file left by a holder that died is simply reused, since the flock
        // is the lock and not the file's existence.
        const int fd = openat(dir_fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            return open_failure(dir_fd, name);
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
            close(fd);
            return err;
        }
        struct stat held {};
        struct stat named {};
        // Say we open inode 5, its holder unlinks it and lets go, and another process creates
        // inode 6 under the name. Our flock on 5 succeeds, but the numbers differ, so we close it
        // and try again.
        if (fstat(fd, &held) == 0 && fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            // The lock keeps its own directory descriptor, so that release can unlink the name
            // even after the caller has closed dir_fd.
            lock->dir_fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
            lock->fd = fd;
            pz_strlcpy(lock->name, name, sizeof lock->name);
            return 0;
        }
        close(fd);
    }
    return EWOULDBLOCK;
}

void pz_lock_release(PzLock *lock) {
    if (lock == nullptr || lock->fd < 0) {
        return;
    }
    if (lock->dir_fd >= 0) {
        // Unlinking comes before the close that drops the flock. In the other order, this could
        // delete a file that the next holder has just locked.
        unlinkat(lock->dir_fd, lock->name, 0);
        close(lock->dir_fd);
    }
    close(lock->fd);
    // With fd back at -1 a second release returns at the top and cannot close a descriptor number
    // that has been reused since.
    lock->fd = -1;
    lock->dir_fd = -1;
}

uint64_t pz_time_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 345678901 ns give 2345; the fraction is cut, not rounded.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void pz_errorf(char *buf, uint64_t size, const char *fmt, ...) {
    if (buf == nullptr || size == 0) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, size, fmt, ap);
    va_end(ap);
}

void pz_strlcpy(char *dst, const char *src, uint64_t size) {
    if (size == 0) {
        return;
    }
    size_t n = 0;
    if (src != nullptr) {
        // At most size - 1 bytes of `src` are examined: size 4 and "abcdef" give "abc". A null
        // `src` gives an empty string.
        n = strnlen(src, size - 1);
        memcpy(dst, src, n);
    }
    dst[n] = '\0';
}

namespace {

// Variables that point git at another repository, index or object store
// (git rev-parse --local-env-vars). A host running inside a git hook has
// them set; the children must work on the wiki root and nothing else.
const char *const kRepositoryVariables[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_CONFIG",
    "GIT_CONFIG_PARAMETERS",
    "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY",
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE",
    "GIT_NO_REPLACE_OBJECTS",
    "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX",
    "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR",
    "GIT_NAMESPACE",
    "GIT_LITERAL_PATHSPECS",
    "TZ",
};

bool is_replaced_variable(const char *entry) {
    for (const char *name : kRepositoryVariables) {
        const size_t n = strlen(name);
        // The '=' check demands the whole name: "GIT_DIR=/x" matches, "GIT_DIRECTORY=/x" does not.
        // Reading entry[n] is in bounds because the first n bytes were equal.
        if (strncmp(entry, name, n) == 0 && entry[n] == '=') {
            return true;
        }
    }
    // These names end in a number, as in GIT_CONFIG_KEY_0, so only the prefix is compared; 15 and
    // 17 are the prefix lengths.
    return strncmp(entry, "GIT_CONFIG_KEY_", 15) == 0 ||
           strncmp(entry, "GIT_CONFIG_VALUE_", 17) == 0;
}

}  // namespace

std::vector<char *> pz_child_environment() {
    std::vector<char *> env;
    for (char **e = environ; e != nullptr && *e != nullptr; e++) {
        if (!is_replaced_variable(*e)) {
            env.push_back(*e);
        }
    }
    // The returned vector holds bare pointers to these strings, so they must outlive the call.
    // Their inherited namesakes were filtered out above, which leaves one entry for each.
    static char tz[] = "TZ=UTC";
    static char literal[] = "GIT_LITERAL_PATHSPECS=1";
    env.push_back(tz);
    env.push_back(literal);
    env.push_back(nullptr);
    return env;
}

int pz_spawn(const char *const *argv, const PzSpawnOptions &options, pid_t *pid) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return ENOMEM;
    }
    const int fds[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
    for (int target = 0; target < 3; target++) {
        // A descriptor of -1 or one already in its place needs no action. The copy made by dup2 is
        // not close-on-exec, so the child keeps it even when the original is.
        if (fds[target] >= 0 && fds[target] != target) {
            posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        }
    }
    // Declared outside the branch because env.data() must stay valid until posix_spawnp returns.
    std::vector<char *> env;
    if (options.git_environment) {
        env = pz_child_environment();
    }
    const int rc = posix_spawnp(pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv),
                                options.git_environment ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

int pz_wait(pid_t pid, int *status) {
    while (waitpid(pid, status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int pz_fsync_dir(const char *dir) {
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int rc = fsync(fd);
    // The close may change errno, and the caller needs the reason fsync gave.
    const int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

int pz_write_file_synced(const char *path, const void *bytes, uint64_t n) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return -1;
    }
    // Fsync runs only after a full write. On failure the partial file is unlinked, and errno is
    // kept across both clean-up calls.
    if (pz_write_all(fd, bytes, n) != 0 || fsync(fd) != 0) {
        const int saved = errno;
        close(fd);
        unlink(path);
        errno = saved;
        return -1;
    }
    return close(fd);
}
