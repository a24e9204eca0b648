// Builds DumpStreams and stores over in-memory SQL text for the reader tests.
#pragma once

#include "mw_resolve.h"
#include "mw_sql_reader.h"
#include "mw_store.h"

#include <cstdio>
#include <memory>
#include <string>

namespace qtest {

// A DumpStream reading `text`; owns the FILE it reads from.
class MemStream {
  public:
    explicit MemStream(const std::string &text);
    ~MemStream();
    DumpStream *get() { return stream_.get(); }
    // What is left to read, consumed.
    std::string rest();

  private:
    std::string text_;
    std::unique_ptr<MemoryInput> source_;
    std::unique_ptr<DumpStream> stream_;
};

struct StoreDeleter {
    void operator()(ImportStore *s) const { mw_store_destroy(s); }
};
using StorePtr = std::unique_ptr<ImportStore, StoreDeleter>;

// Parses `sql` (written to a file in `dir`) into a new store bound to `dir`
// in import mode (or counting mode when import_mode is 0).
StorePtr parse_sql(const std::string &dir, const std::string &sql, int import_mode = 1);

// The text a store holds under `text_id`, read back from its spill file;
// "<none>" when it holds none there or cannot give it back.
std::string stored_text(ImportStore *store, uint32_t text_id);

// What the SQL reader made of `sql`: the store (bound to `dir` in import
// mode) and the reader's column registry, which goes with the reader once a
// whole dump has been read.
struct SqlRead {
    StorePtr store;
    SqlSchemas schemas;
};
SqlRead read_sql(const std::string &dir, const std::string &sql, int import_mode = 0);

// The resolver's record of the store revision `rev` points at.
ResolvedRevision resolved(ImportStore *store, const RevisionRecord *rev);

// mw_resolve_read_text into a malloc'd copy (*out, freed by the caller;
// null unless the result is TEXT_FOUND).
int read_located(ImportStore *store, const TextLocation &loc, char **out, uint64_t *len,
                 char *errbuf, uint64_t errsize);

}  // namespace qtest
