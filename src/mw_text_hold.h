// Texts whose use is not known yet when the dump gives them: no revision
// read so far names them (an XML export gives each text just before its
// revision; a database dump may list its text table before its revision
// table). Such a text is kept here instead of going to git, and given to
// the writer once a revision to be committed turns out to need it, so that
// nothing reaches git that no commit uses: not the texts of deleted pages,
// not hidden ones, not the ones a mirror has already.
//
// Small texts wait in memory (up to a budget), the rest in a file of the
// tool's working directory, removed with the hold. Errors: -1, with the
// message in error().
#pragma once

#include "mw_store.h"

#include <cstdint>
#include <string>
#include <vector>

class TextHold {
  public:
    // Locations of held texts start here: above any mark or object number.
    static constexpr int64_t kHeldBase = int64_t{1} << 62;

    // `dir` is where the file goes when memory is not enough.
    explicit TextHold(std::string dir, uint64_t memory_budget = 16u << 20);
    ~TextHold();
    TextHold(const TextHold &) = delete;
    TextHold &operator=(const TextHold &) = delete;

    static bool is_held(int64_t location) { return location >= kHeldBase; }

    // Keeps a text; returns its location (is_held), or -1.
    int64_t hold(const char *data, uint64_t length);

    // The location `sink` gives the held text at `location`, handing the
    // bytes to it (as page_id's text) the first time only. -1 on failure
    // (the sink's error, or error()).
    int64_t release(int64_t location, uint32_t page_id, TextSink *sink);

    // How many texts were held, and how many of them reached a sink.
    uint64_t held() const { return texts_.size(); }
    uint64_t released() const { return released_; }
    const char *error() const { return error_.c_str(); }

  private:
    struct Held {
        int64_t offset = -1;  // in the file; -1: in `bytes`
        uint64_t length = 0;
        int64_t location = -1;  // the sink's, once released
        std::string bytes;
    };
    std::string dir_;
    uint64_t budget_;
    uint64_t in_memory_ = 0;
    std::vector<Held> texts_;
    int fd_ = -1;
    int64_t file_size_ = 0;
    uint64_t released_ = 0;
    std::string error_;
};
