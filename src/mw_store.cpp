// The import store: record lists, their indexes and the text spill file.
#include "mw_store.h"

#include "platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <zlib.h>

namespace {

const char kDefaultUser[] = "MediaWiki User";

// Grows a C array list by doubling from its first capacity. Returns false,
// leaving the list as it was, when the reallocation fails.
template <class T> bool grow_list(T *&items, uint64_t count, uint64_t &capacity, uint64_t first) {
    if (count < capacity) {
        return true;
    }
    const uint64_t wanted = capacity == 0 ? first : capacity * 2;
    void *grown = realloc(items, wanted * sizeof(T));
    if (grown == nullptr) {
        return false;
    }
    items = static_cast<T *>(grown);
    capacity = wanted;
    return true;
}

TableSchema *find_schema(ImportStore *store, const char *table) {
    for (int32_t i = 0; i < store->schema_count; i++) {
        if (strcasecmp(store->schemas[i].name, table) == 0) {
            return &store->schemas[i];
        }
    }
    return nullptr;
}

int count_other_tables(const ImportStore *store) {
    int others = 0;
    for (int32_t i = 0; i < store->schema_count; i++) {
        if (store->schemas[i].other) {
            others++;
        }
    }
    return others;
}

char *copy_or_default(const char *text, const char *fallback) {
    return strdup(text != nullptr && text[0] != '\0' ? text : fallback);
}

void free_revision_strings(ImportStore *store) {
    for (uint64_t i = 0; i < store->revision_count; i++) {
        free(store->revisions[i].user);
        free(store->revisions[i].comment);
    }
}

// --- Spill file ---

constexpr size_t kSpillBufferSize = 1 << 20;

bool open_spill_file(ImportStore *store) {
    const int n = snprintf(store->texts_path, sizeof store->texts_path, "%s%ctexts_%u.dat",
                           store->base_dir, '/', static_cast<unsigned>(pz_time_ms() & 0xffffffffu));
    if (n < 0 || static_cast<size_t>(n) >= sizeof store->texts_path) {
        // A cut name would put the file somewhere else than the directory.
        store->texts_path[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    store->texts_file = fopen(store->texts_path, "w+b");
    if (store->texts_file == nullptr) {
        return false;
    }
    // stdio's default buffer is one file system block, which would make a
    // system call of nearly every text; without the larger one it still works.
    store->texts_buffer = static_cast<char *>(malloc(kSpillBufferSize));
    if (store->texts_buffer != nullptr) {
        setvbuf(store->texts_file, store->texts_buffer, _IOFBF, kSpillBufferSize);
    }
    store->texts_size = 0;
    return true;
}

bool ensure_spill_file(ImportStore *store) {
    if (store->texts_file != nullptr) {
        return true;
    }
    if (store->base_dir[0] == '\0') {
        pz_strlcpy(store->base_dir, ".", sizeof store->base_dir);
    }
    if (!open_spill_file(store)) {
        mw_store_note_failure(store, "Failed to create text spill file %s: %s", store->texts_path,
                              strerror(errno));
        return false;
    }
    return true;
}

int index_text(ImportStore *store, uint32_t text_id, int64_t offset, uint64_t length,
               uint8_t state) {
    if (!grow_list(store->texts, store->text_count, store->text_capacity, 128)) {
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
    store->texts[store->text_count++] =
        TextRecord{text_id, offset, static_cast<uint32_t>(length), state};
    return 0;
}

bool write_spill(ImportStore *store, const void *bytes, uint64_t n) {
    if (n == 0 || fwrite(bytes, 1, n, store->texts_file) == n) {
        store->texts_size += static_cast<int64_t>(n);
        return true;
    }
    mw_store_note_failure(store, "Failed to write text spill file %s: %s", store->texts_path,
                          strerror(errno));
    return false;
}

bool has_flag(const char *flags, const char *flag) {
    if (flags == nullptr) {
        return false;
    }
    const size_t n = strlen(flag);
    for (const char *p = flags; *p != '\0';) {
        const char *end = strchr(p, ',');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        if (len == n && strncasecmp(p, flag, n) == 0) {
            return true;
        }
        if (end == nullptr) {
            break;
        }
        p = end + 1;
    }
    return false;
}

// Inflates a raw deflate stream (PHP's gzdeflate) straight into the spill
// file in bounded chunks, so a large or hostile text never sits in memory.
// Returns the inflated length, or sets *state to why it could not be kept.
template <class Out>
uint64_t inflate_chunks(ImportStore *store, const char *data, uint64_t length, uint8_t *state,
                        bool *write_failed, Out out) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        *state = TEXT_CORRUPT;
        return 0;
    }
    unsigned char chunk[65536];
    uint64_t produced = 0;
    uint64_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (zs.avail_in == 0 && fed < length) {
            const uint64_t n = std::min<uint64_t>(length - fed, 1u << 30);
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data + fed));
            zs.avail_in = static_cast<uInt>(n);
            fed += n;
        }
        zs.next_out = chunk;
        zs.avail_out = sizeof chunk;
        rc = inflate(&zs, Z_NO_FLUSH);
        const uint64_t got = sizeof chunk - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            *state = TEXT_CORRUPT;
            break;
        }
        if (got == 0 && zs.avail_in == 0 && fed >= length && rc != Z_STREAM_END) {
            *state = TEXT_CORRUPT;  // input ended before the stream did
            break;
        }
        produced += got;
        if (produced > store->max_text_length) {
            *state = TEXT_TOO_LONG;
            break;
        }
        if (!out(chunk, got)) {
            *write_failed = true;
            break;
        }
    }
    inflateEnd(&zs);
    return produced;
}

uint64_t inflate_to_spill(ImportStore *store, const char *data, uint64_t length, uint8_t *state,
                          bool *write_failed) {
    return inflate_chunks(
        store, data, length, state, write_failed,
        [&](const unsigned char *chunk, uint64_t n) { return write_spill(store, chunk, n); });
}

// Hands a text to the store's sink and indexes it under the location the
// sink gives back.
int put_to_sink(ImportStore *store, uint32_t text_id, const char *data, uint64_t length) {
    const int64_t location = store->text_sink->put_text(text_id, data, length);
    if (location < 0) {
        mw_store_note_failure(store, "%s", store->text_sink->error());
        return -1;
    }
    return index_text(store, text_id, location, length, TEXT_STORED);
}

// A compressed text is inflated whole before it goes to the sink: the sink
// needs its length first, and only one text is held at a time.
int inflate_to_sink(ImportStore *store, uint32_t text_id, const char *data, uint64_t length) {
    std::string text;
    uint8_t state = TEXT_STORED;
    bool out_of_memory = false;
    inflate_chunks(store, data, length, &state, &out_of_memory,
                   [&](const unsigned char *chunk, uint64_t n) {
                       try {
                           text.append(reinterpret_cast<const char *>(chunk), n);
                           return true;
                       } catch (const std::bad_alloc &) {
                           return false;
                       }
                   });
    if (out_of_memory) {
        mw_store_note_failure(store, "Out of memory inflating text %u", text_id);
        return -1;
    }
    if (state != TEXT_STORED) {
        return index_text(store, text_id, 0, 0, state);
    }
    return put_to_sink(store, text_id, text.data(), text.size());
}

// The first position in a list of `count` records whose key is `key`, or
// -1; scans when the index cannot be built.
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

template <class Pairs>
const typename Pairs::value_type *find_pair(IdIndex &index, Pairs &pairs, uint32_t id) {
    const int64_t pos =
        find_first(index, pairs.size(), id, [&](uint64_t i) { return pairs[i].first; });
    return pos < 0 ? nullptr : &pairs[pos];
}

// Parses "tt:N" (MediaWiki's address of a row in the text table).
bool parse_text_address(const char *address, uint32_t *text_id) {
    if (strncmp(address, "tt:", 3) != 0 || address[3] < '0' || address[3] > '9') {
        return false;
    }
    uint64_t v = 0;
    const char *p = address + 3;
    for (; *p >= '0' && *p <= '9'; p++) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) {
            return false;
        }
    }
    if (*p != '\0') {
        return false;
    }
    *text_id = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

// --- IdIndex ---

int64_t IdIndex::find(uint32_t key) const {
    if (slots_.empty()) {
        return -1;
    }
    for (uint64_t i = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask_;; i = (i + 1) & mask_) {
        const uint64_t s = slots_[i];
        if (s == 0) {
            return -1;
        }
        if (static_cast<uint32_t>(s >> 32) == key) {
            return static_cast<int64_t>((s & 0xffffffffu) - 1);
        }
    }
}

bool IdIndex::insert_first(uint32_t key, uint64_t pos) {
    for (uint64_t i = (key * 0x9E3779B97F4A7C15ull) >> 20 & mask_;; i = (i + 1) & mask_) {
        uint64_t &s = slots_[i];
        if (s == 0) {
            s = (static_cast<uint64_t>(key) << 32) | (pos + 1);
            return true;
        }
        if (static_cast<uint32_t>(s >> 32) == key) {
            return false;  // the first record with this key stays
        }
    }
}

template <class KeyOf> bool IdIndex::ensure(uint64_t count, KeyOf key_of) {
    if (built_for_ == count) {
        return true;
    }
    uint64_t size = 16;
    while (size < count * 2) {
        size *= 2;
    }
    try {
        slots_.assign(size, 0);
    } catch (const std::bad_alloc &) {
        slots_.clear();
        built_for_ = UINT64_MAX;
        return false;
    }
    mask_ = size - 1;
    for (uint64_t i = 0; i < count && i < 0xfffffffeu; i++) {
        insert_first(key_of(i), i);
    }
    built_for_ = count;
    return true;
}

// --- Lifecycle ---

ImportStore *mw_store_create(const char *dir) {
    ImportStore *store = new (std::nothrow) ImportStore();
    if (store == nullptr) {
        return nullptr;
    }
    store->max_text_length = UINT32_MAX;
    if (dir == nullptr || dir[0] == '\0') {
        return store;
    }
    pz_strlcpy(store->base_dir, dir, sizeof store->base_dir);
    pz_mkdir_p(store->base_dir);
    open_spill_file(store);  // retried by the first text when it fails
    return store;
}

void mw_store_set_text_sink(ImportStore *store, TextSink *sink) {
    if (store != nullptr) {
        store->text_sink = sink;
    }
}

void mw_store_destroy(ImportStore *store) {
    if (store == nullptr) {
        return;
    }
    if (store->texts_file != nullptr) {
        fclose(store->texts_file);
        store->texts_file = nullptr;
    }
    free(store->texts_buffer);
    store->texts_buffer = nullptr;
    if (store->texts_path[0] != '\0') {
        remove(store->texts_path);
    }
    free(store->pages);
    free_revision_strings(store);
    free(store->revisions);
    free(store->texts);
    free(store->slots);
    free(store->categorylinks);
    delete store;
}

void mw_store_note_failure(ImportStore *store, const char *fmt, ...) {
    if (store == nullptr || store->failure[0] != '\0') {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(store->failure, sizeof store->failure, fmt, ap);
    va_end(ap);
}

void mw_store_reset_rows(ImportStore *store) {
    free_revision_strings(store);
    store->page_count = store->revision_count = store->text_count = 0;
    store->slot_count = store->categorylink_count = 0;
    store->page_rows = store->revision_rows = store->text_rows = 0;
    store->slots_rows = store->categorylinks_rows = store->content_rows = 0;
    store->contents.clear();
    store->actors.clear();
    store->comments.clear();
    store->rev_comment_links.clear();
    store->rev_actor_links.clear();
}

// --- Schema registry ---

int mw_store_add_schema_col(ImportStore *store, const char *table, const char *column,
                            bool other_table) {
    if (store == nullptr || table == nullptr || column == nullptr) {
        return -1;
    }
    TableSchema *schema = find_schema(store, table);
    if (schema == nullptr) {
        // Real dumps declare dozens of tables before the MediaWiki ones, so
        // only tables outside the known set share the limit of sixteen.
        if (store->schema_count >= MW_MAX_SCHEMAS ||
            (other_table && count_other_tables(store) >= MW_MAX_OTHER_TABLES)) {
            return -1;
        }
        schema = &store->schemas[store->schema_count++];
        pz_strlcpy(schema->name, table, sizeof schema->name);
        schema->other = other_table;
        schema->column_count = 0;
    }
    if (schema->column_count >= MW_MAX_COLUMNS) {
        return -1;
    }
    pz_strlcpy(schema->columns[schema->column_count], column, sizeof schema->columns[0]);
    return schema->column_count++;
}

int mw_store_find_col_idx(ImportStore *store, const char *table, const char *column) {
    if (store == nullptr || table == nullptr || column == nullptr) {
        return -1;
    }
    const TableSchema *schema = find_schema(store, table);
    if (schema == nullptr) {
        return -1;
    }
    for (int32_t i = 0; i < schema->column_count; i++) {
        if (strcasecmp(schema->columns[i], column) == 0) {
            return i;
        }
    }
    return -1;
}

bool mw_store_has_schema(ImportStore *store, const char *table) {
    const TableSchema *schema = store && table ? find_schema(store, table) : nullptr;
    return schema != nullptr && schema->column_count > 0;
}

// --- Additions ---

int mw_store_add_page(ImportStore *store, uint32_t page_id, int32_t ns, const char *title,
                      uint32_t latest) {
    if (store == nullptr || title == nullptr) {
        return -1;
    }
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
    rev = RevisionRecord{};
    rev.rev_id = rev_id;
    rev.page_id = page_id;
    rev.text_id = text_id;
    pz_strlcpy(rev.timestamp, timestamp, sizeof rev.timestamp);
    rev.user = copy_or_default(user, kDefaultUser);
    rev.comment = copy_or_default(comment, "");
    rev.user_source = user_source;
    rev.comment_source = comment_source;
    if (rev.user == nullptr || rev.comment == nullptr) {
        free(rev.user);
        free(rev.comment);
        store->revision_count--;
        mw_store_note_failure(store, "Out of memory while reading the dump");
        return -1;
    }
    return 0;
}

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

template <class Fn> static int add_guarded(ImportStore *store, Fn add) {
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

int mw_store_add_content(ImportStore *store, uint32_t content_id, const char *address) {
    return add_guarded(store, [&] {
        ContentRecord rec{content_id, 0, 0};
        rec.in_text_table = address != nullptr && parse_text_address(address, &rec.text_id);
        store->contents.push_back(rec);
    });
}

int mw_store_add_actor(ImportStore *store, uint32_t actor_id, const char *name) {
    return add_guarded(store, [&] { store->actors.emplace_back(actor_id, name ? name : ""); });
}

int mw_store_add_comment(ImportStore *store, uint32_t comment_id, const char *text) {
    return add_guarded(store, [&] { store->comments.emplace_back(comment_id, text ? text : ""); });
}

int mw_store_add_revision_comment_link(ImportStore *store, uint32_t rev_id, uint32_t comment_id) {
    return add_guarded(store, [&] { store->rev_comment_links.emplace_back(rev_id, comment_id); });
}

int mw_store_add_revision_actor_link(ImportStore *store, uint32_t rev_id, uint32_t actor_id) {
    return add_guarded(store, [&] { store->rev_actor_links.emplace_back(rev_id, actor_id); });
}

// --- Lookups and order ---

PageRecord *mw_store_get_page(ImportStore *store, uint32_t page_id) {
    if (store == nullptr || store->pages == nullptr) {
        return nullptr;
    }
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

const char *mw_store_find_actor(ImportStore *store, uint32_t actor_id) {
    const auto *actor = store ? find_pair(store->actor_index, store->actors, actor_id) : nullptr;
    return actor ? actor->second.c_str() : nullptr;
}

const char *mw_store_find_comment(ImportStore *store, uint32_t comment_id) {
    const auto *c = store ? find_pair(store->comment_index, store->comments, comment_id) : nullptr;
    return c ? c->second.c_str() : nullptr;
}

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

int mw_store_build_indexes(ImportStore *store) {
    if (store == nullptr) {
        return -1;
    }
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
    const int by_time = strcmp(ra->timestamp, rb->timestamp);
    if (by_time != 0) {
        return by_time;
    }
    if (ra->rev_id != rb->rev_id) {
        return ra->rev_id < rb->rev_id ? -1 : 1;
    }
    return 0;
}

void mw_store_sort_revisions(ImportStore *store) {
    if (store == nullptr || store->revisions == nullptr || store->revision_count < 2) {
        return;
    }
    qsort(store->revisions, store->revision_count, sizeof(RevisionRecord), rev_compare);
}

// --- Texts ---

int mw_store_add_text(ImportStore *store, uint32_t text_id, const char *data, uint64_t length) {
    return mw_store_add_text_flagged(store, text_id, data, length, nullptr);
}

int mw_store_add_text_flagged(ImportStore *store, uint32_t text_id, const char *data,
                              uint64_t length, const char *flags) {
    if (store == nullptr || (data == nullptr && length > 0) ||
        (store->text_sink == nullptr && !ensure_spill_file(store))) {
        return -1;
    }
    // Counted rather than asked of the file: ftello costs a system call.
    const int64_t offset = store->texts_size;
    if (has_flag(flags, "external")) {
        return index_text(store, text_id, offset, 0, TEXT_EXTERNAL);
    }
    if (has_flag(flags, "object")) {
        return index_text(store, text_id, offset, 0, TEXT_OBJECT);
    }
    if (store->text_sink != nullptr && has_flag(flags, "gzip")) {
        return inflate_to_sink(store, text_id, data, length);
    }
    if (has_flag(flags, "gzip")) {
        uint8_t state = TEXT_STORED;
        bool write_failed = false;
        const uint64_t n = inflate_to_spill(store, data, length, &state, &write_failed);
        if (write_failed) {
            return -1;
        }
        // A text that failed part way keeps its bytes in the file but none of
        // them are used: later offsets count them.
        return index_text(store, text_id, offset, state == TEXT_STORED ? n : 0, state);
    }
    if (length > store->max_text_length) {
        mw_store_note_failure(store, "Text %u is longer than 4294967295 bytes", text_id);
        return -1;
    }
    if (store->text_sink != nullptr) {
        return put_to_sink(store, text_id, data, length);
    }
    if (!write_spill(store, data, length)) {
        return -1;
    }
    return index_text(store, text_id, offset, length, TEXT_STORED);
}

int mw_store_flush_texts(ImportStore *store) {
    if (store == nullptr || store->texts_file == nullptr || fflush(store->texts_file) == 0) {
        return 0;
    }
    mw_store_note_failure(store, "Failed to write text spill file %s: %s", store->texts_path,
                          strerror(errno));
    return -1;
}

char *mw_store_read_text(ImportStore *store, uint32_t id, uint64_t *out_length) {
    if (out_length != nullptr) {
        *out_length = 0;
    }
    if (store == nullptr || store->texts_file == nullptr || store->texts == nullptr) {
        return nullptr;
    }
    const TextRecord *rec = mw_store_find_text(store, id);
    if (rec == nullptr) {
        const SlotRecord *slot = mw_store_find_slot(store, id);
        rec = slot ? mw_store_find_text(store, slot->content_id) : nullptr;
    }
    if (rec == nullptr || fseeko(store->texts_file, rec->offset, SEEK_SET) != 0) {
        return nullptr;
    }
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(rec->length) + 1));
    if (buf == nullptr) {
        return nullptr;
    }
    const uint64_t n = rec->length == 0 ? 0 : fread(buf, 1, rec->length, store->texts_file);
    buf[n] = '\0';
    if (out_length != nullptr) {
        *out_length = n;
    }
    return buf;
}

int mw_store_read_text_bytes(ImportStore *store, const TextRecord &rec, char *buf, uint64_t *got) {
    *got = 0;
    errno = 0;
    if (store == nullptr || store->texts_file == nullptr ||
        fseeko(store->texts_file, rec.offset, SEEK_SET) != 0) {
        return -1;
    }
    *got = rec.length == 0 ? 0 : fread(buf, 1, rec.length, store->texts_file);
    return *got == rec.length ? 0 : -1;
}
