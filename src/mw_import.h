// The tool's import: reads a dump in one pass straight into the stream
// writer (mw_fast_import) and makes the whole history in one go. Not part
// of the exported C interface; quarn_import_file keeps the command writer.
#pragma once

#include "mw_fast_import.h"
#include "mw_layout.h"
#include "mw_mirror.h"

#include <cstdint>
#include <functional>

struct StreamImportOptions {
    FastImportOptions writer;  // progress, page paths, revision hook, interrupt flag
    // Called once the dump is read and before the first commit, with the
    // number of revision commits and of pages the dump holds; returning
    // false stops the import (nothing is changed). Null: go on.
    std::function<bool(const ImportStore &store)> on_dump_read;
    // Page id -> the path an earlier import gave the page; such pages keep
    // their files. A mirror's are taken from its notes (see `mirror`).
    LayoutEarlierPaths earlier_paths;
    // What the repository holds, as mw_mirror_read_history read it: with
    // notes, only what the dump adds to it is imported. Null, or a history
    // without notes: the whole dump.
    const MirrorHistory *mirror = nullptr;
};

struct ImportSummary {
    uint64_t revisions = 0;    // revision commits made
    uint64_t initialized = 0;  // "Initialize" commits of pages without revisions
    uint32_t pages_done = 0;   // pages with at least one commit
    uint64_t texts = 0;        // texts sent to git
    bool repository_created = false;
    char dump_timestamp[64] = "";  // the dump's "Dump completed on" time, "" when none
    uint64_t dump_rows = 0;        // rows of the five MediaWiki tables read
    // An import into a mirror: what it found (all zero otherwise).
    bool mirror = false;
    bool up_to_date = false;  // nothing new: no commit was made
    MirrorPlan plan;          // its counts (plan.history is not to be used afterwards)
};

// Imports the dump at `dump_path` ("-" for standard input; any file, pipe
// or FIFO, read once) into the repository in `wiki_root`, created when
// missing. Returns 0 with *summary filled (summary may be null), or -1
// with a message in errbuf that names the cause and says nothing changed.
int mw_import_stream(const char *dump_path, const char *wiki_root,
                     const StreamImportOptions &options, ImportSummary *summary, char *errbuf,
                     uint64_t errsize);
