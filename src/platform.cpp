// Portable helpers: directories, clock, environment, bounded text, and
// starting and waiting for child processes.
#include "platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

int pz_mkdir(const char *path) {
    return mkdir(path, 0755);
}

int pz_mkdir_p(const char *path) {
    if (path == nullptr) {
        return -1;
    }
    const size_t len = strlen(path);
    if (len >= 1024) {
        return -1;
    }
    char prefix[1024];
    memcpy(prefix, path, len + 1);
    // Start after the first byte so that an absolute path does not try to
    // create the empty prefix before its leading '/'.
    for (size_t i = 1; i < len; i++) {
        if (prefix[i] == '/' || prefix[i] == '\\') {
            const char saved = prefix[i];
            prefix[i] = '\0';
            pz_mkdir(prefix);
            prefix[i] = saved;
        }
    }
    return pz_mkdir(prefix);
}

uint64_t pz_time_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int pz_setenv(const char *name, const char *value) {
    return setenv(name, value, 1);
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
        if (strncmp(entry, name, n) == 0 && entry[n] == '=') {
            return true;
        }
    }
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
        if (fds[target] >= 0 && fds[target] != target) {
            posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        }
    }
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
