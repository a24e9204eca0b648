#include "mw_resolve.h"

#include "platform.h"

#include <cstdlib>

void mw_resolve_order(ImportStore *store) {
    mw_store_sort_revisions(store);
}

ResolvedRevision mw_resolve_revision(ImportStore *store, uint64_t i) {
    const RevisionRecord &rev = store->revisions[i];
    const PageRecord *page = mw_store_get_page(store, rev.page_id);
    ResolvedRevision r{};
    r.rev_id = rev.rev_id;
    r.page_id = rev.page_id;
    r.page_namespace = page != nullptr ? page->page_namespace : 0;
    r.title = page != nullptr ? page->title : MW_UNKNOWN_PAGE_TITLE;
    r.timestamp = rev.timestamp;
    r.author = mw_store_revision_author(store, &rev);
    r.summary = mw_store_revision_comment(store, &rev);
    r.deleted = rev.deleted;
    r.text = mw_store_locate_revision_text(store, &rev);
    return r;
}

int mw_resolve_read_text(ImportStore *store, const TextLocation &loc, std::string &out,
                         char *errbuf, uint64_t errsize) {
    out.clear();
    char *text = nullptr;
    uint64_t length = 0;
    const int result = mw_store_read_located_text(store, loc, &text, &length, errbuf, errsize);
    if (result != TEXT_FOUND) {
        return result;
    }
    try {
        out.assign(text, length);
    } catch (const std::bad_alloc &) {
        free(text);
        pz_errorf(errbuf, errsize, "Out of memory reading text %u", loc.shown_id);
        return TEXT_READ_FAILED;
    }
    free(text);
    return TEXT_FOUND;
}

int mw_resolve_check_texts(ImportStore *store, char *errbuf, uint64_t errsize) {
    return mw_store_check_texts(store, errbuf, errsize);
}
