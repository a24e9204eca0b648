// Any dump the tool is given: a database dump or a MediaWiki XML export,
// plain or compressed in any format the input layer reads, from a file, a
// pipe or standard input. It opens the input, tells the two kinds apart by
// their first decompressed bytes and hands the bytes to the matching
// reader. The C interface does not come here: it reads database dumps,
// plain or gzip-compressed, through the SQL reader alone.
#pragma once

#include "mw_dump_end.h"
#include "mw_input.h"
#include "mw_store.h"
#include "mw_xml_reader.h"

#include <cstdint>
#include <string>
#include <vector>

struct DumpReadInfo {
    // In: a compressed stream that breaks off (or fails to decode) ends
    // the dump there, a cut named in `end`, instead of failing the read.
    bool accept_cut = false;
    InputInfo input{};  // compression, content kind, stored size
    bool xml = false;   // read as an XML export (then `xml_info` holds what it said)
    XmlDumpInfo xml_info;
    DumpEnd end;  // whether the dump shows its end, or where it was cut
};

// Reads the dump at `path` ("-": standard input) into `store` (import_mode
// 1 stores rows, 0 only counts). Returns 0 with *info filled (info may be
// null), or -1 with a message naming the path and the cause: an input that
// cannot be opened or read, XML that is not a MediaWiki export, or
// malformed XML. A dump that ends early is read up to its cut, named in
// info->end: whether to use it is the caller's choice.
int mw_dump_read(const char *path, ImportStore *store, int import_mode, DumpReadInfo *info,
                 char *errbuf, uint64_t errsize);

// Called while mw_dump_read reads, with the stored (compressed) bytes
// consumed so far and the stored size (0 for a pipe, whose size is not
// known): the whole of the reading that progress can be told by.
using MwReadProgressFn = void (*)(uint64_t stored_done, uint64_t stored_total);

// Sets the function every later mw_dump_read reports to; null: none. The
// calls come from the reading thread, at each read of the reader's.
void mw_dump_set_read_progress(MwReadProgressFn fn);

// Called beside the read progress with the rows the store has counted so
// far (`revisions`, `pages`, `texts`) and whether the dump is an XML export
// (whose texts come with their revisions, where a database dump's text
// table comes after the page and revision tables): what an estimate of the
// work after the reading can start from. Same thread and moments as the
// read progress; null: none.
using MwReadCountsFn = void (*)(uint64_t revisions, uint64_t pages, uint64_t texts, bool xml);
void mw_dump_set_read_counts(MwReadCountsFn fn);

// The JSON report of any dump: the XML export's own report, or the
// database dump's report as for a plain file (file_size the stored size),
// each with a "cut" field (null, or why the dump stops before its end; a
// compressed stream that breaks off ends the data there) and, for a
// database dump, "shows_end". Returns 0 with the text in *json and the end
// in *end (may be null), or -1 with a message.
int mw_dump_inspect(const char *path, std::string *json, DumpEnd *end, char *errbuf,
                    uint64_t errsize);

// Checks, before any of them is read, that `paths` can be the parts of one
// XML export: no file given twice (the same device and inode), none of them
// standard input, each an XML export, and each naming the same wiki in its
// <siteinfo> (sitename, dbname and base, as far as they are given). Returns
// 0, or -1 with a message naming the file at fault.
int mw_dump_check_parts(const std::vector<std::string> &paths, char *errbuf, uint64_t errsize);
