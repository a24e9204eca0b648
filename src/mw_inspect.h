// The inspection report: scans a dump in counting mode (nothing is stored,
// no file is written) and turns what was found into a pretty-printed JSON
// summary kept in a static buffer of this module.
#pragma once

#include <cstdint>

// Returns the report in the module's result buffer (valid until the next
// inspection that reaches the report), "{}" in that buffer when the JSON
// could not be written, or the constant "{}" with a message in errbuf when
// the dump could not be read.
const char *mw_inspect_dump(const char *sql_path, char *errbuf, uint64_t errsize);
