/*
 * Turns SQL text held in memory into stores and reads their contents back for assertions.
 * parse_sql goes through a dump file and the whole-file parser, while read_sql drives the
 * statement loop directly on a MemStream. Stores come back owned by the caller, and the read-back
 * functions work on such a store without owning it.
 */
#include "support/dump.h"

#include "support/helpers.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qtest {

MemStream::MemStream(const std::string &text) : text_(text) {
    // text_ is the object's own copy, so the pointer handed over stays good once the caller's
    // string is gone.
    source_ = std::make_unique<MemoryInput>(text_.data(), text_.size());
    stream_ = std::make_unique<DumpStream>();
    stream_open(stream_.get(), source_.get());
}

MemStream::~MemStream() = default;

std::string MemStream::rest() {
    std::string out;
    for (int c; (c = stream_next_char(stream_.get())) >= 0;) {
        out.push_back(static_cast<char>(c));
    }
    return out;
}

StorePtr parse_sql(const std::string &dir, const std::string &sql, int import_mode) {
    const std::string path = dir + "/dump.sql";
    write_file(path, sql);
    // StorePtr owns the store from here on, so the throw below frees it.
    StorePtr store(mw_store_create(import_mode ? (dir + "/.quarn_tmp").c_str() : nullptr));
    char err[256] = "";
    if (mw_lexer_parse(path.c_str(), store.get(), import_mode, err, sizeof err) != 0) {
        throw std::runtime_error(err);
    }
    return store;
}

SqlRead read_sql(const std::string &dir, const std::string &sql, int import_mode) {
    MemStream stream(sql);
    SqlRead out;
    out.store.reset(mw_store_create(import_mode ? (dir + "/.quarn_tmp").c_str() : nullptr));
    SqlReader reader;
    reader.s = stream.get();
    reader.store = out.store.get();
    reader.import_mode = import_mode;
    run_statement_loop(reader);
    // The reader is local, so its registry is taken out before it goes.
    out.schemas = reader.schemas;
    return out;
}

ResolvedRevision resolved(ImportStore *store, const RevisionRecord *rev) {
    // Pointer subtraction turns rev into its index, so it must point into this store's revisions
    // array.
    return mw_resolve_revision(store, static_cast<uint64_t>(rev - store->revisions));
}

int read_located(ImportStore *store, const TextLocation &loc, char **out, uint64_t *len,
                 char *errbuf, uint64_t errsize) {
    std::string text;
    const int result = mw_resolve_read_text(store, loc, text, errbuf, errsize);
    *out = nullptr;
    *len = 0;
    if (result == TEXT_FOUND) {
        *out = static_cast<char *>(malloc(text.size() + 1));
        memcpy(*out, text.data(), text.size());
        (*out)[text.size()] = '\0';
        *len = text.size();
    }
    return result;
}

std::string stored_text(ImportStore *store, uint32_t text_id) {
    const TextRecord *rec = mw_store_find_text(store, text_id);
    if (rec == nullptr || rec->state != TEXT_STORED) {
        return "<none>";
    }
    std::string out(rec->length, '\0');
    uint64_t got = 0;
    return mw_store_read_text_bytes(store, *rec, out.data(), &got) == 0 ? out : "<none>";
}

}  // namespace qtest
