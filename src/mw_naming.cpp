// The naming rules every writer shares: page file names, commit dates and
// author addresses.
#include "mw_naming.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

bool only_dots(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (s[i] != '.') {
            return false;
        }
    }
    return true;
}

// git refuses, besides "." and "..", every directory name that a Windows
// file system would resolve to ".git" (core.protectNTFS is on everywhere):
// ".git" in any case followed only by dots, and the short name "git~1".
// Spaces never get here; they are already '_'.
enum class DirSegment { kPlain, kDot, kDotDot, kDotGit, kGitShortName };

DirSegment classify_dir_segment(const char *seg, size_t n) {
    if (n == 1 && seg[0] == '.') {
        return DirSegment::kDot;
    }
    if (n == 2 && seg[0] == '.' && seg[1] == '.') {
        return DirSegment::kDotDot;
    }
    if (n >= 4 && strncasecmp(seg, ".git", 4) == 0 && only_dots(seg + 4, n - 4)) {
        return DirSegment::kDotGit;
    }
    if (n >= 5 && strncasecmp(seg, "git~1", 5) == 0 && only_dots(seg + 5, n - 5)) {
        return DirSegment::kGitShortName;
    }
    return DirSegment::kPlain;
}

// Rewrites a refused directory segment in place, keeping its length.
void neutralise_dir_segment(char *seg, size_t n) {
    switch (classify_dir_segment(seg, n)) {
    case DirSegment::kDot:
    case DirSegment::kDotDot:
        memset(seg, '_', n);
        break;
    case DirSegment::kDotGit:
        memcpy(seg, "_git", 4);
        break;
    case DirSegment::kGitShortName:
        seg[3] = '_';
        break;
    case DirSegment::kPlain:
        break;
    }
}

}  // namespace

void sanitize_title_to_filename(const char *title, char *out, size_t out_size) {
    if (title == nullptr || out == nullptr || out_size < 8) {
        return;
    }
    size_t n = 0;
    for (; title[n] != '\0' && n < out_size - 8; n++) {
        const char c = title[n];
        out[n] = strchr(" \"*:<>?\\|", c) != nullptr ? '_' : c;
    }
    out[n] = '\0';
    if (n < 5 || strcmp(out + n - 5, ".wiki") != 0) {
        memcpy(out + n, ".wiki", 6);
        n += 5;
    }
    for (size_t r = 0; r < n;) {
        char *end = static_cast<char *>(memchr(out + r, '/', n - r));
        if (end == nullptr) {
            break;
        }
        const size_t len = static_cast<size_t>(end - (out + r));
        neutralise_dir_segment(out + r, len);
        r += len + 1;
    }
}

void format_git_date(const char *timestamp, char *out, size_t out_size) {
    if (out == nullptr || out_size == 0) {
        return;
    }
    if (timestamp != nullptr && strlen(timestamp) > 13) {
        snprintf(out, out_size, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2s", timestamp, timestamp + 4,
                 timestamp + 6, timestamp + 8, timestamp + 10, timestamp + 12);
    } else {
        snprintf(out, out_size, "2020-01-01T00:00:00");
    }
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
