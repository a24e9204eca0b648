#include "quarn_commands.h"

#include "mw_wiki_root.h"

#include "mw_git_run.h"
#include "quarn.h"
#include "quarn_checks.h"
#include "quarn_git_chatter.h"
#include "quarn_inspect.h"
#include "quarn_progress.h"
#include "quarn_stop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

bool path_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A .git of its own matters: without it git would find an enclosing
// repository and judge that one's history.
bool holds_git_history(const std::string &wiki_dir) {
    return path_exists(wiki_dir + "/.git") &&
           mw_git_run_status(wiki_dir.c_str(), {"rev-parse", "--verify", "-q", "HEAD"}, nullptr,
                             nullptr, 0) == 0;
}

// ---------------------------------------------------------------------------
// Standard output during the import

// git prints a few lines per commit on the standard output it inherits from
// this process; they are noise on a terminal and worse in a pipe.
class StdoutRedirect {
  public:
    StdoutRedirect() = default;
    StdoutRedirect(const StdoutRedirect &) = delete;
    StdoutRedirect &operator=(const StdoutRedirect &) = delete;
    ~StdoutRedirect() { restore(); }

    // Returns an error message, or "" once fd 1 points at target.
    std::string redirect_to(const std::string &target, bool truncate) {
        // Appending: git's routed standard error is written to the same file.
        const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
        const int fd = open(target.c_str(), flags, 0644);
        if (fd < 0) {
            return "cannot open " + target + ": " + strerror(errno);
        }
        fflush(stdout);
        saved_fd_ = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (saved_fd_ < 0 || dup2(fd, 1) < 0) {
            const std::string error =
                std::string("cannot redirect standard output: ") + strerror(errno);
            close(fd);
            return error;
        }
        close(fd);
        return "";
    }

    void restore() {
        if (saved_fd_ < 0) {
            return;
        }
        fflush(stdout);
        dup2(saved_fd_, 1);
        close(saved_fd_);
        saved_fd_ = -1;
    }

  private:
    int saved_fd_ = -1;
};

// What the progress callback needs of a running commands import; null
// during a stream import.
struct CommandsRun {
    const ImportOptions *options;
    GitChatterRouter *router;
    CommitBoundaryStop *stop;
    std::string head_before;  // the branch tip before the import, "" when none
};

CommandsRun *g_commands = nullptr;

// Ends the process after a complete commit: the history holds every
// commit made so far and nothing half-made, so it is left as it is.
[[noreturn]] void stop_after_commit(CommandsRun &run, int signal, uint32_t revisions_done) {
    run.router->stop();
    run.stop->remove_work_files();
    quarn_progress_clear();
    quarn_eta_log_close(false);
    const std::string &wiki = run.options->wiki_dir;
    std::string message = "interrupted; " + quarn_count(revisions_done) + " of " +
                          quarn_count(quarn_progress_total(), "revision", "revisions") +
                          " were committed and " + wiki + " holds a partial history; ";
    if (run.head_before.empty()) {
        message += "to start over, remove " + wiki + " and run the import again";
    } else {
        message += "to start over, run 'git -C " + wiki + " reset --hard " + run.head_before +
                   "' and the import again with --append";
    }
    quarn_print_error(message + " (--append now would commit these revisions a second time)");
    _exit(quarn_exit_status_for_signal(signal));
}

void after_commit(uint32_t revisions_done) {
    if (g_commands == nullptr) {
        return;
    }
    g_commands->router->commit_done();
    if (const int signal = g_commands->stop->requested(); signal != 0) {
        stop_after_commit(*g_commands, signal, revisions_done);
    }
}

std::string branch_tip(const std::string &wiki_dir) {
    if (!path_exists(wiki_dir + "/.git")) {
        return "";
    }
    std::string out;
    if (mw_git_run(wiki_dir.c_str(), {"rev-parse", "--verify", "-q", "HEAD"}, &out, nullptr, 0) !=
        0) {
        return "";
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

int32_t import_with_git_output_redirected(const ImportOptions &options) {
    StdoutRedirect redirect;
    const bool to_log = !options.git_log.empty();
    const std::string error = redirect.redirect_to(to_log ? options.git_log : "/dev/null", to_log);
    if (!error.empty()) {
        quarn_print_error(error);
        return -1;
    }
    CommandsRun run{&options, nullptr, nullptr, branch_tip(options.wiki_dir)};
    // Blocked before the router's thread starts, so that it inherits the
    // mask and a stop request stays pending for the main thread to take.
    CommitBoundaryStop stop;
    stop.begin(options.wiki_dir);
    GitChatterRouter router;
    if (const std::string failure = router.start(to_log ? 1 : -1, quarn_progress_on_terminal());
        !failure.empty()) {
        quarn_print_error(failure);
        return -1;
    }
    run.router = &router;
    run.stop = &stop;
    g_commands = &run;
    quarn_progress_set_commit_hook(after_commit);
    const int32_t rc =
        quarn_import_file(options.dump.c_str(), options.wiki_dir.c_str(), quarn_progress_callback);
    quarn_progress_set_commit_hook(nullptr);
    g_commands = nullptr;
    router.stop();
    redirect.restore();
    // A request that came after the last commit finds the import complete.
    stop.end();
    quarn_progress_clear();
    if (rc != 0) {
        // A hook or git may have said why without a "fatal:" line.
        for (const std::string &line : router.recent_lines()) {
            quarn_print_error("git: " + line);
        }
        quarn_print_error(quarn_last_error());
    }
    return rc;
}

// The commands engine's own checks: one more reading of the dump, keeping
// no text, before the library reads it again for the import. The library
// writes every part of every revision, so a dump with parts the wiki hid
// would publish them unless the user asked for that. Its reading keeps a
// row the dump's end cut off, so a cut dump is refused even with
// --allow-incomplete.
bool dump_may_be_imported(const ImportOptions &options) {
    MissingTexts missing;
    uint64_t hidden = 0;
    DumpEnd end;
    std::string error;
    if (quarn_read_missing_texts(options.dump, &missing, &hidden, &end, &error) != 0) {
        quarn_print_error(error);
        return false;
    }
    if (!end.cut.empty()) {
        quarn_print_error(options.allow_incomplete
                              ? mw_dump_cut_message(options.dump, end) +
                                    "; --allow-incomplete needs the stream engine"
                              : quarn_cut_dump_message(options.dump, end));
        return false;
    }
    if (hidden > 0 && !options.include_hidden) {
        quarn_print_error(
            "--engine=commands writes every part of every revision, and " + std::to_string(hidden) +
            (hidden == 1 ? " revision has" : " revisions have") +
            " parts the wiki hides; use the default engine, which keeps them hidden, or pass "
            "--include-hidden to publish them");
        return false;
    }
    if (missing.count > 0 && !options.allow_missing_texts) {
        quarn_print_error(quarn_missing_texts_message(missing));
        return false;
    }
    return true;
}

}  // namespace

int quarn_run_commands_import(const ImportOptions &options) {
    {
        // The library takes the same lock for the import itself.
        MwWikiRoot lock;
        char error[1024] = "";
        const int locked = lock.prepare(options.wiki_dir.c_str(), true, error, sizeof error);
        if (locked != 0) {
            quarn_print_error(locked > 0 ? "another import is running in " + options.wiki_dir
                                         : error);
            return kExitFailure;
        }
        const std::string failure = quarn_finish_interrupted(options.wiki_dir);
        lock.release(true);
        if (!failure.empty()) {
            quarn_print_error(failure);
            return kExitFailure;
        }
    }
    const std::string refusal = quarn_directory_refusal(options.wiki_dir);
    if (!refusal.empty()) {
        quarn_print_error(refusal);
        return kExitFailure;
    }
    if (!options.append && holds_git_history(options.wiki_dir)) {
        quarn_print_error(quarn_history_refusal(options.wiki_dir, options.dump));
        return kExitFailure;
    }
    quarn_progress_begin(quarn_progress_show(options.quiet, options.progress));
    if (!options.git_log.empty()) {
        if (const std::string conflict =
                quarn_git_log_conflict(options.git_log, options.dump, options.wiki_dir);
            !conflict.empty()) {
            quarn_print_error(conflict);
            return kExitFailure;
        }
    }
    quarn_eta_log_open();
    // The commands engine reads the dump more than once (inspection, the
    // check for missing texts, the import): a pipe would be empty the
    // second time.
    struct stat st {};
    if (quarn_is_stdin(options.dump) ||
        (stat(options.dump.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
        quarn_print_error("--engine=commands reads only regular files; " + options.dump +
                          " is not one (the default engine reads pipes)");
        return kExitFailure;
    }
    // The clock starts afresh: the checks above are no part of the import.
    quarn_progress_begin(quarn_progress_show(options.quiet, options.progress));
    const std::optional<DumpReport> report = quarn_inspect_before_import(options.dump);
    if (!report) {
        return kExitFailure;
    }
    if (!dump_may_be_imported(options)) {
        return kExitFailure;
    }
    quarn_progress_set_total(report->revisions, report->pages, EtaEngine::kCommands);
    const int32_t rc = import_with_git_output_redirected(options);
    quarn_eta_log_close(rc == 0);
    if (rc != 0) {
        return kExitFailure;
    }
    if (!options.quiet) {
        quarn_print_summary(options.wiki_dir);
    }
    return 0;
}
