// `quarn which REV_ID WIKI_DIR`: the commit of a mirror's branch that holds
// a wiki revision, found through the notes every commit of a mirror carries
// (refs/notes/quarn, "rev_id N" on its first line). Prints the commit id on
// standard output and returns the exit status; failures are printed.
#pragma once

#include <string>

int quarn_run_which(const std::string &rev_id, const std::string &wiki_dir);
