#include "mw_layout.h"

#include "mw_git_rules.h"
#include "mw_naming.h"
#include "platform.h"

#include <algorithm>
#include <clocale>
#include <cstring>
#include <deque>
#include <locale.h>
#include <new>
#include <string_view>
#include <strings.h>
#include <unordered_set>
#include <wctype.h>

namespace {

constexpr size_t kMaxSegment = 255;        // bytes a name may have on common file systems
constexpr size_t kMaxNamespaceName = 200;  // leaves room for the titles below it
constexpr size_t kTitleNameBuffer = 256;   // the buffer the commands writer names files with

void encode_utf8(uint32_t cp, std::string &out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The key under which case-insensitive file systems would find a path: every
// character in simple lower case of its upper case (so that 'ſ', 's' and 'S'
// meet, as they do in NTFS's upcase table), HFS+'s ignored code points left
// out. Bytes that are no valid UTF-8 stay as they are. The C.UTF-8 locale is
// made once and never installed, so the process locale is untouched.
class CaseFolder {
  public:
    CaseFolder() : loc_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {}
    ~CaseFolder() {
        if (loc_ != static_cast<locale_t>(nullptr)) {
            freelocale(loc_);
        }
    }
    CaseFolder(const CaseFolder &) = delete;
    CaseFolder &operator=(const CaseFolder &) = delete;

    void fold(std::string_view in, std::string &out) const {
        out.clear();
        const auto *s = reinterpret_cast<const unsigned char *>(in.data());
        const size_t n = in.size();
        for (size_t i = 0; i < n;) {
            if (s[i] < 0x80) {
                const unsigned char c = s[i++];
                out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
                continue;
            }
            uint32_t cp = 0;
            const size_t len = mw_utf8_decode(in, i, &cp);
            if (len == 0) {
                out += static_cast<char>(s[i++]);
                continue;
            }
            i += len;
            if (mw_git_hfs_ignored(cp)) {
                continue;
            }
            if (loc_ != static_cast<locale_t>(nullptr)) {
                const wint_t up = towupper_l(static_cast<wint_t>(cp), loc_);
                cp = static_cast<uint32_t>(towlower_l(up, loc_));
            }
            encode_utf8(cp, out);
        }
    }

  private:
    locale_t loc_;
};

const CaseFolder &case_folder() {
    static const CaseFolder folder;
    return folder;
}

// The first `max` bytes of `s` or fewer, never ending inside a character.
std::string_view cut_at_character(std::string_view s, size_t max) {
    if (s.size() <= max) {
        return s;
    }
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) {
        n--;
    }
    return s.substr(0, n);
}

// The first `max` bytes of `s` or fewer, never ending inside a character or
// inside a "%XX" escape, so that a cut name still reads back byte for byte.
std::string_view cut_at_boundary(std::string_view s, size_t max) {
    std::string_view cut = cut_at_character(s, max);
    if (cut.size() == s.size()) {
        return cut;
    }
    for (size_t back = 1; back <= 2 && back <= cut.size(); back++) {
        if (cut[cut.size() - back] == '%') {
            return cut.substr(0, cut.size() - back);
        }
    }
    return cut;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void append_escape(std::string &out, unsigned char byte) {
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
}

bool ascii_iequal(std::string_view a, const char *b) {
    const size_t n = strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// Whether Windows takes the segment for a device (git for Windows refuses
// to check it out): one of the names below in any case, then spaces at
// most, then the end, a '.' (any extension) or a ':' (a stream). Windows
// also takes the superscript digits 1 to 3 for COM and LPT ports.
bool is_windows_device(std::string_view seg) {
    static const char *const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    size_t name = 0;
    for (const char *n : kNames) {
        const size_t len = strlen(n);
        if (seg.size() >= len && ascii_iequal(seg.substr(0, len), n)) {
            name = std::max(name, len);
        }
    }
    if (name == 0 && seg.size() >= 4 &&
        (ascii_iequal(seg.substr(0, 3), "COM") || ascii_iequal(seg.substr(0, 3), "LPT"))) {
        if (seg[3] >= '1' && seg[3] <= '9') {
            name = 4;
        } else if (seg.size() >= 5 &&
                   (seg.substr(3, 2) == "\xc2\xb9" || seg.substr(3, 2) == "\xc2\xb2" ||
                    seg.substr(3, 2) == "\xc2\xb3")) {
            name = 5;
        }
    }
    if (name == 0) {
        return false;
    }
    while (name < seg.size() && seg[name] == ' ') {
        name++;
    }
    return name == seg.size() || seg[name] == '.' || seg[name] == ':';
}

// One segment as every checkout can hold it: bytes that are no UTF-8,
// below 0x20 or DEL become "%XX", as does a '%' that would read as such
// an escape; a segment Windows takes for a device gets its first letter
// escaped, and one ending in '.' or ' ' (which Windows drops) its last
// byte. Every escape reads back as the byte it stands for, so the name
// keeps the title; the segment is cut to kMaxSegment bytes (".wiki" kept
// for the file).
std::string portable_segment(std::string_view seg, bool is_file) {
    std::string out;
    out.reserve(seg.size());
    for (size_t i = 0; i < seg.size();) {
        const auto c = static_cast<unsigned char>(seg[i]);
        uint32_t cp = 0;
        if (c == '%' && i + 2 < seg.size() && is_hex(seg[i + 1]) && is_hex(seg[i + 2])) {
            append_escape(out, c);
            i++;
        } else if (c < 0x20 || c == 0x7F) {
            append_escape(out, c);
            i++;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            i++;
        } else if (const size_t len = mw_utf8_decode(seg, i, &cp); len > 0) {
            out.append(seg.substr(i, len));
            i += len;
        } else {
            append_escape(out, c);
            i++;
        }
    }
    if (is_windows_device(out)) {
        const auto first = static_cast<unsigned char>(out[0]);
        out.erase(0, 1);
        std::string escaped;
        append_escape(escaped, first);
        out.insert(0, escaped);
    }
    std::string_view tail;
    std::string_view stem = out;
    if (is_file && stem.size() >= 5 && stem.substr(stem.size() - 5) == ".wiki") {
        stem.remove_suffix(5);
        tail = ".wiki";
    }
    std::string cut(cut_at_boundary(stem, kMaxSegment - tail.size()));
    const auto drops = [&cut] { return !cut.empty() && (cut.back() == '.' || cut.back() == ' '); };
    if (tail.empty()) {
        // No room for the escape: the name loses the byte instead.
        while (drops() && cut.size() + 2 > kMaxSegment) {
            cut.pop_back();
        }
        if (drops()) {
            const auto last = static_cast<unsigned char>(cut.back());
            cut.pop_back();
            append_escape(cut, last);
        }
    }
    cut.append(tail);
    return cut;
}

// The bytes each "%XX" of `seg` stands for, put back.
std::string unescaped_segment(std::string_view seg) {
    std::string out;
    out.reserve(seg.size());
    for (size_t i = 0; i < seg.size(); i++) {
        if (seg[i] == '%' && i + 2 < seg.size() && is_hex(seg[i + 1]) && is_hex(seg[i + 2])) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(seg.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(seg[i]);
        }
    }
    return out;
}

// Whether `seg` is what portable_segment makes of the bytes it stands for:
// true of every segment it makes, false of one holding what it escapes,
// a '%' before two hex digits included.
bool segment_is_portable(std::string_view seg, bool is_file) {
    // Most names are printable ASCII without a '%': those need no round trip.
    bool plain = seg.size() <= kMaxSegment;
    for (size_t i = 0; i < seg.size() && plain; i++) {
        plain = seg[i] > 0x20 && seg[i] < 0x7F && seg[i] != '%';
    }
    if (plain) {
        return !is_windows_device(seg) && (is_file || seg.empty() || seg.back() != '.');
    }
    return portable_segment(unescaped_segment(seg), is_file) == seg;
}

// Every segment of `path` as portable_segment makes it.
std::string portable_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t begin = 0;;) {
        const size_t slash = path.find('/', begin);
        const bool last = slash == std::string_view::npos;
        const std::string_view seg =
            path.substr(begin, last ? std::string_view::npos : slash - begin);
        out.append(portable_segment(seg, last));
        if (last) {
            return out;
        }
        out.push_back('/');
        begin = slash + 1;
    }
}

std::string natural_path(Layout layout, const LayoutPage &page,
                         const LayoutNamespaceNames *site_names) {
    std::string name = mw_naming_flat_path(page.title);
    if (layout == LAYOUT_FLAT) {
        return name;
    }
    name = portable_path(name);
    if (page.page_namespace == 0) {
        return name;
    }
    return mw_layout_namespace_dir(page.page_namespace, site_names) + "/" + name;
}

// Segment boundaries of a path: the byte range of segment `index`.
bool segment_range(std::string_view path, size_t index, size_t *begin, size_t *end) {
    size_t b = 0;
    for (size_t k = 0; k < index; k++) {
        const size_t slash = path.find('/', b);
        if (slash == std::string_view::npos) {
            return false;
        }
        b = slash + 1;
    }
    const size_t slash = path.find('/', b);
    *begin = b;
    *end = slash == std::string_view::npos ? path.size() : slash;
    return true;
}

// The paths taken so far, folded: whole paths of files, and every directory
// they lie in. Keys are views into `store`, which never moves its strings.
class TakenPaths {
  public:
    explicit TakenPaths(size_t expected) {
        files_.reserve(expected);
        dirs_.reserve(expected / 4 + 16);
    }

    // The index of the first segment where `folded` meets a taken path, or
    // -1: a directory that is a taken file, or the file itself being a
    // taken file or directory (then the index of the last segment).
    long clash(std::string_view folded) const {
        long index = 0;
        for (size_t slash = folded.find('/'); slash != std::string_view::npos;
             slash = folded.find('/', slash + 1), index++) {
            if (files_.count(folded.substr(0, slash)) != 0) {
                return index;
            }
        }
        if (files_.count(folded) != 0 || dirs_.count(folded) != 0) {
            return index;
        }
        return -1;
    }

    void take(std::string folded) {
        store_.push_back(std::move(folded));
        const std::string_view f(store_.back());
        files_.insert(f);
        for (size_t slash = f.find('/'); slash != std::string_view::npos;
             slash = f.find('/', slash + 1)) {
            dirs_.insert(f.substr(0, slash));
        }
    }

  private:
    std::deque<std::string> store_;
    std::unordered_set<std::string_view> files_;
    std::unordered_set<std::string_view> dirs_;
};

// `segment` with `suffix` at its end (before ".wiki" for the file), cut at
// a character boundary so that the result keeps within kMaxSegment bytes.
std::string with_suffix(std::string_view segment, const std::string &suffix, bool is_file) {
    std::string_view stem = segment;
    std::string_view tail;
    if (is_file && segment.size() >= 5 && segment.substr(segment.size() - 5) == ".wiki") {
        stem = segment.substr(0, segment.size() - 5);
        tail = ".wiki";
    }
    std::string out(cut_at_boundary(stem, kMaxSegment - suffix.size() - tail.size()));
    out += suffix;
    out.append(tail);
    return out;
}

// Finds a free path for a page whose own one is taken: "~id" at the end of
// the clashing segment, "~id~2", "~id~3", ... while that is taken too.
std::string free_path(const TakenPaths &taken, const std::string &start, uint32_t page_id,
                      std::string &folded) {
    const CaseFolder &folder = case_folder();
    std::string path = start;
    long last_index = -1;
    std::string original;  // the clashing segment before its suffix
    unsigned attempt = 0;
    for (;;) {
        folder.fold(path, folded);
        const long index = taken.clash(folded);
        if (index < 0) {
            return path;
        }
        size_t begin = 0;
        size_t end = 0;
        segment_range(path, static_cast<size_t>(index), &begin, &end);
        if (index != last_index) {
            last_index = index;
            original = path.substr(begin, end - begin);
            attempt = 1;
        } else {
            attempt++;
        }
        std::string suffix = "~" + std::to_string(page_id);
        if (attempt > 1) {
            suffix += "~" + std::to_string(attempt);
        }
        const bool is_file = end == path.size();
        path.replace(begin, end - begin, with_suffix(original, suffix, is_file));
    }
}

struct Entry {
    const LayoutPage *page;
    std::string path;
    bool earlier;  // the path came from the earlier import
    bool renamed;  // the path was given a "~id" here
};

int assign(Layout layout, const LayoutPage *pages, uint64_t page_count,
           const LayoutNamespaceNames *site_names, const LayoutEarlierPaths *earlier,
           PageLayout *out, char *errbuf, uint64_t errsize) {
    // By id, the first entry of an id given twice before the others, so
    // that the result does not depend on the order of the pages.
    std::vector<const LayoutPage *> order(page_count);
    for (uint64_t i = 0; i < page_count; i++) {
        order[i] = &pages[i];
    }
    std::stable_sort(order.begin(), order.end(), [](const LayoutPage *a, const LayoutPage *b) {
        return a->page_id < b->page_id;
    });
    order.erase(std::unique(order.begin(), order.end(),
                            [](const LayoutPage *a, const LayoutPage *b) {
                                return a->page_id == b->page_id;
                            }),
                order.end());

    std::vector<Entry> entries;
    entries.reserve(order.size());
    for (const LayoutPage *page : order) {
        const std::string *kept = nullptr;
        if (earlier != nullptr) {
            const auto found = earlier->find(page->page_id);
            kept = found != earlier->end() ? &found->second : nullptr;
        }
        if (kept != nullptr && !mw_layout_path_is_safe(*kept)) {
            pz_errorf(errbuf, errsize,
                      "The earlier import's path of page %u is no page path: \"%s\"", page->page_id,
                      kept->c_str());
            return -1;
        }
        entries.push_back({page, kept != nullptr ? *kept : natural_path(layout, *page, site_names),
                           kept != nullptr, false});
    }
    order = {};

    if (layout == LAYOUT_NAMESPACES) {
        // Earlier names first, then by id: whoever comes first keeps its path.
        std::stable_partition(entries.begin(), entries.end(),
                              [](const Entry &e) { return e.earlier; });
        // Every page that can keep its own path does, before any page is
        // given a "~id" name, so that no such name takes another's own path.
        const CaseFolder &folder = case_folder();
        TakenPaths taken(entries.size());
        std::vector<size_t> clashing;
        std::string folded;
        for (size_t i = 0; i < entries.size(); i++) {
            folder.fold(entries[i].path, folded);
            if (taken.clash(folded) >= 0) {
                clashing.push_back(i);
            } else {
                taken.take(folded);
            }
        }
        for (const size_t i : clashing) {
            Entry &e = entries[i];
            e.path = free_path(taken, e.path, e.page->page_id, folded);
            e.earlier = false;
            e.renamed = true;
            taken.take(folded);
        }
    }

    out->paths.reserve(entries.size());
    for (Entry &e : entries) {
        if (e.renamed || (e.earlier && e.path != natural_path(layout, *e.page, site_names))) {
            out->renamed.push_back({e.page->page_id, e.page->page_namespace,
                                    e.page->title != nullptr ? e.page->title : "", e.path,
                                    e.earlier});
        }
        out->paths.emplace(e.page->page_id, std::move(e.path));
    }
    std::sort(out->renamed.begin(), out->renamed.end(),
              [](const LayoutRename &a, const LayoutRename &b) { return a.page_id < b.page_id; });
    return 0;
}

}  // namespace

std::string mw_layout_canonical_namespace_dir(int32_t ns) {
    static const char *const kNames[] = {
        nullptr, "Talk",      "User",      "User_talk",      "Project",  "Project_talk",
        "File",  "File_talk", "MediaWiki", "MediaWiki_talk", "Template", "Template_talk",
        "Help",  "Help_talk", "Category",  "Category_talk"};
    if (ns >= 1 && ns <= 15) {
        return kNames[ns];
    }
    return "Namespace_" + std::to_string(ns);
}

std::string mw_layout_namespace_dir(int32_t ns, const LayoutNamespaceNames *site_names) {
    if (site_names != nullptr) {
        const auto found = site_names->find(ns);
        if (found != site_names->end()) {
            // One directory, however the site spelled it: a '/' would nest it
            // inside another namespace's directory.
            std::string name = mw_git_without_hfs_ignored(found->second);
            std::replace(name.begin(), name.end(), '/', '_');
            name = std::string(cut_at_character(name, kMaxNamespaceName));
            if (!name.empty()) {
                // Mapped as a title's directory is, so the same guards apply.
                char mapped[kTitleNameBuffer];
                sanitize_title_to_filename((name + "/x").c_str(), mapped, sizeof mapped);
                const std::string_view m(mapped);
                const size_t slash = m.rfind('/');
                if (slash != std::string_view::npos && slash > 0) {
                    return portable_segment(m.substr(0, slash), false);
                }
            }
        }
    }
    return mw_layout_canonical_namespace_dir(ns);
}

bool mw_layout_path_is_current(Layout layout, std::string_view path) {
    for (size_t begin = 0;;) {
        const size_t slash = path.find('/', begin);
        const bool last = slash == std::string_view::npos;
        const std::string_view seg =
            path.substr(begin, last ? std::string_view::npos : slash - begin);
        if (mw_naming_is_work_dir(seg) ||
            (layout == LAYOUT_NAMESPACES && !segment_is_portable(seg, last))) {
            return false;
        }
        if (last) {
            return true;
        }
        begin = slash + 1;
    }
}

bool mw_layout_path_is_safe(const std::string &path) {
    if (path.empty() || path.find('\0') != std::string::npos || path.size() < 5 ||
        path.compare(path.size() - 5, 5, ".wiki") != 0) {
        return false;
    }
    size_t begin = 0;
    for (;;) {
        size_t end = path.find('/', begin);
        const bool last = end == std::string::npos;
        if (last) {
            end = path.size();
        }
        const std::string_view seg(path.data() + begin, end - begin);
        if (seg.size() > kMaxSegment || mw_naming_segment_refused(seg)) {
            return false;
        }
        if (last) {
            return true;
        }
        begin = end + 1;
    }
}

int mw_layout_assign(Layout layout, const LayoutPage *pages, uint64_t page_count,
                     const LayoutNamespaceNames *site_names, const LayoutEarlierPaths *earlier,
                     PageLayout *out, char *errbuf, uint64_t errsize) {
    if (out == nullptr || (pages == nullptr && page_count > 0)) {
        pz_errorf(errbuf, errsize, "Invalid parameters to mw_layout_assign");
        return -1;
    }
    out->paths.clear();
    out->renamed.clear();
    int rc = -1;
    try {
        rc = assign(layout, pages, page_count, site_names, earlier, out, errbuf, errsize);
    } catch (const std::bad_alloc &) {
        pz_errorf(errbuf, errsize, "Out of memory while naming the files of %llu pages",
                  static_cast<unsigned long long>(page_count));
    }
    if (rc != 0) {
        out->paths.clear();
        out->renamed.clear();
    }
    return rc;
}
