// The resolver: one finished record per revision, from the store's raw
// rows: its page, where its text lies, and the author and summary chosen
// between the revision's own values and the newer schema's link tables.
#include "mw_resolve.h"

#include "mw_git_rules.h"
#include "platform.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Each string completes the phrase "texts ..." in the message of mw_resolve_check_texts, so a new
// one has to read on from there. The caller has already handled TEXT_STORED and TEXT_WITHHELD. A
// state added without its own case would be reported as too large.
const char *unavailable_reason(uint8_t state) {
    switch (state) {
    case TEXT_EXTERNAL:
        return "stored outside the dump (external storage)";
    case TEXT_OBJECT:
        return "stored as serialised history blobs (old_flags object)";
    case TEXT_CORRUPT:
        return "that cannot be inflated (corrupt gzip data)";
    default:
        return "larger than the text size limit once inflated";
    }
}

// An empty string counts as blank. The loop stops at the terminator before strchr sees it, which
// matters because strchr would find '\0' in any set.
bool is_blank(const char *s) {
    for (; *s != '\0'; s++) {
        if (strchr(" \t\n\v\f\r", *s) == nullptr) {
            return false;
        }
    }
    return true;
}

// The actor name a revision reaches through its own rev_actor (0: none) or
// else through revision_actor_temp; an own id that names no actor falls
// back to the link table.
const char *linked_actor(ImportStore *store, const RevisionRecord &rev) {
    if (rev.actor_id != 0) {
        if (const char *name = mw_store_find_actor(store, rev.actor_id)) {
            return name;
        }
    }
    uint32_t id = 0;
    return mw_store_find_revision_actor(store, rev.rev_id, &id) ? mw_store_find_actor(store, id)
                                                                : nullptr;
}

// As linked_actor, for the comment through rev_comment_id or
// revision_comment_temp.
const char *linked_comment(ImportStore *store, const RevisionRecord &rev) {
    if (rev.comment_id != 0) {
        if (const char *text = mw_store_find_comment(store, rev.comment_id)) {
            return text;
        }
    }
    uint32_t id = 0;
    return mw_store_find_revision_comment(store, rev.rev_id, &id) ? mw_store_find_comment(store, id)
                                                                  : nullptr;
}

// A value given by name wins over the links; any other value of the
// revision's own is used only when the links give none.
const char *choose_author(ImportStore *store, const RevisionRecord &rev) {
    const char *user = rev.user != nullptr ? rev.user : MW_DEFAULT_AUTHOR;
    const char *chosen = nullptr;
    // A named but empty user falls through to the links, and comes back below only when they give
    // nothing.
    if (rev.user_source == SOURCE_NAMED && user[0] != '\0') {
        chosen = user;
    }
    if (chosen == nullptr) {
        chosen = linked_actor(store, rev);
    }
    if (chosen == nullptr && rev.user_source != SOURCE_NONE) {
        chosen = user;
    }
    // Tested after the choice, so it covers linked names too: an actor name that git would reduce
    // to nothing gives the default author, without going back to the revision's own user.
    if (chosen == nullptr || mw_git_ident_is_empty(chosen)) {
        return MW_DEFAULT_AUTHOR;
    }
    return chosen;
}

// Same order of preference as choose_author, except that a null comment becomes "" and so never
// beats the links, even when its source is SOURCE_NAMED.
const char *choose_summary(ImportStore *store, const RevisionRecord &rev) {
    const char *comment = rev.comment != nullptr ? rev.comment : "";
    const char *chosen = nullptr;
    if (rev.comment_source == SOURCE_NAMED && comment[0] != '\0') {
        chosen = comment;
    }
    if (chosen == nullptr) {
        chosen = linked_comment(store, rev);
    }
    if (chosen == nullptr && rev.comment_source != SOURCE_NONE) {
        chosen = comment;
    }
    // git refuses a message that is empty after its clean-up.
    if (chosen == nullptr || is_blank(chosen)) {
        return "";
    }
    return chosen;
}

}  // namespace

// With content rows present, a slot whose content_id is 7 leads to content row 7, and that row's
// text_id, say 42, is the answer. Without any content rows the slot's 7 is itself taken as the
// text id. On false *text_id is left unwritten.
bool mw_resolve_text_id(ImportStore *store, const RevisionRecord &rev, uint32_t *text_id) {
    const SlotRecord *slot = mw_store_find_slot(store, rev.rev_id);
    if (slot == nullptr) {
        *text_id = rev.text_id;
        return true;
    }
    if (store->content_rows == 0) {
        *text_id = slot->content_id;
        return true;
    }
    const ContentRecord *content = mw_store_find_content(store, slot->content_id);
    if (content == nullptr || !content->in_text_table) {
        return false;
    }
    *text_id = content->text_id;
    return true;
}

// The result starts as TEXT_NOT_IN_DUMP and changes only when something more definite is found, so
// the early returns mean empty content. shown_id follows the search, from the revision's own id to
// the content or text id last looked up.
TextLocation mw_resolve_locate_text(ImportStore *store, const RevisionRecord &rev) {
    TextLocation loc{TEXT_NOT_IN_DUMP, nullptr, rev.text_id, nullptr};
    uint32_t text_id = 0;
    if (!mw_resolve_text_id(store, rev, &text_id)) {
        // Never null here: mw_resolve_text_id returns false only after it has found a slot.
        // Another way for it to fail would need a check before the next line.
        const SlotRecord *slot = mw_store_find_slot(store, rev.rev_id);
        loc.shown_id = slot->content_id;
        // A content row that exists but points elsewhere makes the text unavailable. A missing row
        // stays TEXT_NOT_IN_DUMP, which mw_resolve_check_texts lets pass.
        if (mw_store_find_content(store, slot->content_id) != nullptr) {
            loc.result = TEXT_UNAVAILABLE;
            loc.reason = "stored outside the dump (a content address other than tt:)";
        }
        return loc;
    }
    loc.shown_id = text_id;
    const TextRecord *text = mw_store_find_text(store, text_id);
    if (text == nullptr) {
        return loc;
    }
    loc.shown_id = text->text_id;
    // This must come before the TEXT_STORED test, which would otherwise report withheld texts as
    // unavailable and make mw_resolve_check_texts refuse the dump.
    if (text->state == TEXT_WITHHELD) {
        // What the dump left out is hidden whatever the caller shows: the
        // page keeps what its previous revision left.
        loc.result = TEXT_HIDDEN;
        return loc;
    }
    // Set before the state is judged, so an unavailable text still carries its record; a hidden
    // one does not.
    loc.text = text;
    if (text->state != TEXT_STORED) {
        loc.result = TEXT_UNAVAILABLE;
        loc.reason = unavailable_reason(text->state);
        return loc;
    }
    loc.result = TEXT_FOUND;
    return loc;
}

void mw_resolve_order(ImportStore *store) {
    mw_store_sort_revisions(store);
}

// Strings are borrowed from the store, not copied. Revisions whose pages are missing all share one
// title and namespace 0, but keep their own page_id, which still tells them apart.
ResolvedRevision mw_resolve_revision(ImportStore *store, uint64_t i) {
    const RevisionRecord &rev = store->revisions[i];
    const PageRecord *page = mw_store_get_page(store, rev.page_id);
    ResolvedRevision r{};
    r.rev_id = rev.rev_id;
    r.page_id = rev.page_id;
    r.page_namespace = page != nullptr ? page->page_namespace : 0;
    r.title = page != nullptr ? page->title : MW_UNKNOWN_PAGE_TITLE;
    r.timestamp = rev.timestamp;
    r.author = choose_author(store, rev);
    r.summary = choose_summary(store, rev);
    r.deleted = rev.deleted;
    r.sha1 = rev.sha1;
    r.text = mw_resolve_locate_text(store, rev);
    return r;
}

uint32_t mw_resolve_revision_id(const ImportStore *store, uint64_t i) {
    return store->revisions[i].rev_id;
}

uint64_t mw_resolve_revision_count(const ImportStore *store) {
    return store->revision_count;
}

uint64_t mw_resolve_page_count(const ImportStore *store) {
    return store->page_count;
}

ResolvedPage mw_resolve_page(const ImportStore *store, uint64_t i) {
    const PageRecord &page = store->pages[i];
    return ResolvedPage{page.page_id, page.page_namespace, page.title};
}

int mw_resolve_read_text(ImportStore *store, const TextLocation &loc, std::string &out,
                         char *errbuf, uint64_t errsize) {
    out.clear();
    // Only TEXT_FOUND guarantees a non-null loc.text, so this test has to precede the dereference
    // below.
    if (loc.result != TEXT_FOUND) {
        return loc.result;
    }
    const TextRecord &rec = *loc.text;
    try {
        out.resize(rec.length);
    } catch (const std::bad_alloc &) {
        pz_errorf(errbuf, errsize, "Out of memory reading text %u (%u bytes)", rec.text_id,
                  rec.length);
        return TEXT_READ_FAILED;
    }
    uint64_t got = 0;
    // The bytes go straight into the buffer sized above. On failure `got` tells how far the read
    // came, and errno is quoted only when the stream has its error flag set, since a file that
    // merely ends early sets no meaningful errno. The partial text is then cleared.
    if (mw_store_read_text_bytes(store, rec, out.data(), &got) != 0) {
        pz_errorf(errbuf, errsize,
                  "Failed to read text %u back from the spill file %s: %llu of %u bytes (%s)",
                  rec.text_id, store->texts_path, static_cast<unsigned long long>(got), rec.length,
                  store->texts_file && ferror(store->texts_file) ? strerror(errno)
                                                                 : "file too short");
        out.clear();
        return TEXT_READ_FAILED;
    }
    return TEXT_FOUND;
}

// Repeated ids are settled first, then the indexes are built, and only then are texts looked up.
// The settling step receives the error buffer for its own message; the index step does not, so its
// failure is worded here.
int mw_resolve_check_texts(ImportStore *store, char *errbuf, uint64_t errsize) {
    if (mw_store_settle_duplicates(store, errbuf, errsize) != 0) {
        return -1;
    }
    if (mw_store_build_indexes(store) != 0) {
        pz_errorf(errbuf, errsize, "Out of memory while indexing the dump");
        return -1;
    }
    uint64_t affected = 0;
    TextLocation first{};
    for (uint64_t i = 0; i < store->revision_count; i++) {
        const TextLocation loc = mw_resolve_locate_text(store, store->revisions[i]);
        // The counter is raised only for unavailable texts, because && skips it otherwise. If
        // revisions 2, 5 and 9 are affected, `first` keeps the location of 2 and the count ends at
        // 3. Hidden texts and those not in the dump do not count.
        if (loc.result == TEXT_UNAVAILABLE && affected++ == 0) {
            first = loc;
        }
    }
    if (affected == 0) {
        return 0;
    }
    // Reads, for example, "3 revisions have texts that cannot be inflated (corrupt gzip data),
    // first text id 12". The reason is never null, as both places that set TEXT_UNAVAILABLE also
    // set it.
    pz_errorf(errbuf, errsize, "%llu revision%s %s texts %s, first text id %u",
              static_cast<unsigned long long>(affected), affected == 1 ? "" : "s",
              affected == 1 ? "has" : "have", first.reason, first.shown_id);
    return -1;
}
