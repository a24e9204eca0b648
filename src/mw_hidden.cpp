// Withholding the parts of a revision that the wiki hides from its readers.
#include "mw_hidden.h"

bool mw_hidden_apply(ResolvedRevision &rev, HiddenCounts *counts) {
    const bool text = (rev.deleted & MW_DELETED_TEXT) != 0;
    const bool summary = (rev.deleted & MW_DELETED_COMMENT) != 0;
    const bool author = (rev.deleted & MW_DELETED_USER) != 0;
    if (text) {
        // The location goes too, so no writer can reach the bytes by mistake.
        rev.text = TextLocation{TEXT_HIDDEN, nullptr, rev.text.shown_id, nullptr};
    }
    if (summary) {
        rev.summary = "";
    }
    if (author) {
        rev.author = MW_DEFAULT_AUTHOR;
    }
    const bool any = text || summary || author;
    if (counts != nullptr && any) {
        counts->revisions++;
        counts->texts += text ? 1 : 0;
        counts->summaries += summary ? 1 : 0;
        counts->authors += author ? 1 : 0;
    }
    return any;
}
