// The pack writer: writes a whole dump's history as one git pack of its
// own (mw_pack_file), without git fast-import, with the same objects the
// fast-import writer makes: the same commit ids for the same dump, options,
// environment and existing history, and the same notes tree.
//
// Texts become blobs as the dump is read, each stored as a delta of its
// page's previous text where that is smaller (the last few megabytes of
// such texts are kept as bases). Commits come from the commit feed; their
// trees are edited in memory and only the directories on changed paths are
// hashed and stored (mw_pack_tree). Hashing, deltas and compression run on
// the pack's worker threads.
//
// Use as FastImportWriter: start(), the writer as the store's text sink,
// commit() once the store is complete. Nothing is visible until commit()
// has written and renamed the pack: then the work tree, index, branch and
// notes move as the fast-import writer moves them (mw_publish), and the
// pack's .keep goes once the refs name its objects. On any failure the
// temporary pack is removed and history, branch, index and work tree are
// as they were. SHA-256 repositories are refused at start().
#pragma once

#include "mw_fast_import.h"

#include <memory>

// Figures of a finished import, for the benchmark.
struct PackWriterStats {
    uint64_t objects = 0;
    uint64_t blobs = 0, blob_deltas = 0;
    uint64_t trees = 0, tree_deltas = 0;
    uint64_t tree_bytes = 0;        // trees' bytes hashed
    uint64_t tree_delta_bytes = 0;  // trees' deltas, uncompressed
    uint64_t largest_tree_delta = 0;
    int deepest_tree_chain = 0;
    int deepest_chain = 0;  // of any object
    uint64_t pack_bytes = 0;
    uint64_t base_bytes_peak = 0;  // blob bases held by the writer and the pack
};

class PackWriter final : public HistoryWriter {
  public:
    PackWriter(const char *wiki_root, FastImportOptions options);
    ~PackWriter() override;
    PackWriter(const PackWriter &) = delete;
    PackWriter &operator=(const PackWriter &) = delete;

    int start(char *errbuf, uint64_t errsize) override;
    int64_t put_text(uint32_t text_id, const char *data, uint64_t length) override;
    int64_t put_page_text(uint32_t text_id, uint32_t page_id, const char *data,
                          uint64_t length) override;
    const char *error() const override;
    int commit(ImportStore *store, char *errbuf, uint64_t errsize) override;
    void abort() override;
    void abandon() override;
    const FastImportCounts &counts() const override;
    PackWriterStats stats() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};
