// The inspection report: scans a dump in counting mode (nothing is stored,
// no file is written) and turns what was found into a pretty-printed JSON
// summary kept in a static buffer of this module.
#pragma once

#include "mw_dump_end.h"
#include "mw_input.h"

#include <cstdint>

// Returns the report in the module's result buffer (valid until the next
// inspection that reaches the report), "{}" in that buffer when the JSON
// could not be written, or the constant "{}" with a message in errbuf when
// the dump could not be read.
const char *mw_inspect_dump(const char *sql_path, char *errbuf, uint64_t errsize);

// As mw_inspect_dump, for a dump whose bytes come from `source` (the tool's
// input layer, any compression; null: the file at `sql_path`), `sql_path`
// being the name the report gives and `stored_size` the size on disk (0:
// the bytes read). *report is what mw_inspect_dump returns. With `end`, it
// is told how the dump ends, and the report says it too ("shows_end", and
// "cut": the reason or null). Returns 0, or -1 when there is no report:
// with a message when the dump could not be read, without one when the
// JSON could not be written.
int mw_inspect_source(InputSource *source, const char *sql_path, uint64_t stored_size,
                      const char **report, char *errbuf, uint64_t errsize, DumpEnd *end = nullptr);
