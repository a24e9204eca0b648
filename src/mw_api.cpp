// The C interface: the four exported functions, their argument checks, the
// last-error text, and which reader and writer an import runs.
#include "mw_api.h"

#include "mw_git.h"
#include "mw_inspect.h"
#include "mw_resolve.h"
#include "mw_sql_reader.h"
#include "mw_store.h"
#include "mw_wiki_root.h"
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#define QUARN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

char s_last_error[2048];
constexpr uint64_t kErrSize = sizeof s_last_error;

bool is_empty(const char *s) {
    return s == nullptr || s[0] == '\0';
}

// Prepares the wiki root and takes the lock that keeps a second import out.
int prepare_root(const char *wiki_root_dir, MwWikiRoot &root) {
    if (strlen(wiki_root_dir) + sizeof "/.quarn_tmp" > 1024) {
        // The store and the writer keep paths of up to 1023 bytes.
        pz_errorf(s_last_error, kErrSize, "Path too long: %s/.quarn_tmp", wiki_root_dir);
        return -1;
    }
    const int rc = root.prepare(wiki_root_dir, true, s_last_error, kErrSize);
    if (rc > 0) {
        pz_errorf(s_last_error, kErrSize, "Another import is running in %s", wiki_root_dir);
    }
    return rc == 0 ? 0 : -1;
}

// Reads the dump into a store bound to the working directory and exports
// it. A dump of a kind the reader does not read is refused before the wiki
// root is touched; a store that lost data while it was filled, or whose
// revisions name texts the dump cannot provide, is refused before git is.
int32_t import_into(const char *sql_path, const char *wiki_root_dir, ProgressCallback progress_cb) {
    // A dump of a kind the library does not read is refused before the
    // wiki root is made; one that cannot be opened is reported by the
    // reader, after it.
    {
        InputInfo info{};
        if (mw_sql_open(sql_path, &info, s_last_error, kErrSize) == nullptr && info.opened) {
            return -1;
        }
        s_last_error[0] = '\0';
    }
    MwWikiRoot root;
    if (prepare_root(wiki_root_dir, root) != 0) {
        return -1;
    }
    ImportStore *store = mw_store_create(root.work_dir().c_str());
    if (store == nullptr) {
        pz_errorf(s_last_error, kErrSize, "Failed to initialize import store");
        return -1;
    }
    int rc = mw_lexer_parse(sql_path, store, 1, s_last_error, kErrSize);
    if (rc == 0) {
        mw_store_flush_texts(store);
    }
    if (rc == 0 && store->failure[0] != '\0') {
        pz_errorf(s_last_error, kErrSize, "%s", store->failure);
        rc = -1;
    }
    if (rc == 0) {
        rc = mw_resolve_check_texts(store, s_last_error, kErrSize);
    }
    if (rc == 0) {
        rc = mw_git_export(store, wiki_root_dir, progress_cb, s_last_error, kErrSize);
    }
    mw_store_destroy(store);
    return rc == 0 ? 0 : -1;
}

}  // namespace

QUARN_EXPORT const char *quarn_version(void) {
    return "1.0.0";
}

QUARN_EXPORT const char *quarn_last_error(void) {
    return s_last_error;
}

QUARN_EXPORT const char *quarn_inspect_dump_json(const char *sql_path) {
    s_last_error[0] = '\0';
    if (is_empty(sql_path)) {
        pz_errorf(s_last_error, kErrSize, "sql_path cannot be NULL or empty");
        return "{}";
    }
    try {
        return mw_inspect_dump(sql_path, s_last_error, kErrSize);
    } catch (const std::bad_alloc &) {
        pz_errorf(s_last_error, kErrSize, "Out of memory while inspecting the dump");
        return "{}";
    }
}

QUARN_EXPORT int32_t quarn_import_file(const char *sql_path, const char *wiki_root_dir,
                                       ProgressCallback progress_cb) {
    s_last_error[0] = '\0';
    if (is_empty(sql_path)) {
        pz_errorf(s_last_error, kErrSize, "sql_path cannot be NULL or empty");
        return -1;
    }
    if (is_empty(wiki_root_dir)) {
        pz_errorf(s_last_error, kErrSize, "wiki_root_dir cannot be NULL or empty");
        return -1;
    }
    try {
        return import_into(sql_path, wiki_root_dir, progress_cb);
    } catch (const std::bad_alloc &) {
        pz_errorf(s_last_error, kErrSize, "Out of memory while importing the dump");
        return -1;
    }
}
