// The import through the library's C interface (--engine=commands), as
// any host would run it: the dump is inspected first for its totals and
// checked for missing texts, git's standard output goes to /dev/null or
// --git-log, its standard error through GitChatterRouter, and SIGINT or
// SIGTERM end the import between two commits (CommitBoundaryStop). Errors
// are printed here; the result is the tool's exit code.
#pragma once

#include "quarn_options.h"

// Runs the whole commands import of `options` (layout already settled, the
// dump known to open); returns 0 or kExitFailure, and ends the process
// with 128 + signal after the commit during which a stop was requested.
int quarn_run_commands_import(const ImportOptions &options);
