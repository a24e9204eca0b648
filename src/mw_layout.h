// Page layout: the path of every page's file in the wiki root, for a whole
// dump at once. The flat layout is the library's own names (a file named
// after the title alone, so pages of different namespaces may share one);
// the namespaces layout puts every namespace but the main one into a
// directory of its own and then tells apart every two pages whose files
// could not both be checked out, so that each page has a file of its own.
//
// Paths are given as git records them: relative to the wiki root, segments
// joined by single '/' (no leading, doubled or trailing '/'), never ".",
// "..", ".git" or an alias git refuses for it, the last segment ending in
// ".wiki". The result is a function of the set of pages: the order in
// which they are given does not change it.
//
// Nothing here writes messages except into the error buffer of the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum Layout { LAYOUT_FLAT, LAYOUT_NAMESPACES };

// One page of the dump, as the page table stores it: the title without its
// namespace prefix, with '_' for spaces. The title is borrowed for the call.
struct LayoutPage {
    uint32_t page_id;
    int32_t page_namespace;
    const char *title;
};

// Namespace number -> the site's own name for it (as an XML export's
// siteinfo gives them, spaces or '_' alike). Names that are missing or
// empty fall back to the canonical English names.
using LayoutNamespaceNames = std::unordered_map<int32_t, std::string>;

// Page id -> the path an earlier import gave the page. Leave out a page
// that should be named anew (one that was moved, when the caller wants its
// file to follow the new title).
using LayoutEarlierPaths = std::unordered_map<uint32_t, std::string>;

// A page whose path is not the one its namespace and title give alone.
struct LayoutRename {
    uint32_t page_id;
    int32_t page_namespace;
    std::string title;
    std::string path;
    bool earlier;  // the path was kept from the earlier import, not made now
};

struct PageLayout {
    std::unordered_map<uint32_t, std::string> paths;  // page id -> path
    std::vector<LayoutRename> renamed;                // by page id
};

// The canonical directory of a namespace other than the main one: "Talk",
// "User", ... "Category_talk" for 1 to 15, "Namespace_N" for any other N.
// This and the next function throw std::bad_alloc when memory runs out.
std::string mw_layout_canonical_namespace_dir(int32_t ns);

// The directory pages of namespace `ns` (not 0) live in: the site's name
// when `site_names` has a non-empty one (mapped like a title's characters,
// '/' and the code points HFS+ ignores removed, kept to 200 bytes, and
// guarded against ".", ".." and ".git" and made portable as a title's
// directories are),
// otherwise the canonical one. `site_names` may be null.
std::string mw_layout_namespace_dir(int32_t ns, const LayoutNamespaceNames *site_names);

// Fills `out` (replacing what it held) with the path of every page in
// `pages`; a page id given more than once is named after its first entry.
//
// LAYOUT_FLAT: each page's path is its title's file name as
// sanitize_title_to_filename makes it, in the form git records it; pages may
// share a path. LAYOUT_NAMESPACES: that name made portable, so that every
// system can check it out: in each segment, bytes that are no UTF-8, below
// 0x20 or DEL become "%XX" (upper-case hex; "%FF", "%0A"), a '%' followed by
// two hex digits becomes "%25", a segment Windows takes for a device ("CON",
// "aux.wiki", "Lpt1.x.wiki"; CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$,
// CONOUT$ in any case, before the end, spaces, '.' or ':') gets its first
// letter escaped ("%41ux.wiki"), and a directory ending in '.' or ' ' its
// last byte ("Dr%2E/Who.wiki"); each escape reads back as its byte, and a
// segment is cut to 255 bytes, never inside an escape. Namespace 0 has that
// name, any other mw_layout_namespace_dir(ns) + "/" + it; then, wherever two
// pages' paths are equal, equal but for case (ASCII and Unicode simple case,
// code points HFS+ ignores left out), or one page's file is another page's
// directory, the page with the lowest id keeps its path and every other gets
// "~" and its page id at the end of the clashing segment (before ".wiki" for
// the file, after the directory's name otherwise; cut at a character
// boundary to keep each segment within 255 bytes; "~" id "~2", "~3"... in
// the rare case that name is taken too).
//
// In both layouts a page in `earlier` keeps that path; such pages win over
// every other page whatever their ids (between two of them that clash, which
// no import of this layout makes, the lower id wins). Entries for pages not in `pages` are
// ignored. `site_names` and `earlier` may be null.
//
// Returns 0, or -1 with a message when pages is null with a count, an
// earlier path is not of the form above, or memory runs out; `out` is then
// left empty.
int mw_layout_assign(Layout layout, const LayoutPage *pages, uint64_t page_count,
                     const LayoutNamespaceNames *site_names, const LayoutEarlierPaths *earlier,
                     PageLayout *out, char *errbuf, uint64_t errsize);

// Whether `path` has the form above (the check earlier paths must pass).
bool mw_layout_path_is_safe(const std::string &path);

// Whether an earlier import's `path` is one `layout` still makes: false
// when a segment names the import's working directory (".quarn_tmp") or,
// in the namespaces layout, is not what the layout's escapes make of the
// bytes it stands for (it holds bytes that are no UTF-8, control bytes, a
// Windows device name, a directory ending in '.' or ' ', or a '%' before two
// hex digits that is no escape). A mirror moves such a page to the name
// made now.
bool mw_layout_path_is_current(Layout layout, std::string_view path);
