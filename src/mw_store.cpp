// The import store: record lists, their indexes and the text spill file.
#include "mw_store.h"

#include "mw_spill.h"
#include "platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

namespace {

// Stands in for a revision's user when the name passed is null or empty.
const char kDefaultUser[] = "MediaWiki User";

// Grows a C array list by doubling from its first capacity. Returns false,
// leaving the list as it was, when the reallocation fails.
template <class T> bool grow_list(T *&items, uint64_t count, uint64_t &capacity, uint64_t first) {
    // Room for one more record is all that is checked, since each caller adds one at a time. The
    // list has to hold plain structs, because realloc moves their bytes without running
    // constructors, and the new places hold leftover memory until the caller fills them.
    if (count < capacity) {
        return true;
    }
    const uint64_t wanted = capacity == 0 ? first : capacity * 2;
    // The result goes into its own variable because a failed realloc keeps the old block alive;
    // assigning it straight to items would lose the records already read.
    void *grown = realloc(items, wanted * sizeof(T));
    if (grown == nullptr) {
        return false;
    }
    items = static_cast<T *>(grown);
    capacity = wanted;
    return true;
}

// Returns a fresh heap copy that the caller owns and must free. Null comes back only when strdup
// runs out of memory, so callers can use it as the failure sign.
char *copy_or_default(const char *text, const char *fallback) {
    return strdup(text != nullptr && text[0] != '\0' ? text : fallback);
}

// Leaves the freed pointers in the records, so the caller must drop the array or set
// revision_count to 0 straight afterwards. It relies on the count, so it has to run before that is
// reset.
void free_revision_strings(ImportStore *store) {
    for (uint64_t i = 0; i < store->revision_count; i++) {
        free(store->revisions[i].user);
        free(store->revisions[i].comment);
    }
}

// Gives the position of the first record with this key, or -1. When the index cannot be brought up
// to `count` records, a linear scan gives the same answer more slowly, so a lookup does not fail
// for lack of an index. `key_of` maps a position to its key and must match the list the index
// belongs to.
template <class KeyOf>
int64_t find_first(IdIndex &index, uint64_t count, uint32_t key, KeyOf key_of) {
    if (index.ensure(count, key_of)) {
        return index.find(key);
    }
    for (uint64_t i = 0; i < count; i++) {
        if (key_of(i) == key) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

// Serves the lists of (id, value) pairs. The result points into the vector, so it is good only
// until that list is added to or cleared.
template <class Pairs>
const typename Pairs::value_type *find_pair(IdIndex &index, Pairs &pairs, uint32_t id) {
    const int64_t pos =
        find_first(index, pairs.size(), id, [&](uint64_t i) { return pairs[i].first; });
    return pos < 0 ? nullptr : &pairs[pos];
}

// Parses "tt:N" (MediaWiki's address of a row in the text table).
bool parse_text_address(const char *address, uint32_t *text_id) {
    // A match on the three prefix bytes means address[3] can be read, even if it is the
    // terminating NUL. Requiring a digit there rejects a bare "tt:".
    if (strncmp(address, "tt:", 3) != 0 || address[3] < '0' || address[3] > '9') {
        return false;
    }
    uint64_t v = 0;
    const char *p = address + 3;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        // Testing after every digit keeps v far from 64-bit overflow however long the number is:
        // "tt:4294967295" is accepted and "tt:4294967296" is not.
        if (v > UINT32_MAX) {
            return false;
        }
    }
    // Trailing characters make the whole address invalid: "tt:42" gives 42, while "tt:42x" fails
    // and leaves *text_id untouched.
    if (*p != '\0') {
        return false;
    }
    *text_id = static_cast<uint32_t>(v);
    return true;
}

// Runs one vector addition and turns its out-of-memory exception into the -1 and recorded failure
// that the C array lists also give. A failed push at the end of a vector leaves the vector as it
// was.
template <class Fn> int add_guarded(ImportStore *store, Fn add) {
    if (store == nullptr) {
        return -1;
    }
    try {
        add();
        return 0;
    } catch (const std::bad_alloc &) {
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
}

}  // namespace

// --- IdIndex ---

int64_t IdIndex::find(uint32_t key) const {
    // An index that has no slots yet would have nothing to probe, so the key counts as absent.
    if (slots_.empty()) {
        return -1;
    }
    // The product is taken in 64 bits, shifted to use its better mixed middle bits and masked to a
    // slot number; collisions step to the next slot and wrap round. The loop ends only at the key
    // or at an empty slot, so the table must keep at least one slot empty.
    for (uint64_t i = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask_;; i = (i + 1) & mask_) {
        const uint64_t s = slots_[i];
        if (s == 0) {
            return -1;
        }
        if (static_cast<uint32_t>(s >> 32) == key) {
            // The low half holds the position plus one, which lets 0 mean an empty slot even for
            // key 0 at position 0.
            return static_cast<int64_t>((s & 0xffffffffu) - 1);
        }
    }
}

// Must probe in the same order as find, or stored keys would not be found again. The table must
// already have slots and a free one among them.
bool IdIndex::insert_first(uint32_t key, uint64_t pos) {
    for (uint64_t i = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask_;; i = (i + 1) & mask_) {
        uint64_t &s = slots_[i];
        if (s == 0) {
            // Key 7 at position 0 is stored as 0x0000000700000001. The position shares the word
            // with the key, so pos + 1 has to fit in 32 bits.
            s = (static_cast<uint64_t>(key) << 32) | (pos + 1);
            return true;
        }
        if (static_cast<uint32_t>(s >> 32) == key) {
            return false;  // the first record with this key stays
        }
    }
}

// --- Lifecycle ---

ImportStore *mw_store_create(const char *dir) {
    ImportStore *store = new (std::nothrow) ImportStore();
    if (store == nullptr) {
        return nullptr;
    }
    store->max_text_length = MW_DEFAULT_MAX_TEXT_SIZE;
    // Without a directory the store is ready at once, and neither a directory nor a spill file is
    // made here.
    if (dir == nullptr || dir[0] == '\0') {
        return store;
    }
    pz_strlcpy(store->base_dir, dir, sizeof store->base_dir);
    pz_mkdir_p(store->base_dir);
    mw_spill_open(store);  // retried by the first text when it fails
    return store;
}

// Keeps the bare pointer, so the sink must live as long as the store uses it. Set it before the
// first text is indexed: mw_store_index_text looks at it to decide what a text's location means.
void mw_store_set_text_sink(ImportStore *store, TextSink *sink) {
    if (store != nullptr) {
        store->text_sink = sink;
    }
}

void mw_store_destroy(ImportStore *store) {
    if (store == nullptr) {
        return;
    }
    mw_spill_close(store);
    free(store->pages);
    // The strings are reached through the revisions array, so they go before it. The vectors and
    // their strings are released by the delete at the end.
    free_revision_strings(store);
    free(store->revisions);
    free(store->texts);
    free(store->slots);
    free(store->categorylinks);
    delete store;
}

void mw_store_note_oversized_text(ImportStore *store, uint32_t text_id, uint64_t length) {
    // The oversized fields are filled only when this text becomes the recorded failure, so they
    // never describe a text other than the one in the message.
    if (store == nullptr || store->failure[0] != '\0') {
        return;
    }
    store->oversized_text_id = text_id;
    store->oversized_length = length;
    mw_store_note_failure(store, "Text %u is larger than the limit of %llu bytes", text_id,
                          static_cast<unsigned long long>(store->max_text_length));
}

void mw_store_note_failure(ImportStore *store, const char *fmt, ...) {
    // The first failure is kept and later ones are dropped, since they are often just its
    // consequences. An empty failure string means that nothing has failed.
    if (store == nullptr || store->failure[0] != '\0') {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(store->failure, sizeof store->failure, fmt, ap);
    va_end(ap);
}

namespace {

// Every IdIndex of the store has to be in this list; one left out would keep answering with
// positions from before a reset. Revisions, category links and logs have no index.
void clear_indexes(ImportStore *store) {
    for (IdIndex *index : {&store->page_index, &store->text_index, &store->slot_index,
                           &store->content_index, &store->actor_index, &store->comment_index,
                           &store->rev_comment_index, &store->rev_actor_index}) {
        index->clear();
    }
}

// Gives the records held in a list, not the rows counted for the report. A list without a case of
// its own is taken for the logs, here and in mw_store_reset_list, so a new list needs a case in
// both.
uint64_t list_count(const ImportStore *store, StoreList list) {
    switch (list) {
    case LIST_PAGES:
        return store->page_count;
    case LIST_REVISIONS:
        return store->revision_count;
    case LIST_TEXTS:
        return store->text_count;
    case LIST_SLOTS:
        return store->slot_count;
    case LIST_CATEGORYLINKS:
        return store->categorylink_count;
    case LIST_CONTENTS:
        return store->contents.size();
    case LIST_ACTORS:
        return store->actors.size();
    case LIST_COMMENTS:
        return store->comments.size();
    case LIST_REV_COMMENT_LINKS:
        return store->rev_comment_links.size();
    case LIST_REV_ACTOR_LINKS:
        return store->rev_actor_links.size();
    default:
        return store->logs.size();
    }
}

}  // namespace

// Notes where each list ends now, so that mw_store_end_rows can tell which records were added in
// between. Calling it again before the end moves the starts and leaves the earlier records without
// a span.
void mw_store_begin_rows(ImportStore *store, uint8_t mode) {
    store->span_mode = mode;
    for (int list = 0; list < LIST_COUNT; list++) {
        store->span_starts[list] = list_count(store, static_cast<StoreList>(list));
    }
}

void mw_store_end_rows(ImportStore *store) {
    // Plain rows get no span, so a record that no span covers is a plain one.
    if (store->span_mode == ROWS_PLAIN) {
        return;
    }
    for (int list = 0; list < LIST_COUNT; list++) {
        const uint64_t end = list_count(store, static_cast<StoreList>(list));
        // Spans are half-open: with 10 pages at the start and 13 at the end, the span is 10 to 13
        // and covers positions 10, 11 and 12. A list that gained nothing gets none.
        if (end > store->span_starts[list]) {
            try {
                store->row_spans.push_back(RowSpan{static_cast<uint8_t>(list), store->span_mode,
                                                   store->span_starts[list], end});
            } catch (const std::bad_alloc &) {
                mw_store_note_failure(store, "Out of memory while reading the dump");
            }
        }
    }
    // Back in plain mode, a second call without a new begin records nothing twice.
    store->span_mode = ROWS_PLAIN;
}

// Empties one list so that its rows can be read again. The C arrays keep their memory and capacity
// for the new rows, and a recorded failure stays.
void mw_store_reset_list(ImportStore *store, StoreList list) {
    switch (list) {
    case LIST_PAGES:
        store->page_count = store->page_rows = 0;
        break;
    case LIST_REVISIONS:
        // Has to come before the count is set to 0, which would hide the strings from the loop
        // that frees them.
        free_revision_strings(store);
        store->revision_count = store->revision_rows = 0;
        break;
    case LIST_TEXTS:
        store->text_count = store->text_rows = 0;
        break;
    case LIST_SLOTS:
        store->slot_count = store->slots_rows = 0;
        break;
    case LIST_CATEGORYLINKS:
        store->categorylink_count = store->categorylinks_rows = 0;
        break;
    case LIST_CONTENTS:
        store->contents.clear();
        store->content_rows = 0;
        break;
    case LIST_ACTORS:
        store->actors.clear();
        break;
    case LIST_COMMENTS:
        store->comments.clear();
        break;
    case LIST_REV_COMMENT_LINKS:
        store->rev_comment_links.clear();
        break;
    case LIST_REV_ACTOR_LINKS:
        store->rev_actor_links.clear();
        break;
    default:
        store->logs.clear();
        break;
    }
    // Spans name positions in the list, so old ones would put their mode on whatever rows are read
    // into those places next.
    std::erase_if(store->row_spans, [list](const RowSpan &span) { return span.list == list; });
    // An index built while the rows were read would find the new rows at
    // the old ones' places once the list has its old count again.
    clear_indexes(store);
}

void mw_store_reset_rows(ImportStore *store) {
    for (int list = 0; list < LIST_COUNT; list++) {
        mw_store_reset_list(store, static_cast<StoreList>(list));
    }
}

void mw_store_set_meta(ImportStore *store, StoreMeta field, const char *value) {
    // The size travels with the pointer because sizeof on a char pointer would give the pointer's
    // size, not the buffer's.
    struct Field {
        char *text;
        size_t size;
    };
    // Indexed by StoreMeta, so the entries must stay in the order of that enum.
    const Field fields[] = {
        {store->generator, sizeof store->generator},
        {store->mediawiki_version, sizeof store->mediawiki_version},
        {store->dump_timestamp, sizeof store->dump_timestamp},
        {store->wiki_database, sizeof store->wiki_database},
        {store->wiki_dbname, sizeof store->wiki_dbname},
        {store->wiki_sitename, sizeof store->wiki_sitename},
    };
    // A field outside the table is ignored, and a null value clears the field.
    if (field >= 0 && field < static_cast<int>(sizeof fields / sizeof fields[0])) {
        pz_strlcpy(fields[field].text, value != nullptr ? value : "", fields[field].size);
    }
}

void mw_store_set_file_size(ImportStore *store, uint64_t bytes) {
    store->file_size = bytes;
}

// Counts rows seen in the dump, apart from the records stored, so a dump can be counted without
// filling the lists.
void mw_store_count_rows(ImportStore *store, StoreRows rows, uint64_t n) {
    // Indexed by StoreRows and in its order. A value outside the array adds nothing, which is how
    // tables without a counter pass through.
    uint64_t *counters[] = {&store->page_rows,  &store->revision_rows,      &store->text_rows,
                            &store->slots_rows, &store->categorylinks_rows, &store->content_rows};
    if (rows >= 0 && rows < static_cast<int>(sizeof counters / sizeof counters[0])) {
        *counters[rows] += n;
    }
}

// --- Additions ---

int mw_store_add_page(ImportStore *store, uint32_t page_id, int32_t ns, const char *title,
                      uint32_t latest) {
    if (store == nullptr || title == nullptr) {
        return -1;
    }
    // Growing may move the array, so the reference to the new record is taken only afterwards, and
    // page pointers handed out earlier become invalid.
    if (!grow_list(store->pages, store->page_count, store->page_capacity, 64)) {
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
    PageRecord &page = store->pages[store->page_count++];
    page.page_id = page_id;
    page.page_namespace = ns;
    page.latest = latest;
    pz_strlcpy(page.title, title, sizeof page.title);
    return 0;
}

// Copies the user and comment into strings the record owns, which free_revision_strings releases
// later. The actor, comment id, deletion and hash fields are left to
// mw_store_set_revision_details.
int mw_store_add_revision(ImportStore *store, uint32_t rev_id, uint32_t page_id, uint32_t text_id,
                          const char *timestamp, const char *user, const char *comment,
                          uint8_t user_source, uint8_t comment_source) {
    if (store == nullptr) {
        return -1;
    }
    if (!grow_list(store->revisions, store->revision_count, store->revision_capacity, 128)) {
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
    RevisionRecord &rev = store->revisions[store->revision_count++];
    // The place comes from realloc and may hold old bytes; clearing it gives the fields not set
    // here their defaults.
    rev = RevisionRecord{};
    rev.rev_id = rev_id;
    rev.page_id = page_id;
    rev.text_id = text_id;
    pz_strlcpy(rev.timestamp, timestamp, sizeof rev.timestamp);
    rev.user = copy_or_default(user, kDefaultUser);
    rev.comment = copy_or_default(comment, "");
    rev.user_source = user_source;
    rev.comment_source = comment_source;
    // Takes the half-built record back, so that no revision in the list has a null user or
    // comment. Freeing the one that is null does nothing.
    if (rev.user == nullptr || rev.comment == nullptr) {
        free(rev.user);
        free(rev.comment);
        store->revision_count--;
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
    return 0;
}

// Several slots of one revision are all kept; mw_store_find_slot returns the one added first.
int mw_store_add_slot(ImportStore *store, uint32_t revision_id, uint32_t content_id) {
    if (store == nullptr) {
        return -1;
    }
    if (!grow_list(store->slots, store->slot_count, store->slot_capacity, 64)) {
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
    store->slots[store->slot_count++] = SlotRecord{revision_id, content_id};
    return 0;
}

int mw_store_add_categorylink(ImportStore *store, uint32_t from_page_id, const char *category) {
    if (store == nullptr || category == nullptr) {
        return -1;
    }
    if (!grow_list(store->categorylinks, store->categorylink_count, store->categorylink_capacity,
                   64)) {
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
    CategoryLinkRecord &link = store->categorylinks[store->categorylink_count++];
    link.from_page_id = from_page_id;
    pz_strlcpy(link.category, category, sizeof link.category);
    return 0;
}

int mw_store_add_content(ImportStore *store, uint32_t content_id, const char *address) {
    return add_guarded(store, [&] {
        // The text id stays 0 unless the address parses: "tt:15" gives text id 15 with
        // in_text_table set. The record is stored either way, so a lookup can tell an unknown
        // content from one whose text lies elsewhere.
        ContentRecord rec{content_id, 0, 0};
        rec.in_text_table = address != nullptr && parse_text_address(address, &rec.text_id);
        store->contents.push_back(rec);
    });
}

// A null name is stored as an empty one, so the actor is still found.
int mw_store_add_actor(ImportStore *store, uint32_t actor_id, const char *name) {
    return add_guarded(store, [&] { store->actors.emplace_back(actor_id, name ? name : ""); });
}

int mw_store_add_comment(ImportStore *store, uint32_t comment_id, const char *text) {
    return add_guarded(store, [&] { store->comments.emplace_back(comment_id, text ? text : ""); });
}

void mw_store_set_revision_details(ImportStore *store, const RevisionDetails &details) {
    if (store == nullptr || store->revision_count == 0) {
        return;
    }
    // The details go to the revision added last, so call this right after a successful
    // mw_store_add_revision. After a failed one they would land on the revision before it.
    RevisionRecord &rev = store->revisions[store->revision_count - 1];
    rev.actor_id = details.actor_id;
    rev.comment_id = details.comment_id;
    rev.deleted = details.deleted;
    pz_strlcpy(rev.sha1, details.sha1 != nullptr ? details.sha1 : "", sizeof rev.sha1);
}

// Takes a position in the list, not a revision id, so it must be called before
// mw_store_sort_revisions moves the records. The user and comment strings stay as they are; only
// their sources change.
void mw_store_revise_revision(ImportStore *store, uint64_t i, uint32_t text_id, uint8_t user_source,
                              uint8_t comment_source) {
    if (store == nullptr || i >= store->revision_count) {
        return;
    }
    RevisionRecord &rev = store->revisions[i];
    rev.text_id = text_id;
    rev.user_source = user_source;
    rev.comment_source = comment_source;
}

int mw_store_add_revision_comment_link(ImportStore *store, uint32_t rev_id, uint32_t comment_id) {
    return add_guarded(store, [&] { store->rev_comment_links.emplace_back(rev_id, comment_id); });
}

int mw_store_add_revision_actor_link(ImportStore *store, uint32_t rev_id, uint32_t actor_id) {
    return add_guarded(store, [&] { store->rev_actor_links.emplace_back(rev_id, actor_id); });
}

int mw_store_add_log(ImportStore *store, const LogRecord &log) {
    return add_guarded(store, [&] { store->logs.push_back(log); });
}

int mw_store_index_text(ImportStore *store, uint32_t text_id, int64_t where, uint64_t length,
                        uint8_t state, uint32_t crc) {
    if (!grow_list(store->texts, store->text_count, store->text_capacity, 128)) {
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
    TextRecord &rec = store->texts[store->text_count++];
    rec.text_id = text_id;
    rec.length = static_cast<uint32_t>(length);
    rec.state = state;
    rec.crc = crc;
    // The same number is a place in the sink when one is set and an offset in the spill file
    // otherwise. Whoever reads the record must make the same choice, so the sink should not change
    // once texts are indexed.
    if (store->text_sink != nullptr) {
        rec.sink_location = where;
    } else {
        rec.spill_offset = where;
    }
    return 0;
}

// --- Lookups and order ---

PageRecord *mw_store_get_page(ImportStore *store, uint32_t page_id) {
    if (store == nullptr || store->pages == nullptr) {
        return nullptr;
    }
    // The pointer is valid until the next page is added. The record may be changed through it, but
    // not its page_id, which the index was built from.
    const int64_t pos = find_first(store->page_index, store->page_count, page_id,
                                   [&](uint64_t i) { return store->pages[i].page_id; });
    return pos < 0 ? nullptr : &store->pages[pos];
}

const TextRecord *mw_store_find_text(ImportStore *store, uint32_t text_id) {
    if (store == nullptr || store->texts == nullptr) {
        return nullptr;
    }
    const int64_t pos = find_first(store->text_index, store->text_count, text_id,
                                   [&](uint64_t i) { return store->texts[i].text_id; });
    return pos < 0 ? nullptr : &store->texts[pos];
}

// Null means that the revision has no slot row.
const SlotRecord *mw_store_find_slot(ImportStore *store, uint32_t revision_id) {
    if (store == nullptr || store->slots == nullptr) {
        return nullptr;
    }
    const int64_t pos = find_first(store->slot_index, store->slot_count, revision_id,
                                   [&](uint64_t i) { return store->slots[i].revision_id; });
    return pos < 0 ? nullptr : &store->slots[pos];
}

const ContentRecord *mw_store_find_content(ImportStore *store, uint32_t content_id) {
    if (store == nullptr) {
        return nullptr;
    }
    const int64_t pos = find_first(store->content_index, store->contents.size(), content_id,
                                   [&](uint64_t i) { return store->contents[i].content_id; });
    return pos < 0 ? nullptr : &store->contents[pos];
}

// Null means an unknown actor, while an empty string is an actor stored without a name. The text
// belongs to the store and lasts until the actor list changes.
const char *mw_store_find_actor(ImportStore *store, uint32_t actor_id) {
    const auto *actor = store ? find_pair(store->actor_index, store->actors, actor_id) : nullptr;
    return actor ? actor->second.c_str() : nullptr;
}

const char *mw_store_find_comment(ImportStore *store, uint32_t comment_id) {
    const auto *c = store ? find_pair(store->comment_index, store->comments, comment_id) : nullptr;
    return c ? c->second.c_str() : nullptr;
}

// *actor_id is written only when a link is found, so a caller's default survives a miss.
bool mw_store_find_revision_actor(ImportStore *store, uint32_t rev_id, uint32_t *actor_id) {
    const auto *link =
        store ? find_pair(store->rev_actor_index, store->rev_actor_links, rev_id) : nullptr;
    if (link != nullptr) {
        *actor_id = link->second;
    }
    return link != nullptr;
}

bool mw_store_find_revision_comment(ImportStore *store, uint32_t rev_id, uint32_t *comment_id) {
    const auto *link =
        store ? find_pair(store->rev_comment_index, store->rev_comment_links, rev_id) : nullptr;
    if (link != nullptr) {
        *comment_id = link->second;
    }
    return link != nullptr;
}

// Builds ahead what the lookups would otherwise build on first use. A failure stops at that index
// and gives -1, but costs only speed: the lookups try again and scan the list if they must.
int mw_store_build_indexes(ImportStore *store) {
    if (store == nullptr) {
        return -1;
    }
    // Makes the key function for a list of pairs. It holds a reference to the list itself, so no
    // pairs are copied.
    const auto first = [](const auto &pairs) {
        return [&pairs](uint64_t i) { return pairs[i].first; };
    };
    const bool built =
        store->page_index.ensure(store->page_count,
                                 [&](uint64_t i) { return store->pages[i].page_id; }) &&
        store->text_index.ensure(store->text_count,
                                 [&](uint64_t i) { return store->texts[i].text_id; }) &&
        store->slot_index.ensure(store->slot_count,
                                 [&](uint64_t i) { return store->slots[i].revision_id; }) &&
        store->content_index.ensure(store->contents.size(),
                                    [&](uint64_t i) { return store->contents[i].content_id; }) &&
        store->actor_index.ensure(store->actors.size(), first(store->actors)) &&
        store->comment_index.ensure(store->comments.size(), first(store->comments)) &&
        store->rev_comment_index.ensure(store->rev_comment_links.size(),
                                        first(store->rev_comment_links)) &&
        store->rev_actor_index.ensure(store->rev_actor_links.size(), first(store->rev_actor_links));
    return built ? 0 : -1;
}

int rev_compare(const void *a, const void *b) {
    const auto *ra = static_cast<const RevisionRecord *>(a);
    const auto *rb = static_cast<const RevisionRecord *>(b);
    // Compares text, which gives time order as long as the timestamps share one fixed-width form:
    // "20200101000000" sorts before "20210101000000".
    const int by_time = strcmp(ra->timestamp, rb->timestamp);
    if (by_time != 0) {
        return by_time;
    }
    // Compared rather than subtracted, because unsigned ids wrap: 1 minus 3000000000 is 1294967297
    // in 32 bits, which would put the smaller id last.
    if (ra->rev_id != rb->rev_id) {
        return ra->rev_id < rb->rev_id ? -1 : 1;
    }
    return 0;
}

// Orders by timestamp, then by id; records equal in both may end up in either order, as qsort is
// not stable. Positions noted earlier, such as those in row_spans, no longer match afterwards, so
// finish the work that uses them first. The owned strings move along with their records.
void mw_store_sort_revisions(ImportStore *store) {
    if (store == nullptr || store->revisions == nullptr || store->revision_count < 2) {
        return;
    }
    qsort(store->revisions, store->revision_count, sizeof(RevisionRecord), rev_compare);
}
