// The three text formatters the export feeds from the dump: file names from
// titles, git dates from time stamps, addresses from user names. Each gets
// an exactly sized heap buffer, so any write past it is caught by ASan, and
// its output is checked against the promises made in mw_git.h.
#include "mw_git_rules.h"
#include "mw_naming.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

namespace {

void require(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// The output is a C string inside the buffer.
size_t terminated_length(const char *out, size_t size) {
    const void *nul = memchr(out, '\0', size);
    require(nul != nullptr);
    return static_cast<size_t>(static_cast<const char *>(nul) - out);
}

// git's own checks of a tree entry's name, written after its verify_path,
// is_hfs_dotgit and is_ntfs_dotgit and fsck's .gitmodules/.gitattributes
// checks, apart from the library's code so that each checks the other.

// The next code point HFS+ does not ignore; 0 at the end or at a byte
// that is no UTF-8, which can then never spell ".git".
uint32_t next_hfs_char(const unsigned char *&p, const unsigned char *end) {
    for (;;) {
        if (p >= end) {
            return 0;
        }
        uint32_t cp = *p;
        int extra = cp < 0x80             ? 0
                    : (cp & 0xE0) == 0xC0 ? 1
                    : (cp & 0xF0) == 0xE0 ? 2
                    : (cp & 0xF8) == 0xF0 ? 3
                                          : -1;
        if (extra < 0 || p + extra >= end) {
            p = end;
            return 0;
        }
        cp = extra == 0 ? cp : cp & (0x3F >> extra);
        for (int k = 1; k <= extra; k++) {
            if ((p[k] & 0xC0) != 0x80) {
                p = end;
                return 0;
            }
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
            cp == 0xFFFF) {
            p = end;
            return 0;
        }
        p += extra + 1;
        const bool ignored = (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
                             (cp >= 0x206A && cp <= 0x206F) || cp == 0xFEFF;
        if (!ignored) {
            return cp;
        }
    }
}

bool is_hfs_dot(const char *seg, size_t n, const char *needle) {
    const auto *p = reinterpret_cast<const unsigned char *>(seg);
    const auto *end = p + n;
    if (next_hfs_char(p, end) != '.') {
        return false;
    }
    for (; *needle != '\0'; needle++) {
        const uint32_t c = next_hfs_char(p, end);
        if (c > 127 || tolower(static_cast<int>(c)) != *needle) {
            return false;
        }
    }
    // The end, or bytes that are no UTF-8, after the name: git takes both
    // for the end of it.
    return next_hfs_char(p, end) == 0;
}

bool spaces_and_periods(const char *s, size_t n, size_t i) {
    for (; i < n && s[i] != ':'; i++) {
        if (s[i] != ' ' && s[i] != '.') {
            return false;
        }
    }
    return true;
}

bool is_ntfs_dotgit(const char *s, size_t n) {
    size_t i = 0;
    if (n >= 4 && strncasecmp(s, ".git", 4) == 0) {
        i = 4;
    } else if (n >= 5 && strncasecmp(s, "git~1", 5) == 0) {
        i = 5;
    } else {
        return false;
    }
    for (; i < n && s[i] != '\\'; i++) {
        if (s[i] == ':') {
            return true;
        }
        if (s[i] != ' ' && s[i] != '.') {
            return false;
        }
    }
    return true;
}

bool is_ntfs_dot_generic(const char *s, size_t n, const char *name, const char *shortname) {
    const size_t len = strlen(name);
    if (n > len && s[0] == '.' && strncasecmp(s + 1, name, len) == 0) {
        return spaces_and_periods(s, n, len + 1);
    }
    if (n >= 8 && strncasecmp(s, name, 6) == 0 && s[6] == '~' && s[7] >= '1' && s[7] <= '4') {
        return spaces_and_periods(s, n, 8);
    }
    bool tilde = false;
    for (size_t i = 0; i < 8; i++) {
        if (i >= n) {
            return false;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (tilde) {
            if (c < '0' || c > '9') {
                return false;
            }
        } else if (c == '~') {
            i++;
            if (i >= n || s[i] < '1' || s[i] > '9') {
                return false;
            }
            tilde = true;
        } else if (i >= 6 || (c & 0x80) != 0 || tolower(c) != shortname[i]) {
            return false;
        }
    }
    return spaces_and_periods(s, n, 8);
}

// The directory names git (with core.protectHFS and core.protectNTFS, as
// fsck checks) refuses, or whose trees fsck refuses.
bool is_forbidden_segment(const char *seg, size_t n) {
    // Empty segments ("/abs", "a//b") are dropped by git and the writers.
    if ((n == 1 && seg[0] == '.') || (n == 2 && seg[0] == '.' && seg[1] == '.')) {
        return true;
    }
    if (is_hfs_dot(seg, n, "git") || is_ntfs_dotgit(seg, n) || is_hfs_dot(seg, n, "gitmodules") ||
        is_hfs_dot(seg, n, "gitattributes") ||
        is_ntfs_dot_generic(seg, n, "gitmodules", "gi7eba") ||
        is_ntfs_dot_generic(seg, n, "gitattributes", "gi7d29")) {
        return true;
    }
    for (const char *b = static_cast<const char *>(memchr(seg, '\\', n)); b != nullptr;
         b = static_cast<const char *>(memchr(b + 1, '\\', n - static_cast<size_t>(b + 1 - seg)))) {
        if (is_ntfs_dotgit(b + 1, n - static_cast<size_t>(b + 1 - seg))) {
            return true;
        }
    }
    return false;
}

// Whether s[0..n) is well-formed UTF-8.
bool valid_utf8(const char *s, size_t n) {
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        size_t len = c < 0x80                   ? 1
                     : (c >= 0xC2 && c <= 0xDF) ? 2
                     : (c >= 0xE0 && c <= 0xEF) ? 3
                     : (c >= 0xF0 && c <= 0xF4) ? 4
                                                : 0;
        if (len == 0 || i + len > n) {
            return false;
        }
        for (size_t k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        const uint32_t v =
            len == 1   ? c
            : len == 2 ? ((c & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu)
            : len == 3 ? ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu)
                       : ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                             ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
        if ((len == 3 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) ||
            (len == 4 && (v < 0x10000 || v > 0x10FFFF))) {
            return false;
        }
        i += len;
    }
    return true;
}

void check_filename(const char *title, size_t size) {
    char *out = static_cast<char *>(malloc(size == 0 ? 1 : size));
    memset(out, 0x5a, size == 0 ? 1 : size);
    sanitize_title_to_filename(title, out, size);
    if (size < 8) {
        for (size_t i = 0; i < size; i++) {
            require(out[i] == 0x5a);
        }
        free(out);
        return;
    }
    const size_t n = terminated_length(out, size);
    require(n >= 5 && memcmp(out + n - 5, ".wiki", 5) == 0);
    for (size_t i = 0; i < n; i++) {
        require(strchr(" \"*:<>?\\|", out[i]) == nullptr);
    }
    // A title that is UTF-8 gives a name that is UTF-8: cuts fall between
    // characters.
    if (valid_utf8(title, strlen(title))) {
        require(valid_utf8(out, n));
    }
    for (size_t start = 0; start <= n;) {
        const char *slash = static_cast<const char *>(memchr(out + start, '/', n - start));
        const size_t end = slash != nullptr ? static_cast<size_t>(slash - out) : n;
        require(!is_forbidden_segment(out + start, end - start));
        start = end + 1;
    }
    free(out);
}

// A stamp git takes as it says: 14 digits whose date-time survives a round
// trip through the C library's UTC calendar, in git's years 1970-2099.
bool git_takes_stamp(const char *ts) {
    if (strnlen(ts, 14) < 14) {
        return false;
    }
    int f[6] = {};
    const int widths[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0, pos = 0; i < 6; pos += widths[i], i++) {
        for (int k = 0; k < widths[i]; k++) {
            if (ts[pos + k] < '0' || ts[pos + k] > '9') {
                return false;
            }
            f[i] = f[i] * 10 + (ts[pos + k] - '0');
        }
    }
    struct tm tm {};
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    const time_t t = timegm(&tm);
    struct tm back {};
    gmtime_r(&t, &back);
    return f[0] >= 1970 && f[0] <= 2099 && back.tm_year == f[0] - 1900 && back.tm_mon == f[1] - 1 &&
           back.tm_mday == f[2] && back.tm_hour == f[3] && back.tm_min == f[4] &&
           back.tm_sec == f[5];
}

void check_date(const char *ts, size_t size) {
    char *out = static_cast<char *>(malloc(size == 0 ? 1 : size));
    memset(out, 0x5a, size == 0 ? 1 : size);
    format_git_date(ts, out, size);
    if (size == 0) {
        require(out[0] == 0x5a);
        free(out);
        return;
    }
    const size_t n = terminated_length(out, size);
    if (size >= 20) {
        require(n == 19);
        require(out[4] == '-' && out[7] == '-' && out[10] == 'T' && out[13] == ':' &&
                out[16] == ':');
        if (!git_takes_stamp(ts)) {
            require(strcmp(out, "2020-01-01T00:00:00") == 0);
        } else {
            require(memcmp(out, ts, 4) == 0 && memcmp(out + 11, ts + 8, 2) == 0);
        }
    }
    free(out);
}

void check_email(const char *user, size_t size) {
    char *out = static_cast<char *>(malloc(size == 0 ? 1 : size));
    memset(out, 0x5a, size == 0 ? 1 : size);
    format_author_email(user, out, size);
    if (size == 0) {
        require(out[0] == 0x5a);
        free(out);
        return;
    }
    const size_t n = terminated_length(out, size);
    const char domain[] = "@" MW_GIT_MAIL_DOMAIN;
    if (size >= 127 + sizeof domain) {
        const char *at = strchr(out, '@');
        require(at != nullptr && at > out && strchr(at + 1, '@') == nullptr);
        require(strcmp(at, domain) == 0);
        require(static_cast<size_t>(at - out) <= 127);
        for (const char *p = out; p < at; p++) {
            const unsigned char c = static_cast<unsigned char>(*p);
            require((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-');
        }
    } else {
        require(n < size);
    }
    free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks a buffer size; the rest is the text.
    const size_t chosen = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *s = text.c_str();
    for (const size_t n :
         {chosen, size_t{0}, size_t{7}, size_t{8}, size_t{9}, size_t{20}, size_t{256}}) {
        check_filename(s, n);
        check_date(s, n);
        check_email(s, n);
    }
    // Null inputs are documented as harmless.
    char buf[64];
    memset(buf, 0x5a, sizeof buf);
    sanitize_title_to_filename(nullptr, buf, sizeof buf);
    require(buf[0] == 0x5a);
    format_git_date(nullptr, buf, sizeof buf);
    require(strcmp(buf, "2020-01-01T00:00:00") == 0);
    format_author_email(nullptr, buf, sizeof buf);
    require(strcmp(buf, "user@" MW_GIT_MAIL_DOMAIN) == 0);
    return 0;
}
