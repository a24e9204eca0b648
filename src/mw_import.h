// The tool's import: reads a dump in one pass straight into the stream
// writer (mw_fast_import) and makes the whole history in one go. Not part
// of the exported C interface; quarn_import_file keeps the command writer.
#pragma once

#include "mw_dump_end.h"
#include "mw_fast_import.h"
#include "mw_hidden.h"
#include "mw_layout.h"
#include "mw_mirror.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct StreamImportOptions {
    FastImportOptions writer;  // progress, page paths, revision hook, interrupt flag, jobs
    // Writes the pack itself (mw_pack_writer) instead of through git
    // fast-import; both give the same commits.
    bool pack = false;
    // Called once the dump is read and before the first commit, with the
    // number of revision commits and of pages the dump holds; returning
    // false stops the import (nothing is changed). Null: go on.
    std::function<bool(const ImportStore &store)> on_dump_read;
    // Called, in a mirror update, once its plan is made and before the first
    // commit: what will be written and what the repository holds already.
    std::function<void(const MirrorPlan &plan)> on_plan;
    // Where the pages' files go (unless writer.page_path is set): the flat
    // layout is the command writer's names. Namespace names of the site
    // (empty: the canonical ones) are passed to mw_layout_assign, and so are
    // the paths an earlier import gave pages (page id -> path; such pages
    // keep their files). A mirror's are taken from its notes (see `mirror`).
    Layout layout = LAYOUT_FLAT;
    LayoutNamespaceNames site_namespaces;
    LayoutEarlierPaths earlier_paths;
    // Passes every revision through mw_hidden_apply before its commit and
    // keeps the texts only hidden revisions use from git altogether.
    bool withhold_hidden = false;
    // What the repository holds, as mw_mirror_read_history read it: with
    // notes, only what the dump adds to it is imported. Null, or a history
    // without notes: the whole dump.
    const MirrorHistory *mirror = nullptr;
    // A dump that shows it was cut is refused unless this is set; then it
    // is imported up to its cut, and a mirror only gains from it.
    bool allow_incomplete = false;
    // The largest text taken (at most MW_MAX_TEXT_SIZE_LIMIT); a dump with
    // a larger one is refused, naming its revision.
    uint64_t max_text_size = MW_DEFAULT_MAX_TEXT_SIZE;
    // Every file of the dump, in the order given, when it comes in several
    // (the parts of an XML export, read as one; the dump path is then the
    // first). Empty: the dump path alone.
    std::vector<std::string> dumps;
};

struct ImportSummary {
    uint64_t revisions = 0;    // revision commits made
    uint64_t initialized = 0;  // "Initialize" commits of pages without revisions
    uint32_t pages_done = 0;   // pages with at least one commit
    uint64_t texts = 0;        // texts sent to git
    bool repository_created = false;
    bool notes_cached = false;          // the mirror's cache holds every note written
    char dump_timestamp[64] = "";       // the dump's "Dump completed on" time, "" when none
    uint64_t dump_rows = 0;             // rows of the five MediaWiki tables read
    std::vector<LayoutRename> renamed;  // pages the layout told apart, by page id
    // Revisions with hidden parts: withheld with withhold_hidden, otherwise
    // counted as written.
    HiddenCounts hidden;
    uint64_t texts_withheld = 0;  // hidden texts never sent to git
    // Hidden parts the dump itself left out (an XML export holds no hidden
    // content): they stay hidden even when hidden parts are written.
    HiddenCounts left_out;
    // An XML export's texts checked against their sha1, and how many differ
    // (MediaWiki's exporter writes NFC, XML reading turns CR LF into LF).
    bool xml = false;
    uint64_t sha1_checked = 0;
    uint64_t sha1_mismatches = 0;
    uint32_t first_mismatch_rev = 0;
    // External entities the export declares (ignored: never read).
    uint64_t external_entities = 0;
    std::string first_external_entity, first_external_system;
    // The import failed because the dump could not be read as one (a
    // read error, a corrupt file, XML that is no export): running it again
    // would fail the same way.
    bool dump_unreadable = false;
    // How the dump ended, and whether the import failed because it was cut.
    DumpEnd end;
    bool cut_refused = false;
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

// Writes `renamed` as a table (title, namespace, path; a header line; tab,
// line feed, carriage return and backslash escaped as \t \n \r \\) into
// .quarn_tmp/renamed.tsv in `wiki_root`, and keeps .quarn_tmp out of git's
// view through the repository's info/exclude. Returns 0, or -1 with a message.
int mw_import_write_renamed(const char *wiki_root, const std::vector<LayoutRename> &renamed,
                            char *errbuf, uint64_t errsize);
