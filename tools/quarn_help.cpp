/*
 * Builds help and usage text as strings and leaves the printing to the caller. A command's help
 * walks the options of its CLI11 parser once, turns each into a line through option_names,
 * value_name and help_line, and opens with the result of quarn_command_usage. The command table
 * feeds both the main help and the spelling suggestion, so a command added there appears in both.
 * That constant table is the sole state kept between calls.
 */
#include "quarn_help.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

namespace {

// Names up to this wide share a line with their description; git's own
// help puts the descriptions at the same column.
constexpr size_t kNameColumn = 26;

const char *const kDefaultTypeNames[] = {"TEXT", "INT", "UINT", "FLOAT", "NUMBER", "BOOLEAN"};

// "--engine=ENGINE": the parser's default type names ("TEXT") say nothing a
// user can act on, so the option's own name stands for its value.
std::string value_name(const CLI::Option &opt) {
    // CLI11 appends validator descriptions after a colon, so "TEXT:FILE" must be cut to "TEXT" or
    // the lookup below would miss it.
    std::string type = opt.get_type_name();
    type = type.substr(0, type.find(':'));
    const bool generic =
        type.empty() || std::find(std::begin(kDefaultTypeNames), std::end(kDefaultTypeNames),
                                  type) != std::end(kDefaultTypeNames);
    if (!generic) {
        return type;
    }
    // FLOAT and BOOLEAN fall through like TEXT: a UINT --jobs gives "N", a TEXT --git-log gives
    // "GIT_LOG".
    if (type == "INT" || type == "UINT" || type == "NUMBER") {
        return "N";
    }
    std::string name = opt.get_lnames().empty() ? "VALUE" : opt.get_lnames().front();
    for (char &c : name) {
        c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

std::string option_names(const CLI::Option &opt) {
    std::string names;
    for (const std::string &s : opt.get_snames()) {
        names += "-" + s + ", ";
    }
    for (const std::string &l : opt.get_lnames()) {
        names += "--" + l + ", ";
    }
    // Drops the last ", ": "-q, --quiet, " becomes "-q, --quiet". At least one name must exist, or
    // the subtraction wraps; callers pass only nonpositional options, which have one.
    names.resize(names.size() - 2);
    if (opt.get_expected_max() > 0) {
        names += "=" + value_name(opt);
    }
    return names;
}

// Descriptions read as git's do: lower case, no full stop.
std::string description(std::string text) {
    // The second letter must be lower case too, so a leading acronym such as "XML" keeps its
    // capitals.
    if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
        std::islower(static_cast<unsigned char>(text[1]))) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::string help_line(const std::string &names, const std::string &text) {
    std::string line = "    " + names;
    // With the indent of 4 and a gap of 2, names of up to 20 characters stay on the line; 21 push
    // the description to the next. Descriptions are not folded, so each has 54 columns before it
    // passes 80.
    if (line.size() + 2 > kNameColumn) {
        line += "\n" + std::string(kNameColumn, ' ');
    } else {
        line.append(kNameColumn - line.size(), ' ');
    }
    return line + description(text) + "\n";
}

bool is_help(const CLI::Option &opt) {
    const auto &l = opt.get_lnames();
    return std::find(l.begin(), l.end(), "help") != l.end();
}

// Levenshtein distance in one row: after round i, row[j] is the cost of turning the first i
// characters of `a` into the first j of `b`. Case counts, and two swapped letters cost 2.
size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before the overwrite, since the next column needs the previous round's value
            // as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

const std::vector<QuarnCommand> &quarn_commands() {
    static const std::vector<QuarnCommand> commands = {
        {"import", "replay a dump's edit history into a git repository"},
        {"inspect", "print a JSON summary of a dump"},
        {"which", "print the commit that holds a wiki revision"},
        {"help", "show the help of quarn or of a command"},
        {"version", "print quarn's version"},
    };
    return commands;
}

std::string quarn_main_help() {
    std::string text =
        "usage: quarn [--version] [--help] COMMAND [ARGS]\n"
        "\n"
        "quarn replays a MediaWiki wiki's edit history into a git repository: one\n"
        "file per page, one commit per revision, in time order. It reads both kinds\n"
        "of dump a wiki's history is kept in, a database dump written by mysqldump\n"
        "or mariadb-dump and an XML export (Special:Export, dumpBackup.php, the\n"
        "history dumps wiki farms publish), plain or compressed with gzip, bzip2,\n"
        "xz or zstd, from a file or from standard input. A newer dump of the same\n"
        "wiki later adds only what is new.\n"
        "\n"
        "commands:\n";
    for (const QuarnCommand &c : quarn_commands()) {
        std::string line = "   " + std::string(c.name);
        // Names must stay within 9 characters, or the unsigned subtraction wraps; 8 still leaves a
        // space before the summary.
        line.append(12 - line.size(), ' ');
        text += line + c.summary + "\n";
    }
    text += "\n'quarn help COMMAND' shows a command's options; 'man quarn' has more.\n";
    return text;
}

std::string quarn_command_usage(const CLI::App &command) {
    std::string usage = "usage: quarn " + command.get_name();
    const auto options = command.get_options();
    if (std::any_of(options.begin(), options.end(),
                    [](const CLI::Option *o) { return o->nonpositional() && !is_help(*o); })) {
        usage += " [OPTIONS]";
    }
    for (const CLI::Option *o : options) {
        if (!o->nonpositional()) {
            usage += " " + o->get_name(true);
        }
    }
    return usage;
}

std::string quarn_command_help(const CLI::App &command) {
    std::string text = quarn_command_usage(command) + "\n\n";
    text += command.get_description() + "\n\n";
    // Gathered separately so that arguments precede options whatever order the parser declares
    // them in.
    std::string positionals;
    std::string options;
    for (const CLI::Option *o : command.get_options()) {
        if (!o->nonpositional()) {
            positionals += help_line(o->get_name(true), o->get_description());
        } else if (!is_help(*o)) {
            options += help_line(option_names(*o), o->get_description());
        }
    }
    text += positionals;
    if (!options.empty()) {
        text += "\n" + options;
    }
    return text;
}

std::string quarn_nearest_command(std::string_view word) {
    std::string best;
    // Starting at 3 admits at most two edits, and the strict comparison below lets the earlier
    // command win a tie. The final test allows words of up to three letters a single edit: "hlp"
    // gives "help", but "hp", two edits away, gives "".
    size_t best_distance = 3;
    for (const QuarnCommand &c : quarn_commands()) {
        const size_t d = edit_distance(word, c.name);
        if (d < best_distance) {
            best = c.name;
            best_distance = d;
        }
    }
    // Two edits turn any short word into another.
    return best_distance * 2 < std::max<size_t>(word.size(), 3) + 1 ? best : "";
}
