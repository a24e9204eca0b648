// The dump's inspection report: the `inspect` subcommand, the report a
// commands import reads before it starts (its totals size the progress
// bar), and the look at the dump's first lines that tells a truncated
// mysqldump file. Errors are printed here, through quarn_print_error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The totals of an inspection report.
struct DumpReport {
    uint64_t pages = 0;
    uint64_t revisions = 0;
    uint64_t texts = 0;
    uint64_t slots = 0;
    uint64_t categories = 0;
    std::string dump_timestamp;
    bool known = true;  // false when the library could not write the report
};

// Prints the JSON report of `dump` on standard output; returns the exit
// code (0, or kExitFailure after printing why).
int quarn_run_inspect(const std::string &dump);

// Inspects `dump` before a commands import, with a status line meanwhile;
// returns its totals (known = false when only they are unknown), or
// nullopt after printing why the dump is refused.
std::optional<DumpReport> quarn_inspect_before_import(const std::string &dump);
