// The default import (--engine=stream): the library's internal import that
// writes the whole history through one git fast-import, or updates a
// mirror it made before, under the wiki's import lock; SIGINT and SIGTERM
// end it with nothing changed. Afterwards it reports what the dump hid,
// the texts that differ from an export's sha1, the pages renamed for a
// shared file name and, for a mirror, what was new. Errors are printed
// here; the result is the tool's exit code.
#pragma once

#include "quarn_options.h"

#include <string>

// Runs the whole stream import of `options` (layout already settled, the
// dump known to open); returns 0, kExitFailure, kExitUsage, or 128 + the
// signal that interrupted it.
int quarn_run_stream_import(const ImportOptions &options);

// `word` as a shell reads it back: as it is when it is plain, quoted otherwise.
std::string quarn_shell_word(const std::string &word);
