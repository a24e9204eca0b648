// Builds the report of an XML export with yyjson's mutable documents.
#include "mw_xml_inspect.h"

#include "platform.h"

#include <cstdlib>
#include <yyjson.h>

namespace {

// "20090102030405" -> "2009-01-02T03:04:05Z", the form exports write;
// anything else is given as it is.
std::string iso_time(const std::string &ts) {
    // Only the length is tested. The reader keeps at most 14 digits of a time stamp, so a shorter
    // value is an incomplete one: "20090102" comes back unchanged, and so does the "" of an export
    // without revisions.
    if (ts.size() != 14) {
        return ts;
    }
    return ts.substr(0, 4) + "-" + ts.substr(4, 2) + "-" + ts.substr(6, 2) + "T" + ts.substr(8, 2) +
           ":" + ts.substr(10, 2) + ":" + ts.substr(12, 2) + "Z";
}

void build(yyjson_mut_doc *doc, const char *path, const InputInfo &input, const XmlDumpInfo &d) {
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    // Without a root the document stays empty, the writer returns null and the caller falls back
    // to "{}".
    if (root == nullptr) {
        return;
    }
    yyjson_mut_doc_set_root(doc, root);
    // The _strcpy forms: the document outlives none of its sources, but
    // the copies make the report independent of them.
    yyjson_mut_obj_add_strcpy(doc, root, "path", path);
    // The _str form keeps only the pointer, so its string must stay valid until the document is
    // written; a literal does.
    yyjson_mut_obj_add_str(doc, root, "format", "mediawiki-xml");
    yyjson_mut_obj_add_str(doc, root, "compression", mw_input_format_name(input.format));
    yyjson_mut_obj_add_uint(doc, root, "file_size", input.file_size);
    yyjson_mut_obj_add_strcpy(doc, root, "schema_version", d.schema_version.c_str());
    yyjson_mut_obj_add_strcpy(doc, root, "sitename", d.sitename.c_str());
    yyjson_mut_obj_add_strcpy(doc, root, "dbname", d.dbname.c_str());
    yyjson_mut_obj_add_strcpy(doc, root, "generator", d.generator.c_str());
    yyjson_mut_val *spaces = yyjson_mut_arr(doc);
    if (spaces == nullptr) {
        return;
    }
    // Attached before it is filled, so an export that lists no namespaces still shows an empty
    // array.
    yyjson_mut_obj_add_val(doc, root, "namespaces", spaces);
    for (const XmlNamespace &ns : d.namespaces) {
        yyjson_mut_val *one = yyjson_mut_arr_add_obj(doc, spaces);
        if (one == nullptr) {
            return;
        }
        yyjson_mut_obj_add_int(doc, one, "key", ns.key);
        yyjson_mut_obj_add_strcpy(doc, one, "name", ns.name.c_str());
    }
    yyjson_mut_obj_add_uint(doc, root, "total_pages", d.pages);
    yyjson_mut_obj_add_uint(doc, root, "total_revisions", d.revisions);
    // The copy is required here: iso_time() returns a temporary that is gone once this statement
    // ends, long before the JSON is written.
    yyjson_mut_obj_add_strcpy(doc, root, "first_revision_time",
                              iso_time(d.first_timestamp).c_str());
    yyjson_mut_obj_add_strcpy(doc, root, "last_revision_time", iso_time(d.last_timestamp).c_str());
    yyjson_mut_obj_add_uint(doc, root, "text_bytes", d.text_bytes);
    // Counts stubs only; a hidden text left out by the exporter is counted as withheld instead.
    yyjson_mut_obj_add_uint(doc, root, "texts_absent", d.absent_texts);
    // The key is present either way: null means the export reached its end, a string says why it
    // did not.
    if (d.cut.empty()) {
        yyjson_mut_obj_add_null(doc, root, "cut");
    } else {
        yyjson_mut_obj_add_strcpy(doc, root, "cut", d.cut.c_str());
    }
    yyjson_mut_val *hidden = yyjson_mut_obj(doc);
    if (hidden == nullptr) {
        return;
    }
    yyjson_mut_obj_add_val(doc, root, "hidden", hidden);
    // These count the deletion marks, whether or not the hidden content is still in the export.
    yyjson_mut_obj_add_uint(doc, hidden, "texts", d.hidden_texts);
    yyjson_mut_obj_add_uint(doc, hidden, "comments", d.hidden_comments);
    yyjson_mut_obj_add_uint(doc, hidden, "contributors", d.hidden_contributors);
    yyjson_mut_val *sha1 = yyjson_mut_obj(doc);
    if (sha1 == nullptr) {
        return;
    }
    yyjson_mut_obj_add_val(doc, root, "sha1", sha1);
    // Can be lower than total_revisions, since a revision without a text read or without a digest
    // is not checked.
    yyjson_mut_obj_add_uint(doc, sha1, "checked", d.sha1_checked);
    yyjson_mut_obj_add_uint(doc, sha1, "mismatches", d.sha1_mismatches);
    // Left out when nothing mismatched, as the field's initial 0 would look like a revision id.
    if (d.sha1_mismatches > 0) {
        yyjson_mut_obj_add_uint(doc, sha1, "first_mismatch_revision", d.first_mismatch_rev);
    }
}

}  // namespace

std::string mw_xml_report_json(const char *path, const InputInfo &input, const XmlDumpInfo &dump) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    char *json = nullptr;
    if (doc != nullptr) {
        build(doc, path, input, dump);
        // With a null allocator yyjson uses malloc, which is why plain free() releases the result
        // below.
        json = yyjson_mut_write_opts(doc, YYJSON_WRITE_PRETTY, nullptr, nullptr, nullptr);
    }
    std::string out = json != nullptr ? json : "{}";
    free(json);
    yyjson_mut_doc_free(doc);
    return out;
}
