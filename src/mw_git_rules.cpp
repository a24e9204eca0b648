/*
 * Computes the exact bytes and numbers that go into a commit: identity lines, messages, dates,
 * tree paths and decoded UTF-8. A single validator decides whether a time stamp is usable, and
 * both the numeric epoch and the text date depend on it, so the two forms fall back for the same
 * stamps. Identity lines are built from the trimming function, and the HFS+ filter walks its input
 * with the UTF-8 decoder. Nothing is kept between calls, so the functions can be called in any
 * order.
 */
#include "mw_git_rules.h"

#include <cstdio>
#include <cstring>

namespace {

// git's crud(): what it trims from both ends of a name or an address.
bool is_crud(unsigned char c) {
    return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' ||
           c == '"' || c == '\\' || c == '\'';
}

// git's own isspace: vertical tab and form feed are not white space to it.
bool is_git_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool all_digits(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
    }
    return true;
}

// Does no checking of its own: all_digits must have accepted the bytes. Callers pass at most four
// digits, so v cannot overflow.
int number(const char *s, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; i++) {
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Valid for m from 1 to 12 only, as m indexes the table.
int days_in_month(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string mw_git_clean_ident(std::string_view value) {
    size_t begin = 0;
    size_t end = value.size();
    while (begin < end && is_crud(static_cast<unsigned char>(value[begin]))) {
        begin++;
    }
    while (end > begin && is_crud(static_cast<unsigned char>(value[end - 1]))) {
        end--;
    }
    std::string out;
    out.reserve(end - begin);
    // Crud inside the value stays, apart from the three bytes that would break the identity line:
    // "A. <B> C." becomes "A. B C".
    for (size_t i = begin; i < end; i++) {
        const char c = value[i];
        if (c != '\n' && c != '<' && c != '>') {
            out.push_back(c);
        }
    }
    return out;
}

bool mw_git_ident_is_empty(std::string_view value) {
    for (const char c : value) {
        if (!is_crud(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// An address of nothing but crud still leaves its brackets, as in "N <> 0 +0000".
std::string mw_git_ident_line(std::string_view name, std::string_view address, int64_t epoch) {
    return mw_git_clean_ident(name) + " <" + mw_git_clean_ident(address) + "> " +
           std::to_string(epoch) + " +0000";
}

std::string mw_git_clean_message(std::string_view message) {
    std::string out;
    // The result can outgrow the input by one byte at most, when the last line had no line feed:
    // "a" becomes "a\n".
    out.reserve(message.size() + 1);
    bool pending_blank = false;
    size_t i = 0;
    while (i < message.size()) {
        const size_t eol = message.find('\n', i);
        const size_t next = eol == std::string_view::npos ? message.size() : eol + 1;
        size_t len = next - i;
        while (len > 0 && is_git_space(static_cast<unsigned char>(message[i + len - 1]))) {
            len--;
        }
        if (len == 0) {
            pending_blank = true;
        } else {
            // Holding the blank line back until text follows merges a run into one and drops runs
            // at the start and the end.
            if (pending_blank && !out.empty()) {
                out.push_back('\n');
            }
            pending_blank = false;
            out.append(message.substr(i, len));
            out.push_back('\n');
        }
        i = next;
    }
    return out;
}

bool mw_git_message_is_empty(std::string_view message) {
    static constexpr std::string_view kSignOff = "Signed-off-by: ";
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find('\n', start);
        if (end == std::string_view::npos) {
            end = message.size();
        }
        std::string_view line = message.substr(start, end - start);
        // Trimming comes before the prefix test, so a line holding just "Signed-off-by: " loses
        // its space, no longer matches and counts as text.
        while (!line.empty() && is_git_space(static_cast<unsigned char>(line.back()))) {
            line.remove_suffix(1);
        }
        if (!line.empty() && !line.starts_with(kSignOff)) {
            return false;
        }
        // May step one past the end after a last line without a line feed; the loop condition then
        // ends the scan.
        start = end + 1;
    }
    return true;
}

bool mw_git_timestamp_epoch(const char *ts, int64_t *epoch) {
    // strnlen looks at 14 bytes at most, so a short string is refused without reading past its
    // terminator. Whatever follows the 14 digits is ignored.
    if (ts == nullptr || strnlen(ts, 14) < 14 || !all_digits(ts, 14)) {
        return false;
    }
    const int y = number(ts, 4), mo = number(ts + 4, 2), d = number(ts + 6, 2);
    const int h = number(ts + 8, 2), mi = number(ts + 10, 2), s = number(ts + 12, 2);
    // The order matters: the month range is settled before days_in_month indexes its table with
    // it.
    if (y < 1970 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 ||
        mi > 59 || s > 59) {
        return false;
    }
    // With a null epoch the call is a pure validity check, which is how format_git_date uses it.
    if (epoch != nullptr) {
        int64_t days = 0;
        for (int year = 1970; year < y; year++) {
            days += is_leap(year) ? 366 : 365;
        }
        for (int m = 1; m < mo; m++) {
            days += days_in_month(y, m);
        }
        // Only full days before the date count: 20200101000000 gives 18262 days, and 18262 * 86400
        // = 1577836800.
        days += d - 1;
        *epoch = ((days * 24 + h) * 60 + mi) * 60 + s;
    }
    return true;
}

int64_t mw_git_commit_epoch(const char *timestamp) {
    int64_t epoch = 0;
    return mw_git_timestamp_epoch(timestamp, &epoch) ? epoch : MW_FALLBACK_GIT_EPOCH;
}

void format_git_date(const char *ts, char *out, size_t out_size) {
    if (out == nullptr || out_size == 0) {
        return;
    }
    if (mw_git_timestamp_epoch(ts, nullptr)) {
        // The precisions cut the fields out of the unseparated digits: "20240229123456" becomes
        // "2024-02-29T12:34:56". The full text needs 20 bytes with its terminator; a smaller
        // buffer gets it truncated.
        snprintf(out, out_size, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2s", ts, ts + 4, ts + 6, ts + 8,
                 ts + 10, ts + 12);
    } else {
        snprintf(out, out_size, "%s", MW_FALLBACK_GIT_DATE);
    }
}

std::string mw_git_tree_path(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        size_t end = name.find('/', i);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        // An empty segment adds neither text nor separator, so leading, doubled and trailing
        // slashes disappear; a name of slashes alone gives "". Segments "." and ".." are kept as
        // they are.
        if (end > i) {
            if (!out.empty()) {
                out += '/';
            }
            out.append(name.substr(i, end - i));
        }
        i = end + 1;
    }
    return out;
}

// The lead byte sets the length n, its payload bits and min, the smallest code point that needs
// that length. Each continuation byte then adds six bits: E2 80 8C gives 2, then 0x80, then
// 0x200C. *cp is written only on success.
size_t mw_utf8_decode(std::string_view s, size_t i, uint32_t *cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t v = 0;
    uint32_t min = 0;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        n = 2, v = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, v = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Must precede the loop, which reads up to s[i + n - 1].
    if (i + n > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; k++) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        v = (v << 6) | (b & 0x3F);
    }
    // v < min catches overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes
    // require.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || v == 0xFFFE || v == 0xFFFF) {
        return 0;
    }
    *cp = v;
    return n;
}

bool mw_git_hfs_ignored(uint32_t cp) {
    return (cp >= 0x200C && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x206A && cp <= 0x206F) || cp == 0xFEFF;
}

std::string mw_git_without_hfs_ignored(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        const size_t len = mw_utf8_decode(s, i, &cp);
        // A byte that starts no valid character is copied alone and decoding resumes at the next
        // one, so the scan always advances and can pick up a valid character right after it.
        if (len == 0) {
            out += s[i++];
            continue;
        }
        if (!mw_git_hfs_ignored(cp)) {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}
