// Publishing a finished import: the one step that makes a new history
// visible. A writer (fast-import's stream, or a pack written directly)
// first stores every object the new tips need; this module then moves the
// work tree and index from the old tip's tree to the new one, and the
// branch and the notes ref in one transaction, each only from the value it
// had when the import started. The writer does not matter here: all it
// hands over is the ids.
//
// Failure: -1 with a message in the caller's error buffer. The branch and
// notes are then at their old values and the work tree and index as
// read-tree left them on its way back to the old tip.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MwPublishRequest {
    std::string root;       // the wiki root (work tree of the repository)
    std::string branch;     // full ref name, "refs/heads/main"
    std::string old_tip;    // the branch's commit at the start; "" for an unborn branch
    std::string new_tip;    // the commit to publish
    std::string notes_ref;  // "refs/notes/quarn"
    std::string old_notes;  // the notes ref at the start; "" when there was none
    std::string new_notes;  // the notes commit to publish; "": the notes stay as they are
    // The writer's own refs (a fast-import target, say), deleted once the
    // branch has moved; none for a writer that keeps no ref of its own.
    std::vector<std::string> delete_refs;
};

// Publishes `request`. Returns 0, or -1 with a message (see above).
int mw_publish(const MwPublishRequest &request, char *errbuf, uint64_t errsize);
