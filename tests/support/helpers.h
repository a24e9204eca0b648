// Fixture helpers shared by the test files: temporary directories, files,
// and running commands (git above all) to look at what the library made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qtest {

// A fresh directory under $TMPDIR, removed with its contents on destruction,
// after `git fsck --strict` has checked every repository in it (a failure
// fails the test).
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool exists(const std::string &path);

// Runs argv (no shell) and returns its standard output; *status gets the
// exit status when given.
std::string run(const std::vector<std::string> &argv, int *status = nullptr);

// git -C repo <args...>, standard output.
std::string git(const std::string &repo, const std::vector<std::string> &args,
                int *status = nullptr);

// Makes commits independent of the clock and of the host's identity: no
// author or committer name or address from the environment, and one fixed
// date for the commits no revision dates (pages without revisions).
// `committer_email`, when given, is set as GIT_COMMITTER_EMAIL.
void fixed_git_environment(const char *committer_email = nullptr);

// Path of a file in the source tree (fixtures, examples).
std::string source_path(const std::string &relative);

// Everything readable from fd until its end.
std::string read_all(int fd);

// Compressed at zlib's best level: a raw deflate stream, as PHP's gzdeflate
// writes old_flags 'gzip' texts, or a gzip file. Throws when zlib fails.
std::string raw_deflate(const std::string &data);
std::string gzip_bytes(const std::string &data);

}  // namespace qtest

namespace qtest {

// Lower-case hex SHA-1 of `bytes` (the ground truth of the real fixtures
// records texts by it).
std::string sha1_hex(const std::string &bytes);

}  // namespace qtest
