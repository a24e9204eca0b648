// The git history export: replays a filled store into a git repository in
// the wiki root, one commit per revision in time order and one commit for
// every page without revisions, by running the git program for every step.
// It reads the resolver's records only; names come from mw_naming.
//
// Every git step's exit status, every page and message file write and every
// text read is checked; the first failure stops the export with -1 and a
// message, leaving what was committed before it in the repository.
#pragma once

#include "mw_naming.h"
#include "mw_store.h"
#include "quarn.h"

#include <cstdint>

// Replays the store, through the resolver's records, into the repository
// at wiki_root_dir. Returns 0, or -1 with a message in errbuf.
int mw_git_export(ImportStore *store, const char *wiki_root_dir, ProgressCallback progress_cb,
                  char *errbuf, uint64_t errsize);
