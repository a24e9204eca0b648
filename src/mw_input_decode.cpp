// Decoders of the input layer. Each owns the raw input it was given and
// turns any failure of the data (truncation, a bad checksum, a child that
// exits with an error) into read() == -1 with a message naming the file.
#include "mw_input_decode.h"

#include "platform.h"

#include <archive.h>
#include <archive_entry.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

// Turns the stored bytes of a dump into decompressed ones, in this process through zlib or
// libarchive, or in a child program behind pipes. RawInput sits at the bottom: it replays the
// bytes already taken to find the format, then goes on with the descriptor, or reads from an
// upstream source instead. Each decoder takes a RawInput over, and the mw_input_* functions near
// the end build a decoder and return it only once it is set up. The first failure is kept in
// FailingSource, so later reads return -1 at once. The descriptor is closed here only when owns_fd
// is set.
RawInput::~RawInput() {
    if (owns_fd && fd >= 0) {
        close(fd);
    }
}

// A call never mixes the two origins: with 300 bytes of head left and n = 1000 it returns 300, and
// the next call goes on to upstream or the descriptor. Callers must therefore take a short count
// as normal and only 0 as the end.
int64_t RawInput::read(unsigned char *buf, uint64_t n) {
    if (head_pos < head.size()) {
        const uint64_t k = std::min<uint64_t>(n, head.size() - head_pos);
        memcpy(buf, head.data() + head_pos, k);
        head_pos += k;
        consumed += k;
        return static_cast<int64_t>(k);
    }
    if (upstream != nullptr) {
        const int64_t got = upstream->read(buf, n);
        if (got > 0) {
            consumed += static_cast<uint64_t>(got);
        }
        // An upstream source reports through error(), not errno, yet callers such as
        // ArchiveSource::read_cb pass errno on, so it gets a definite value here.
        if (got < 0) {
            errno = EIO;
        }
        return got;
    }
    for (;;) {
        // A signal taken while the dump was parsed interrupts no read: the
        // next one (of a pipe that may never deliver again) must not begin.
        if (mw_input_interrupted()) {
            return -1;
        }
        const ssize_t got = ::read(fd, buf, n);
        // A signal that did not set the interrupt flag only restarts the read; one that did ends
        // it, even if the pipe never delivers another byte.
        if (got < 0 && errno == EINTR) {
            if (mw_input_interrupted()) {
                return -1;
            }
            continue;
        }
        if (got > 0) {
            consumed += static_cast<uint64_t>(got);
        }
        return got;
    }
}

// Without an upstream this reads the current errno, so call it straight after the failed read,
// before another call can change errno.
std::string RawInput::reason() const {
    return upstream != nullptr ? upstream->error() : strerror(errno);
}

namespace {

// Shared by the decoders: the first failure's message, kept for error().
class FailingSource : public InputSource {
  public:
    const char *error() const override { return error_.c_str(); }

  protected:
    // Returns -1 so that a read can end with "return fail(...)". A second failure does not replace
    // the first message, and failed() relies on that message being non-empty. The arguments go
    // through snprintf, so strings must be passed as C strings; text beyond 1023 bytes is cut.
    template <class... Args> int64_t fail(const char *fmt, Args... args) {
        if (error_.empty()) {
            char msg[1024];
            snprintf(msg, sizeof msg, fmt, args...);
            error_ = msg;
        }
        return -1;
    }
    bool failed() const { return !error_.empty(); }

  private:
    std::string error_;
};

class PlainSource : public FailingSource {
  public:
    explicit PlainSource(std::unique_ptr<RawInput> raw) : raw_(std::move(raw)) {}
    int64_t read(unsigned char *buf, uint64_t n) override {
        if (failed()) {
            return -1;
        }
        const int64_t got = raw_->read(buf, n);
        if (got < 0) {
            return fail("Cannot read %s: %s", raw_->path.c_str(), raw_->reason().c_str());
        }
        return got;
    }
    uint64_t raw_bytes() const override { return raw_->consumed; }

  private:
    std::unique_ptr<RawInput> raw_;
};

// gzip through zlib: members back to back are one stream, as gzip -d reads
// them; zero bytes after the last member (block padding) are ignored.
class ZlibSource : public FailingSource {
  public:
    explicit ZlibSource(std::unique_ptr<RawInput> raw) : raw_(std::move(raw)), in_(kInBytes) {}
    ~ZlibSource() override {
        if (ready_) {
            inflateEnd(&zs_);
        }
    }
    // Adding 16 to the window bits makes zlib accept only the gzip wrapper and check each member's
    // CRC and length. ready_ records whether the destructor has a state to release.
    bool init() {
        ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
        return ready_;
    }
    int64_t read(unsigned char *buf, uint64_t n) override {
        if (failed()) {
            return -1;
        }
        // avail_out is a 32-bit count, so a larger request is cut down and answered with a short
        // count.
        n = std::min<uint64_t>(n, UINT32_MAX);
        zs_.next_out = buf;
        zs_.avail_out = static_cast<uInt>(n);
        // Loops until at least one byte comes out or the data is over. A gzip header or an empty
        // member yields no output, and returning 0 for it would look like the end of the dump.
        while (zs_.avail_out == n && !done_) {
            if (zs_.avail_in == 0 && !eof_) {
                const int64_t got = raw_->read(in_.data(), in_.size());
                if (got < 0) {
                    return fail("Cannot read %s: %s", raw_->path.c_str(), raw_->reason().c_str());
                }
                eof_ = got == 0;
                zs_.next_in = in_.data();
                zs_.avail_in = static_cast<uInt>(got);
            }
            // Only between members may zeros be skipped, because inside one they are compressed
            // data. A non-zero byte here starts a new member, and inflate rejects it as corrupt if
            // no gzip header follows.
            if (!in_member_) {
                while (zs_.avail_in > 0 && *zs_.next_in == 0) {
                    zs_.next_in++;
                    zs_.avail_in--;
                }
            }
            if (zs_.avail_in == 0) {
                // Running out of input is a clean end only between members. Inside one, the final
                // block or the trailer is still due, so the file was cut.
                if (eof_ && in_member_) {
                    return fail("%s: the gzip data ends early (truncated file)",
                                raw_->path.c_str());
                }
                done_ = eof_;
                continue;
            }
            in_member_ = true;
            const int ret = inflate(&zs_, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                // The reset leaves next_in and avail_in alone, so a following member is decoded
                // from the same input buffer.
                inflateReset(&zs_);
                in_member_ = false;
            } else if (ret != Z_OK && ret != Z_BUF_ERROR) {
                return fail("%s: corrupt gzip data (%s)", raw_->path.c_str(),
                            zs_.msg != nullptr ? zs_.msg : "inflate failed");
            }
        }
        return static_cast<int64_t>(n - zs_.avail_out);
    }
    // Input still waiting in in_ is not counted: with 262144 bytes read and 100000 of them not yet
    // inflated, this reports 162144.
    uint64_t raw_bytes() const override { return raw_->consumed - zs_.avail_in; }

  private:
    static constexpr uint64_t kInBytes = 1 << 18;
    std::unique_ptr<RawInput> raw_;
    std::vector<unsigned char> in_;
    z_stream zs_{};
    bool ready_ = false, eof_ = false, done_ = false, in_member_ = false;
};

class ArchiveSource : public FailingSource {
  public:
    ArchiveSource(std::unique_ptr<RawInput> raw, InputFormat format)
        : raw_(std::move(raw)), format_(format), in_(1 << 20) {}
    ~ArchiveSource() override {
        if (a_ != nullptr) {
            archive_read_free(a_);
        }
    }
    // Registers the formats and callbacks, then moves to the entry that read() will deliver. The
    // callbacks keep a pointer to this object, so it must stay at its address while a_ is open; on
    // failure the destructor still frees a_.
    bool open(char *errbuf, uint64_t errsize) {
        a_ = archive_read_new();
        if (a_ == nullptr) {
            pz_errorf(errbuf, errsize, "Out of memory opening %s", raw_->path.c_str());
            return false;
        }
        const bool archive = format_ == INPUT_7Z || format_ == INPUT_ZIP;
        if (format_ == INPUT_7Z) {
            archive_read_support_format_7zip(a_);
        } else if (format_ == INPUT_ZIP) {
            archive_read_support_format_zip(a_);
        } else {
            // The raw format presents whatever the filters produce as a single entry, so a bare
            // compressed stream goes through the same header and data calls as an archive.
            archive_read_support_filter_all(a_);
            archive_read_support_format_raw(a_);
        }
        if (archive) {
            // Archives are read by offset: start from the file's own first byte.
            raw_->head.clear();
            // Were the head kept, its bytes would be delivered once from memory and again from the
            // descriptor, and the offsets libarchive counts would no longer match the file.
            raw_->head_pos = 0;
            raw_->consumed = 0;
            if (lseek(raw_->fd, 0, SEEK_SET) != 0) {
                pz_errorf(errbuf, errsize, "Cannot read %s: %s", raw_->path.c_str(),
                          strerror(errno));
                return false;
            }
            archive_read_set_seek_callback(a_, seek_cb);
        }
        archive_read_set_read_callback(a_, read_cb);
        archive_read_set_callback_data(a_, this);
        archive_entry *entry = nullptr;
        int rc = archive_read_open1(a_);
        // A warning still leaves a usable entry. Directories in an archive are passed over, and
        // the first other entry ends the search; an archive of directories alone reaches
        // ARCHIVE_EOF and is reported as having no file.
        while (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) {
            rc = archive_read_next_header(a_, &entry);
            if ((rc == ARCHIVE_OK || rc == ARCHIVE_WARN) &&
                (!archive || archive_entry_filetype(entry) != AE_IFDIR)) {
                return true;
            }
        }
        pz_errorf(errbuf, errsize, "%s: cannot read the %s data (%s)", raw_->path.c_str(),
                  mw_input_format_name(format_),
                  rc == ARCHIVE_EOF ? "no file in it" : archive_error_string(a_));
        return false;
    }
    int64_t read(unsigned char *buf, uint64_t n) override {
        if (failed()) {
            return -1;
        }
        // Gives 0 at the end of the chosen entry, and no later header is read, so further entries
        // never run into the dump. A negative result of any kind, warnings included, becomes a
        // lasting failure.
        const la_ssize_t got = archive_read_data(a_, buf, n);
        if (got < 0) {
            return fail("%s: corrupt or truncated %s data (%s)", raw_->path.c_str(),
                        mw_input_format_name(format_), archive_error_string(a_));
        }
        return got;
    }
    uint64_t raw_bytes() const override { return raw_->consumed; }

  private:
    static la_ssize_t read_cb(archive *a, void *data, const void **out) {
        auto *self = static_cast<ArchiveSource *>(data);
        const int64_t got = self->raw_->read(self->in_.data(), self->in_.size());
        if (got < 0) {
            archive_set_error(a, errno, "%s", self->raw_->reason().c_str());
            return -1;
        }
        *out = self->in_.data();
        return got;
    }
    // consumed follows the file offset here, so for an archive raw_bytes() can go backwards, for
    // instance after a look at the directory at the file's end.
    static la_int64_t seek_cb(archive *, void *data, la_int64_t offset, int whence) {
        auto *self = static_cast<ArchiveSource *>(data);
        const off_t at = lseek(self->raw_->fd, offset, whence);
        if (at >= 0) {
            self->raw_->consumed = static_cast<uint64_t>(at);
        }
        return at < 0 ? ARCHIVE_FATAL : at;
    }

    std::unique_ptr<RawInput> raw_;
    InputFormat format_;
    std::vector<unsigned char> in_;
    archive *a_ = nullptr;
};

// What a child's feeding thread and its reader share; the thread keeps its
// own reference, so it can outlive a source destroyed while it blocks.
struct FeedState {
    std::unique_ptr<RawInput> raw;
    int pipe_fd = -1;
    // Counted by the feeding thread and read by raw_bytes() on the reader's thread, hence atomic.
    std::atomic<uint64_t> fed{0};
    std::atomic<bool> finished{false};
    std::mutex mutex;
    std::string error;  // a failure to read the stored bytes
};

// Pumps stored bytes into the child's standard input on its own thread. Reading and feeding from
// one thread could deadlock: the child stops taking input when its output pipe is full, and nobody
// would be emptying that pipe.
void feed_child(std::shared_ptr<FeedState> st) {
    // A child that exits early must not kill this process through SIGPIPE:
    // the write then fails with EPIPE instead.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    std::vector<unsigned char> buf(1 << 20);
    for (;;) {
        const int64_t got = st->raw->read(buf.data(), buf.size());
        if (got < 0) {
            std::lock_guard<std::mutex> lock(st->mutex);
            st->error = st->raw->reason();
            break;
        }
        if (got == 0) {
            break;
        }
        int64_t off = 0;
        while (off < got) {
            const ssize_t w = write(st->pipe_fd, buf.data() + off, static_cast<size_t>(got - off));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                off = -1;
                break;
            }
            off += w;
        }
        if (off < 0) {
            break;  // the child stopped reading; its exit status tells why
        }
        st->fed += static_cast<uint64_t>(got);
    }
    // Closing the write end is what tells the child its input is over; without it the child would
    // wait for more and its output would never end. finished is set last, so a join after seeing
    // it true cannot block on I/O.
    close(st->pipe_fd);
    st->finished = true;
}

class ChildSource : public FailingSource {
  public:
    // The child is stopped and reaped before the feeder is looked at. A feeder still blocked in
    // reading a pipe may never wake, so it is detached and lives on its own reference to FeedState
    // instead of holding up the destructor.
    ~ChildSource() override {
        if (out_fd_ >= 0) {
            close(out_fd_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            pz_wait(pid_, &status);
        }
        if (err_fd_ >= 0) {
            close(err_fd_);
        }
        if (feeder_.joinable()) {
            if (feed_->finished) {
                feeder_.join();
            } else {
                feeder_.detach();
            }
        }
    }
    int64_t read(unsigned char *buf, uint64_t n) override {
        if (failed()) {
            return -1;
        }
        // finish() clears pid_ after reaping the child, so calls after a good end keep returning 0
        // instead of waiting again.
        if (pid_ <= 0) {
            return 0;
        }
        for (;;) {
            const ssize_t got = ::read(out_fd_, buf, n);
            if (got < 0 && errno == EINTR) {
                if (mw_input_interrupted()) {
                    return fail("%s", "Interrupted");
                }
                continue;
            }
            if (got < 0) {
                return fail("Cannot read the output of %s for %s: %s", name_.c_str(), path_.c_str(),
                            strerror(errno));
            }
            if (got > 0) {
                return got;
            }
            return finish();
        }
    }
    // A fed child counts what the thread has written. A child reading the file itself shares its
    // file offset with stdin_file_, so lseek shows how far it has got. A child that opened the
    // path on its own shows nothing until it ends, then the whole size.
    uint64_t raw_bytes() const override {
        if (feed_ != nullptr) {
            return feed_->fed;
        }
        if (stdin_file_ >= 0) {
            const off_t at = lseek(stdin_file_, 0, SEEK_CUR);
            return at < 0 ? 0 : static_cast<uint64_t>(at);
        }
        return pid_ > 0 ? 0 : file_size_;
    }

    std::string name_, path_;
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    int stdin_file_ = -1;  // the file itself is the child's input
    uint64_t file_size_ = 0;
    std::unique_ptr<RawInput> raw_;  // keeps stdin_file_ open
    std::shared_ptr<FeedState> feed_;
    std::thread feeder_;

  private:
    // The child's output has ended: its exit status says whether all of it came.
    int64_t finish() {
        int status = 0;
        pz_wait(pid_, &status);
        pid_ = -1;
        std::string msg;
        char chunk[512];
        ssize_t k;
        // The size is tested before each read, so at most 2047 + 512 = 2559 bytes are collected.
        // err_fd_ is non-blocking, and an empty pipe ends the loop too.
        while (msg.size() < 2048 && (k = ::read(err_fd_, chunk, sizeof chunk)) > 0) {
            msg.append(chunk, static_cast<size_t>(k));
        }
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) {
            msg.pop_back();
        }
        // Keeps the message on one line: "a\nb\n" has lost its last newline above and becomes
        // "a;b".
        for (char &c : msg) {
            c = c == '\n' ? ';' : c;
        }
        // The join makes sure the feeder's error is final. It is looked at before the exit status
        // because a failed read gives the child a shortened input, and blaming corrupt data would
        // hide the real cause.
        if (feeder_.joinable()) {
            feeder_.join();
            std::lock_guard<std::mutex> lock(feed_->mutex);
            if (!feed_->error.empty()) {
                return fail("Cannot read %s: %s", path_.c_str(), feed_->error.c_str());
            }
        }
        // Only exit status 0 turns the end of the output into the end of the data; a partial
        // output followed by an error must not pass for a whole dump.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            return 0;
        }
        if (WIFEXITED(status)) {
            return fail("%s: corrupt or truncated data (%s exited with status %d: %s)",
                        path_.c_str(), name_.c_str(), WEXITSTATUS(status), msg.c_str());
        }
        return fail("%s: %s was killed by signal %d", path_.c_str(), name_.c_str(),
                    WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
};

void close_pair(int fds[2]) {
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0) {
            close(fds[i]);
        }
    }
}

}  // namespace

std::unique_ptr<InputSource> mw_input_plain(std::unique_ptr<RawInput> raw) {
    return std::make_unique<PlainSource>(std::move(raw));
}

std::unique_ptr<InputSource> mw_input_zlib(std::unique_ptr<RawInput> raw, char *errbuf,
                                           uint64_t errsize) {
    auto src = std::make_unique<ZlibSource>(std::move(raw));
    if (!src->init()) {
        pz_errorf(errbuf, errsize, "Out of memory setting up gzip decompression");
        return nullptr;
    }
    return src;
}

std::unique_ptr<InputSource> mw_input_libarchive(std::unique_ptr<RawInput> raw, InputFormat format,
                                                 char *errbuf, uint64_t errsize) {
    auto src = std::make_unique<ArchiveSource>(std::move(raw), format);
    if (!src->open(errbuf, errsize)) {
        return nullptr;
    }
    return src;
}

// raw is taken by reference and moved from only after the child has started, so when null is
// returned the caller still holds it and can give it to another decoder.
std::unique_ptr<InputSource> mw_input_child(std::unique_ptr<RawInput> &raw,
                                            const std::vector<std::string> &argv, bool feed,
                                            bool *missing, char *errbuf, uint64_t errsize) {
    *missing = false;
    int out[2] = {-1, -1}, err[2] = {-1, -1}, in[2] = {-1, -1};
    // Close-on-exec matters for the pipes: a copy of a write end inherited by some other program
    // would keep the pipe open and hide its end from the reader.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        (feed && !raw->seekable && pipe2(in, O_CLOEXEC) != 0)) {
        pz_errorf(errbuf, errsize, "Cannot start %s for %s: %s", argv[0].c_str(), raw->path.c_str(),
                  strerror(errno));
        close_pair(out);
        close_pair(err);
        return nullptr;
    }
    int null_fd = -1;
    PzSpawnOptions opts;
    opts.git_environment = false;
    opts.stdout_fd = out[1];
    opts.stderr_fd = err[1];
    // This program opens the path in argv itself, and /dev/null keeps it from taking bytes from
    // this process's own standard input.
    if (!feed) {
        null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        opts.stdin_fd = null_fd;
    } else if (raw->seekable) {
        // The child reads the file itself, from its first byte.
        if (lseek(raw->fd, 0, SEEK_SET) != 0) {
            pz_errorf(errbuf, errsize, "Cannot read %s: %s", raw->path.c_str(), strerror(errno));
            close_pair(out);
            close_pair(err);
            return nullptr;
        }
        opts.stdin_fd = raw->fd;
    } else {
        opts.stdin_fd = in[0];
    }
    std::vector<const char *> args;
    for (const std::string &a : argv) {
        args.push_back(a.c_str());
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = pz_spawn(args.data(), opts, &pid);
    // The parent's copies of the child's ends must go. With out[1] open here the output would
    // never reach its end, and with in[0] open the feeder would not get EPIPE after the child
    // exits.
    close(out[1]);
    close(err[1]);
    if (in[0] >= 0) {
        close(in[0]);
    }
    if (null_fd >= 0) {
        close(null_fd);
    }
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        if (in[1] >= 0) {
            close(in[1]);
        }
        // Undoes the rewind above so a fallback decoder can use raw: with 4096 bytes in head the
        // descriptor returns to offset 4096, just where the replayed head stops.
        if (feed && raw->seekable) {
            lseek(raw->fd, static_cast<off_t>(raw->head.size()), SEEK_SET);
        }
        *missing = rc == ENOENT;
        pz_errorf(errbuf, errsize, "Cannot start %s for %s: %s", argv[0].c_str(), raw->path.c_str(),
                  strerror(rc));
        return nullptr;
    }
    // finish() drains this pipe after the exit, and must not hang if some descendant of the child
    // still holds the write end.
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    // A larger pipe lets the child run ahead of the reader in bigger steps:
    // with the default 64 KiB both sides wait on each other far more often.
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    auto src = std::make_unique<ChildSource>();
    src->name_ = argv[0];
    src->path_ = raw->path;
    src->pid_ = pid;
    src->out_fd_ = out[0];
    src->err_fd_ = err[0];
    if (feed && !raw->seekable) {
        src->feed_ = std::make_shared<FeedState>();
        // From here the thread's state owns raw and in[1]; path_ was copied earlier because raw is
        // empty after the move.
        src->feed_->raw = std::move(raw);
        src->feed_->pipe_fd = in[1];
        src->feeder_ = std::thread(feed_child, src->feed_);
    } else {
        src->stdin_file_ = feed ? raw->fd : -1;
        struct stat st {};
        // The stored size is taken while raw is still at hand; moving raw into the source then
        // keeps the descriptor open for raw_bytes().
        src->file_size_ = fstat(raw->fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        src->raw_ = std::move(raw);
    }
    return src;
}

// Walks the headers with a reader of its own, opened by path, so the position of a descriptor
// opened elsewhere is not disturbed. Directories are not counted, and an archive holding nothing
// else gives 0, not an error.
int64_t mw_input_count_archive_files(const char *path, InputFormat format, char *errbuf,
                                     uint64_t errsize) {
    archive *a = archive_read_new();
    if (a == nullptr) {
        pz_errorf(errbuf, errsize, "Out of memory opening %s", path);
        return -1;
    }
    if (format == INPUT_7Z) {
        archive_read_support_format_7zip(a);
    } else {
        // The seekable reader lists a zip from the central directory at its end, so the path must
        // be a file that can be seeked.
        archive_read_support_format_zip_seekable(a);
    }
    int64_t files = 0;
    int rc = archive_read_open_filename(a, path, 1 << 16);
    archive_entry *entry = nullptr;
    while (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) {
        rc = archive_read_next_header(a, &entry);
        if ((rc == ARCHIVE_OK || rc == ARCHIVE_WARN) && archive_entry_filetype(entry) != AE_IFDIR) {
            files++;
        }
    }
    // Only ARCHIVE_EOF proves that the whole listing was seen; any other end discards the partial
    // count. The error text belongs to the reader, so it is used before the reader is freed.
    if (rc != ARCHIVE_EOF) {
        pz_errorf(errbuf, errsize, "%s: cannot read the %s archive (%s)", path,
                  mw_input_format_name(format), archive_error_string(a));
        files = -1;
    }
    archive_read_free(a);
    return files;
}
