// quarn: the command-line tool, built on the library's internal code (it
// links it statically, not libquarn.so). Its default import writes the
// history through one git fast-import stream (mw_import; quarn_stream);
// --engine=commands calls the C interface's quarn_import_file (quarn_commands)
// and so does what any caller of include/quarn.h must: serialise calls, copy
// returned texts it keeps, and own its streams while the library's git
// children write to them. This file holds the command line and sends each
// request to its module.

#include "quarn.h"
#include "mw_store.h"
#include "quarn_checks.h"
#include "quarn_commands.h"
#include "quarn_help.h"
#include "quarn_inspect.h"
#include "quarn_options.h"
#include "quarn_progress.h"
#include "quarn_stream.h"
#include "quarn_which.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

namespace {

// Prints the mistake, then the usage line, and returns the exit status, so that a caller can end
// with one return statement.
int usage_error(const std::string &message, const std::string &usage) {
    quarn_print_error(message);
    quarn_print_line(usage);
    return kExitUsage;
}

// The commands engine is the library's own import: its names are the flat
// layout's, and it writes every part of every revision.
int settle_layout(ImportOptions &options) {
    // This runs before the default is filled in, so it refuses only a namespaces layout that was
    // asked for; an empty layout with the commands engine goes on to become flat below.
    if (options.engine == "commands" && options.layout == "namespaces") {
        quarn_print_error(
            "--layout=namespaces needs the stream engine; --engine=commands writes the "
            "flat layout only (--layout=flat)");
        return kExitUsage;
    }
    // From here on the layout is never empty: with no --layout, --engine=commands gives flat and
    // every other engine, an unnamed one included, gives namespaces.
    if (options.layout.empty()) {
        options.layout = options.engine == "commands" ? "flat" : "namespaces";
    }
    return 0;
}

// The commands engine is the C interface's import, whose limit is fixed.
int settle_text_limit(ImportOptions &options) {
    // Without the option, max_text_bytes keeps the value it already has.
    if (options.max_text_size.empty()) {
        return 0;
    }
    // The size is parsed before the engine is looked at, so a malformed one gets the usage message
    // whichever engine was named. On success the parsed count lands in max_text_bytes.
    if (!quarn_parse_size(options.max_text_size, MW_MAX_TEXT_SIZE_LIMIT, &options.max_text_bytes)) {
        return usage_error("--max-text-size takes a byte count from 1 to 4294967295, with an "
                           "optional K, M or G (64M), not '" +
                               options.max_text_size + "'",
                           "usage: quarn import [OPTIONS] DUMP WIKI_DIR");
    }
    // A well-formed size is refused here whatever its value, even 64M, which is the limit this
    // engine has anyway.
    if (options.engine == "commands") {
        quarn_print_error("--max-text-size needs the stream engine; --engine=commands takes "
                          "texts of up to 64M");
        return kExitUsage;
    }
    return 0;
}

// The parser hands every positional word to DUMP: the last one is WIKI_DIR.
int settle_positionals(ImportOptions &options) {
    // For "import a.xml b.xml wiki" the dumps arrive as a.xml, b.xml and wiki; wiki is moved to
    // wiki_dir and two dumps stay. With a single word there is no telling which of the two was
    // left out, so it is a usage error.
    if (options.wiki_dir.empty()) {
        if (options.dumps.size() < 2) {
            return usage_error("import needs DUMP and WIKI_DIR",
                               "usage: quarn import [OPTIONS] DUMP WIKI_DIR");
        }
        options.wiki_dir = options.dumps.back();
        options.dumps.pop_back();
    }
    // The list cannot be empty here: the parser requires DUMP, and the branch above takes a word
    // away only when there are at least two.
    options.dump = options.dumps.front();
    if (options.dumps.size() > 1 && options.engine == "commands") {
        quarn_print_error("--engine=commands reads one dump file; the default engine reads the "
                          "parts of an export together");
        return kExitUsage;
    }
    return 0;
}

// Works on its own copy of the options, which the settle functions complete in place. The
// positionals come first because the later checks need dump and wiki_dir, and the checks of the
// command line alone come before those that look at files.
int run_import(ImportOptions options) {
    if (const int usage = settle_positionals(options); usage != 0) {
        return usage;
    }
    if (const int usage = settle_layout(options); usage != 0) {
        return usage;
    }
    if (const int usage = settle_text_limit(options); usage != 0) {
        return usage;
    }
    // Comes before the loop below because a directory given as the dump would fail there too, but
    // with a plain system error instead of a hint about the order of the arguments.
    if (const std::string mistake = quarn_argument_mistake(options.dump, options.wiki_dir);
        !mistake.empty()) {
        return usage_error(mistake, "usage: quarn import [OPTIONS] DUMP WIKI_DIR");
    }
    // Each part of the export is tried before the import starts, so a mistyped third part ends the
    // run before the first two are read.
    for (const std::string &dump : options.dumps) {
        if (const std::string failure = quarn_dump_open_failure(dump); !failure.empty()) {
            quarn_print_error(failure);
            return kExitFailure;
        }
    }
    // This is only a warning and the import goes on. --quiet drops the message, not the lookup.
    if (const std::string top = quarn_enclosing_repository(options.wiki_dir);
        !top.empty() && !options.quiet) {
        quarn_print_warning(options.wiki_dir + " lies inside the git repository " + top +
                            "; it is made a repository of its own, nested in that one");
    }
    // "stream" is a second spelling of fast-import. Folding it here leaves the engine code one
    // name to know; the checks above compare only with "commands", so they don't mind either
    // spelling.
    if (options.engine == "stream") {
        options.engine = "fast-import";
    }
    // Both pack and fast-import go this way, and so does an engine that is neither of those nor
    // commands.
    if (options.engine != "commands") {
        return quarn_run_stream_import(options);
    }
    return quarn_run_commands_import(options);
}

// ---------------------------------------------------------------------------
// Command line

// A flag given a value ("--quiet=yes") would be read by the parser as
// true or false; git refuses it, and so does quarn.
std::string flag_given_a_value(const CLI::App &command, const std::vector<std::string> &args) {
    // Words after a bare "--" are positional, so one that looks like "--quiet=yes" is then a file
    // name and is left alone.
    for (const std::string &arg : args) {
        if (arg == "--") {
            break;
        }
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
            continue;
        }
        const std::string name = arg.substr(0, eq);
        // An option whose largest expected count is 0 is a flag. "--quiet=yes" is caught with the
        // name "--quiet", while "--layout=flat" passes because --layout expects a value.
        for (const CLI::Option *opt : command.get_options()) {
            if (opt->nonpositional() && opt->get_expected_max() == 0 && opt->check_name(name)) {
                return "option '" + name + "' takes no value";
            }
        }
    }
    return "";
}

// The parser's own words ("The following argument was not expected")
// become git's: what was wrong, named.
std::string parse_failure(const CLI::App &command, const CLI::ParseError &e) {
    // Leftover words are looked at before the type of the exception: a mistyped option can also
    // make the parser miss something else, and naming the option tells the user more. A lone "-"
    // means standard input and is not taken for an option.
    for (const std::string &extra : command.remaining()) {
        if (extra.size() > 1 && extra[0] == '-') {
            return "unknown option '" +
                   (extra[1] == '-' ? extra.substr(0, extra.find('=')) : extra) + "'";
        }
    }
    if (!command.remaining().empty()) {
        return "unexpected argument '" + command.remaining().front() + "'";
    }
    std::string what = e.what();
    // Names every positional of the command, not just the absent one: "quarn which 12" gives
    // "which needs REV_ID and WIKI_DIR".
    if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr) {
        std::string needed;
        for (const CLI::Option *o : command.get_options()) {
            if (!o->nonpositional()) {
                needed += (needed.empty() ? "" : " and ") + o->get_name(true);
            }
        }
        return command.get_name() + " needs " + needed;
    }
    // The parser writes the option's name, a colon and the validator's text. "--layout: 'x' is not
    // one of namespaces or flat" becomes "invalid --layout: 'x' is not one of namespaces or flat".
    if (dynamic_cast<const CLI::ValidationError *>(&e) != nullptr) {
        const size_t colon = what.find(": ");
        return "invalid " + what.substr(0, colon) + ": " + what.substr(colon + 2);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) != nullptr) {
        return "option '" + what.substr(0, what.find(':')) + "' needs a value";
    }
    // Only a word with a lower-case second letter loses its capital, so an acronym at the start
    // stays whole. The casts matter because the ctype functions are undefined for negative char
    // values.
    if (!what.empty() && std::isupper(static_cast<unsigned char>(what[0])) && what.size() > 1 &&
        std::islower(static_cast<unsigned char>(what[1]))) {
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    }
    return what;
}

// Parses a command's arguments (argv[0] is its name); returns -1 when the
// command is to run, else the exit status.
int parse_command(CLI::App &command, int argc, char **argv) {
    // With extras allowed the parser collects unknown words in remaining() instead of throwing,
    // which is where parse_failure finds them. The price is that a parse can succeed with words
    // left over, hence the check after it.
    command.allow_extras();
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Has to come before the parse, which would accept the value and leave no trace of it.
    if (const std::string refusal = flag_given_a_value(command, args); !refusal.empty()) {
        return usage_error(refusal, quarn_command_usage(command));
    }
    // CallForHelp derives from ParseError, so its handler must stand first; otherwise a request
    // for help would be reported as a usage error.
    try {
        command.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        fputs(quarn_command_help(command).c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError &e) {
        return usage_error(parse_failure(command, e), quarn_command_usage(command));
    }
    if (!command.remaining().empty()) {
        // The exception is built only to fit the parameter: with words remaining, parse_failure
        // returns before it looks at it.
        return usage_error(parse_failure(command, CLI::ExtrasError(command.remaining())),
                           quarn_command_usage(command));
    }
    return -1;
}

// Values the parser checks for an option that takes one of a few words.
CLI::Validator one_of(std::vector<std::string> words) {
    // A validator returns an empty string to accept a value and the error text to refuse it. The
    // lambda keeps its own copy of the words, since it runs long after one_of has returned.
    return CLI::Validator(
        [words](std::string &value) -> std::string {
            if (std::find(words.begin(), words.end(), value) != words.end()) {
                return "";
            }
            std::string list;
            for (size_t i = 0; i < words.size(); ++i) {
                // Puts " or " before the last word and commas between the others: "pack,
                // fast-import, stream or commands".
                list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
            }
            return "'" + value + "' is not one of " + list;
        },
        "");
}

// The parsers write straight into the fields above them, to which add_option and add_flag hold
// references. The object must therefore stay where it was built until parsing is over.
struct Commands {
    std::string inspect_dump;
    ImportOptions import_options;
    std::string which_rev;
    std::string which_wiki;
    CLI::App inspect{"Prints a JSON summary of a dump on standard output.", "inspect"};
    CLI::App import{"Replays a dump's edit history into WIKI_DIR: one file per page, one commit\n"
                    "per revision. Into a mirror made earlier it adds only what is new.",
                    "import"};
    CLI::App which{"Prints the commit of WIKI_DIR's branch that holds the wiki's revision\n"
                   "REV_ID, from the notes under refs/notes/quarn.",
                   "which"};

    Commands() {
        inspect.add_option("DUMP", inspect_dump, "database dump or XML export; - for stdin")
            ->required();

        ImportOptions &o = import_options;
        // Every positional word goes to DUMP; the last is WIKI_DIR (run_import).
        import.add_option("DUMP", o.dumps, "database dump, XML export or its parts; - for stdin")
            ->required();
        import.add_option("WIKI_DIR", o.wiki_dir, "git repository to write (made when missing)");
        import.add_flag("--append", o.append, "add the commits on top of another history");
        import.add_flag("-q,--quiet", o.quiet, "print nothing but errors");
        import.add_flag("--progress", o.progress, "show progress even without a terminal");
        import
            .add_option("--engine", o.engine, "pack (default), fast-import (or stream) or commands")
            ->check(one_of({"pack", "fast-import", "stream", "commands"}));
        import.add_option("-j,--jobs", o.jobs, "pack engine's threads (default: one per core)")
            ->type_name("N")
            ->check(CLI::Range(1u, 1024u));
        import.add_option("--layout", o.layout, "namespaces (default) or flat")
            ->check(one_of({"namespaces", "flat"}));
        import.add_flag("--include-hidden", o.include_hidden,
                        "also write what the wiki's administrators hid");
        import.add_option("--git-log", o.git_log, "with --engine=commands: keep git's output")
            ->type_name("FILE");
        import.add_flag("--allow-missing-texts", o.allow_missing_texts,
                        "import revisions without texts as empty files");
        import.add_flag("--allow-incomplete", o.allow_incomplete,
                        "import what a cut dump holds; a mirror then only gains");
        import.add_option("--max-text-size", o.max_text_size, "refuse texts larger (default 64M)")
            ->type_name("SIZE");

        which.add_option("REV_ID", which_rev, "the revision's id in the wiki")->required();
        which.add_option("WIKI_DIR", which_wiki, "a repository quarn import made")->required();
    }

    // Returns a pointer into this object, or null for an unknown name; run compares that pointer
    // with the members to tell the commands apart. "help" and "version" have no parser and are not
    // found here.
    CLI::App *find(std::string_view name) {
        return name == "inspect"  ? &inspect
               : name == "import" ? &import
               : name == "which"  ? &which
                                  : nullptr;
    }
};

int not_a_command(const std::string &word) {
    std::string message = "'" + word + "' is not a quarn command";
    if (const std::string near = quarn_nearest_command(word); !near.empty()) {
        message += "; did you mean '" + near + "'?";
    } else {
        message += "; see 'quarn --help'";
    }
    quarn_print_error(message);
    return kExitUsage;
}

int print_version() {
    printf("quarn version %s\n", quarn_version());
    return 0;
}

int run(int argc, char **argv) {
    Commands commands;
    // A bare "quarn" shows the same help as --help but counts as a usage error, so a script that
    // forgot the command sees a failing status.
    if (argc < 2) {
        quarn_print_line(quarn_main_help());
        return kExitUsage;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        fputs(quarn_main_help().c_str(), stdout);
        return 0;
    }
    if (first == "--version" || first == "-V" || first == "version") {
        return argc == 2 ? print_version()
                         : usage_error("version takes no arguments", "usage: quarn version");
    }
    if (first == "help") {
        if (argc == 2) {
            fputs(quarn_main_help().c_str(), stdout);
            return 0;
        }
        CLI::App *command = commands.find(argv[2]);
        if (argc > 3) {
            return usage_error("help takes one command", "usage: quarn help [COMMAND]");
        }
        if (command == nullptr) {
            // The two words without a parser of their own get the main help; the comma expression
            // prints it and yields status 0.
            return std::string_view(argv[2]) == "help" || std::string_view(argv[2]) == "version"
                       ? (fputs(quarn_main_help().c_str(), stdout), 0)
                       : not_a_command(argv[2]);
        }
        fputs(quarn_command_help(*command).c_str(), stdout);
        return 0;
    }
    // A lone "-" is not treated as an option and falls through to the unknown command message.
    if (first.size() > 1 && first[0] == '-') {
        return usage_error("unknown option '" + first.substr(0, first.find('=')) + "'",
                           "usage: quarn [--version] [--help] COMMAND [ARGS]");
    }
    CLI::App *command = commands.find(first);
    if (command == nullptr) {
        return not_a_command(first);
    }
    // Shifting argv by one puts the command's name at argv[0], where parse_command expects it. A
    // negative result means the options are filled in and the command can run.
    if (const int status = parse_command(*command, argc - 1, argv + 1); status >= 0) {
        return status;
    }
    if (command == &commands.inspect) {
        // The empty second argument tells the check that there is no wiki directory, which selects
        // the wording for inspect.
        if (const std::string mistake = quarn_argument_mistake(commands.inspect_dump, "");
            !mistake.empty()) {
            return usage_error(mistake, "usage: quarn inspect DUMP");
        }
        return quarn_run_inspect(commands.inspect_dump);
    }
    if (command == &commands.which) {
        return quarn_run_which(commands.which_rev, commands.which_wiki);
    }
    // Rebuilds the command as typed, with each argument passed through quarn_shell_word; the
    // program is written as "quarn" whatever path started it.
    std::string line = "quarn";
    for (int i = 1; i < argc; i++) {
        line += " " + quarn_shell_word(argv[i]);
    }
    commands.import_options.command_line = line;
    return run_import(commands.import_options);
}

}  // namespace

// Last stop for exceptions: whatever escapes run becomes a printed error and kExitFailure instead
// of a call to std::terminate.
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
