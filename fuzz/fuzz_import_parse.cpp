// Import-mode parsing of arbitrary bytes into a store, then every read the
// export would make of it, without git.
#include "fuzz_common.h"
#include "mw_resolve.h"
#include "mw_sql_reader.h"
#include "mw_store.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzsupport::write_input(data, size);
    const std::string store_dir = fuzzsupport::scratch_dir() + "/store";
    ImportStore *store = mw_store_create(store_dir.c_str());
    if (store == nullptr) {
        __builtin_trap();
    }
    char err[512] = "";
    const int rc = mw_lexer_parse(path.c_str(), store, 1, err, sizeof err);
    if (rc != 0 && err[0] == '\0') {
        __builtin_trap();
    }
    std::string text;
    for (uint64_t i = 0; i < mw_resolve_revision_count(store); i++) {
        const ResolvedRevision rev = mw_resolve_revision(store, i);
        const TextLocation &loc = rev.text;
        char reason[512] = "";
        const int result = mw_resolve_read_text(store, loc, text, reason, sizeof reason);
        if (result == TEXT_FOUND) {
            // A located text reads back whole: the length recorded in the index.
            if (text.size() != loc.text->length) {
                __builtin_trap();
            }
        } else if (!text.empty() || (result == TEXT_UNAVAILABLE && loc.reason == nullptr)) {
            __builtin_trap();
        }
        const char *author = rev.author;
        const char *comment = rev.summary;
        if (author == nullptr || author[0] == '\0' || comment == nullptr) {
            __builtin_trap();
        }
        (void)strlen(author);
        (void)strlen(comment);
    }
    for (uint64_t i = 0; i < store->page_count; i++) {
        // A page's title is a C string within its fixed field.
        if (memchr(store->pages[i].title, '\0', sizeof store->pages[i].title) == nullptr) {
            __builtin_trap();
        }
    }
    char check[512] = "";
    (void)mw_resolve_check_texts(store, check, sizeof check);
    const std::string spill = store->texts_path;
    mw_store_destroy(store);
    struct stat st {};
    if (!spill.empty() && stat(spill.c_str(), &st) == 0) {
        __builtin_trap();  // the spill file outlived its store
    }
    return 0;
}
