// The naming rules every writer shares: a page title's file name in the
// work tree, a revision's commit message and a user name's author address.
// git's own rules, which these names must meet, are in mw_git_rules.h.
// Nothing here keeps state; every function writes only into `out`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Committer address written into the repository configuration, and the mail
// domain of generated author addresses. Both lie under ".invalid", which is
// reserved for names that must never resolve (RFC 2606).
#define MW_GIT_COMMITTER_EMAIL "importer@quarn.invalid"
#define MW_GIT_MAIL_DOMAIN "users.quarn.invalid"

// Whether git refuses `segment` as one segment of a path in a tree (what
// `git add` and `git fsck --strict` check): empty, "." or "..", ".git" in
// any case once the code points HFS+ ignores are left out (U+200C-U+200F,
// U+202A-U+202E, U+206A-U+206F, U+FEFF), or a name NTFS resolves to ".git"
// (".git" or "git~1" in any case, then only dots and spaces up to the end or
// a ':'), also after any backslash inside it; likewise ".gitmodules" and
// ".gitattributes" (HFS+ and NTFS forms, with the short names "gitmod~1".."~4",
// "gi7eba~N", "gitatt~1".."~4", "gi7d29~N"), which git's fsck refuses as
// directories. A segment that is "." or ".." once
// the HFS+ code points are left out is refused too, since some file systems
// would resolve it so.
bool mw_naming_segment_refused(std::string_view segment);

// Whether `segment` is the name of the import's working directory,
// ".quarn_tmp", in any ASCII case (as case-insensitive file systems take
// it): a page's file there would be one of quarn's own, removed or
// overwritten by the next import.
bool mw_naming_is_work_dir(std::string_view segment);

// Page title -> file name relative to the wiki root, ending in ".wiki". The
// nine characters Windows and shells trip over become '_'; titles longer
// than out_size - 8 bytes are cut there, at the last UTF-8 character
// boundary. Directory segments mw_naming_segment_refused refuses are
// rewritten keeping their length: "." and ".." become "_" and "__", a
// ".git" alias beginning with ".git" in any case gets "_git" there (".GIT."
// -> "_git."), any other ".git" alias loses its first '.' to '_'
// (".g\u200cit" -> "_g\u200cit") and "git~1" forms their '~', so no title
// can leave the work tree, reach into the repository's metadata or be
// refused by git. A segment ".quarn_tmp" (ASCII case ignored) becomes
// "_quarn_tmp", so that no page's file lies in the import's working
// directory.
// Leaves `out` untouched when title or out is null or out_size < 8.
void sanitize_title_to_filename(const char *title, char *out, size_t out_size);

// A revision's commit message: its summary and a line feed, or, when the
// summary is empty, "TITLE (revision N)" and a line feed. Throws
// std::bad_alloc when memory runs out.
std::string mw_naming_commit_message(const char *summary, const char *title, uint32_t rev_id);

// Page title -> its path in the flat layout: sanitize_title_to_filename's
// name as git records it (mw_git_tree_path). Null is taken for "".
std::string mw_naming_flat_path(const char *title);

// User name -> "<local>@" MW_GIT_MAIL_DOMAIN, the local part keeping ASCII
// letters, digits, '.', '_' and '-' (at most 127), or "user" when none is left.
void format_author_email(const char *user_name, char *out, size_t out_size);
