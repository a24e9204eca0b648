/*
 * Cleans identity values and commit messages byte by byte and turns a date string into seconds
 * since 1970. The identity functions share one test for the bytes dropped at the ends, while
 * message clean-up uses a narrower notion of white space. The check for an empty message expects
 * text that went through clean-up first. Date reading checks shape, then digits, then calendar
 * ranges, and counts days only once all three hold.
 */
#include "mw_git_ident.h"

#include <cstring>

namespace {

// Takes an unsigned char because UTF-8 bytes from 0x80 up would be negative in a signed char and
// pass the c <= 32 test.
bool is_crud(unsigned char c) {
    return c <= 32 || c == '.' || c == ',' || c == ':' || c == ';' || c == '<' || c == '>' ||
           c == '"' || c == '\\' || c == '\'';
}

// git's own isspace: vertical tab and form feed are not white space to it.
bool is_git_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Sets *out only when all n bytes are digits; the caller makes sure that n bytes can be read.
bool digits(const char *s, int n, int *out) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table unchecked.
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
    // Stops at begin, so a value of crud alone leaves an empty range and gives "".
    while (end > begin && is_crud(static_cast<unsigned char>(value[end - 1]))) {
        end--;
    }
    std::string out;
    out.reserve(end - begin);
    for (size_t i = begin; i < end; i++) {
        const char c = value[i];
        if (c != '\n' && c != '<' && c != '>') {
            out.push_back(c);
        }
    }
    return out;
}

bool mw_git_has_non_crud(std::string_view value) {
    for (const char c : value) {
        if (!is_crud(static_cast<unsigned char>(c))) {
            return true;
        }
    }
    return false;
}

std::string mw_git_clean_message(std::string_view message) {
    std::string out;
    out.reserve(message.size() + 1);
    bool pending_blank = false;
    size_t i = 0;
    while (i < message.size()) {
        const size_t eol = message.find('\n', i);
        const size_t next = eol == std::string_view::npos ? message.size() : eol + 1;
        // len still counts the line feed, which the loop below strips as white space along with
        // the rest.
        size_t len = next - i;
        while (len > 0 && is_git_space(static_cast<unsigned char>(message[i + len - 1]))) {
            len--;
        }
        if (len == 0) {
            pending_blank = true;
        } else {
            // A blank run is written only once a later line has text, so runs at either end
            // vanish: "\na \n\n\nb" becomes "a\n\nb\n".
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

bool mw_git_message_is_empty(std::string_view cleaned) {
    size_t i = 0;
    while (i < cleaned.size()) {
        const size_t eol = cleaned.find('\n', i);
        const size_t next = eol == std::string_view::npos ? cleaned.size() : eol + 1;
        const std::string_view line = cleaned.substr(i, next - i);
        const bool blank = line.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (!blank && line.substr(0, 14) != "Signed-off-by:") {
            return false;
        }
        i = next;
    }
    return true;
}

bool mw_git_parse_plain_date(const char *date, int64_t *epoch) {
    // The length test must come first: it makes the fixed indexes below readable.
    if (date == nullptr || strlen(date) != 19 || date[4] != '-' || date[7] != '-' ||
        date[10] != 'T' || date[13] != ':' || date[16] != ':') {
        return false;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits(date, 4, &y) || !digits(date + 5, 2, &mo) || !digits(date + 8, 2, &d) ||
        !digits(date + 11, 2, &h) || !digits(date + 14, 2, &mi) || !digits(date + 17, 2, &s)) {
        return false;
    }
    // The month is checked before days_in_month uses it as an index.
    if (y < 1970 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 ||
        mi > 59 || s > 59) {
        return false;
    }
    int64_t days = 0;
    for (int year = 1970; year < y; year++) {
        days += is_leap(year) ? 366 : 365;
    }
    for (int m = 1; m < mo; m++) {
        days += days_in_month(y, m);
    }
    // The day itself has not passed yet, hence d - 1: 1972-03-01 is 730 + 31 + 29 + 0 = 790 days,
    // or 68256000 seconds at midnight.
    days += d - 1;
    *epoch = ((days * 24 + h) * 60 + mi) * 60 + s;
    return true;
}
