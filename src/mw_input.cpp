// Opening a dump: the descriptor, the format from the first stored bytes,
// the choice of decoder, and the content kind from the first decompressed
// bytes (kept and given out again, so the readers see every byte).
#include "mw_input.h"

#include "mw_input_decode.h"
#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Turns a path or standard input into a stream of decompressed dump bytes, and refuses input that
// cannot be a dump. mw_input_open passes a RawInput from open_raw through detect_format to
// open_decoder, wraps the result in sniff, and judges the first decompressed bytes before handing
// the source to the caller. A compressed file inside an archive goes through the decoder and sniff
// steps a second time. In-process decoders run behind PrefetchSource on a thread of their own,
// while plain input and child programs do not. The child switch and the interrupt flag are shared
// by the whole process and belong in place before an input is opened.
InputSource::~InputSource() = default;

// Hands out at most what is left and returns 0 at the end: with 10 bytes held and 8 given out, a
// request for 4 returns 2, the next one 0. pos_ never passes size_, so the subtraction cannot
// wrap.
int64_t MemoryInput::read(unsigned char *buf, uint64_t n) {
    const uint64_t k = std::min(n, size_ - pos_);
    memcpy(buf, data_ + pos_, k);
    pos_ += k;
    return static_cast<int64_t>(k);
}

namespace {

std::atomic<bool> s_use_children{true};

// A pipe cannot be rewound, so these bytes stay in RawInput::head and travel with the descriptor
// to the decoder.
constexpr uint64_t kHeadBytes = 4096;   // stored bytes read to find the format
constexpr uint64_t kSniffBytes = 4096;  // decompressed bytes read to find the content

InputFormat detect_format(const std::vector<unsigned char> &h) {
    auto starts = [&](std::string_view magic) {
        return h.size() >= magic.size() && memcmp(h.data(), magic.data(), magic.size()) == 0;
    };
    if (starts("\x1f\x8b")) {
        return INPUT_GZIP;
    }
    // The fourth byte is the block size digit, 1 to 9. Asking for it keeps a text that merely
    // begins with the three letters from passing as bzip2.
    if (starts("BZh") && h.size() >= 4 && h[3] >= '1' && h[3] <= '9') {
        return INPUT_BZIP2;
    }
    // The length is given because the magic ends in a NUL, which a view made from the bare literal
    // would drop. The literal is split because the 7 would otherwise be read as another digit of
    // the hex escape.
    if (starts(std::string_view("\xfd"
                                "7zXZ\0",
                                6))) {
        return INPUT_XZ;
    }
    if (starts("\x28\xb5\x2f\xfd")) {
        return INPUT_ZSTD;
    }
    if (starts("7z\xbc\xaf\x27\x1c")) {
        return INPUT_7Z;
    }
    // The second signature is the end record, with which an archive without entries begins. It is
    // recognized here so that the file count in open_decoder decides about it.
    if (starts("PK\x03\x04") || starts("PK\x05\x06")) {
        return INPUT_ZIP;
    }
    return INPUT_PLAIN;
}

// Looks at the first decompressed bytes: an XML declaration or element
// start makes it XML, a <mediawiki element among them an export.
InputContent sniff_content(const unsigned char *p, uint64_t n) {
    if (n == 0) {
        return CONTENT_EMPTY;
    }
    uint64_t i = 0;
    // A UTF-8 byte order mark is stepped over; otherwise an XML file that has one would not seem
    // to start with '<'.
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        i = 3;
    }
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) {
        i++;
    }
    // SQL is the fallback, not something recognized: whatever does not open with '<' after blanks
    // lands here, even input of blanks alone.
    if (i >= n || p[i] != '<') {
        return CONTENT_SQL;
    }
    const std::string_view text(reinterpret_cast<const char *>(p + i), n - i);
    // The root element follows the declaration, comments and a DOCTYPE.
    size_t at = 0;
    // Walks from one '<' to the next. For "<?xml version='1.0'?> <mediawiki xmlns=..." the first
    // hit is followed by '?' and passed over, the second is followed by the root name and decides.
    // Stepping past a hit is needed, as find would return the same position forever.
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at + 1);
        if (rest.starts_with("?") || rest.starts_with("!")) {
            at++;
            continue;
        }
        // The byte after the nine letters must end the name, so an element such as <mediawikis> is
        // no match. The size test keeps rest[9] inside the bytes read.
        if (rest.starts_with("mediawiki") && rest.size() > 9 &&
            (rest[9] == ' ' || rest[9] == '>' || rest[9] == '\n' || rest[9] == '\t' ||
             rest[9] == '\r' || rest[9] == '/')) {
            return CONTENT_XML_EXPORT;
        }
        return CONTENT_XML_OTHER;
    }
    // Only declarations and comments so far: an export's root comes later
    // than these bytes only in files no exporter writes.
    return CONTENT_XML_OTHER;
}

// Why the first decompressed bytes can be neither SQL nor XML text, or
// null. A dump escapes every NUL byte it holds (mysqldump writes \0, XML
// has none), so one among them is binary data, or UTF-16 text when they
// fall on every other byte.
const char *not_text(const unsigned char *p, uint64_t n) {
    const bool bom = n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
    uint64_t nuls = 0, odd = 0, even = 0;
    for (uint64_t i = 0; i < n; i++) {
        if (p[i] == 0) {
            nuls++;
            (i % 2 == 0 ? even : odd)++;
        }
    }
    // With 4096 bytes there are 2048 pairs, so UTF-16 needs at least 1536 NULs on one side and at
    // most 512 on the other. ASCII in little-endian order puts them at odd offsets, in big-endian
    // order at even ones.
    const uint64_t pairs = n / 2;
    // ASCII in UTF-16: a NUL in one byte of nearly every pair, rarely in the other.
    const auto mostly = [&](uint64_t k) { return k >= pairs * 3 / 4; };
    const auto seldom = [&](uint64_t k) { return k <= pairs / 4; };
    // Below 8 pairs the proportions say too little, so without a byte order mark a short input
    // with a NUL is reported as binary data instead.
    if (bom || (pairs >= 8 && ((mostly(odd) && seldom(even)) || (mostly(even) && seldom(odd))))) {
        return "UTF-16 text (as some shells write on redirection), not UTF-8; convert it first "
               "(iconv -f UTF-16 -t UTF-8)";
    }
    if (nuls > 0) {
        return "binary data, not a dump: its first kilobytes hold NUL bytes, which neither SQL "
               "nor XML text has";
    }
    return nullptr;
}

// Gives out the sniffed bytes again before the decoder's own.
class SniffedSource : public InputSource {
  public:
    SniffedSource(std::unique_ptr<InputSource> inner, std::vector<unsigned char> head)
        : inner_(std::move(inner)), head_(std::move(head)) {}
    // One call serves either the kept bytes or the inner source, never both, so a read may return
    // fewer bytes than asked before the end is reached.
    int64_t read(unsigned char *buf, uint64_t n) override {
        if (pos_ < head_.size()) {
            const uint64_t k = std::min<uint64_t>(n, head_.size() - pos_);
            memcpy(buf, head_.data() + pos_, k);
            pos_ += k;
            return static_cast<int64_t>(k);
        }
        // Once sniff has seen the end, the inner source is not read again; the end is answered
        // from the flag.
        return at_end_ ? 0 : inner_->read(buf, n);
    }
    // Counts what the inner source has consumed, which runs ahead of what was given out while the
    // kept bytes are being replayed.
    uint64_t raw_bytes() const override { return inner_->raw_bytes(); }
    const char *error() const override { return inner_->error(); }
    void set_at_end() { at_end_ = true; }
    const std::vector<unsigned char> &head() const { return head_; }

  private:
    std::unique_ptr<InputSource> inner_;
    std::vector<unsigned char> head_;
    uint64_t pos_ = 0;
    bool at_end_ = false;
};

// Runs an in-process decoder on a thread of its own, a few blocks ahead of
// the reader: decompression then overlaps the parsing instead of adding to
// it, as a child decompressor's does.
class PrefetchSource : public InputSource {
  public:
    // The thread starts in the constructor's body, not in the initializer list, because run() uses
    // members declared after worker_, and these exist only once the list is done.
    explicit PrefetchSource(std::unique_ptr<InputSource> inner) : inner_(std::move(inner)) {
        worker_ = std::thread([this] { run(); });
    }
    ~PrefetchSource() override {
        {
            // stop_ is set under the mutex so that the worker cannot test it, miss the
            // notification and then go to sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        // After an interrupt the worker may sit in a read of a pipe that
        // never delivers again; the signal it is sent ends that read.
        while (mw_input_interrupted() && !finished_.load()) {
            pthread_kill(worker_.native_handle(), SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The worker looks at stop_ only between blocks, so the join waits until the block being
        // filled is done.
        worker_.join();
    }
    int64_t read(unsigned char *buf, uint64_t n) override {
        // cur_ and pos_ belong to the reading thread and are used without the lock while a block
        // lasts, so one thread at a time may read. The mutex is taken only to change blocks.
        if (pos_ == cur_.size()) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!cur_.empty()) {
                spare_.push_back(std::move(cur_));
                cv_.notify_all();
            }
            // A moved-from vector has unspecified contents. Clearing it also makes a read after
            // the end or a failure come back to this branch and give the same answer.
            cur_.clear();
            pos_ = 0;
            // The interrupt flag is a plain variable that wakes nobody, so the wait is cut into
            // slices of 100 ms to look at it.
            while (!cv_.wait_for(lock, std::chrono::milliseconds(100),
                                 [&] { return !full_.empty() || done_; })) {
                if (mw_input_interrupted()) {
                    error_ = "Interrupted";
                    return -1;
                }
            }
            // Queued blocks are handed out before the end or a failure is reported, so the reader
            // gets every byte decoded ahead of an error.
            if (full_.empty()) {
                return failed_ ? -1 : 0;
            }
            cur_ = std::move(full_.front());
            full_.pop_front();
            cv_.notify_all();
        }
        const uint64_t k = std::min<uint64_t>(n, cur_.size() - pos_);
        memcpy(buf, cur_.data() + pos_, k);
        pos_ += k;
        return static_cast<int64_t>(k);
    }
    uint64_t raw_bytes() const override { return raw_.load(); }
    const char *error() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_.c_str();
    }

  private:
    // Blocks waiting and being filled number at most four, which with the one being read out makes
    // about 5 MiB.
    static constexpr uint64_t kBlock = 1 << 20;
    static constexpr size_t kAhead = 4;

    void run() {
        // Sets the flag on every way out of run(). Being declared first it is destroyed last,
        // after any lock has been released.
        struct Finished {
            std::atomic<bool> &flag;
            ~Finished() { flag.store(true); }
        } finished{finished_};
        for (;;) {
            std::vector<unsigned char> block;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Waiting for room before decoding is what bounds the memory; a slow reader holds
                // the worker here.
                cv_.wait(lock, [&] { return stop_ || full_.size() < kAhead; });
                if (stop_) {
                    return;
                }
                if (!spare_.empty()) {
                    block = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            block.resize(kBlock);
            uint64_t got = 0;
            int64_t n = 1;
            // Gathers short reads into a full block without holding the lock, so the reader can
            // take queued blocks meanwhile. n starts above zero and ends at or below it only on
            // end or failure.
            while (got < kBlock && (n = inner_->read(block.data() + got, kBlock - got)) > 0) {
                got += static_cast<uint64_t>(n);
            }
            block.resize(got);
            // Copied out after each block because inner_ is used by the worker alone; raw_bytes()
            // reads this copy and so advances block by block.
            raw_ = inner_->raw_bytes();
            std::lock_guard<std::mutex> lock(mutex_);
            if (got > 0) {
                full_.push_back(std::move(block));
            }
            // Comes after the push, so a partly filled last block is queued before the end or
            // failure is recorded.
            if (n <= 0) {
                done_ = true;
                failed_ = n < 0;
                error_ = n < 0 ? inner_->error() : "";
                cv_.notify_all();
                return;
            }
            cv_.notify_all();
        }
    }

    std::unique_ptr<InputSource> inner_;
    std::thread worker_;
    std::atomic<bool> finished_{false};
    // Guards full_, spare_, stop_, done_, failed_ and error_. Mutable because error() is const and
    // must lock it too.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<unsigned char>> full_;
    std::vector<std::vector<unsigned char>> spare_;
    bool stop_ = false, done_ = false, failed_ = false;
    std::string error_;
    std::atomic<uint64_t> raw_{0};
    std::vector<unsigned char> cur_;  // the block being handed out (reader side)
    uint64_t pos_ = 0;
};

std::unique_ptr<InputSource> prefetched(std::unique_ptr<InputSource> inner) {
    // A decoder that could not be opened passes through as null, so the callers can wrap the call
    // directly.
    if (inner == nullptr) {
        return nullptr;
    }
    return std::make_unique<PrefetchSource>(std::move(inner));
}

// Reads the first decompressed bytes, to be given out again.
std::unique_ptr<SniffedSource> sniff(std::unique_ptr<InputSource> source, char *errbuf,
                                     uint64_t errsize) {
    std::vector<unsigned char> head(kSniffBytes);
    uint64_t got = 0;
    bool ended = false;
    // Reads on until the buffer is full or the source ends, since a single read may return only a
    // few bytes, too few to judge the content by.
    while (got < kSniffBytes) {
        const int64_t n = source->read(head.data() + got, kSniffBytes - got);
        if (n < 0) {
            pz_errorf(errbuf, errsize, "%s", source->error());
            return nullptr;
        }
        if (n == 0) {
            ended = true;
            break;
        }
        got += static_cast<uint64_t>(n);
    }
    head.resize(got);
    auto sniffed = std::make_unique<SniffedSource>(std::move(source), std::move(head));
    if (ended) {
        sniffed->set_at_end();
    }
    return sniffed;
}

std::unique_ptr<RawInput> open_raw(const char *path, InputInfo *info, char *errbuf,
                                   uint64_t errsize) {
    auto raw = std::make_unique<RawInput>();
    raw->path = strcmp(path, "-") == 0 ? "standard input" : path;
    if (strcmp(path, "-") == 0) {
        raw->fd = STDIN_FILENO;
    } else {
        raw->fd = open(path, O_RDONLY | O_CLOEXEC);
        if (raw->fd < 0) {
            pz_errorf(errbuf, errsize, "Cannot open %s: %s", path, strerror(errno));
            return nullptr;
        }
        // Standard input is not marked as owned, because it was not opened here.
        raw->owns_fd = true;
    }
    info->opened = true;
    struct stat st {};
    if (fstat(raw->fd, &st) != 0) {
        pz_errorf(errbuf, errsize, "Cannot open %s: %s", raw->path.c_str(), strerror(errno));
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        // Opening a directory for reading succeeds, so it is told apart only now and the flag set
        // above is taken back.
        info->opened = false;
        pz_errorf(errbuf, errsize, "Cannot read %s: %s", raw->path.c_str(), strerror(EISDIR));
        return nullptr;
    }
    // A regular file counts as seekable only when it stands at its start: standard input
    // redirected from a file that was partly read before is treated like a pipe.
    raw->seekable = S_ISREG(st.st_mode) && lseek(raw->fd, 0, SEEK_CUR) == 0;
    info->is_pipe = !S_ISREG(st.st_mode);
    info->file_size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    // Read the head in full (a pipe may hand it over in pieces).
    raw->head.resize(kHeadBytes);
    uint64_t got = 0;
    while (got < kHeadBytes) {
        const ssize_t n = ::read(raw->fd, raw->head.data() + got, kHeadBytes - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            pz_errorf(errbuf, errsize, "Cannot read %s: %s", raw->path.c_str(), strerror(errno));
            return nullptr;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<uint64_t>(n);
    }
    raw->head.resize(got);
    return raw;
}

std::unique_ptr<InputSource> open_decoder(std::unique_ptr<RawInput> raw, const char *path,
                                          InputFormat format, InputInfo *info, char *errbuf,
                                          uint64_t errsize) {
    auto decoder = [&](const char *name) { pz_strlcpy(info->decoder, name, sizeof info->decoder); };
    if (format == INPUT_PLAIN) {
        decoder("none");
        return mw_input_plain(std::move(raw));
    }
    if (format == INPUT_7Z || format == INPUT_ZIP) {
        // A regular file only: both keep their directory at the end.
        if (!raw->seekable || strcmp(path, "-") == 0) {
            pz_errorf(errbuf, errsize,
                      "Cannot read %s: a %s archive is read from a named file, not from a pipe or "
                      "standard input",
                      raw->path.c_str(), mw_input_format_name(format));
            return nullptr;
        }
        const int64_t files = mw_input_count_archive_files(path, format, errbuf, errsize);
        if (files < 0) {
            return nullptr;
        }
        // An empty archive is refused as well as one with several files, since neither says which
        // dump is meant.
        if (files != 1) {
            pz_errorf(errbuf, errsize,
                      "%s: the %s archive holds %lld files; it must hold exactly one dump", path,
                      mw_input_format_name(format), static_cast<long long>(files));
            return nullptr;
        }
    }
    // External programs are tried for bzip2 and xz only; for other formats argv stays empty and
    // the in-process decoders below take over.
    if (s_use_children.load()) {
        std::vector<std::string> argv;
        if (format == INPUT_BZIP2) {
            argv = {"lbzip2", "-dc"};
        } else if (format == INPUT_XZ) {
            argv = {"xz", "-T0", "-dc"};
        }
        if (!argv.empty()) {
            bool missing = false;
            // raw is passed without being moved, so that it is still here for libarchive when the
            // program is not installed. Any other failure ends the opening.
            auto child = mw_input_child(raw, argv, true, &missing, errbuf, errsize);
            if (child != nullptr) {
                decoder(argv[0].c_str());
                return child;
            }
            if (!missing) {
                return nullptr;
            }
        }
    }
    if (format == INPUT_GZIP) {
        decoder("zlib");
        return prefetched(mw_input_zlib(std::move(raw), errbuf, errsize));
    }
    // Takes zstd, 7z and zip, and also bzip2 and xz when child programs are switched off or not
    // installed.
    decoder("libarchive");
    return prefetched(mw_input_libarchive(std::move(raw), format, errbuf, errsize));
}

}  // namespace

const char *mw_input_format_name(InputFormat format) {
    switch (format) {
    case INPUT_PLAIN:
        return "plain";
    case INPUT_GZIP:
        return "gzip";
    case INPUT_BZIP2:
        return "bzip2";
    case INPUT_XZ:
        return "xz";
    case INPUT_ZSTD:
        return "zstd";
    case INPUT_7Z:
        return "7z";
    case INPUT_ZIP:
        return "zip";
    }
    return "unknown";
}

namespace {
const volatile sig_atomic_t *s_interrupt = nullptr;
}  // namespace

// Keeps the pointer, not the value, so the flag must outlive every input that is read. With null,
// nothing counts as interrupted.
void mw_input_set_interrupt(const volatile sig_atomic_t *flag) {
    s_interrupt = flag;
}

bool mw_input_interrupted() {
    return s_interrupt != nullptr && *s_interrupt != 0;
}

// Looked at when a decoder is chosen; a source that is already open keeps the one it has.
void mw_input_use_children(bool use) {
    s_use_children.store(use);
}

std::unique_ptr<InputSource> mw_input_open(const char *path, unsigned allowed_formats,
                                           InputInfo *info, char *errbuf, uint64_t errsize) {
    if (path == nullptr || info == nullptr) {
        pz_errorf(errbuf, errsize, "Invalid arguments");
        return nullptr;
    }
    *info = InputInfo{};
    std::unique_ptr<RawInput> raw = open_raw(path, info, errbuf, errsize);
    if (raw == nullptr) {
        return nullptr;
    }
    const InputFormat format = detect_format(raw->head);
    info->format = format;
    // The formats are bits of a mask, and the test comes before any decoder or child program is
    // started.
    if ((allowed_formats & format) == 0) {
        pz_errorf(errbuf, errsize, "%s is a %s-compressed file; only %s dumps are read here",
                  raw->path.c_str(), mw_input_format_name(format),
                  allowed_formats == INPUT_PLAIN                  ? "uncompressed"
                  : allowed_formats == (INPUT_PLAIN | INPUT_GZIP) ? "plain and gzip"
                                                                  : "other");
        return nullptr;
    }
    // Copied because raw is moved into the decoder, while the messages below still need the name.
    const std::string name = raw->path;
    std::unique_ptr<InputSource> source =
        open_decoder(std::move(raw), path, format, info, errbuf, errsize);
    if (source == nullptr) {
        return nullptr;
    }
    std::unique_ptr<SniffedSource> sniffed = sniff(std::move(source), errbuf, errsize);
    if (sniffed == nullptr) {
        return nullptr;
    }
    const InputFormat inside = detect_format(sniffed->head());
    if (format != INPUT_PLAIN && inside != INPUT_PLAIN) {
        // Only a single-stream format inside an archive is undone: a gzip dump in a zip goes on,
        // while gzip in gzip or a zip in a 7z is refused.
        const bool archive = format == INPUT_7Z || format == INPUT_ZIP;
        const bool stream = inside != INPUT_7Z && inside != INPUT_ZIP;
        if (!archive || !stream) {
            pz_errorf(errbuf, errsize,
                      "%s: %s data inside %s; a dump is read with one compression (undo the "
                      "outer one first)",
                      name.c_str(), mw_input_format_name(inside), mw_input_format_name(format));
            return nullptr;
        }
        // The one file of an archive is a compressed dump: undo that too.
        auto inner = std::make_unique<RawInput>();
        inner->path = name;
        // The sniffed source becomes the input of the second decoder. It replays its kept bytes
        // first, so that decoder starts at the first byte of the inner file.
        inner->upstream = std::move(sniffed);
        info->inner = inside;
        source = open_decoder(std::move(inner), path, inside, info, errbuf, errsize);
        sniffed = source != nullptr ? sniff(std::move(source), errbuf, errsize) : nullptr;
        if (sniffed == nullptr) {
            return nullptr;
        }
        // Two layers are the limit; a third one is refused here instead of being taken for SQL.
        if (detect_format(sniffed->head()) != INPUT_PLAIN) {
            pz_errorf(errbuf, errsize,
                      "%s: compressed data inside the %s file of the %s archive; a dump is read "
                      "with one compression",
                      name.c_str(), mw_input_format_name(inside), mw_input_format_name(format));
            return nullptr;
        }
    }
    const std::vector<unsigned char> &head = sniffed->head();
    // Must come before sniff_content, which would call UTF-16 or binary data SQL because it does
    // not start with '<'. Empty input passes and is reported as CONTENT_EMPTY.
    if (const char *why = not_text(head.data(), head.size())) {
        pz_errorf(errbuf, errsize, "%s: %s", name.c_str(), why);
        return nullptr;
    }
    info->content = sniff_content(head.data(), head.size());
    return sniffed;
}
