#include "quarn_stream.h"

#include "mw_git_rules.h"
#include "mw_import.h"
#include "mw_mirror.h"
#include "mw_wiki_lock.h"
#include "quarn_checks.h"
#include "quarn_inspect.h"
#include "quarn_progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace {

// run_stream_import's success after a mirror's own summary line.
constexpr int kMirrorUpdated = -2;

volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int) {
    g_interrupted = 1;
}

// SIGINT and SIGTERM end a stream import cleanly (git is told to give up,
// nothing is changed); without SA_RESTART a blocked read or write returns.
class InterruptHandlers {
  public:
    InterruptHandlers() {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_int_);
        sigaction(SIGTERM, &sa, &old_term_);
    }
    ~InterruptHandlers() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGTERM, &old_term_, nullptr);
    }
    InterruptHandlers(const InterruptHandlers &) = delete;
    InterruptHandlers &operator=(const InterruptHandlers &) = delete;

  private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

// The commands engine is the library's own import: its names are the flat
// layout's, and it writes every part of every revision.

std::string count_of(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string part_counts(const HiddenCounts &h) {
    return count_of(h.texts, "text", "texts") + ", " +
           count_of(h.summaries, "summary", "summaries") + ", " +
           count_of(h.authors, "author", "authors");
}

std::string hidden_parts(const HiddenCounts &h) {
    return count_of(h.revisions, "revision has", "revisions have") + " hidden parts (" +
           part_counts(h) + ")";
}

// What the wiki hid is said either way: kept hidden, or written on request.
// An XML export never holds hidden content, so there the request cannot be
// met, and the user is told so rather than left to believe it was.
void report_hidden(const ImportOptions &options, const ImportSummary &summary) {
    if (options.quiet || summary.hidden.revisions == 0) {
        return;
    }
    const HiddenCounts &out = summary.left_out;
    const bool all_left_out = out.texts == summary.hidden.texts &&
                              out.summaries == summary.hidden.summaries &&
                              out.authors == summary.hidden.authors;
    if (options.include_hidden && all_left_out) {
        quarn_print_error("warning: " + hidden_parts(summary.hidden) +
                          ", and the dump holds none of them: --include-hidden cannot write "
                          "what it leaves out, so they stay hidden");
    } else if (options.include_hidden && out.texts + out.summaries + out.authors > 0) {
        quarn_print_error("warning: " + hidden_parts(summary.hidden) +
                          ": written as the dump holds them (--include-hidden), except " +
                          part_counts(out) + " the dump leaves out, which stay hidden");
    } else if (options.include_hidden) {
        quarn_print_error(
            "warning: " + hidden_parts(summary.hidden) +
            ": written as the dump holds them (--include-hidden); the history now holds "
            "what the wiki's administrators hid");
    } else {
        quarn_print_line(hidden_parts(summary.hidden) + ": kept hidden");
    }
}

// An XML export's texts that differ from their recorded sha1 are imported as
// the export holds them; MediaWiki's exporter writes NFC, and XML reading
// turns CR LF into LF, so some real exports differ for exactly those.
void report_sha1(const ImportOptions &options, const ImportSummary &summary) {
    if (options.quiet || !summary.xml || summary.sha1_mismatches == 0) {
        return;
    }
    quarn_print_line(
        std::to_string(summary.sha1_mismatches) + " of " + std::to_string(summary.sha1_checked) +
        " texts differ from the sha1 the export records (first: revision " +
        std::to_string(summary.first_mismatch_rev) + "); imported as the export holds them");
}

// The list is rewritten on every import, so it never describes another one.
int report_renamed(const ImportOptions &options, const ImportSummary &summary) {
    char error[1024] = "";
    if (mw_import_write_renamed(options.wiki_dir.c_str(), summary.renamed, error, sizeof error) !=
        0) {
        quarn_print_error(error);
        return kExitFailure;
    }
    const size_t n = summary.renamed.size();
    if (!options.quiet && n > 0) {
        quarn_print_line(std::to_string(n) + (n == 1 ? " page shares" : " pages share") +
                         " a file name with another page and got ~ID added; the list is in " +
                         options.wiki_dir + "/.quarn_tmp/renamed.tsv");
    }
    return 0;
}

// "98,113": the counts of a mirror's summary run into the hundred thousands.
// Built front to back: g++ 12 warns falsely (-Wrestrict) about inserting
// into the string in place.
std::string with_commas(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out.push_back(',');
        }
        out.push_back(digits[i]);
    }
    return out;
}

std::string plural(uint64_t n, const char *one, const char *many) {
    return with_commas(n) + " " + (n == 1 ? one : many);
}

// A dump older than the mirror would move its tip back in time; what the
// mirror holds stays, and the user learns why nothing was deleted or moved.
void warn_older_dump(const ImportOptions &options, const MirrorPlan &plan) {
    if (options.quiet || !plan.older_dump) {
        return;
    }
    char date[32];
    mw_git_format_date(plan.dump_newest_time, date, sizeof date);
    date[10] = ' ';
    quarn_print_error("warning: " + options.dump + " is older than " + options.wiki_dir +
                      " (its newest revision is " + std::to_string(plan.dump_newest_rev) +
                      ", its latest edit of " + date + " UTC; the repository has revisions up to " +
                      std::to_string(plan.mirror_newest_rev) +
                      "): revisions are only ever added, and no page is deleted or moved on an "
                      "older dump's word");
}

void print_mirror_summary(const ImportOptions &options, const ImportSummary &summary) {
    const MirrorPlan &plan = summary.plan;
    warn_older_dump(options, plan);
    if (summary.up_to_date) {
        quarn_print_line("nothing new: " + options.wiki_dir + " already holds all " +
                         plural(plan.held_revisions, "revision", "revisions") + " of " +
                         options.dump);
        return;
    }
    std::string line = plural(plan.new_revisions, "new revision", "new revisions") + " of " +
                       plural(plan.pages_with_new, "page", "pages") + " (" +
                       with_commas(plan.held_revisions) + " already in the repository)";
    if (plan.older_than_tip > 0) {
        line += "; " + with_commas(plan.older_than_tip) +
                " of them older than the repository's last commit, committed after it";
    }
    if (plan.moved > 0) {
        line += "; " + plural(plan.moved, "page", "pages") + " moved";
    }
    if (plan.deleted > 0) {
        line += "; " + plural(plan.deleted, "page", "pages") + " deleted";
    }
    if (plan.renamed_files > 0) {
        line += "; " + plural(plan.renamed_files, "page", "pages") +
                " moved to file names every system can check out";
    }
    if (plan.new_empty_pages > 0) {
        line += "; " + plural(plan.new_empty_pages, "new page", "new pages") + " without revisions";
    }
    quarn_print_line(line);
}

// The stream engine reads the dump once: its totals are known when the
// reading ends, before the first commit, so no inspection pass is needed.
int run_stream_import(const ImportOptions &options) {
    quarn_progress_status("reading " +
                          (quarn_is_stdin(options.dump) ? "standard input" : options.dump));
    // From here on an interrupt ends the import cleanly, whatever step it is in.
    InterruptHandlers handlers;
    MwWikiLock lock;
    char error[2048] = "";
    const int locked = lock.acquire(options.wiki_dir.c_str(), error, sizeof error);
    if (locked != 0) {
        quarn_print_error(locked > 0 ? "another import is running in " + options.wiki_dir : error);
        return kExitFailure;
    }
    const std::string refusal = quarn_directory_refusal(options.wiki_dir);
    if (!refusal.empty()) {
        lock.release(true);
        quarn_print_error(refusal);
        return kExitFailure;
    }
    MirrorHistory history;
    if (mw_mirror_read_history(options.wiki_dir.c_str(), &history, error, sizeof error) != 0) {
        lock.release(true);
        quarn_print_error(error);
        return kExitFailure;
    }
    if (!options.append && history.has_history && !history.has_notes) {
        lock.release(true);
        quarn_print_error(options.wiki_dir +
                          " already holds a git history; pass --append to add the "
                          "dump's commits on top of it");
        return kExitFailure;
    }
    StreamImportOptions stream;
    stream.layout = options.layout == "flat" ? LAYOUT_FLAT : LAYOUT_NAMESPACES;
    stream.withhold_hidden = !options.include_hidden;
    stream.mirror = &history;
    stream.writer.progress = quarn_progress_callback;
    stream.writer.interrupted = &g_interrupted;
    stream.writer.jobs = options.jobs;
    stream.pack = options.engine == "pack";
    bool no_rows = false;
    bool no_dump_time = false;
    MissingTexts missing;
    stream.on_dump_read = [&](const ImportStore &store) {
        no_rows = store.page_rows + store.revision_rows + store.text_rows + store.slots_rows +
                      store.categorylinks_rows ==
                  0;
        no_dump_time = store.dump_timestamp[0] == '\0';
        quarn_progress_set_total(quarn_is_stdin(options.dump) ? 0 : store.revision_count,
                                 store.page_count, true);
        if (!no_rows && !options.allow_missing_texts) {
            // The store is indexed by now, so the lookups only read it.
            missing = quarn_count_missing_texts(const_cast<ImportStore *>(&store));
        }
        return !no_rows && missing.count == 0;
    };
    ImportSummary summary;
    const int rc = mw_import_stream(options.dump.c_str(), options.wiki_dir.c_str(), stream,
                                    &summary, error, sizeof error);
    quarn_progress_clear();
    if (rc == 0 && !summary.up_to_date && !history.has_notes && !summary.notes_cached) {
        // A new mirror whose notes the writer could not keep itself (notes
        // of commits the branch no longer has were there before): reading
        // them now, still under the lock, leaves what they say kept for the
        // next import (.git/quarn-mirror-cache), which then reads only the
        // commits made after this one. An update left such a cache when it
        // read the notes before its own commits.
        MirrorHistory after;
        char ignored[256];
        mw_mirror_read_history(options.wiki_dir.c_str(), &after, ignored, sizeof ignored);
    }
    lock.release(rc != 0);
    if (no_rows) {
        quarn_print_error("no MediaWiki tables found in " + options.dump);
        return kExitFailure;
    }
    if (missing.count > 0) {
        quarn_print_error(quarn_missing_texts_message(missing) + "; nothing was changed in " +
                          options.wiki_dir);
        return kExitFailure;
    }
    if (rc != 0) {
        // All or nothing: whatever stopped it, the next run starts afresh
        // from the repository as it was and imports what it lacks.
        quarn_print_error(
            std::string(error) +
            (summary.dump_unreadable ? "" : "; running the same command again resumes the import"));
        return kExitFailure;
    }
    if (!options.quiet && no_dump_time && !quarn_is_stdin(options.dump) &&
        quarn_written_by_mysqldump(options.dump)) {
        quarn_print_error("warning: " + options.dump +
                          " has no 'Dump completed' line; it may be truncated");
    }
    quarn_progress_set_done(static_cast<uint32_t>(summary.revisions), summary.pages_done);
    report_hidden(options, summary);
    report_sha1(options, summary);
    if (const int rc = report_renamed(options, summary); rc != 0) {
        return rc;
    }
    if (summary.mirror && !options.quiet) {
        print_mirror_summary(options, summary);
    }
    if (summary.mirror) {
        return kMirrorUpdated;
    }
    return 0;
}

}  // namespace

int quarn_run_stream_import(const ImportOptions &options) {
    quarn_progress_begin(!options.quiet && isatty(2) == 1);
    if (!options.git_log.empty()) {
        quarn_print_error("--git-log needs --engine=commands (the stream engine runs no git "
                          "command whose output could be logged)");
        return kExitUsage;
    }
    quarn_eta_log_open();
    const int rc = run_stream_import(options);
    quarn_eta_log_close(rc == 0 || rc == kMirrorUpdated);
    if (rc == kMirrorUpdated) {
        return 0;
    }
    if (rc == 0 && !options.quiet) {
        quarn_print_summary(options.wiki_dir);
    }
    return rc;
}
