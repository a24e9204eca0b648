#include "mw_import.h"

#include "mw_resolve.h"
#include "mw_sql_reader.h"
#include "platform.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

struct StoreDeleter {
    void operator()(ImportStore *store) const { mw_store_destroy(store); }
};

// The one place the dump reader is entered; "-" is standard input, which
// the reader opens like any path.
int read_dump(const char *dump_path, ImportStore *store, char *errbuf, uint64_t errsize) {
    const bool from_stdin = dump_path[0] == '-' && dump_path[1] == '\0';
    return mw_lexer_parse(from_stdin ? "/dev/stdin" : dump_path, store, 1, errbuf, errsize);
}

// Pages keep the files an earlier import gave them; on this branch the
// flat names are the only layout, so the earlier paths are applied to them.
int apply_earlier_paths(const ImportStore &store, const LayoutEarlierPaths &earlier,
                        PageLayout *layout, char *errbuf, uint64_t errsize) {
    std::vector<LayoutPage> pages;
    pages.reserve(store.page_count);
    for (uint64_t i = 0; i < store.page_count; i++) {
        pages.push_back(
            {store.pages[i].page_id, store.pages[i].page_namespace, store.pages[i].title});
    }
    return mw_layout_assign(LAYOUT_FLAT, pages.data(), pages.size(), nullptr, &earlier, layout,
                            errbuf, errsize);
}

// Plans a mirror's import; returns 1 when the repository holds everything
// the dump has, 0 when there is something to import, -1 on failure.
int plan_mirror(const MirrorHistory &history, const ImportStore &store, ImportSummary *summary,
                MirrorPlan *plan, LayoutEarlierPaths *earlier, char *errbuf, uint64_t errsize) {
    if (mw_mirror_plan(history, store, plan, earlier, errbuf, errsize) != 0) {
        return -1;
    }
    if (summary != nullptr) {
        summary->mirror = true;
        summary->plan = *plan;
        summary->plan.history = nullptr;
        summary->up_to_date = mw_mirror_plan_is_empty(*plan);
    }
    return mw_mirror_plan_is_empty(*plan) ? 1 : 0;
}

int run(const char *dump_path, const char *wiki_root, const StreamImportOptions &options,
        ImportSummary *summary, char *errbuf, uint64_t errsize) {
    std::unique_ptr<ImportStore, StoreDeleter> store(mw_store_create(nullptr));
    if (store == nullptr) {
        pz_errorf(errbuf, errsize, "Out of memory");
        return -1;
    }
    // The writer reads the mirror's plan and the page paths when it
    // commits; both are filled in once the dump is read.
    FastImportOptions writer_options = options.writer;
    const bool mirror = options.mirror != nullptr && options.mirror->has_notes;
    MirrorPlan plan;
    auto layout = std::make_shared<PageLayout>();
    if (mirror) {
        writer_options.mirror = &plan;
    }
    if (!writer_options.page_path) {
        writer_options.page_path = [layout](uint32_t page_id, int32_t ns, const char *title) {
            const auto it = layout->paths.find(page_id);
            return it != layout->paths.end() ? it->second
                                             : mw_fast_import_flat_path(page_id, ns, title);
        };
    }
    FastImportWriter writer(wiki_root, writer_options);
    if (writer.start(errbuf, errsize) != 0) {
        return -1;
    }
    mw_store_set_text_sink(store.get(), &writer);
    const int read_rc = read_dump(dump_path, store.get(), errbuf, errsize);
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
    LayoutEarlierPaths earlier = options.earlier_paths;
    if (mirror) {
        const int planned =
            plan_mirror(*options.mirror, *store, summary, &plan, &earlier, errbuf, errsize);
        if (planned != 0) {
            writer.abort();
            return planned < 0 ? -1 : 0;
        }
    }
    if (!options.writer.page_path && !earlier.empty() &&
        apply_earlier_paths(*store, earlier, layout.get(), errbuf, errsize) != 0) {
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
