// Withholding the parts of a revision that the wiki hides from its readers.
#include "mw_hidden.h"

#include <new>
#include <unordered_map>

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

bool HiddenTextFilter::decide() {
    if (failed_ || decided_) {
        return !failed_;
    }
    try {
        decide_now();
    } catch (const std::bad_alloc &) {
        failed_ = true;
        return false;
    }
    return true;
}

void HiddenTextFilter::decide_now() {
    decided_ = true;
    // text id -> whether a revision to be committed shows it, and whether
    // one to be committed hides it.
    struct Use {
        bool needed = false;
        bool hidden_user = false;
    };
    std::unordered_map<uint32_t, Use> uses;
    for (uint64_t i = 0; i < store_->revision_count; i++) {
        const RevisionRecord &rev = store_->revisions[i];
        uint32_t text_id = 0;
        if (!mw_resolve_text_id(store_, rev, &text_id)) {
            continue;
        }
        const bool hidden = withhold_hidden_ && (rev.deleted & MW_DELETED_TEXT) != 0;
        const bool held = held_ != nullptr && held_->count(rev.rev_id) != 0;
        Use &use = uses[text_id];
        use.needed = use.needed || (!hidden && !held);
        use.hidden_user = use.hidden_user || (hidden && !held);
    }
    for (const auto &[text_id, use] : uses) {
        if (!use.needed) {
            (use.hidden_user ? hidden_only_ : held_only_).insert(text_id);
        }
    }
}

int64_t HiddenTextFilter::unneeded_location(uint32_t text_id) {
    if (!decide()) {
        return -1;  // the text is then read, and put_text reports the failure
    }
    if (hidden_only_.count(text_id) != 0) {
        withheld_++;
        return MW_WITHHELD_TEXT_LOCATION;
    }
    if (held_only_.count(text_id) != 0) {
        skipped_held_++;
        return MW_WITHHELD_TEXT_LOCATION;
    }
    return -1;
}

int64_t HiddenTextFilter::put_text(uint32_t text_id, const char *data, uint64_t length) {
    if (!decide()) {
        return -1;
    }
    const int64_t unneeded = unneeded_location(text_id);
    return unneeded >= 0 ? unneeded : next_->put_text(text_id, data, length);
}
