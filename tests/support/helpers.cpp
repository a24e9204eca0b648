/*
 * Gives tests scratch directories, file access, child processes, compressed data and a fixed git
 * environment. Commands go through run, which captures a child's standard output with read_all;
 * git only adds the repository arguments. TempDir ties these together: its destructor finds
 * repositories with run, checks them with git and then deletes the tree. What
 * fixed_git_environment sets is process-wide, so children started later inherit it.
 */
#include "support/helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace qtest {

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quarn-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // Every repository a test made must be one git's strictest check and
    // servers with receive.fsckObjects accept.
    const std::string found = run({"find", path_, "-name", ".git", "-type", "d", "-prune"});
    for (size_t start = 0, end; (end = found.find('\n', start)) != std::string::npos;
         start = end + 1) {
        // The 5 drops "/.git": "/tmp/t/repo/.git" becomes "/tmp/t/repo".
        const std::string repo = found.substr(start, end - start - 5);
        int status = 0;
        const std::string out = git(repo, {"fsck", "--strict", "--no-progress"}, &status);
        EXPECT_EQ(status, 0) << "git fsck --strict failed in " << repo << "\n" << out;
    }
    run({"rm", "-rf", path_});
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream failed, so this check covers it too.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string &path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string run(const std::vector<std::string> &argv, int *status) {
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char *> args;
        for (const std::string &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; _exit skips the exit handlers and the buffered output
        // copied from the parent by fork.
        _exit(127);
    }
    // The parent must drop its write end, or read_all would never see the end of the pipe.
    close(pipefd[1]);
    // Reading comes before waitpid, since a child that fills the pipe would otherwise block
    // forever.
    const std::string out = read_all(pipefd[0]);
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (status != nullptr) {
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    }
    return out;
}

std::string git(const std::string &repo, const std::vector<std::string> &args, int *status) {
    std::vector<std::string> argv{"git", "-C", repo};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, status);
}

std::string source_path(const std::string &relative) {
    return std::string(QUARN_SOURCE_DIR) + "/" + relative;
}

std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

namespace {

std::string deflate_with_window(const std::string &data, int window_bits) {
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    // Freed before the result is checked, so the throw leaves no zlib state behind.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate did not finish");
    }
    return out;
}

}  // namespace

std::string raw_deflate(const std::string &data) {
    // A negative window size (-15) leaves out the zlib header and trailer.
    return deflate_with_window(data, -MAX_WBITS);
}

std::string gzip_bytes(const std::string &data) {
    // Adding 16 (31 in all) selects the gzip header and trailer.
    return deflate_with_window(data, 16 + MAX_WBITS);
}

void fixed_git_environment(const char *committer_email) {
    for (const char *name : {"GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME"}) {
        unsetenv(name);
    }
    setenv("GIT_AUTHOR_DATE", "2001-02-03T04:05:06", 1);
    setenv("GIT_COMMITTER_DATE", "2001-02-03T04:05:06", 1);
    if (committer_email != nullptr) {
        setenv("GIT_COMMITTER_EMAIL", committer_email, 1);
    } else {
        // Unset rather than left alone, so that an address set by an earlier call does not carry
        // over.
        unsetenv("GIT_COMMITTER_EMAIL");
    }
}

}  // namespace qtest
