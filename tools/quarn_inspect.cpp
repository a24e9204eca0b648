#include "quarn_inspect.h"

#include "mw_dump.h"
#include "quarn.h"
#include "quarn_checks.h"
#include "quarn_options.h"
#include "quarn_progress.h"

#include <unistd.h>
#include <yyjson.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

uint64_t uint_field(yyjson_val *root, const char *key) {
    yyjson_val *value = yyjson_obj_get(root, key);
    return yyjson_is_uint(value) ? yyjson_get_uint(value) : 0;
}

std::string string_field(yyjson_val *root, const char *key) {
    const char *value = yyjson_get_str(yyjson_obj_get(root, key));
    return value != nullptr ? value : "";
}

std::optional<DumpReport> parse_report(const char *json) {
    yyjson_doc *doc = yyjson_read(json, strlen(json), 0);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(root)) {
        yyjson_doc_free(doc);
        return std::nullopt;
    }
    DumpReport report;
    report.pages = uint_field(root, "total_pages");
    report.revisions = uint_field(root, "total_revisions");
    report.texts = uint_field(root, "total_texts");
    report.slots = uint_field(root, "total_slots");
    report.categories = uint_field(root, "total_categories");
    report.dump_timestamp = string_field(root, "dump_timestamp");
    yyjson_doc_free(doc);
    return report;
}

bool has_mediawiki_rows(const DumpReport &report) {
    return report.pages + report.revisions + report.texts + report.slots + report.categories > 0;
}

// The library reports failure as "{}"; an empty object is never a real report.
bool is_failed_report(const char *json) {
    return strcmp(json, "{}") == 0;
}

// The library gives "{}" without a reason when the report itself cannot be
// written, and JSON refuses only one thing it could hold: text that is not
// UTF-8, from the file name or the dump's comment lines.
bool report_was_not_writable(const char *json) {
    return is_failed_report(json) && quarn_last_error()[0] == '\0';
}

}  // namespace

// The tool reads every dump through its own input layer, so a report
// holds what import would read; what import refuses, inspect refuses with
// the same message. A cut dump is reported, with the cut named.
int quarn_run_inspect(const std::string &dump) {
    if (const std::string failure = quarn_dump_open_failure(dump); !failure.empty()) {
        quarn_print_error(failure);
        return kExitFailure;
    }
    std::string json;
    DumpEnd end;
    char error[2048] = "";
    if (mw_dump_inspect(dump.c_str(), &json, &end, error, sizeof error) != 0) {
        quarn_print_error(error);
        return kExitFailure;
    }
    const std::optional<DumpReport> report = parse_report(json.c_str());
    if (!report || !has_mediawiki_rows(*report)) {
        quarn_print_error("no MediaWiki tables found in " + dump);
        return kExitFailure;
    }
    if (!end.cut.empty()) {
        quarn_print_warning(mw_dump_cut_message(dump, end) + "; the report counts what it holds");
    }
    printf("%s\n", json.c_str());
    return fflush(stdout) == 0 ? 0 : kExitFailure;
}

// Inspects the dump first: its totals size the progress bar, and a file that
// is no MediaWiki dump is refused before anything is written.
std::optional<DumpReport> quarn_inspect_before_import(const std::string &dump) {
    quarn_progress_status("inspecting " + dump);
    const char *json = quarn_inspect_dump_json(dump.c_str());
    quarn_progress_clear();
    if (report_was_not_writable(json)) {
        // The dump was read; only its totals are unknown, so the import
        // goes on with counts and no bar.
        DumpReport unknown;
        unknown.known = false;
        return unknown;
    }
    if (is_failed_report(json)) {
        quarn_print_error(quarn_last_error());
        return std::nullopt;
    }
    std::optional<DumpReport> report = parse_report(json);
    if (!report) {
        quarn_print_error("the inspection of " + dump + " returned an unreadable report");
    } else if (!has_mediawiki_rows(*report)) {
        quarn_print_error("no MediaWiki tables found in " + dump);
        report.reset();
    }
    return report;
}
