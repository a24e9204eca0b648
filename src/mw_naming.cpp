// The naming rules every writer shares: page file names, commit dates,
// commit messages and author addresses.
#include "mw_naming.h"

#include "mw_git_rules.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Whether HFS+ takes the segment for "." + `needle` (lower-case ASCII):
// ignoring the code points it ignores and ASCII case. As git reads it,
// bytes that are no UTF-8 after the name end it.
bool is_hfs_dot(std::string_view seg, const char *needle) {
    size_t i = 0;
    auto next = [&]() -> int32_t {
        while (i < seg.size()) {
            uint32_t cp = 0;
            const size_t len = mw_utf8_decode(seg, i, &cp);
            if (len == 0) {
                i = seg.size();
                return -1;
            }
            i += len;
            if (!mw_git_hfs_ignored(cp)) {
                return static_cast<int32_t>(cp);
            }
        }
        return -1;
    };
    if (next() != '.') {
        return false;
    }
    for (const char *n = needle; *n != '\0'; n++) {
        const int32_t c = next();
        if (c < 0 || c > 127 || (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != *n) {
            return false;
        }
    }
    return next() < 0;
}

// What NTFS resolves to ".git": ".git" or its short name "git~1", in any
// case, followed by nothing but dots and spaces up to the end or a ':'
// (which starts a stream name there).
bool is_ntfs_dotgit(std::string_view s) {
    size_t k = 0;
    if (s.size() >= 4 && strncasecmp(s.data(), ".git", 4) == 0) {
        k = 4;
    } else if (s.size() >= 5 && strncasecmp(s.data(), "git~1", 5) == 0) {
        k = 5;
    } else {
        return false;
    }
    for (; k < s.size(); k++) {
        if (s[k] == ':' || s[k] == '\\') {
            return true;
        }
        if (s[k] != '.' && s[k] != ' ') {
            return false;
        }
    }
    return true;
}

// Only dots and spaces from i on, up to the end or a ':'.
bool only_dots_and_spaces(std::string_view s, size_t i) {
    for (; i < s.size() && s[i] != ':'; i++) {
        if (s[i] != '.' && s[i] != ' ') {
            return false;
        }
    }
    return true;
}

// What NTFS resolves to "." + `name` (a name of at least six letters): that
// name in any case, its short name (six letters, '~', 1 to 4) or its
// fall-back short name (`shortname` cut to at most six letters, '~' and a
// number making eight bytes), then only dots and spaces.
bool is_ntfs_dot_name(std::string_view s, std::string_view name, std::string_view shortname) {
    if (s.size() > name.size() && s[0] == '.' &&
        strncasecmp(s.data() + 1, name.data(), name.size()) == 0) {
        return only_dots_and_spaces(s, name.size() + 1);
    }
    if (s.size() >= 8 && strncasecmp(s.data(), name.data(), 6) == 0 && s[6] == '~' && s[7] >= '1' &&
        s[7] <= '4') {
        return only_dots_and_spaces(s, 8);
    }
    if (s.size() < 8) {
        return false;
    }
    bool saw_tilde = false;
    for (size_t i = 0; i < 8; i++) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (saw_tilde) {
            if (c < '0' || c > '9') {
                return false;
            }
        } else if (c == '~') {
            if (++i >= 8 || s[i] < '1' || s[i] > '9') {
                return false;
            }
            saw_tilde = true;
        } else if (i >= 6 || c >= 0x80 ||
                   (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != shortname[i]) {
            return false;
        }
    }
    return only_dots_and_spaces(s, 8);
}

bool is_dot_or_dotdot(std::string_view s) {
    return s == "." || s == "..";
}

// Rewrites a refused directory segment in place, keeping its length.
void neutralise_dir_segment(char *seg, size_t n) {
    const std::string_view view(seg, n);
    if (mw_naming_is_work_dir(view)) {
        seg[0] = '_';
        return;
    }
    if (n == 0 || !mw_naming_segment_refused(view)) {
        return;
    }
    if (is_dot_or_dotdot(mw_git_without_hfs_ignored(view))) {
        for (size_t i = 0; i < n; i++) {
            seg[i] = seg[i] == '.' ? '_' : seg[i];
        }
        return;
    }
    // Every ".git" alias but the short name has a '.' before "git"; the
    // short name has its '~'. Either one replaced, the name means nothing.
    if (n >= 4 && strncasecmp(seg, ".git", 4) == 0) {
        memcpy(seg, "_git", 4);
        return;
    }
    const bool short_name = seg[0] == 'g' || seg[0] == 'G';
    char *mark = short_name ? nullptr : static_cast<char *>(memchr(seg, '.', n));
    if (mark == nullptr) {
        mark = static_cast<char *>(memchr(seg, '~', n));
    }
    if (mark != nullptr) {
        *mark = '_';
    }
}

}  // namespace

bool mw_naming_is_work_dir(std::string_view seg) {
    return seg.size() == 10 && strncasecmp(seg.data(), ".quarn_tmp", 10) == 0;
}

bool mw_naming_segment_refused(std::string_view seg) {
    if (seg.empty() || is_dot_or_dotdot(seg)) {
        return true;
    }
    const std::string hfs = mw_git_without_hfs_ignored(seg);
    if (is_dot_or_dotdot(hfs) || is_hfs_dot(seg, "git")) {
        return true;
    }
    if (is_ntfs_dotgit(seg)) {
        return true;
    }
    // git checks the files .gitmodules and .gitattributes (and what file
    // systems take for them), and fsck refuses a directory of that name.
    if (is_hfs_dot(seg, "gitmodules") || is_hfs_dot(seg, "gitattributes") ||
        is_ntfs_dot_name(seg, "gitmodules", "gi7eba") ||
        is_ntfs_dot_name(seg, "gitattributes", "gi7d29")) {
        return true;
    }
    // Windows takes a backslash for a separator, so git checks what follows
    // each one as a name of its own.
    for (size_t b = seg.find('\\'); b != std::string_view::npos; b = seg.find('\\', b + 1)) {
        if (is_ntfs_dotgit(seg.substr(b + 1))) {
            return true;
        }
    }
    return false;
}

void sanitize_title_to_filename(const char *title, char *out, size_t out_size) {
    if (title == nullptr || out == nullptr || out_size < 8) {
        return;
    }
    size_t n = 0;
    for (; title[n] != '\0' && n < out_size - 8; n++) {
        const char c = title[n];
        out[n] = strchr(" \"*:<>?\\|", c) != nullptr ? '_' : c;
    }
    // A cut inside a character would leave a name that is no UTF-8; a
    // character has at most three continuation bytes.
    for (size_t back = 0; title[n] != '\0' && n > 0 && back < 3 &&
                          (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80;
         back++) {
        n--;
    }
    out[n] = '\0';
    if (n < 5 || strcmp(out + n - 5, ".wiki") != 0) {
        memcpy(out + n, ".wiki", 6);
        n += 5;
    }
    // The file's own name too: git reads bytes that are no UTF-8 right after
    // ".git" as its end, so ".GIT\xff.wiki" is refused as well.
    for (size_t r = 0; r < n;) {
        char *end = static_cast<char *>(memchr(out + r, '/', n - r));
        const size_t len = end == nullptr ? n - r : static_cast<size_t>(end - (out + r));
        neutralise_dir_segment(out + r, len);
        r += len + 1;
    }
}

std::string mw_naming_commit_message(const char *summary, const char *title, uint32_t rev_id) {
    if (summary != nullptr && summary[0] != '\0') {
        return std::string(summary) + "\n";
    }
    char buf[400];
    snprintf(buf, sizeof buf, "%s (revision %u)\n", title != nullptr ? title : "", rev_id);
    return buf;
}

std::string mw_naming_flat_path(const char *title) {
    char name[256] = "";
    sanitize_title_to_filename(title != nullptr ? title : "", name, sizeof name);
    return mw_git_tree_path(name);
}

void format_author_email(const char *user_name, char *out, size_t out_size) {
    if (out == nullptr || out_size == 0) {
        return;
    }
    char local[128];
    size_t n = 0;
    for (const char *p = user_name; p != nullptr && *p != '\0' && n < 127; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-') {
            local[n++] = static_cast<char>(c);
        }
    }
    local[n] = '\0';
    snprintf(out, out_size, "%s@%s", n > 0 ? local : "user", MW_GIT_MAIL_DOMAIN);
}
