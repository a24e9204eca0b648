// Withholding the parts of a revision that the wiki hides from its readers.
#include "mw_hidden.h"

#include <new>
#include <unordered_map>

// The three flags are independent: a revision with two hidden parts adds 1 to the revisions and 1
// to each part's count. `rev` is changed in place, so a caller that wants only the counts passes a
// copy.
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

bool HiddenTextFilter::scan() {
    // A failed scan is final: later calls stop here, and error() keeps its message.
    if (failed_) {
        return false;
    }
    try {
        scan_now();
    } catch (const std::bad_alloc &) {
        failed_ = true;
        error_ = "Out of memory";
        return false;
    }
    return !failed_;
}

// Goes on from where the last call stopped, so earlier revisions are not read again for each text.
void HiddenTextFilter::scan_now() {
    for (; scanned_ < store_->revision_count; scanned_++) {
        const RevisionRecord &rev = store_->revisions[scanned_];
        uint32_t text_id = 0;
        if (!mw_resolve_text_id(store_, rev, &text_id)) {
            continue;
        }
        const bool hidden = withhold_hidden_ && (rev.deleted & MW_DELETED_TEXT) != 0;
        const bool held = held_ != nullptr && held_->count(rev.rev_id) != 0;
        // The entry is made even for a hidden or held use: an entry not needed means keep the text
        // back, no entry means its use is still unknown.
        Use &use = uses_[text_id];
        // One use that is neither withheld nor held is enough, and nothing clears `needed` again:
        // a text shared by a hidden and a visible revision still goes on, under the visible one's
        // page.
        if (!use.needed && !hidden && !held) {
            use.needed = true;
            use.page_id = rev.page_id;
        }
        use.hidden_user = use.hidden_user || (hidden && !held);
        if (use.needed) {
            // A text that waited for its revision goes on now, while it is
            // likely still in memory.
            const auto waiting = waiting_.find(text_id);
            if (waiting != waiting_.end()) {
                const int64_t at = waiting->second;
                waiting_.erase(waiting);
                if (hold_->release(at, use.page_id, next_) < 0) {
                    error_ = hold_->error();
                    failed_ = true;
                    return;
                }
            }
        }
    }
}

int64_t HiddenTextFilter::unneeded_location(uint32_t text_id) {
    if (!scan()) {
        return -1;  // the text is then read, and put_text reports the failure
    }
    const auto it = uses_.find(text_id);
    if (it == uses_.end() || it->second.needed) {
        return -1;
    }
    // A text with both kinds of use counts as withheld, not as one the mirror has.
    if (it->second.hidden_user) {
        withheld_++;
    } else {
        skipped_held_++;
    }
    return MW_WITHHELD_TEXT_LOCATION;
}

int64_t HiddenTextFilter::put_text(uint32_t text_id, const char *data, uint64_t length) {
    if (!scan()) {
        return -1;
    }
    const auto it = uses_.find(text_id);
    // With a hold, a text no revision has named yet waits there until scan_now meets a revision
    // that needs it.
    if (it == uses_.end()) {
        if (hold_ == nullptr) {
            return next_->put_text(text_id, data, length);
        }
        const int64_t at = hold_->hold(data, length);
        if (at < 0) {
            error_ = hold_->error();
            return -1;
        }
        waiting_[text_id] = at;
        return at;
    }
    if (it->second.needed) {
        return next_->put_page_text(text_id, it->second.page_id, data, length);
    }
    // The text is known but not needed. The repeated scan finds no new revisions, so this counts
    // the text and returns MW_WITHHELD_TEXT_LOCATION.
    return unneeded_location(text_id);
}

const char *HiddenTextFilter::error() const {
    return !error_.empty() ? error_.c_str() : next_->error();
}
