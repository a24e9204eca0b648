// The tool's help and usage messages, in git's shape: the synopsis first,
// then one short line per argument and option, at most 80 columns. A
// command's text is made from its parser's options, so an option added
// there is listed without anything else to change. Nothing here fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

// The commands `quarn COMMAND` runs, in the order help lists them.
struct QuarnCommand {
    const char *name;
    const char *summary;
};
const std::vector<QuarnCommand> &quarn_commands();

// `quarn --help`: what the tool does, the commands, where to read more.
std::string quarn_main_help();

// "usage: quarn import [OPTIONS] DUMP WIKI_DIR".
std::string quarn_command_usage(const CLI::App &command);

// `quarn COMMAND --help`: the usage line, the command's description, its
// arguments and options.
std::string quarn_command_help(const CLI::App &command);

// The known command nearest to `word` by edit distance, or "" when none is
// near enough to be what was meant.
std::string quarn_nearest_command(std::string_view word);
