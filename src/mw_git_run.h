// Small git runs of the stream writer and the tool: one git command in the wiki root,
// its output captured, its failure described. Children get the git child
// environment (pz_child_environment) and /dev/null as standard input unless
// given one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Runs `git -C root ARGS...`. Returns 0 when git exited with status 0 (its
// standard output in *out when out is not null), else -1 with a message
// naming the step and git's last error line in errbuf.
int mw_git_run(const char *root, const std::vector<std::string> &args, std::string *out,
               char *errbuf, uint64_t errsize);

// As mw_git_run, but a failing git is no error: returns git's exit status
// (or -1 when it could not be run at all, with a message).
int mw_git_run_status(const char *root, const std::vector<std::string> &args, std::string *out,
                      char *errbuf, uint64_t errsize);

// As mw_git_run, with `input` as git's standard input.
int mw_git_run_input(const char *root, const std::vector<std::string> &args,
                     const std::string &input, std::string *out, char *errbuf, uint64_t errsize);

// "exit status N" / "killed by signal N (name)" for a wait status.
std::string mw_git_describe_status(int status);

// git's last "fatal:"/"error:" line in what a child wrote to `f` (rewound
// and read), else its last non-empty line.
std::string mw_git_last_error_line(FILE *f);

// Sets environment variables for the lifetime of the object and restores
// what they were (set or unset) afterwards. Used only around git runs that
// must see a value the host environment does not hold.
class MwScopedEnv {
  public:
    MwScopedEnv() = default;
    ~MwScopedEnv();
    MwScopedEnv(const MwScopedEnv &) = delete;
    MwScopedEnv &operator=(const MwScopedEnv &) = delete;
    void set(const char *name, const std::string &value);

  private:
    struct Saved {
        std::string name;
        bool was_set;
        std::string value;
    };
    std::vector<Saved> saved_;
};
