// The naming rules every writer shares: a page title's file name in the
// work tree, a time stamp's commit date and a user name's author address.
// Nothing here keeps state; every function writes only into `out`.
#pragma once

#include <cstddef>

// Committer address written into the repository configuration, and the mail
// domain of generated author addresses. Both lie under ".invalid", which is
// reserved for names that must never resolve (RFC 2606).
#define MW_GIT_COMMITTER_EMAIL "importer@quarn.invalid"
#define MW_GIT_MAIL_DOMAIN "users.quarn.invalid"

// Page title -> file name relative to the wiki root, ending in ".wiki". The
// nine characters Windows and shells trip over become '_'; directory
// segments ".", ".." and ".git" (any case) become "_", "__" and "_git", and
// the other names git refuses as Windows aliases of ".git" (".git" followed
// by dots, "git~1" followed by nothing but dots) lose their '.' or '~' to
// '_', so no title can leave the work tree, reach into the repository's
// metadata or be refused by `git add`.
// Leaves `out` untouched when title or out is null or out_size < 8.
void sanitize_title_to_filename(const char *title, char *out, size_t out_size);

// MediaWiki time stamp (YYYYMMDDHHMMSS) -> "YYYY-MM-DDTHH:MM:SS" (UTC, no zone
// designator); anything of 13 characters or fewer gives "2020-01-01T00:00:00".
void format_git_date(const char *timestamp, char *out, size_t out_size);

// User name -> "<local>@" MW_GIT_MAIL_DOMAIN, the local part keeping ASCII
// letters, digits, '.', '_' and '-' (at most 127), or "user" when none is left.
void format_author_email(const char *user_name, char *out, size_t out_size);
