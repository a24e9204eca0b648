// The three text formatters the export feeds from the dump: file names from
// titles, git dates from time stamps, addresses from user names. Each gets
// an exactly sized heap buffer, so any write past it is caught by ASan, and
// its output is checked against the promises made in mw_git.h.
#include "mw_naming.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

bool dots_only(const char *s, size_t n) {
    return strspn(s, ".") >= n;
}

// The directory names git refuses: ".", "..", and what NTFS resolves to
// ".git" (".git" or "git~1" in any case, then dots or spaces).
bool is_forbidden_segment(const char *seg, size_t n) {
    auto alias = [&](const char *name, size_t k) {
        return n >= k && strncasecmp(seg, name, k) == 0 && strspn(seg + k, ". ") >= n - k;
    };
    return (n >= 1 && n <= 2 && dots_only(seg, n)) || alias(".git", 4) || alias("git~1", 5);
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
    for (size_t start = 0; start <= n;) {
        const char *slash = static_cast<const char *>(memchr(out + start, '/', n - start));
        const size_t end = slash != nullptr ? static_cast<size_t>(slash - out) : n;
        require(!is_forbidden_segment(out + start, end - start));
        start = end + 1;
    }
    free(out);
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
        if (strlen(ts) <= 13) {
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
