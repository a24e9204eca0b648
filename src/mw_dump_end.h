// How a dump ends, as its reader saw it. A mirror deletes and moves pages
// on the word of a dump, so a dump that stops early must never pass for a
// whole one: the readers say whether the dump shows its own end (the XML
// root closed; a mysqldump or phpMyAdmin trailer that closes what its head
// opened), and why it is known to be cut when it is. Plain values; nothing
// here fails.
#pragma once

#include <string>
#include <string_view>

struct DumpEnd {
    // The dump carries a mark of its end that its writer puts there last, so
    // a dump that has it holds all its writer wrote.
    bool marked = false;
    // Why the dump is known to stop before its end ("" when it is not): the
    // input ended inside a statement, a row or an element, its compressed
    // data ended early, or its writer's end mark is missing.
    std::string cut;
};

// "PATH was cut: WHY". The input layer's reasons name the file already
// ("dump.sql.gz: the gzip data ends early"); the name is said once.
inline std::string mw_dump_cut_message(const std::string &path, const DumpEnd &end) {
    std::string_view why = end.cut;
    if (why.size() > path.size() + 2 && why.substr(0, path.size()) == path &&
        why.substr(path.size(), 2) == ": ") {
        why.remove_prefix(path.size() + 2);
    }
    return path + " was cut: " + std::string(why);
}
