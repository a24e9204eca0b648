// A mirror's notes, kept between imports: reading every note of a big
// mirror means walking every commit of its history, seconds for a few
// hundred thousand, so what the notes said is kept in the repository's git
// directory ("quarn-mirror-cache", never committed) with the branch tip and
// notes commit it was read at. The next import reads only what came since.
// It is derived data: a cache that is missing, unreadable, or does not lead
// to the present branch and notes is ignored and made anew.
#pragma once

#include <string>
#include <vector>

// One commit's note, as git notes holds it.
struct MirrorCacheEntry {
    std::string commit;
    std::string note;
};

struct MirrorCache {
    std::string tip;                        // the branch tip the notes were read at
    std::string notes;                      // the notes commit they were read from
    std::vector<MirrorCacheEntry> entries;  // newest commit first
};

// The notes of the commits on the branch HEAD names in `root`, newest
// first, from the cache where it still holds, else from git; `tip` and
// `notes` are the present branch tip and notes commit. Saves the cache for
// the next import (best effort). Returns 0, or -1 with a message.
int mw_mirror_cache_read(const char *root, const std::string &tip, const std::string &notes,
                         std::vector<MirrorCacheEntry> *out, char *errbuf, uint64_t errsize);
