// quarn: the command-line host of libquarn. Its default import writes the
// history through one git fast-import stream (mw_import, the library's
// internal code; quarn_stream); --engine=commands goes through include/quarn.h
// like any other host (quarn_commands), and shows what a host must do:
// serialise calls, copy returned texts it keeps, and own its streams while
// the library's git children write to them. This file holds the command
// line and sends each request to its module.

#include "quarn.h"
#include "quarn_checks.h"
#include "quarn_commands.h"
#include "quarn_inspect.h"
#include "quarn_options.h"
#include "quarn_progress.h"
#include "quarn_stream.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <string>

namespace {

// The commands engine is the library's own import: its names are the flat
// layout's, and it writes every part of every revision.
int settle_layout(ImportOptions &options) {
    if (options.engine == "commands" && options.layout == "namespaces") {
        quarn_print_error(
            "--layout=namespaces needs the stream engine; --engine=commands writes the "
            "flat layout only (--layout=flat)");
        return kExitUsage;
    }
    if (options.layout.empty()) {
        options.layout = options.engine == "commands" ? "flat" : "namespaces";
    }
    return 0;
}

int run_import(ImportOptions options) {
    if (const int usage = settle_layout(options); usage != 0) {
        return usage;
    }
    if (const std::string failure = quarn_dump_open_failure(options.dump); !failure.empty()) {
        quarn_print_error(failure);
        return kExitFailure;
    }
    if (options.engine == "stream") {
        options.engine = "fast-import";
    }
    if (options.engine != "commands") {
        return quarn_run_stream_import(options);
    }
    return quarn_run_commands_import(options);
}

// ---------------------------------------------------------------------------
// Command line

int run(int argc, char **argv) {
    CLI::App app{"Replays a MediaWiki database dump written by mysqldump into a git "
                 "repository, one file per page and one commit per revision.",
                 "quarn"};
    app.set_version_flag("--version", std::string("quarn ") + quarn_version());
    app.require_subcommand(1);

    std::string inspect_dump;
    CLI::App *inspect = app.add_subcommand("inspect", "Print a JSON summary of a dump");
    inspect
        ->add_option("DUMP", inspect_dump,
                     "A database dump or XML export (any compression; - for standard input)")
        ->required();

    ImportOptions import_options;
    CLI::App *import = app.add_subcommand("import", "Replay a dump's edit history into git");
    import
        ->add_option("DUMP", import_options.dump,
                     "A database dump or XML export (any compression; - for standard input)")
        ->required();
    import
        ->add_option("WIKI_DIR", import_options.wiki_dir,
                     "The git repository to write (created when missing)")
        ->required();
    import->add_flag("--append", import_options.append,
                     "Add the commits on top of an existing history in WIKI_DIR");
    import->add_flag("-q,--quiet", import_options.quiet, "Print nothing but errors");
    import
        ->add_option("--engine", import_options.engine,
                     "pack: quarn writes the history's git pack itself, on every core "
                     "(default); fast-import (or its old name stream): one git fast-import for "
                     "the whole history, with the same commits; commands: git add and git "
                     "commit per revision, running the repository's hooks")
        ->check(CLI::IsMember({"pack", "fast-import", "stream", "commands"}));
    import
        ->add_option("-j,--jobs", import_options.jobs,
                     "With --engine=pack: the threads that hash and compress (default: one per "
                     "core)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    import
        ->add_option("--layout", import_options.layout,
                     "namespaces: a directory per namespace and a file of its own for every "
                     "page (default); flat: files named after the title alone, as the library "
                     "names them (the only layout of --engine=commands)")
        ->check(CLI::IsMember({"namespaces", "flat"}));
    import->add_flag("--include-hidden", import_options.include_hidden,
                     "Write the texts, summaries and authors the wiki hides (revision deletion, "
                     "suppression) instead of keeping them out of the history");
    import
        ->add_option("--git-log", import_options.git_log,
                     "With --engine=commands: write git's output to FILE instead of discarding "
                     "it (its fatal:, error: and warning: lines still reach the terminal)")
        ->type_name("FILE");
    import->add_flag("--allow-missing-texts", import_options.allow_missing_texts,
                     "Import revisions whose texts the dump does not hold as empty files "
                     "(refused by default: such a dump is usually incomplete)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version requests arrive as parse "errors" with code 0.
        return app.exit(e) == 0 ? 0 : kExitUsage;
    }
    if (inspect->parsed()) {
        return quarn_run_inspect(inspect_dump);
    }
    return run_import(import_options);
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        quarn_print_error(e.what());
    } catch (...) {
        quarn_print_error("unexpected failure");
    }
    return kExitFailure;
}
