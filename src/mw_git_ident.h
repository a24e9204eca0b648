// What git itself does to the values a commit is made from, so that a
// history written as a fast-import stream stores exactly the bytes that
// `git commit` stores for the same environment: the clean-up of identity
// names and addresses, of messages, and the reading of dates.
//
// Pure functions: no state, no messages, no allocation beyond the strings
// they return.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Name or address as git puts it into an identity line: the "crud" bytes
// (<= 0x20 and . , : ; < > " \ ') trimmed at both ends, '<', '>' and '\n'
// removed inside.
std::string mw_git_clean_ident(std::string_view value);

// True when the value holds a byte that is not crud: git refuses a commit
// whose author or committer name has none.
bool mw_git_has_non_crud(std::string_view value);

// The message as `git commit -F`/`-m` stores it with its default clean-up:
// trailing white space (space, tab, CR, LF) of every line removed, blank
// lines at both ends dropped, runs of blank lines made one, each line ended
// by LF. Comment lines are kept. A message of blank lines only gives "".
std::string mw_git_clean_message(std::string_view message);

// True when `git commit` without --allow-empty-message refuses the cleaned
// message: it holds nothing but blank and "Signed-off-by:" lines.
bool mw_git_message_is_empty(std::string_view cleaned);

// Reads "YYYY-MM-DDTHH:MM:SS" as UTC seconds since 1970 the way git reads
// a date variable, for the range where git's reading is plain calendar
// arithmetic (years 1970 to 2099, real months, days, hours, minutes and
// seconds). Returns false for anything else; the caller then asks git.
bool mw_git_parse_plain_date(const char *date, int64_t *epoch);
