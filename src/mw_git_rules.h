// git's own rules for the bytes a commit is made of, kept in this one
// place: what `git commit` does to a name, an address and a message, which
// dates it takes as they say, how it records a path, and how it reads
// UTF-8. Every writer takes a commit's bytes from here, so a history
// written as a fast-import stream or as pack objects holds exactly what
// `git commit` would store for the same revision, and git never gets a
// value it would refuse.
//
// What a writer that formats a commit itself gets, and must use as is:
// - author and committer: mw_git_ident_line(name, address, epoch), that is
//   "NAME <ADDRESS> EPOCH +0000", the line's value after "author " or
//   "committer ". A name is one mw_git_ident_is_empty refuses never; the
//   resolver hands writers such names only (it falls back to its default
//   author), so a writer needs no check of its own.
// - date: mw_git_commit_epoch(timestamp) of the revision's MediaWiki time
//   stamp; a stamp git would refuse or move gives the fallback date.
// - message: mw_git_clean_message(message), which ends in a line feed
//   unless it is empty. A message mw_git_message_is_empty holds is stored as
//   it is; `git commit` needs --allow-empty-message for it.
// - path: mw_git_tree_path of the name, each segment as a tree entry holds it.
//
// Pure functions: no state, no messages, no allocation beyond the strings
// they return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Name or address as git puts it into an identity line: the bytes git calls
// crud (0x00-0x20 and . , : ; < > " \ ') trimmed at both ends, '<', '>'
// and '\n' removed inside.
std::string mw_git_clean_ident(std::string_view value);

// True when the value is crud only: git reduces such a name to nothing and
// refuses a commit with it ("name consists only of disallowed characters").
bool mw_git_ident_is_empty(std::string_view value);

// "NAME <ADDRESS> EPOCH +0000", both cleaned by mw_git_clean_ident.
std::string mw_git_ident_line(std::string_view name, std::string_view address, int64_t epoch);

// The message as `git commit -F`/`-m` stores it with its default clean-up:
// trailing white space (space, tab, CR, LF; git's own isspace) of every line
// removed, blank lines at both ends dropped, runs of blank lines made one,
// each line ended by LF. Comment lines are kept. Blank lines only give "".
std::string mw_git_clean_message(std::string_view message);

// True when `git commit` without --allow-empty-message refuses the message:
// every line, once its trailing white space is gone, is empty or begins
// with "Signed-off-by: " (with the space). Cleaned or not gives the same.
bool mw_git_message_is_empty(std::string_view message);

// The date every revision without a valid time stamp is committed with.
#define MW_FALLBACK_GIT_DATE "2020-01-01T00:00:00"
constexpr int64_t MW_FALLBACK_GIT_EPOCH = 1577836800;

// Reads the first 14 bytes of a MediaWiki time stamp, YYYYMMDDHHMMSS in
// UTC, as git reads that date: true, with the seconds since 1970 in *epoch
// (when not null), only for a real date-time with year 1970 to 2099. git
// refuses dates outside that range, refuses month 0, day 0 or minute 60,
// and silently moves month 13, February 30, hour 24 or second 60 to another
// date, so all of these give false. Null gives false.
bool mw_git_timestamp_epoch(const char *timestamp, int64_t *epoch);

// The epoch a revision is committed at: its time stamp's, or
// MW_FALLBACK_GIT_EPOCH when mw_git_timestamp_epoch refuses it.
int64_t mw_git_commit_epoch(const char *timestamp);

// The same date as "YYYY-MM-DDTHH:MM:SS" (UTC, no zone designator), the form
// GIT_AUTHOR_DATE takes; MW_FALLBACK_GIT_DATE for a refused stamp. Writes
// nothing when out is null or out_size is 0.
void format_git_date(const char *timestamp, char *out, size_t out_size);

// A path as git records it in a tree: empty segments dropped, so
// "/abs.wiki" and "a//b.wiki" are "abs.wiki" and "a/b.wiki".
std::string mw_git_tree_path(std::string_view name);

// The UTF-8 character at s[i] (i < s.size()) as git's decoder reads it:
// its length, with its code point in *cp, or 0 when the bytes there are no
// character (a bad lead or continuation byte, a cut or overlong sequence, a
// surrogate, beyond U+10FFFF, or U+FFFE/U+FFFF, which git takes for none).
size_t mw_utf8_decode(std::string_view s, size_t i, uint32_t *cp);

// The code points HFS+ leaves out when it compares names (U+200C-U+200F,
// U+202A-U+202E, U+206A-U+206F, U+FEFF), which git's path checks leave out
// too, so that ".g\u200cit" is ".git" to them.
bool mw_git_hfs_ignored(uint32_t cp);

// `s` without those code points; bytes that are no UTF-8 are kept, so such
// a name never reads as another one.
std::string mw_git_without_hfs_ignored(std::string_view s);
