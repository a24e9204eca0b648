#include "mw_import.h"

#include "mw_dump.h"
#include "mw_resolve.h"
#include "platform.h"

#include <memory>
#include <new>
#include <string>

namespace {

struct StoreDeleter {
    void operator()(ImportStore *store) const { mw_store_destroy(store); }
};

// The one place the dump is read: a database dump or an XML export, in any
// compression; "-" is standard input.
int read_dump(const char *dump_path, ImportStore *store, char *errbuf, uint64_t errsize) {
    return mw_dump_read(dump_path, store, 1, nullptr, errbuf, errsize);
}

int run(const char *dump_path, const char *wiki_root, const StreamImportOptions &options,
        ImportSummary *summary, char *errbuf, uint64_t errsize) {
    std::unique_ptr<ImportStore, StoreDeleter> store(mw_store_create(nullptr));
    if (store == nullptr) {
        pz_errorf(errbuf, errsize, "Out of memory");
        return -1;
    }
    FastImportWriter writer(wiki_root, options.writer);
    if (writer.start(errbuf, errsize) != 0) {
        return -1;
    }
    mw_store_set_text_sink(store.get(), &writer);
    mw_input_set_interrupt(options.writer.interrupted);
    const int read_rc = read_dump(dump_path, store.get(), errbuf, errsize);
    mw_input_set_interrupt(nullptr);
    const bool interrupted =
        options.writer.interrupted != nullptr && *options.writer.interrupted != 0;
    if (interrupted) {
        pz_errorf(errbuf, errsize, "Interrupted");
        return -1;
    }
    if (read_rc != 0) {
        return -1;
    }
    if (store->failure[0] != '\0') {
        pz_errorf(errbuf, errsize, "%s", store->failure);
        return -1;
    }
    if (mw_resolve_check_texts(store.get(), errbuf, errsize) != 0) {
        return -1;
    }
    if (summary != nullptr) {
        pz_strlcpy(summary->dump_timestamp, store->dump_timestamp, sizeof summary->dump_timestamp);
        summary->dump_rows = store->page_rows + store->revision_rows + store->text_rows +
                             store->slots_rows + store->categorylinks_rows;
    }
    if (options.on_dump_read && !options.on_dump_read(*store)) {
        pz_errorf(errbuf, errsize, "Stopped after reading the dump");
        return -1;
    }
    if (writer.commit(store.get(), errbuf, errsize) != 0) {
        return -1;
    }
    if (summary != nullptr) {
        const FastImportCounts &c = writer.counts();
        summary->revisions = c.revisions;
        summary->initialized = c.initialized;
        summary->pages_done = c.pages_done;
        summary->texts = c.blobs;
        summary->repository_created = c.repository_created;
    }
    return 0;
}

}  // namespace

int mw_import_stream(const char *dump_path, const char *wiki_root,
                     const StreamImportOptions &options, ImportSummary *summary, char *errbuf,
                     uint64_t errsize) {
    if (dump_path == nullptr || dump_path[0] == '\0' || wiki_root == nullptr ||
        wiki_root[0] == '\0') {
        pz_errorf(errbuf, errsize, "A dump and a wiki root are needed");
        return -1;
    }
    int rc = -1;
    try {
        rc = run(dump_path, wiki_root, options, summary, errbuf, errsize);
    } catch (const std::bad_alloc &) {
        pz_errorf(errbuf, errsize, "Out of memory");
        rc = -1;
    }
    if (rc != 0 && errbuf != nullptr && errsize > 0) {
        const std::string cause = errbuf;
        pz_errorf(errbuf, errsize, "%s; nothing was changed in %s", cause.c_str(), wiki_root);
    }
    return rc;
}
