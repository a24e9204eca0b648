// Repeated ids in one dump: a dump concatenated with itself, two <page>
// elements of one page, INSERT IGNORE and REPLACE. The lists are checked
// once, after the dump is read, through the id indexes the lookups need
// anyway, so a dump without repeats costs one pass over each list; only a
// list that has repeats is rewritten.
#include "mw_store.h"
#include "platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// The mode of the statement that added row `pos` of `list`.
uint8_t mode_of(const ImportStore *store, StoreList list, uint64_t pos) {
    for (const RowSpan &span : store->row_spans) {
        if (span.list == list && pos >= span.begin && pos < span.end) {
            return span.mode;
        }
    }
    return ROWS_PLAIN;
}

bool same_string(const char *a, const char *b) {
    return strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

bool same_revision(const RevisionRecord &a, const RevisionRecord &b) {
    return a.page_id == b.page_id && a.text_id == b.text_id &&
           strcmp(a.timestamp, b.timestamp) == 0 && same_string(a.user, b.user) &&
           same_string(a.comment, b.comment) && a.actor_id == b.actor_id &&
           a.comment_id == b.comment_id && a.user_source == b.user_source &&
           a.comment_source == b.comment_source && a.deleted == b.deleted;
}

// A text's location differs between two copies of one row (each went to
// the spill file or the sink); its bytes are compared by their CRC.
bool same_text(const TextRecord &a, const TextRecord &b) {
    return a.crc == b.crc && a.length == b.length && a.state == b.state;
}

// Settles one list; `keep` receives, for each position, whether it stays.
// Returns 0, 1 when something is to be removed, or -1 (message written).
// `index` is the list's own index, which the lookups then keep using
// when no row repeats.
template <class KeyOf, class Same, class Take>
int settle(ImportStore *store, StoreList list, const char *what, IdIndex &index, uint64_t count,
           KeyOf key_of, Same same, Take take, std::vector<bool> *keep, char *errbuf,
           uint64_t errsize) {
    if (!index.ensure(count, key_of)) {
        pz_errorf(errbuf, errsize, "Out of memory while indexing the dump");
        return -1;
    }
    int removing = 0;
    for (uint64_t i = 0; index.repeated() > 0 && i < count; i++) {
        const uint64_t first = static_cast<uint64_t>(index.find(key_of(i)));
        if (first == i) {
            continue;
        }
        if (removing == 0) {
            keep->assign(count, true);
            removing = 1;
        }
        (*keep)[i] = false;
        if (same(first, i)) {
            continue;
        }
        const uint8_t mode = mode_of(store, list, i);
        if (mode == ROWS_REPLACE) {
            take(first, i);
        } else if (mode != ROWS_IGNORE) {
            pz_errorf(errbuf, errsize, "The dump holds two different %s with the id %u", what,
                      static_cast<unsigned>(key_of(i)));
            return -1;
        }
    }
    return removing;
}

// Keeps the rows marked in `keep`, in their order.
template <class T> uint64_t compact(T *rows, uint64_t count, const std::vector<bool> &keep) {
    uint64_t out = 0;
    for (uint64_t i = 0; i < count; i++) {
        if (keep[i]) {
            if (out != i) {
                rows[out] = std::move(rows[i]);
            }
            out++;
        }
    }
    return out;
}

template <class V> void compact_vector(V &rows, const std::vector<bool> &keep) {
    rows.resize(compact(rows.data(), rows.size(), keep));
}

int settle_pages(ImportStore *store, char *errbuf, uint64_t errsize) {
    std::vector<bool> keep;
    PageRecord *pages = store->pages;
    // An XML export gives a page its newest revision's id as its latest:
    // two elements of one page differ there, and the page is the same.
    const int rc = settle(
        store, LIST_PAGES, "pages", store->page_index, store->page_count,
        [&](uint64_t i) { return pages[i].page_id; },
        [&](uint64_t a, uint64_t b) {
            if (pages[a].page_namespace != pages[b].page_namespace ||
                strcmp(pages[a].title, pages[b].title) != 0) {
                return false;
            }
            pages[a].latest = std::max(pages[a].latest, pages[b].latest);
            return true;
        },
        [&](uint64_t a, uint64_t b) { pages[a] = pages[b]; }, &keep, errbuf, errsize);
    if (rc == 1) {
        store->page_count = compact(pages, store->page_count, keep);
        store->page_index.clear();
    }
    return rc < 0 ? -1 : 0;
}

int settle_revisions(ImportStore *store, char *errbuf, uint64_t errsize) {
    std::vector<bool> keep;
    RevisionRecord *revs = store->revisions;
    IdIndex index;  // lookups go by the revisions' order, which sorting changes
    const int rc = settle(
        store, LIST_REVISIONS, "revisions", index, store->revision_count,
        [&](uint64_t i) { return revs[i].rev_id; },
        [&](uint64_t a, uint64_t b) { return same_revision(revs[a], revs[b]); },
        [&](uint64_t a, uint64_t b) { std::swap(revs[a], revs[b]); }, &keep, errbuf, errsize);
    if (rc == 1) {
        for (uint64_t i = 0; i < store->revision_count; i++) {
            if (!keep[i]) {
                free(revs[i].user);
                free(revs[i].comment);
            }
        }
        store->revision_count = compact(revs, store->revision_count, keep);
    }
    return rc < 0 ? -1 : 0;
}

// The lists of (id, value) pairs and of plain records, compared whole.
template <class V, class KeyOf, class Same>
int settle_vector(ImportStore *store, StoreList list, const char *what, IdIndex &index, V &rows,
                  KeyOf key_of, Same same, char *errbuf, uint64_t errsize) {
    std::vector<bool> keep;
    const int rc = settle(
        store, list, what, index, rows.size(), [&](uint64_t i) { return key_of(rows[i]); },
        [&](uint64_t a, uint64_t b) { return same(rows[a], rows[b]); },
        [&](uint64_t a, uint64_t b) { std::swap(rows[a], rows[b]); }, &keep, errbuf, errsize);
    if (rc == 1) {
        compact_vector(rows, keep);
        index.clear();
    }
    return rc < 0 ? -1 : 0;
}

// Texts after revisions: an XML export's text has its revision's id, and
// the refusal names what differs first, the revision.
int settle_texts(ImportStore *store, char *errbuf, uint64_t errsize) {
    std::vector<bool> keep;
    TextRecord *texts = store->texts;
    const int text_rc = settle(
        store, LIST_TEXTS, "texts", store->text_index, store->text_count,
        [&](uint64_t i) { return texts[i].text_id; },
        [&](uint64_t a, uint64_t b) { return same_text(texts[a], texts[b]); },
        [&](uint64_t a, uint64_t b) { texts[a] = texts[b]; }, &keep, errbuf, errsize);
    if (text_rc < 0) {
        return -1;
    }
    if (text_rc == 1) {
        store->text_count = compact(texts, store->text_count, keep);
        store->text_index.clear();
    }
    return 0;
}

int settle_all(ImportStore *store, char *errbuf, uint64_t errsize) {
    const auto id = [](const auto &pair) { return pair.first; };
    const auto equal = [](const auto &a, const auto &b) { return a == b; };
    return settle_pages(store, errbuf, errsize) != 0 ||
                   settle_revisions(store, errbuf, errsize) != 0 ||
                   settle_texts(store, errbuf, errsize) != 0 ||
                   settle_vector(
                       store, LIST_CONTENTS, "content rows", store->content_index, store->contents,
                       [](const ContentRecord &c) { return c.content_id; },
                       [](const ContentRecord &a, const ContentRecord &b) {
                           return a.text_id == b.text_id && a.in_text_table == b.in_text_table;
                       },
                       errbuf, errsize) != 0 ||
                   settle_vector(store, LIST_ACTORS, "actors", store->actor_index, store->actors,
                                 id, equal, errbuf, errsize) != 0 ||
                   settle_vector(store, LIST_COMMENTS, "comments", store->comment_index,
                                 store->comments, id, equal, errbuf, errsize) != 0 ||
                   settle_vector(store, LIST_REV_COMMENT_LINKS, "revision_comment_temp rows",
                                 store->rev_comment_index, store->rev_comment_links, id, equal,
                                 errbuf, errsize) != 0 ||
                   settle_vector(store, LIST_REV_ACTOR_LINKS, "revision_actor_temp rows",
                                 store->rev_actor_index, store->rev_actor_links, id, equal, errbuf,
                                 errsize) != 0
               ? -1
               : 0;
}

}  // namespace

int mw_store_settle_duplicates(ImportStore *store, char *errbuf, uint64_t errsize) {
    if (store == nullptr) {
        return -1;
    }
    int rc = -1;
    try {
        rc = settle_all(store, errbuf, errsize);
    } catch (const std::bad_alloc &) {
        pz_errorf(errbuf, errsize, "Out of memory while indexing the dump");
        rc = -1;
    }
    return rc;
}
