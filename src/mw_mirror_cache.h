// A mirror's notes, kept between imports: reading every note of a big
// mirror means walking every commit of its history, seconds for a few
// hundred thousand, so what the notes said is kept in the repository's git
// directory ("quarn-mirror-cache", never committed) with the branch tip and
// notes commit it was read at. The next import reads only what came since.
// It is derived data: a cache that is missing, unreadable, or does not lead
// to the present branch and notes is ignored and made anew.
//
// The file holds the notes read, not their text: "quarn mirror cache 3",
// "tip SHA", "notes SHA", "count N" and "names M" lines, then M titles and
// paths (each distinct pair once), then N records of a commit id and the
// fields of its note (its sha1 last), naming its pair by number (little-endian numbers,
// lengths before bytes).
// A file of another version is ignored like any other that does not fit.
#pragma once

#include "mw_mirror.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// One commit's note, read (notes that mw_mirror_parse_note refuses are
// left out). The views point into the MirrorNotes that holds the entry.
struct MirrorCacheEntry {
    std::string_view commit;
    MirrorNoteKind kind = MIRROR_REVISION;
    uint32_t rev_id = 0;
    uint32_t page_id = 0;
    int32_t page_namespace = 0;
    std::string_view title;
    std::string_view path;
    std::string_view sha1;  // a revision's recorded text sha1, "" when none
};

// The notes of a branch, newest commit first. A few hundred thousand notes
// are read on every import, so the entries are views into a few big
// buffers (the cache file, git's output) instead of strings of their own.
struct MirrorNotes {
    std::deque<std::string> buffers;  // owned; a deque never moves its strings
    std::vector<MirrorCacheEntry> entries;
};

// The notes of the commits on the branch HEAD names in `root`, newest
// first, from the cache where it still holds, else from git; `tip` and
// `notes` are the present branch tip and notes commit. Saves the cache for
// the next import (best effort) unless it holds exactly these already.
// Returns 0, or -1 with a message.
int mw_mirror_cache_read(const char *root, const std::string &tip, const std::string &notes,
                         MirrorNotes *out, char *errbuf, uint64_t errsize);

// Keeps `count` notes as the cache of the branch at `tip` and `notes`,
// entry(i) giving the i-th, newest first: an import that has just written
// all the notes the branch has keeps them so. Best effort, as the cache is.
void mw_mirror_cache_save(const char *root, const std::string &tip, const std::string &notes,
                          size_t count, const std::function<MirrorCacheEntry(size_t)> &entry);
