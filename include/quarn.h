/*
 * quarn: replays a MediaWiki database dump (mysqldump SQL text) into a git
 * repository, one file per page and one commit per revision, or summarises
 * the dump as JSON.
 *
 * Every function runs synchronously on the caller's thread. The library keeps
 * process-wide buffers and an import sets process environment variables, so
 * it must not be entered from two threads at once: a host serialises calls.
 *
 * Every text returned here is owned by the library; never free or change it.
 */
#ifndef QUARN_H
#define QUARN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Progress of an import, called on the caller's thread after every commit.
 *   pages_done      pages that have received a commit so far
 *   revisions_done  revision commits made so far
 *   title           title of the page just committed; lent for the call only
 */
typedef void (*ProgressCallback)(uint32_t pages_done, uint32_t revisions_done, const char *title);

/*
 * Returns the library's version, "1.0.0". Leaves the last error alone.
 */
const char *quarn_version(void);

/*
 * Returns the message of the most recent failure of quarn_import_file or
 * quarn_inspect_dump_json, or "" when the last such call succeeded. The
 * pointer is always the same buffer; its text changes with the next call.
 */
const char *quarn_last_error(void);

/*
 * Scans the dump at sql_path without importing it and returns a
 * pretty-printed JSON summary: file size, dump program and server version,
 * detected MediaWiki version, completion time and rows per table.
 *
 * Returns "{}" on failure, with the reason in quarn_last_error(); a null or
 * empty path is a failure. The report stays valid until the next inspection;
 * copy it to keep it.
 */
const char *quarn_inspect_dump_json(const char *sql_path);

/*
 * Imports the dump at sql_path into a git repository in wiki_root_dir
 * (created when missing; an existing repository gets the new commits on top
 * of its history). Texts are staged in wiki_root_dir/.quarn_tmp while the
 * dump is read. progress_cb may be null.
 *
 * Returns 0 on success, -1 on failure with the reason in quarn_last_error().
 * The git program must be on the search path.
 */
int32_t quarn_import_file(const char *sql_path, const char *wiki_root_dir,
                          ProgressCallback progress_cb);

#ifdef __cplusplus
}
#endif

#endif /* QUARN_H */
