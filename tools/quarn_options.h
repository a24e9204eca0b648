// What the command line asks of an import, and the tool's exit codes.
// Plain values filled in by the command-line parser and read by the
// engines' modules; nothing here fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct ImportOptions {
    std::string dump;                // the first (or only) file of the dump
    std::vector<std::string> dumps;  // every file of the dump, in the order given
    std::string wiki_dir;
    std::string git_log;
    std::string engine = "pack";  // pack, fast-import (once "stream") or commands
    unsigned jobs = 0;            // the pack engine's worker threads; 0: one per core
    std::string layout;           // "" until given: namespaces, or flat with --engine=commands
    bool include_hidden = false;
    bool append = false;
    bool quiet = false;
    bool progress = false;  // drawn without a terminal too
    bool allow_missing_texts = false;
    bool allow_incomplete = false;
    std::string max_text_size;    // as given ("" for the default); checked by quarn_parse_size
    uint64_t max_text_bytes = 0;  // its value once checked; 0 for the default
    std::string command_line;     // the command as given, for messages that say to run it again
};

// A byte count with an optional K, M or G (1024-based, either case):
// "64M" -> 67108864. False for anything else, zero, or more than `most`.
inline bool quarn_parse_size(const std::string &text, uint64_t most, uint64_t *out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    uint64_t n = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        if (n > most) {
            return false;  // stops the count before it can overflow
        }
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    int shift = 0;
    if (i + 1 == text.size()) {
        const char unit = static_cast<char>(text[i] | 0x20);
        shift = unit == 'k' ? 10 : unit == 'm' ? 20 : unit == 'g' ? 30 : -1;
    } else if (i != text.size()) {
        shift = -1;
    }
    if (shift < 0 || n == 0 || n > (most >> shift)) {
        return false;
    }
    *out = n << shift;
    return true;
}

// True when the dump is read from standard input ("-").
inline bool quarn_is_stdin(const std::string &dump) {
    return dump == "-";
}
