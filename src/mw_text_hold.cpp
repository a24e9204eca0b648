// Texts held back until a revision is known to need them.
#include "mw_text_hold.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Keeps texts in memory or in one unnamed file until a caller asks for them, then passes each to a
// sink. A held location is kHeldBase plus the text's index in texts_, which only grows, so
// locations stay valid for the life of the hold. release() remembers the sink's location and
// answers repeated calls from it.
TextHold::TextHold(std::string dir, uint64_t memory_budget)
    : dir_(std::move(dir)), budget_(memory_budget) {}

TextHold::~TextHold() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int64_t TextHold::hold(const char *data, uint64_t length) {
    Held h;
    h.length = length;
    // The choice is made per text: with a budget of 16 MiB and 15 in use, a text of 2 MiB goes to
    // the file, yet a later one of 1 MiB still fits in memory.
    if (in_memory_ + length <= budget_) {
        h.bytes.assign(data, length);
        in_memory_ += length;
    } else {
        if (fd_ < 0) {
            // An unnamed file: nothing is left behind, whatever ends the run.
            fd_ = open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ < 0) {
                error_ = "Failed to create a file in " + dir_ + ": " + strerror(errno);
                return -1;
            }
        }
        for (uint64_t done = 0; done < length;) {
            const ssize_t n = pwrite(fd_, data + done, length - done,
                                     static_cast<off_t>(file_size_ + static_cast<int64_t>(done)));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error_ = "Failed to write a held text in " + dir_ + ": " + strerror(errno);
                return -1;
            }
            done += static_cast<uint64_t>(n);
        }
        // The size advances only after a complete write, so the next text overwrites what a failed
        // one left.
        h.offset = file_size_;
        file_size_ += static_cast<int64_t>(length);
    }
    texts_.push_back(std::move(h));
    return kHeldBase + static_cast<int64_t>(texts_.size() - 1);
}

int64_t TextHold::release(int64_t location, uint32_t page_id, TextSink *sink) {
    const uint64_t i = static_cast<uint64_t>(location - kHeldBase);
    if (!is_held(location) || i >= texts_.size()) {
        error_ = "No held text at " + std::to_string(location);
        return -1;
    }
    Held &h = texts_[i];
    // Already handed over: the page_id and sink of this call play no part.
    if (h.location >= 0) {
        return h.location;
    }
    std::string from_file;
    if (h.offset >= 0) {
        from_file.resize(h.length);
        for (uint64_t done = 0; done < h.length;) {
            const ssize_t n = pread(fd_, from_file.data() + done, h.length - done,
                                    static_cast<off_t>(h.offset + static_cast<int64_t>(done)));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                error_ = std::string("Failed to read a held text back: ") +
                         (n < 0 ? strerror(errno) : "the file is short");
                return -1;
            }
            done += static_cast<uint64_t>(n);
        }
    }
    const std::string &bytes = h.offset >= 0 ? from_file : h.bytes;
    h.location = sink->put_page_text(0, page_id, bytes.data(), bytes.size());
    // The bytes are still held and the location is still negative, so a later call tries again.
    if (h.location < 0) {
        error_ = sink->error();
        return -1;
    }
    released_++;
    if (h.offset < 0) {
        in_memory_ -= h.length;
        // Swapping with an empty string gives the memory back, which clear() need not do; the
        // budget freed above serves later texts.
        std::string().swap(h.bytes);
    }
    return h.location;
}
