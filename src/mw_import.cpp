#include "mw_import.h"

#include "mw_dump.h"
#include "mw_git_run.h"
#include "mw_naming.h"
#include "mw_pack_journal.h"
#include "mw_pack_writer.h"
#include "mw_resolve.h"
#include "mw_sql_reader.h"
#include "mw_text_hold.h"
#include "platform.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

struct StoreDeleter {
    void operator()(ImportStore *store) const { mw_store_destroy(store); }
};

// What the parts of a dump in several files cover: the page ids from each
// part's first page to its last, and which part was cut.
struct DumpParts {
    std::vector<std::pair<uint32_t, uint32_t>> page_ranges;
    std::string cut_path;
};

// The one place the dump is read: a database dump or an XML export, in any
// compression; "-" is standard input. An export in several files is read
// part after part into one store, once the parts are known to belong
// together.
int read_dump(const std::vector<std::string> &paths, ImportStore *store, DumpReadInfo *info,
              DumpParts *parts, char *errbuf, uint64_t errsize) {
    parts->cut_path = paths[0];
    if (paths.size() > 1 && mw_dump_check_parts(paths, errbuf, errsize) != 0) {
        return -1;
    }
    const bool accept_cut = info->accept_cut;
    uint64_t stored = 0;
    bool marked = true;
    for (size_t i = 0; i < paths.size(); i++) {
        DumpReadInfo part;
        part.accept_cut = accept_cut;
        const uint64_t first_page = store->page_count;
        const int rc = mw_dump_read(paths[i].c_str(), store, 1, &part, errbuf, errsize);
        if (i == 0 || rc != 0) {
            // What the first part says, or the part that failed: its kind
            // names the failure.
            info->input = part.input;
            info->xml = part.xml;
        }
        if (rc != 0) {
            return -1;
        }
        stored += store->file_size;
        if (store->page_count > first_page) {
            uint32_t lo = UINT32_MAX, hi = 0;
            for (uint64_t p = first_page; p < store->page_count; p++) {
                lo = std::min(lo, store->pages[p].page_id);
                hi = std::max(hi, store->pages[p].page_id);
            }
            parts->page_ranges.emplace_back(lo, hi);
        }
        if (i == 0) {
            *info = part;
            info->accept_cut = accept_cut;
        } else {
            XmlDumpInfo &x = info->xml_info;
            x.sha1_checked += part.xml_info.sha1_checked;
            x.sha1_mismatches += part.xml_info.sha1_mismatches;
            if (x.first_mismatch_rev == 0) {
                x.first_mismatch_rev = part.xml_info.first_mismatch_rev;
            }
            if (info->end.cut.empty() && !part.end.cut.empty()) {
                info->end.cut = part.end.cut;
                parts->cut_path = paths[i];
            }
        }
        marked = marked && part.end.marked;
    }
    info->end.marked = marked && info->end.cut.empty();
    mw_store_set_file_size(store, stored);
    return 0;
}

// "64 MiB (67108864 bytes)", or the bytes alone for a limit of no whole MiB.
std::string size_limit(uint64_t bytes) {
    const std::string exact = std::to_string(bytes) + " bytes";
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB (" + exact + ")" : exact;
}

// Names the revision whose text the store refused as too large: an XML
// export's text id is its revision's id; a database dump's revisions are
// all read before its text table.
void oversized_message(ImportStore *store, bool xml, char *errbuf, uint64_t errsize) {
    const uint32_t text_id = store->oversized_text_id;
    uint32_t rev_id = xml ? text_id : 0;
    for (uint64_t i = 0; rev_id == 0 && i < store->revision_count; i++) {
        uint32_t id = 0;
        if (mw_resolve_text_id(store, store->revisions[i], &id) && id == text_id) {
            rev_id = store->revisions[i].rev_id;
        }
    }
    const std::string which = rev_id != 0 ? "The text of revision " + std::to_string(rev_id)
                                          : "Text " + std::to_string(text_id);
    pz_errorf(errbuf, errsize, "%s is larger than the limit of %s; --max-text-size raises it",
              which.c_str(), size_limit(store->max_text_length).c_str());
}

// The namespace directories: the caller's names first, then those an XML
// export's siteinfo gives (a database dump has none: canonical names then).
LayoutNamespaceNames site_names(const StreamImportOptions &options, const DumpReadInfo &dump) {
    LayoutNamespaceNames names = options.site_namespaces;
    if (dump.xml) {
        for (const XmlNamespace &ns : dump.xml_info.namespaces) {
            if (ns.key != 0 && !ns.name.empty()) {
                names.emplace(ns.key, ns.name);
            }
        }
    }
    return names;
}

// Every page's path in the chosen layout. Revisions whose page the dump
// lacks are pages too, named MW_UNKNOWN_PAGE_TITLE: in the namespaces layout
// each gets a file of its own, named after the dump's pages are, so that no
// page of the dump is renamed for them.
int assign_layout(ImportStore *store, const StreamImportOptions &options,
                  const LayoutNamespaceNames &names, const LayoutEarlierPaths &earlier,
                  PageLayout *out, char *errbuf, uint64_t errsize) {
    std::vector<LayoutPage> pages;
    const uint64_t page_count = mw_resolve_page_count(store);
    pages.reserve(page_count);
    for (uint64_t i = 0; i < page_count; i++) {
        const ResolvedPage page = mw_resolve_page(store, i);
        pages.push_back(LayoutPage{page.page_id, page.page_namespace, page.title});
    }
    if (mw_layout_assign(options.layout, pages.data(), pages.size(), &names, &earlier, out, errbuf,
                         errsize) != 0) {
        return -1;
    }
    if (options.layout == LAYOUT_FLAT) {
        return 0;  // the writer's flat names cover the missing pages
    }
    std::unordered_set<uint32_t> missing;
    for (uint64_t i = 0; i < store->revision_count; i++) {
        const uint32_t id = store->revisions[i].page_id;
        if (out->paths.count(id) == 0 && missing.insert(id).second) {
            pages.push_back(LayoutPage{id, 0, MW_UNKNOWN_PAGE_TITLE});
        }
    }
    if (missing.empty()) {
        return 0;
    }
    PageLayout with_missing;
    const LayoutEarlierPaths kept(out->paths.begin(), out->paths.end());
    if (mw_layout_assign(options.layout, pages.data(), pages.size(), &names, &kept, &with_missing,
                         errbuf, errsize) != 0) {
        return -1;
    }
    for (LayoutRename &rename : with_missing.renamed) {
        if (missing.count(rename.page_id) != 0) {
            out->renamed.push_back(std::move(rename));
        }
    }
    std::sort(out->renamed.begin(), out->renamed.end(),
              [](const LayoutRename &a, const LayoutRename &b) { return a.page_id < b.page_id; });
    out->paths = std::move(with_missing.paths);
    return 0;
}

// The writer's options for this import: paths from the layout (filled once
// the dump is read) and, when asked, the hidden parts withheld and counted;
// otherwise only counted.
FastImportOptions writer_options(const StreamImportOptions &options,
                                 const std::shared_ptr<PageLayout> &layout, HiddenCounts *hidden) {
    FastImportOptions w = options.writer;
    if (!w.page_path) {
        w.page_path = [layout](uint32_t page_id, int32_t, const char *title) {
            const auto it = layout->paths.find(page_id);
            return it != layout->paths.end() ? it->second : mw_naming_flat_path(title);
        };
    }
    const bool withhold = options.withhold_hidden;
    w.adjust_revision = [withhold, hidden,
                         next = options.writer.adjust_revision](ResolvedRevision &r) {
        if (withhold) {
            mw_hidden_apply(r, hidden);
        } else {
            ResolvedRevision copy = r;
            mw_hidden_apply(copy, hidden);
        }
        if (next) {
            next(r);
        }
    };
    return w;
}

// What a later run must share with this one to go on with its pack: the
// same dump file and every option that changes the objects. "" for a dump
// that cannot be read again the same way (standard input, a pipe).
std::string resume_identity(const char *dump_path, const StreamImportOptions &options,
                            bool mirror) {
    const std::string dump = mw_pack_dump_identity(dump_path);
    if (dump.empty()) {
        return "";
    }
    return dump + "\nlayout " + std::to_string(options.layout) + " withhold " +
           std::to_string(options.withhold_hidden) + " incomplete " +
           std::to_string(options.allow_incomplete) + " max-text " +
           std::to_string(options.max_text_size) + " mirror " + std::to_string(mirror);
}

// Plans a mirror's import; returns 1 when the repository holds everything
// the dump has, 0 when there is something to import, -1 on failure.
int plan_mirror(const MirrorHistory &history, ImportStore &store, const MirrorPlanOptions &options,
                ImportSummary *summary, MirrorPlan *plan, LayoutEarlierPaths *earlier, char *errbuf,
                uint64_t errsize) {
    if (mw_mirror_plan(history, store, options, plan, earlier, errbuf, errsize) != 0) {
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

// A page the dump may not move keeps the name the mirror knows, in its
// commits' notes too.
void keep_mirror_names(ImportStore *store, const MirrorHistory &history, const MirrorPlan &plan) {
    for (const uint32_t page_id : plan.kept_names) {
        PageRecord *page = mw_store_get_page(store, page_id);
        const auto known = history.pages.find(page_id);
        if (page != nullptr && known != history.pages.end()) {
            page->page_namespace = known->second.page_namespace;
            pz_strlcpy(page->title, known->second.title.c_str(), sizeof page->title);
        }
    }
}

int run(const char *dump_path, const char *wiki_root, const StreamImportOptions &options,
        ImportSummary *summary, char *errbuf, uint64_t errsize) {
    std::unique_ptr<ImportStore, StoreDeleter> store(mw_store_create(nullptr));
    if (store == nullptr) {
        pz_errorf(errbuf, errsize, "Out of memory");
        return -1;
    }
    store->max_text_length = std::min(options.max_text_size, MW_MAX_TEXT_SIZE_LIMIT);
    // The writer reads the mirror's plan and the page paths when it
    // commits; both are filled in once the dump is read.
    auto layout = std::make_shared<PageLayout>();
    HiddenCounts hidden;
    FastImportOptions writer_opts = writer_options(options, layout, &hidden);
    const bool mirror = options.mirror != nullptr && options.mirror->has_notes;
    if (options.pack && !options.writer.page_path) {
        writer_opts.resume_identity = resume_identity(dump_path, options, mirror);
    }
    MirrorPlan plan;
    if (mirror) {
        writer_opts.mirror = &plan;
    }
    // Texts no commit of this import needs stay out of git: hidden ones
    // (when withheld), in a mirror those of revisions it holds, and those
    // no revision names; texts whose use is not known yet wait in `hold`.
    TextHold hold(std::string(wiki_root) + "/.quarn_tmp");
    writer_opts.hold = &hold;
    std::unique_ptr<HistoryWriter> writer;
    if (options.pack) {
        writer = std::make_unique<PackWriter>(wiki_root, writer_opts);
    } else {
        writer = std::make_unique<FastImportWriter>(wiki_root, writer_opts);
    }
    // A run that stops for what the dump holds would stop there again:
    // only an interrupt, or a failure while the history is written, leaves
    // the writer's work for the next run.
    bool keep_for_next_run = false;
    struct AbandonUnlessKept {
        HistoryWriter *writer;
        const bool *keep;
        ~AbandonUnlessKept() {
            if (!*keep) {
                writer->abandon();
            }
        }
    } abandon_unless_kept{writer.get(), &keep_for_next_run};
    if (writer->start(errbuf, errsize) != 0) {
        return -1;
    }
    HiddenTextFilter filter(store.get(), writer.get(), options.withhold_hidden,
                            mirror ? &options.mirror->revisions : nullptr, &hold);
    mw_store_set_text_sink(store.get(), &filter);
    mw_input_set_interrupt(options.writer.interrupted);
    DumpReadInfo dump;
    dump.accept_cut = options.allow_incomplete;
    DumpParts parts;
    const std::vector<std::string> paths =
        options.dumps.empty() ? std::vector<std::string>{dump_path} : options.dumps;
    const int read_rc = read_dump(paths, store.get(), &dump, &parts, errbuf, errsize);
    mw_input_set_interrupt(nullptr);
    // The store fails when the writer could not take a text (a full disk).
    keep_for_next_run = store->failure[0] != '\0' && store->oversized_text_id == 0;
    if (dump.xml) {
        mw_store_set_meta(store.get(), META_WIKI_DBNAME, dump.xml_info.dbname.c_str());
        mw_store_set_meta(store.get(), META_WIKI_SITENAME, dump.xml_info.sitename.c_str());
    }
    const bool interrupted =
        options.writer.interrupted != nullptr && *options.writer.interrupted != 0;
    if (interrupted) {
        keep_for_next_run = true;
        pz_errorf(errbuf, errsize, "Interrupted");
        return -1;
    }
    if (store->oversized_text_id != 0) {
        oversized_message(store.get(), dump.xml, errbuf, errsize);
        if (summary != nullptr) {
            summary->dump_unreadable = true;  // the same limit refuses it again
        }
        return -1;
    }
    if (read_rc != 0) {
        if (summary != nullptr) {
            summary->dump_unreadable = true;
        }
        return -1;
    }
    if (store->failure[0] != '\0') {
        pz_errorf(errbuf, errsize, "%s", store->failure);
        return -1;
    }
    if (summary != nullptr) {
        summary->end = dump.end;
    }
    // A file without a row of the wiki's tables is no dump to call cut;
    // the caller refuses it for that.
    const bool has_rows = store->page_rows + store->revision_rows + store->text_rows +
                              store->slots_rows + store->categorylinks_rows >
                          0;
    if (!dump.end.cut.empty() && has_rows && !options.allow_incomplete) {
        if (summary != nullptr) {
            summary->dump_unreadable = true;
            summary->cut_refused = true;
        }
        pz_errorf(errbuf, errsize, "%s", mw_dump_cut_message(parts.cut_path, dump.end).c_str());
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
        MirrorPlanOptions plan_options;
        plan_options.layout = options.layout;
        plan_options.withhold_hidden = options.withhold_hidden;
        // Only a dump that shows its end, and holds revisions, tells which
        // pages are gone.
        plan_options.adds_only =
            !dump.end.marked || (store->page_count > 0 && store->revision_count == 0);
        // An XML export may be one of several parts, split by page id, and
        // the parts given speak only for their own page ids: a part left
        // out deletes nothing. A database dump holds whole tables.
        if (dump.xml) {
            plan_options.page_ranges = parts.page_ranges;
            if (plan_options.page_ranges.empty()) {
                plan_options.page_ranges.emplace_back(1, 0);  // no page: none is covered
            }
        }
        const int planned = plan_mirror(*options.mirror, *store, plan_options, summary, &plan,
                                        &earlier, errbuf, errsize);
        keep_mirror_names(store.get(), *options.mirror, plan);
        if (planned != 0) {
            writer->abandon();
            return planned < 0 ? -1 : 0;
        }
        if (options.on_plan) {
            options.on_plan(plan);
        }
    }
    if (assign_layout(store.get(), options, site_names(options, dump), earlier, layout.get(),
                      errbuf, errsize) != 0) {
        return -1;
    }
    keep_for_next_run = true;
    if (writer->commit(store.get(), errbuf, errsize) != 0) {
        return -1;
    }
    if (summary != nullptr) {
        const FastImportCounts &c = writer->counts();
        summary->revisions = c.revisions;
        summary->initialized = c.initialized;
        summary->pages_done = c.pages_done;
        summary->texts = c.blobs;
        summary->repository_created = c.repository_created;
        summary->notes_cached = c.notes_cached;
        summary->renamed = std::move(layout->renamed);
        summary->hidden = hidden;
        summary->texts_withheld = filter.withheld();
        summary->left_out.texts = dump.xml_info.withheld_texts;
        summary->left_out.summaries = dump.xml_info.withheld_comments;
        summary->left_out.authors = dump.xml_info.withheld_contributors;
        summary->xml = dump.xml;
        summary->sha1_checked = dump.xml_info.sha1_checked;
        summary->sha1_mismatches = dump.xml_info.sha1_mismatches;
        summary->first_mismatch_rev = dump.xml_info.first_mismatch_rev;
        summary->external_entities = dump.xml_info.external_entities;
        summary->first_external_entity = dump.xml_info.first_external_entity;
        summary->first_external_system = dump.xml_info.first_external_system;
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

namespace {

std::string tsv_field(const std::string &text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The work directory holds files of the tool's own (the list of renamed
// pages); git status must not offer them for a commit.
int exclude_work_dir(const char *wiki_root, char *errbuf, uint64_t errsize) {
    std::string exclude;
    if (mw_git_run(wiki_root, {"rev-parse", "--git-path", "info/exclude"}, &exclude, errbuf,
                   errsize) != 0) {
        return -1;
    }
    while (!exclude.empty() && exclude.back() == '\n') {
        exclude.pop_back();
    }
    if (exclude.empty() || exclude[0] != '/') {
        exclude = std::string(wiki_root) + "/" + exclude;
    }
    const std::string line = "/.quarn_tmp/";
    std::string held;
    if (FILE *f = fopen(exclude.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
            held.append(buf, n);
        }
        fclose(f);
    }
    if (("\n" + held).find("\n" + line + "\n") != std::string::npos) {
        return 0;
    }
    const std::string dir = exclude.substr(0, exclude.rfind('/'));
    pz_mkdir_p(dir.c_str());
    FILE *f = fopen(exclude.c_str(), "ab");
    const std::string add = (held.empty() || held.back() == '\n' ? "" : "\n") + line + "\n";
    if (f == nullptr || fwrite(add.data(), 1, add.size(), f) != add.size() || fclose(f) != 0) {
        pz_errorf(errbuf, errsize, "Failed to write %s", exclude.c_str());
        return -1;
    }
    return 0;
}

}  // namespace

int mw_import_write_renamed(const char *wiki_root, const std::vector<LayoutRename> &renamed,
                            char *errbuf, uint64_t errsize) {
    try {
        if (exclude_work_dir(wiki_root, errbuf, errsize) != 0) {
            return -1;
        }
        const std::string dir = std::string(wiki_root) + "/.quarn_tmp";
        pz_mkdir_p(dir.c_str());
        const std::string path = dir + "/renamed.tsv";
        std::string out = "title\tnamespace\tpath\n";
        for (const LayoutRename &r : renamed) {
            out += tsv_field(r.title) + "\t" + std::to_string(r.page_namespace) + "\t" +
                   tsv_field(r.path) + "\n";
        }
        FILE *f = fopen(path.c_str(), "wb");
        const bool ok = f != nullptr && fwrite(out.data(), 1, out.size(), f) == out.size();
        if (f == nullptr || fclose(f) != 0 || !ok) {
            pz_errorf(errbuf, errsize, "Failed to write %s", path.c_str());
            return -1;
        }
    } catch (const std::bad_alloc &) {
        pz_errorf(errbuf, errsize, "Out of memory");
        return -1;
    }
    return 0;
}
