// What the command line asks of an import, and the tool's exit codes.
// Plain values filled in by the command-line parser and read by the
// engines' modules; nothing here fails.
#pragma once

#include <string>

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct ImportOptions {
    std::string dump;
    std::string wiki_dir;
    std::string git_log;
    std::string engine = "pack";  // pack, fast-import (once "stream") or commands
    unsigned jobs = 0;            // the pack engine's worker threads; 0: one per core
    std::string layout;           // "" until given: namespaces, or flat with --engine=commands
    bool include_hidden = false;
    bool append = false;
    bool quiet = false;
    bool allow_missing_texts = false;
};

// True when the dump is read from standard input ("-").
inline bool quarn_is_stdin(const std::string &dump) {
    return dump == "-";
}
