// Portable helpers shared by the store, the git export and the entry points.
// Nothing here keeps state or writes messages.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

// Creates `path` and its missing parents (mode 0755); only '/' separates directories.
// A path of 1024 bytes or more is refused with -1 (errno ENAMETOOLONG) and
// nothing is created; otherwise returns the result of creating the last
// level, errno telling why it failed (EEXIST is not an error to callers).
int pz_mkdir_p(const char *path);

// --- Writing below a directory without following links ---------------------
// The wiki root may itself be reached through a symbolic link (the caller
// chose it), but nothing below it is: a link there could point anywhere.

// Opens the directory `path`, following links, for the functions below.
// Returns a descriptor (close-on-exec) or -1 with errno.
int pz_open_dir(const char *path);

// Opens the directory `relative` below `dir_fd` segment by segment, each
// entered with O_NOFOLLOW and, when `create` is set, made with mode 0755
// when missing; empty segments are passed over. Returns a descriptor, or -1
// with errno (ELOOP when a segment is a symbolic link, ENOTDIR when it is
// some other non-directory) and *failed_len set to the length of the
// prefix of `relative` that names the failing segment.
int pz_open_dir_beneath(int dir_fd, const char *relative, bool create, size_t *failed_len);

// Creates or truncates the file `name` in `dir_fd` for writing, never
// through a symbolic link. Returns a descriptor (close-on-exec) or -1 with
// errno (ELOOP for a link).
int pz_create_file_at(int dir_fd, const char *name);

// Writes all n bytes to fd, retrying short writes and signals. Returns 0,
// or -1 with errno.
int pz_write_all(int fd, const void *bytes, uint64_t n);

// Syncs directory `dir`, so that names created or renamed in it last.
// Returns 0, or -1 with errno.
int pz_fsync_dir(const char *dir);

// Creates or truncates `path` (never through a symbolic link), writes the n
// bytes and syncs them: the first half of replacing a file by a rename that
// leaves it whole. Returns 0, or -1 with errno, the file then removed.
int pz_write_file_synced(const char *path, const void *bytes, uint64_t n);

// --- An exclusive lock held through a lock file ----------------------------

// A lock taken by pz_lock_take; release it with pz_lock_release.
struct PzLock {
    int dir_fd = -1;
    int fd = -1;
    char name[64] = "";
};

// Takes an exclusive lock on the file `name` in `dir_fd` (created without
// following a link), without waiting. The descriptor is close-on-exec, so
// child processes never keep the lock alive. Returns 0, EWOULDBLOCK when
// another process holds it, or another errno value.
int pz_lock_take(int dir_fd, const char *name, PzLock *lock);

// Removes the lock file and releases the lock; a lock not taken is left
// alone. Safe to call twice.
void pz_lock_release(PzLock *lock);

// The monotonic clock in milliseconds.
uint64_t pz_time_ms();

// Bounded formatted print into an optional error buffer: writes nothing when
// `buf` is null or `size` is 0, otherwise truncates and always terminates.
void pz_errorf(char *buf, uint64_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Bounded copy: keeps the first size - 1 bytes of `src` and a NUL.
void pz_strlcpy(char *dst, const char *src, uint64_t size);

// --- Child processes -------------------------------------------------------

// How a child is started. A descriptor of -1 is inherited from this process;
// any other is dup'ed onto the child's stdin, stdout or stderr.
struct PzSpawnOptions {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // Give the child the environment git children need (see
    // pz_child_environment) instead of this process's own.
    bool git_environment = true;
};

// The environment of git children: this process's own without the variables
// that point git at another repository, index, object store or
// configuration, with dates read as UTC (MediaWiki time stamps are UTC) and
// file names never taken as pathspec patterns. The pointers are borrowed
// from environ and static strings: valid until the environment changes.
std::vector<char *> pz_child_environment();

// Starts argv[0], found on the search path, with the null-terminated argv;
// never through a shell. Returns 0 with *pid set, or the errno value of the
// failure (the child was not started).
int pz_spawn(const char *const *argv, const PzSpawnOptions &options, pid_t *pid);

// Waits for `pid` to end, retrying after signals. Returns 0 with the wait
// status in *status, or the errno value of the failure.
int pz_wait(pid_t pid, int *status);
