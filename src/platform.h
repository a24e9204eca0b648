// Portable helpers shared by the store, the git export and the entry points.
// Nothing here keeps state or writes messages.
#pragma once

#include <cstdint>

// Creates one directory with mode 0755; returns mkdir's result.
int pz_mkdir(const char *path);

// Creates `path` and its missing parents. A path of 1024 bytes or more is
// refused with -1 and nothing is created; otherwise returns the result of
// creating the last level (existing directories are not an error to callers).
int pz_mkdir_p(const char *path);

// The monotonic clock in milliseconds.
uint64_t pz_time_ms();

// Sets a process environment variable, replacing any value it has.
int pz_setenv(const char *name, const char *value);

// Bounded formatted print into an optional error buffer: writes nothing when
// `buf` is null or `size` is 0, otherwise truncates and always terminates.
void pz_errorf(char *buf, uint64_t size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Bounded copy: keeps the first size - 1 bytes of `src` and a NUL.
void pz_strlcpy(char *dst, const char *src, uint64_t size);
