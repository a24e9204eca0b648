// The inspection report: a counting-mode read of a dump turned into JSON.
#include "mw_inspect.h"

#include "mw_sql_reader.h"
#include "mw_store.h"
#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <yyjson.h>

namespace {

// Reads a dump into a temporary ImportStore and turns the store's row counts and header fields
// into pretty-printed JSON. The rows come through an open InputSource when one is given, otherwise
// from the path; build_report then lays out the document, and its text is copied into this one
// static buffer. The pointer handed back refers to the buffer, so a caller must copy the report
// before the next inspection overwrites it, and two inspections must not run at once.
char s_inspect_result[65536];

// Tests the first character, so field must not be null; the result is one of the two arguments,
// not a copy.
const char *or_default(const char *field, const char *fallback) {
    return field[0] != '\0' ? field : fallback;
}

void add_table(yyjson_mut_doc *doc, yyjson_mut_val *tables, const char *name, uint64_t rows) {
    yyjson_mut_val *table = yyjson_mut_obj(doc);
    if (table == nullptr) {
        return;
    }
    yyjson_mut_obj_add_uint(doc, table, "rows", rows);
    yyjson_mut_obj_add_val(doc, tables, name, table);
}

// yyjson keeps the string pointers it is given here without copying them, so sql_path, store and
// end must stay alive and unchanged until the document has been written.
void build_report(yyjson_mut_doc *doc, const char *sql_path, const ImportStore *store,
                  const DumpEnd *end) {
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    if (root == nullptr) {
        return;
    }
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_str(doc, root, "sql_path", sql_path);
    yyjson_mut_obj_add_uint(doc, root, "file_size", store->file_size);
    yyjson_mut_obj_add_str(doc, root, "generator", or_default(store->generator, "mysqldump"));
    yyjson_mut_obj_add_str(doc, root, "mediawiki_version",
                           or_default(store->mediawiki_version, "unknown"));
    yyjson_mut_obj_add_str(doc, root, "dump_timestamp", store->dump_timestamp);
    yyjson_mut_obj_add_uint(doc, root, "total_pages", store->page_rows);
    yyjson_mut_obj_add_uint(doc, root, "total_revisions", store->revision_rows);
    yyjson_mut_obj_add_uint(doc, root, "total_texts", store->text_rows);
    yyjson_mut_obj_add_uint(doc, root, "total_slots", store->slots_rows);
    yyjson_mut_obj_add_uint(doc, root, "total_categories", store->categorylinks_rows);
    // Without a DumpEnd both keys are left out; with one, an empty cut is written as null, so the
    // two cases can be told apart.
    if (end != nullptr) {
        yyjson_mut_obj_add_bool(doc, root, "shows_end", end->marked);
        if (end->cut.empty()) {
            yyjson_mut_obj_add_null(doc, root, "cut");
        } else {
            yyjson_mut_obj_add_str(doc, root, "cut", end->cut.c_str());
        }
    }
    yyjson_mut_val *tables = yyjson_mut_obj(doc);
    if (tables == nullptr) {
        return;
    }
    // Attached before it is filled, so its place in the report is fixed.
    yyjson_mut_obj_add_val(doc, root, "tables", tables);
    add_table(doc, tables, "page", store->page_rows);
    add_table(doc, tables, "revision", store->revision_rows);
    add_table(doc, tables, "text", store->text_rows);
    add_table(doc, tables, "slots", store->slots_rows);
    add_table(doc, tables, "categorylinks", store->categorylinks_rows);
}

}  // namespace

// The return code can be dropped because the report is set to "{}" before any work starts, so a
// failed read returns that and never null.
const char *mw_inspect_dump(const char *sql_path, char *errbuf, uint64_t errsize) {
    const char *report = nullptr;
    mw_inspect_source(nullptr, sql_path, 0, &report, errbuf, errsize);
    return report;
}

int mw_inspect_source(InputSource *source, const char *sql_path, uint64_t stored_size,
                      const char **report, char *errbuf, uint64_t errsize, DumpEnd *end) {
    *report = "{}";
    // The path is needed even when a source supplies the bytes, since it goes into the report.
    if (sql_path == nullptr) {
        pz_errorf(errbuf, errsize, "NULL sql_path passed");
        return -1;
    }
    ImportStore *store = mw_store_create(nullptr);
    if (store == nullptr) {
        pz_errorf(errbuf, errsize, "Failed to allocate store");
        return -1;
    }
    const int rc = source != nullptr
                       ? mw_sql_read(*source, sql_path, stored_size, store, 0, errbuf, errsize, end)
                       : mw_lexer_parse(sql_path, store, 0, errbuf, errsize);
    if (rc != 0) {
        mw_store_destroy(store);
        return -1;
    }
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    char *json = nullptr;
    if (doc != nullptr) {
        build_report(doc, sql_path, store, end);
        json = yyjson_mut_write_opts(doc, YYJSON_WRITE_PRETTY, nullptr, nullptr, nullptr);
    }
    snprintf(s_inspect_result, sizeof s_inspect_result, "%s", json != nullptr ? json : "{}");
    // With no allocator given, yyjson takes the text from malloc, so free releases it. The store
    // is destroyed only after the writing, because the document points into it.
    free(json);
    yyjson_mut_doc_free(doc);
    mw_store_destroy(store);
    *report = s_inspect_result;
    return json != nullptr ? 0 : -1;
}
