#include "quarn_stream.h"

#include "mw_dump.h"
#include "mw_git_rules.h"
#include "mw_import.h"
#include "mw_mirror.h"
#include "mw_mirror_identity.h"
#include "mw_pack_journal.h"
#include "mw_wiki_root.h"
#include "quarn_checks.h"
#include "quarn_inspect.h"
#include "quarn_progress.h"
#include "quarn_stop.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// run_stream_import's success after a mirror's own summary line.
constexpr int kMirrorUpdated = -2;

// The signal that stopped the import, or 0.
volatile sig_atomic_t g_interrupted = 0;

void on_interrupt(int signal) {
    g_interrupted = signal;
}

// SIGINT and SIGTERM end a stream import cleanly (git is told to give up,
// no ref moves); without SA_RESTART a blocked read or write returns.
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

std::string part_counts(const HiddenCounts &h) {
    return quarn_count(h.texts, "text", "texts") + ", " +
           quarn_count(h.summaries, "summary", "summaries") + ", " +
           quarn_count(h.authors, "author", "authors");
}

std::string hidden_parts(const HiddenCounts &h) {
    return quarn_count(h.revisions, "revision has", "revisions have") + " hidden parts (" +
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
        quarn_print_warning(hidden_parts(summary.hidden) +
                            ", and the dump holds none of them: --include-hidden cannot write "
                            "what it leaves out, so they stay hidden");
    } else if (options.include_hidden && out.texts + out.summaries + out.authors > 0) {
        quarn_print_warning(hidden_parts(summary.hidden) +
                            ": written as the dump holds them (--include-hidden), except " +
                            part_counts(out) + " the dump leaves out, which stay hidden");
    } else if (options.include_hidden) {
        quarn_print_warning(
            hidden_parts(summary.hidden) +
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
    quarn_print_warning(
        quarn_count(summary.sha1_mismatches) + " of " + quarn_count(summary.sha1_checked) +
        " texts differ from the sha1 the export records (first: revision " +
        std::to_string(summary.first_mismatch_rev) + "); imported as the export holds them");
}

// An external entity's content is never read: a reference to it reads as
// nothing, so the history may lack what its author meant it to hold.
void report_external_entities(const ImportOptions &options, const ImportSummary &summary) {
    const uint64_t n = summary.external_entities;
    if (options.quiet || n == 0) {
        return;
    }
    const std::string which = "\"" + summary.first_external_entity + "\" (SYSTEM \"" +
                              summary.first_external_system + "\")";
    quarn_print_warning(options.dump +
                        (n == 1 ? " declares the external entity " + which +
                                      "; it was ignored and its content not read"
                                : " declares " + quarn_count(n) + " external entities (first: " +
                                      which + "); they were ignored and their content not read"));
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
        quarn_print_line(quarn_count(n, "page shares", "pages share") +
                         " a file name with another page and got ~ID added; the list is in " +
                         options.wiki_dir + "/.quarn_tmp/renamed.tsv");
    }
    return 0;
}

// The readers share their messages with the C interface, which reads
// database dumps only ("Failed to read SQL file: PATH"); this engine reads
// XML exports as well.
std::string any_dump(std::string message) {
    for (size_t at; (at = message.find("SQL file")) != std::string::npos;) {
        message.replace(at, 8, "dump");
    }
    return message;
}

// A dump older than the mirror would move its tip back in time; what the
// mirror holds stays, and the user learns why nothing was deleted or moved.
void warn_older_dump(const ImportOptions &options, const MirrorPlan &plan) {
    if (options.quiet || !plan.older_dump) {
        return;
    }
    char date[32];
    format_git_date(plan.dump_newest_time, date, sizeof date);
    date[10] = ' ';
    quarn_print_warning(
        options.dump + " is older than " + options.wiki_dir + " (its newest revision is " +
        std::to_string(plan.dump_newest_rev) + ", its latest edit of " + date +
        " UTC; the repository has revisions up to " + std::to_string(plan.mirror_newest_rev) +
        "): revisions are only ever added, and no page is deleted or moved on an "
        "older dump's word");
}

void print_mirror_summary(const ImportOptions &options, const ImportSummary &summary) {
    const MirrorPlan &plan = summary.plan;
    warn_older_dump(options, plan);
    if (summary.up_to_date) {
        quarn_print_line("nothing new: " + options.wiki_dir + " already holds all " +
                         quarn_count(plan.held_revisions, "revision", "revisions") + " of " +
                         options.dump);
        return;
    }
    std::string line = quarn_count(plan.new_revisions, "new revision", "new revisions") + " of " +
                       quarn_count(plan.pages_with_new, "page", "pages") + " (" +
                       quarn_count(plan.held_revisions) + " already in the repository)";
    if (plan.older_than_tip > 0) {
        line += "; " + quarn_count(plan.older_than_tip) +
                " of them older than the repository's last commit, committed after it";
    }
    if (plan.moved > 0) {
        line += "; " + quarn_count(plan.moved, "page", "pages") + " moved";
    }
    if (plan.deleted > 0) {
        line += "; " + quarn_count(plan.deleted, "page", "pages") + " deleted";
    }
    if (plan.renamed_files > 0) {
        line += "; " + quarn_count(plan.renamed_files, "page", "pages") +
                " moved to file names every system can check out";
    }
    if (plan.new_empty_pages > 0) {
        line += "; " + quarn_count(plan.new_empty_pages, "new page", "new pages") +
                " without revisions";
    }
    quarn_print_line(line);
}

// A mirror trusts a dump's page list only when the dump shows its end.
void report_adds_only(const ImportOptions &options, const ImportSummary &summary) {
    const MirrorPlan &plan = summary.plan;
    // An older dump has a warning of its own, saying the same.
    if (!plan.adds_only || plan.older_dump || summary.up_to_date) {
        return;
    }
    const std::string why = !summary.end.cut.empty() ? "was cut"
                            : summary.end.marked     ? "holds no revision"
                                                     : "does not show its end";
    quarn_print_line(options.dump + " " + why + ": nothing was deleted or moved on its word (" +
                     quarn_count(plan.kept_missing, "page", "pages") + " it lacks kept, " +
                     quarn_count(plan.kept_moved) + " renamed in it left under their names)");
}

// What a stopped import left for the next run of the same command (the
// pack engine's journal and its pack), for the end of the message; "" when
// nothing is kept.
std::string kept_for_next_run(const ImportOptions &options) {
    PackJournal journal;
    if (mw_pack_journal_read(options.wiki_dir, &journal) != 1 || journal.run == "-") {
        return "";
    }
    std::vector<std::string> paths;
    const uint64_t bytes = mw_pack_journal_files(options.wiki_dir, journal, &paths);
    std::string rm = "rm";
    for (const std::string &path : paths) {
        rm += " " + quarn_shell_word(path);
    }
    const std::string what = journal.commits > 0
                                 ? quarn_count(journal.commits) + " of " +
                                       quarn_count(journal.planned, "commit", "commits")
                                 : quarn_count(journal.checkpoint.objects, "object", "objects");
    return what + " written (" + mw_pack_journal_size(bytes) + ") are kept for the next run: '" +
           options.command_line + "' goes on, '" + rm + "' removes them";
}

// A dump refused for what it holds is refused again: what was kept of it
// is of no use.
void drop_kept(const ImportOptions &options) {
    PackJournal journal;
    if (mw_pack_journal_read(options.wiki_dir, &journal) == 1) {
        mw_pack_journal_discard(options.wiki_dir, journal);
    }
}

// The stream engine reads the dump once: its totals are known when the
// reading ends, before the first commit, so no inspection pass is needed.
int run_stream_import(const ImportOptions &options) {
    const std::string reading = options.dumps.size() > 1
                                    ? quarn_count(options.dumps.size(), "file", "files")
                                : quarn_is_stdin(options.dump) ? "standard input"
                                                               : options.dump;
    quarn_progress_reading(reading);
    quarn_progress_status("reading " + reading);
    // From here on an interrupt ends the import cleanly, whatever step it is in.
    InterruptHandlers handlers;
    MwWikiRoot lock;
    char error[2048] = "";
    const int locked = lock.prepare(options.wiki_dir.c_str(), true, error, sizeof error);
    if (locked != 0) {
        quarn_print_error(locked > 0 ? "another import is running in " + options.wiki_dir : error);
        return kExitFailure;
    }
    std::string refusal = quarn_finish_interrupted(options.wiki_dir);
    if (refusal.empty()) {
        refusal = quarn_directory_refusal(options.wiki_dir);
    }
    if (refusal.empty()) {
        refusal = quarn_forget_importer_identity(options.wiki_dir);
    }
    if (!refusal.empty()) {
        lock.release(true);
        quarn_print_error(refusal);
        return kExitFailure;
    }
    if (options.engine != "pack") {
        // Only the pack engine goes on with what an interrupted one kept.
        PackJournal journal;
        if (mw_pack_journal_read(options.wiki_dir, &journal) != 0) {
            const uint64_t bytes = mw_pack_journal_files(options.wiki_dir, journal, nullptr);
            mw_pack_journal_discard(options.wiki_dir, journal);
            quarn_print_warning("removed the journal and temporary pack an earlier import left (" +
                                mw_pack_journal_size(bytes) +
                                "): only --engine=pack goes on "
                                "with them");
        }
    }
    MirrorHistory history;
    if (mw_mirror_read_history(options.wiki_dir.c_str(), &history, error, sizeof error) != 0) {
        lock.release(true);
        quarn_print_error(error);
        return kExitFailure;
    }
    if (!options.append && history.has_history && !history.has_notes) {
        bool fetched = false;
        std::string refusal = quarn_history_without_notes(options.wiki_dir, options.dump, &fetched);
        if (fetched) {
            history = MirrorHistory{};
            if (mw_mirror_read_history(options.wiki_dir.c_str(), &history, error, sizeof error) !=
                0) {
                refusal = error;
            }
        }
        if (!refusal.empty()) {
            lock.release(true);
            quarn_print_error(refusal);
            return kExitFailure;
        }
    }
    StreamImportOptions stream;
    stream.layout = options.layout == "flat" ? LAYOUT_FLAT : LAYOUT_NAMESPACES;
    stream.withhold_hidden = !options.include_hidden;
    stream.allow_incomplete = options.allow_incomplete;
    if (options.dumps.size() > 1) {
        stream.dumps = options.dumps;
    }
    if (options.max_text_bytes != 0) {
        stream.max_text_size = options.max_text_bytes;
    }
    stream.mirror = &history;
    stream.writer.progress = quarn_progress_callback;
    stream.writer.finish_step = quarn_progress_step;
    stream.writer.notes_progress = quarn_progress_notes;
    stream.on_plan = [](const MirrorPlan &plan) {
        quarn_progress_set_held(plan.new_revisions, plan.held_revisions);
    };
    stream.writer.interrupted = &g_interrupted;
    if (const char *every = getenv("QUARN_CHECKPOINT_SECONDS"); every != nullptr && *every) {
        stream.writer.checkpoint_seconds = std::strtod(every, nullptr);
    }
    stream.writer.notice = [&options](const std::string &text, bool warning) {
        if (warning) {
            quarn_print_warning(text);
        } else if (!options.quiet) {
            quarn_print_line(text);
        }
    };
    stream.writer.jobs = options.jobs;
    stream.pack = options.engine == "pack";
    bool no_rows = false;
    MissingTexts missing;
    MwWikiNames mirror_names;
    if (history.has_notes && mw_mirror_read_wiki_names(options.wiki_dir.c_str(), kMirrorNotesRef,
                                                       &mirror_names, error, sizeof error) != 0) {
        lock.release(true);
        quarn_print_error(error);
        return kExitFailure;
    }
    std::string other_wiki;   // why the dump is not of the mirror's wiki
    std::string wiki_record;  // the names the notes keep from this import on
    stream.writer.wiki_record = &wiki_record;
    stream.on_dump_read = [&](const ImportStore &store) {
        no_rows = store.page_rows + store.revision_rows + store.text_rows + store.slots_rows +
                      store.categorylinks_rows ==
                  0;
        quarn_progress_set_total(store.revision_count, store.page_count,
                                 stream.pack ? EtaEngine::kPack : EtaEngine::kFastImport);
        if (!no_rows && !options.allow_missing_texts) {
            // The store is indexed by now, so the lookups only read it.
            missing = quarn_count_missing_texts(const_cast<ImportStore *>(&store));
        }
        const MwWikiNames dump_names = mw_wiki_names_of_store(store);
        other_wiki = mw_wiki_names_conflict(mirror_names, dump_names);
        if (history.has_notes) {
            const std::string revisions =
                mw_mirror_revision_conflict(mw_mirror_compare_revisions(history, store));
            if (!revisions.empty()) {
                other_wiki += (other_wiki.empty() ? "" : "; ") + revisions;
            }
        }
        wiki_record = mw_wiki_names_format(mw_wiki_names_merge(mirror_names, dump_names));
        return !no_rows && missing.count == 0 && other_wiki.empty();
    };
    ImportSummary summary;
    quarn_progress_expect(stream.pack ? EtaEngine::kPack : EtaEngine::kFastImport,
                          history.revisions.size());
    mw_dump_set_read_progress(quarn_progress_read);
    mw_dump_set_read_counts(quarn_progress_read_counts);
    const int rc = mw_import_stream(options.dump.c_str(), options.wiki_dir.c_str(), stream,
                                    &summary, error, sizeof error);
    mw_dump_set_read_progress(nullptr);
    mw_dump_set_read_counts(nullptr);
    quarn_progress_clear();
    if (rc == 0 && !summary.up_to_date && !history.has_notes && !summary.notes_cached) {
        // A new mirror whose notes the writer could not keep itself (notes
        // of commits the branch no longer has were there before): reading
        // them now, still under the lock, leaves what they say kept for the
        // next import (.git/quarn-mirror-cache), which then reads only the
        // commits made after this one. An update left such a cache when it
        // read the notes before its own commits.
        MirrorHistory after;
        mw_mirror_read_history(options.wiki_dir.c_str(), &after, nullptr, 0);
    }
    lock.release(rc != 0);
    if (rc != 0 && g_interrupted != 0) {
        const std::string kept = kept_for_next_run(options);
        quarn_print_error(
            "interrupted; nothing was changed in " + options.wiki_dir + "; " +
            (kept.empty() ? "nothing is kept: '" + options.command_line + "' starts again" : kept));
        return quarn_exit_status_for_signal(g_interrupted);
    }
    if (rc != 0 && (no_rows || missing.count > 0 || !other_wiki.empty() || summary.cut_refused ||
                    summary.dump_unreadable)) {
        drop_kept(options);
    }
    if (no_rows) {
        quarn_print_error("no MediaWiki tables found in " + options.dump);
        return kExitFailure;
    }
    if (missing.count > 0) {
        quarn_print_error(quarn_missing_texts_message(missing) + "; nothing was changed in " +
                          options.wiki_dir);
        return kExitFailure;
    }
    if (!other_wiki.empty()) {
        quarn_print_error(options.dump + " is a dump of another wiki than the mirror in " +
                          options.wiki_dir + " (" + other_wiki + "); nothing was changed");
        return kExitFailure;
    }
    if (rc != 0 && summary.cut_refused) {
        quarn_print_error(std::string(error) +
                          " (--allow-incomplete imports what it holds, adding only)");
        return kExitFailure;
    }
    if (rc != 0) {
        // All or nothing: the reason ends by saying nothing was changed.
        // Whether running it again helps depends on what stopped it; what
        // was written and kept for it is said, with how to get rid of it.
        const std::string kept = kept_for_next_run(options);
        quarn_print_error(any_dump(error) + (kept.empty() ? "" : "; " + kept));
        return kExitFailure;
    }
    if (!options.quiet && !summary.end.cut.empty()) {
        quarn_print_warning(mw_dump_cut_message(options.dump, summary.end) +
                            "; imported what it holds (--allow-incomplete)");
    }
    quarn_progress_set_done(static_cast<uint32_t>(summary.revisions), summary.pages_done);
    report_hidden(options, summary);
    report_sha1(options, summary);
    report_external_entities(options, summary);
    if (const int rc = report_renamed(options, summary); rc != 0) {
        return rc;
    }
    if (summary.mirror && !options.quiet) {
        print_mirror_summary(options, summary);
        report_adds_only(options, summary);
    }
    if (summary.mirror) {
        return kMirrorUpdated;
    }
    return 0;
}

}  // namespace

int quarn_run_stream_import(const ImportOptions &options) {
    quarn_progress_begin(quarn_progress_show(options.quiet, options.progress));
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

std::string quarn_shell_word(const std::string &word) {
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "-_./=:,+@%") == std::string::npos) {
        return word;
    }
    std::string out = "'";
    for (const char c : word) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}
