#include "mw_pack_file.h"

#include "mw_delta.h"
#include "platform.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint8_t OBJ_OFS_DELTA = 6;
constexpr size_t PACK_HEADER = 12;
// Objects waiting at once, whatever their size: enough that every worker
// finds work while the writer catches up on a run of small trees.
constexpr size_t MAX_QUEUED_OBJECTS = 4096;
constexpr size_t WRITE_BUFFER = 1u << 20;

void put_be32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void append_be32(std::string *out, uint32_t v) {
    unsigned char b[4];
    put_be32(b, v);
    out->append(reinterpret_cast<char *>(b), 4);
}

// The object header: type and size, four bits of the size in the first
// byte and seven in each one after it, low bits first.
size_t object_header(unsigned char *out, uint8_t type, uint64_t size) {
    size_t n = 0;
    unsigned char c = static_cast<unsigned char>(type << 4 | (size & 15));
    size >>= 4;
    while (size != 0) {
        out[n++] = c | 0x80;
        c = size & 0x7f;
        size >>= 7;
    }
    out[n++] = c;
    return n;
}

// The distance back to an OFS_DELTA's base: seven bits a byte, high bits
// first, each continued byte standing for one more than its bits say (so
// no distance has two spellings).
size_t base_distance(unsigned char *out, uint64_t distance) {
    unsigned char tmp[10];
    size_t pos = sizeof tmp - 1;
    tmp[pos] = distance & 0x7f;
    while (distance >>= 7) {
        tmp[--pos] = static_cast<unsigned char>(0x80 | (--distance & 0x7f));
    }
    const size_t n = sizeof tmp - pos;
    memcpy(out, tmp + pos, n);
    return n;
}

// Whole-buffer zlib streams from libdeflate, a compressor per thread and
// level (bench/RESULTS.md has the comparison with zlib's own).
struct Compressor {
    libdeflate_compressor *c = nullptr;
    int level = -1;
    ~Compressor() { libdeflate_free_compressor(c); }
};

bool compress_zlib(int level, std::string_view in, std::string *out) {
    thread_local Compressor tc;
    if (tc.c == nullptr || tc.level != level) {
        libdeflate_free_compressor(tc.c);
        tc.c = libdeflate_alloc_compressor(level);
        tc.level = level;
        if (tc.c == nullptr) {
            return false;
        }
    }
    out->resize(libdeflate_zlib_compress_bound(tc.c, in.size()));
    const size_t n = libdeflate_zlib_compress(tc.c, in.data(), in.size(), out->data(), out->size());
    if (n == 0) {
        return false;
    }
    out->resize(n);
    out->shrink_to_fit();
    return true;
}

std::string errno_text(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + strerror(errno);
}

int fsync_dir(const std::string &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const int rc = fsync(fd);
    const int saved = errno;
    close(fd);
    errno = saved;
    return rc;
}

std::atomic<unsigned> temp_counter{0};

enum class JobKind : uint8_t { whole, delta, blob };

struct Job {
    int64_t number = 0;
    JobKind kind = JobKind::whole;
    GitObjectType type = GIT_OBJ_BLOB;
    bool id_known = false;
    GitObjectId id;
    int64_t base = -1;
    std::string data;     // the object's bytes, or the caller's delta
    uint64_t size = 0;    // the object's size
    uint64_t queued = 0;  // bytes counted against the queue's bound
    std::shared_ptr<const std::string> base_bytes;
    uint64_t base_held = 0;

    // Set by the worker.
    bool done = false;
    bool as_delta = false;
    uint64_t stored_size = 0;  // the size in the object's header
    std::string packed;        // the compressed data
    uint32_t packed_crc = 0;
    int depth = 0;
};

struct ObjectInfo {
    GitObjectId id;
    uint64_t offset = 0;
    uint32_t crc32 = 0;
    int16_t depth = 0;
    GitObjectType type = GIT_OBJ_BLOB;
    bool id_ready = false;
    bool depth_ready = false;
};

}  // namespace

struct PackFile::Impl {
    Options opt;
    std::string temp_base;  // pack_dir/.quarn-pack-<pid>-<n>
    std::string finished_keep;
    int fd = -1;

    mutable std::mutex mu;
    std::condition_variable work_cv;   // a job to take, or stopping
    std::condition_variable done_cv;   // a job finished
    std::condition_variable space_cv;  // the queue shrank
    std::deque<ObjectInfo> objects;
    std::deque<std::unique_ptr<Job>> queue;  // not yet written, in order
    int64_t queue_first = 0;                 // number of queue.front()
    int64_t next_claim = 0;
    uint64_t queued_bytes = 0;
    bool stopping = false;
    bool cancel = false;  // abort(): drop what waits instead of writing it
    std::string failure;
    PackStats stats;

    std::vector<std::thread> workers;
    std::thread writer;

    // The writer's own.
    std::string out;
    uint64_t offset = 0;

    std::string temp_pack() const { return temp_base + ".pack"; }
    std::string temp_idx() const { return temp_base + ".idx"; }

    void fail_locked(const std::string &message) {
        if (failure.empty()) {
            failure = message;
        }
        stopping = true;
        work_cv.notify_all();
        done_cv.notify_all();
        space_cv.notify_all();
    }
    void fail(const std::string &message) {
        std::lock_guard<std::mutex> lock(mu);
        fail_locked(message);
    }

    int wait_depth_locked(std::unique_lock<std::mutex> &lock, int64_t number) {
        done_cv.wait(lock, [&] { return objects[number].depth_ready || !failure.empty(); });
        return objects[number].depth;
    }

    int64_t enqueue(std::unique_ptr<Job> job);
    void work(Job *job);
    void worker_loop();
    void writer_loop();
    bool write_job(const Job &job, ObjectInfo *info);
    bool flush_out();
    void stop_threads();
    int close_pack(GitObjectId *sha);
};

int64_t PackFile::Impl::enqueue(std::unique_ptr<Job> job) {
    std::unique_lock<std::mutex> lock(mu);
    const uint64_t bytes = job->data.size() + job->base_held;
    space_cv.wait(lock, [&] {
        return stopping || queue.empty() ||
               (queue.size() < MAX_QUEUED_OBJECTS && queued_bytes + bytes <= opt.max_queued_bytes);
    });
    if (stopping) {
        return -1;
    }
    const int64_t number = static_cast<int64_t>(objects.size());
    job->number = number;
    job->queued = bytes;
    ObjectInfo info;
    info.type = job->type;
    if (job->id_known) {
        info.id = job->id;
        info.id_ready = true;
    }
    if (job->kind == JobKind::delta) {
        info.depth = static_cast<int16_t>(job->depth);
        info.depth_ready = true;
    } else if (job->kind == JobKind::whole) {
        info.depth_ready = true;
    }
    objects.push_back(info);
    queued_bytes += bytes;
    stats.objects++;
    stats.queued_bytes_peak = std::max(stats.queued_bytes_peak, queued_bytes);
    stats.base_bytes_held += job->base_held;
    stats.base_bytes_peak = std::max(stats.base_bytes_peak, stats.base_bytes_held);
    if (job->type == GIT_OBJ_BLOB) {
        stats.blob_bytes_in += job->kind == JobKind::delta ? job->size : job->data.size();
    }
    queue.push_back(std::move(job));
    work_cv.notify_one();
    return number;
}

void PackFile::Impl::work(Job *job) {
    if (!job->id_known) {
        job->id = mw_object_id(job->type, job->data);
    }
    std::string delta;
    if (job->kind == JobKind::blob && job->base_bytes) {
        int base_depth;
        {
            std::unique_lock<std::mutex> lock(mu);
            base_depth = wait_depth_locked(lock, job->base);
        }
        if (base_depth < opt.max_depth) {
            delta = mw_delta_encode(*job->base_bytes, job->data, job->data.size() / 2);
            if (!delta.empty()) {
                job->as_delta = true;
                job->depth = base_depth + 1;
            }
        }
        job->base_bytes.reset();
    }
    if (job->kind == JobKind::delta) {
        job->as_delta = true;
        job->stored_size = job->data.size();
    } else if (job->as_delta) {
        job->stored_size = delta.size();
    } else {
        job->stored_size = job->data.size();
        job->base = -1;
    }
    const std::string_view raw = job->as_delta && job->kind == JobKind::blob
                                     ? std::string_view(delta)
                                     : std::string_view(job->data);
    if (!compress_zlib(opt.level, raw, &job->packed)) {
        fail("cannot compress an object (out of memory)");
        return;
    }
    job->packed_crc =
        static_cast<uint32_t>(libdeflate_crc32(0, job->packed.data(), job->packed.size()));
    std::string().swap(job->data);
}

void PackFile::Impl::worker_loop() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        work_cv.wait(lock, [&] {
            return stopping || next_claim < queue_first + static_cast<int64_t>(queue.size());
        });
        if (next_claim >= queue_first + static_cast<int64_t>(queue.size())) {
            return;  // stopping, and nothing left to take
        }
        if (!failure.empty() || cancel) {
            return;
        }
        Job *job = queue[static_cast<size_t>(next_claim - queue_first)].get();
        next_claim++;
        const uint64_t held = job->base_held;
        lock.unlock();
        work(job);
        lock.lock();
        ObjectInfo &info = objects[static_cast<size_t>(job->number)];
        info.id = job->id;
        info.id_ready = true;
        if (job->kind == JobKind::blob) {
            info.depth = static_cast<int16_t>(job->depth);
            info.depth_ready = true;
        }
        stats.base_bytes_held -= held;
        job->done = true;
        done_cv.notify_all();
    }
}

bool PackFile::Impl::flush_out() {
    if (pz_write_all(fd, out.data(), out.size()) != 0) {
        fail(errno_text("cannot write", temp_pack()));
        return false;
    }
    out.clear();
    return true;
}

bool PackFile::Impl::write_job(const Job &job, ObjectInfo *info) {
    unsigned char head[32];
    size_t n = object_header(head, job.as_delta ? OBJ_OFS_DELTA : static_cast<uint8_t>(job.type),
                             job.stored_size);
    if (job.as_delta) {
        n += base_distance(head + n, offset - info[0].offset);
    }
    info[1].offset = offset;
    const uLong head_crc = crc32(0, head, static_cast<uInt>(n));
    info[1].crc32 = static_cast<uint32_t>(
        crc32_combine(head_crc, job.packed_crc, static_cast<z_off_t>(job.packed.size())));
    if (out.size() + n + job.packed.size() > WRITE_BUFFER && !out.empty() && !flush_out()) {
        return false;
    }
    out.append(reinterpret_cast<char *>(head), n);
    out.append(job.packed);
    offset += n + job.packed.size();
    return out.size() < WRITE_BUFFER || flush_out();
}

void PackFile::Impl::writer_loop() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        done_cv.wait(lock, [&] {
            return !failure.empty() || cancel || (!queue.empty() && queue.front()->done) ||
                   (stopping && queue.empty());
        });
        if (!failure.empty() || cancel || queue.empty()) {
            break;
        }
        std::unique_ptr<Job> job = std::move(queue.front());
        queue.pop_front();
        queue_first++;
        // The base lies before this object, so its offset is known; the
        // pair is copied out so the file is written without the lock.
        ObjectInfo pair[2];
        if (job->as_delta) {
            pair[0] = objects[static_cast<size_t>(job->base)];
        }
        lock.unlock();
        const bool ok = write_job(*job, pair);
        lock.lock();
        if (!ok) {
            break;
        }
        ObjectInfo &info = objects[static_cast<size_t>(job->number)];
        info.offset = pair[1].offset;
        info.crc32 = pair[1].crc32;
        const int t = job->type;
        (job->as_delta ? stats.delta : stats.whole)[t]++;
        if (job->as_delta && t == GIT_OBJ_BLOB) {
            stats.blob_delta_bytes += job->stored_size;
        }
        stats.deepest_chain = std::max(stats.deepest_chain, static_cast<int>(info.depth));
        stats.pack_bytes = offset;
        queued_bytes -= job->queued;
        space_cv.notify_all();
        done_cv.notify_all();
    }
    const bool flush = failure.empty() && !cancel;
    lock.unlock();
    if (flush) {
        flush_out();
    }
}

void PackFile::Impl::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(mu);
        stopping = true;
        work_cv.notify_all();
        done_cv.notify_all();
        space_cv.notify_all();
    }
    for (std::thread &t : workers) {
        t.join();
    }
    workers.clear();
    if (writer.joinable()) {
        writer.join();
    }
}

// Writes the object count into the header, then hashes the whole file
// (the count is in the first bytes hashed, so no digest can run ahead of
// it) and appends the trailer.
int PackFile::Impl::close_pack(GitObjectId *sha) {
    unsigned char count[4];
    put_be32(count, static_cast<uint32_t>(objects.size()));
    if (pwrite(fd, count, 4, 8) != 4) {
        fail(errno_text("cannot write", temp_pack()));
        return -1;
    }
    GitSha1 digest;
    std::string buf(WRITE_BUFFER, '\0');
    for (uint64_t at = 0; at < offset;) {
        const ssize_t r = pread(fd, buf.data(), std::min<uint64_t>(buf.size(), offset - at),
                                static_cast<off_t>(at));
        if (r <= 0) {
            if (r < 0 && errno == EINTR) {
                continue;
            }
            if (r == 0) {
                errno = EIO;
            }
            fail(errno_text("cannot read back", temp_pack()));
            return -1;
        }
        digest.update(buf.data(), static_cast<size_t>(r));
        at += static_cast<uint64_t>(r);
    }
    *sha = digest.final();
    if (pwrite(fd, sha->bytes, 20, static_cast<off_t>(offset)) != 20 || fsync(fd) != 0 ||
        fchmod(fd, 0444) != 0) {
        fail(errno_text("cannot write", temp_pack()));
        return -1;
    }
    offset += 20;
    stats.pack_bytes = offset;
    return 0;
}

PackFile::PackFile() = default;

PackFile::~PackFile() {
    abort();
}

int PackFile::open(const Options &options, char *errbuf, uint64_t errsize) {
    if (impl_) {
        pz_errorf(errbuf, errsize, "the pack is already open");
        return -1;
    }
    auto impl = std::make_unique<Impl>();
    impl->opt = options;
    if (impl->opt.jobs == 0) {
        impl->opt.jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    impl->opt.level = std::clamp(impl->opt.level, 0, 9);
    impl->opt.max_depth = std::clamp(impl->opt.max_depth, 0, 4095);
    impl->temp_base = options.pack_dir + "/.quarn-pack-" + std::to_string(getpid()) + "-" +
                      std::to_string(temp_counter++);
    impl->fd = ::open(impl->temp_pack().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (impl->fd < 0) {
        pz_errorf(errbuf, errsize, "%s", errno_text("cannot create", impl->temp_pack()).c_str());
        return -1;
    }
    impl->out.reserve(WRITE_BUFFER + 64);
    impl->out.append("PACK", 4);
    append_be32(&impl->out, 2);
    append_be32(&impl->out, 0);  // the count, known at the end
    impl->offset = PACK_HEADER;
    Impl *p = impl.get();
    for (unsigned i = 0; i < impl->opt.jobs; i++) {
        impl->workers.emplace_back([p] { p->worker_loop(); });
    }
    impl->writer = std::thread([p] { p->writer_loop(); });
    impl_ = std::move(impl);
    return 0;
}

int64_t PackFile::add(GitObjectType type, std::string data, const GitObjectId *known_id) {
    if (!impl_) {
        return -1;
    }
    auto job = std::make_unique<Job>();
    job->type = type;
    job->size = data.size();
    job->data = std::move(data);
    if (known_id != nullptr) {
        job->id = *known_id;
        job->id_known = true;
    }
    return impl_->enqueue(std::move(job));
}

int64_t PackFile::add_delta(GitObjectType type, int64_t base, std::string delta,
                            const GitObjectId &id, uint64_t size) {
    if (!impl_) {
        return -1;
    }
    int base_depth;
    {
        std::unique_lock<std::mutex> lock(impl_->mu);
        if (base < 0 || base >= static_cast<int64_t>(impl_->objects.size()) ||
            impl_->objects[static_cast<size_t>(base)].type != type) {
            impl_->fail_locked("a delta's base is not an earlier object of its type");
            return -1;
        }
        base_depth = impl_->wait_depth_locked(lock, base);
    }
    auto job = std::make_unique<Job>();
    job->kind = JobKind::delta;
    job->type = type;
    job->base = base;
    job->id = id;
    job->id_known = true;
    job->size = size;
    job->depth = base_depth + 1;
    job->data = std::move(delta);
    return impl_->enqueue(std::move(job));
}

int64_t PackFile::add_blob(std::string data, int64_t base,
                           std::shared_ptr<const std::string> base_bytes) {
    if (!impl_) {
        return -1;
    }
    auto job = std::make_unique<Job>();
    job->kind = JobKind::blob;
    job->type = GIT_OBJ_BLOB;
    job->size = data.size();
    job->data = std::move(data);
    if (base >= 0 && base_bytes) {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (base >= static_cast<int64_t>(impl_->objects.size()) ||
            impl_->objects[static_cast<size_t>(base)].type != GIT_OBJ_BLOB) {
            impl_->fail_locked("a blob's base is not an earlier blob");
            return -1;
        }
        job->base = base;
        job->base_held = base_bytes->size();
        job->base_bytes = std::move(base_bytes);
    }
    return impl_->enqueue(std::move(job));
}

GitObjectId PackFile::id(int64_t number) {
    if (!impl_) {
        return GitObjectId();
    }
    std::unique_lock<std::mutex> lock(impl_->mu);
    if (number < 0 || number >= static_cast<int64_t>(impl_->objects.size())) {
        return GitObjectId();
    }
    const size_t i = static_cast<size_t>(number);
    impl_->done_cv.wait(lock,
                        [&] { return impl_->objects[i].id_ready || !impl_->failure.empty(); });
    return impl_->objects[i].id_ready ? impl_->objects[i].id : GitObjectId();
}

int PackFile::depth(int64_t number) {
    if (!impl_) {
        return -1;
    }
    std::unique_lock<std::mutex> lock(impl_->mu);
    if (number < 0 || number >= static_cast<int64_t>(impl_->objects.size())) {
        return -1;
    }
    return impl_->wait_depth_locked(lock, number);
}

int64_t PackFile::count() const {
    if (!impl_) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    return static_cast<int64_t>(impl_->objects.size());
}

int PackFile::finish(std::string *pack_name, char *errbuf, uint64_t errsize) {
    if (!impl_ || impl_->fd < 0) {
        pz_errorf(errbuf, errsize, "the pack is not open");
        return -1;
    }
    Impl &p = *impl_;
    p.stop_threads();
    auto failed = [&](const std::string &message) {
        pz_errorf(errbuf, errsize, "%s", (p.failure.empty() ? message : p.failure).c_str());
        abort();
        return -1;
    };
    if (!p.failure.empty()) {
        return failed("");
    }
    if (p.objects.empty()) {
        abort();
        pack_name->clear();
        return 0;
    }
    GitObjectId sha;
    if (p.close_pack(&sha) != 0) {
        return failed("");
    }
    std::vector<PackIndexEntry> entries;
    entries.reserve(p.objects.size());
    for (const ObjectInfo &o : p.objects) {
        entries.push_back(PackIndexEntry{o.id, o.offset, o.crc32});
    }
    char err[512] = "";
    if (mw_pack_write_index(std::move(entries), sha, p.temp_idx(), err, sizeof err) != 0) {
        return failed(err);
    }
    const std::string name = "pack-" + sha.hex();
    const std::string final_base = p.opt.pack_dir + "/" + name;
    const std::string keep = final_base + ".keep";
    const int kfd = ::open(keep.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (kfd < 0 || pz_write_all(kfd, "quarn\n", 6) != 0 || fsync(kfd) != 0) {
        const std::string message = errno_text("cannot write", keep);
        if (kfd >= 0) {
            close(kfd);
        }
        unlink(keep.c_str());
        return failed(message);
    }
    close(kfd);
    // The .pack goes first: a reader that finds an .idx must find its pack.
    if (rename(p.temp_pack().c_str(), (final_base + ".pack").c_str()) != 0) {
        const std::string message = errno_text("cannot rename", p.temp_pack());
        unlink(keep.c_str());
        return failed(message);
    }
    if (rename(p.temp_idx().c_str(), (final_base + ".idx").c_str()) != 0) {
        const std::string message = errno_text("cannot rename", p.temp_idx());
        unlink((final_base + ".pack").c_str());
        unlink(keep.c_str());
        return failed(message);
    }
    close(p.fd);
    p.fd = -1;
    p.finished_keep = keep;
    if (fsync_dir(p.opt.pack_dir) != 0) {
        pz_errorf(errbuf, errsize, "%s", errno_text("cannot sync", p.opt.pack_dir).c_str());
        return -1;
    }
    *pack_name = name;
    return 0;
}

int PackFile::release_keep(char *errbuf, uint64_t errsize) {
    if (!impl_ || impl_->finished_keep.empty()) {
        return 0;
    }
    if (unlink(impl_->finished_keep.c_str()) != 0 && errno != ENOENT) {
        pz_errorf(errbuf, errsize, "%s", errno_text("cannot remove", impl_->finished_keep).c_str());
        return -1;
    }
    impl_->finished_keep.clear();
    return 0;
}

void PackFile::abort() {
    if (!impl_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->cancel = true;
    }
    impl_->stop_threads();
    if (impl_->fd >= 0) {
        close(impl_->fd);
        impl_->fd = -1;
        unlink(impl_->temp_pack().c_str());
        unlink(impl_->temp_idx().c_str());
    }
}

const char *PackFile::error() const {
    if (!impl_) {
        return "";
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->failure.c_str();
}

PackStats PackFile::stats() const {
    if (!impl_) {
        return PackStats();
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->stats;
}

int mw_pack_write_index(std::vector<PackIndexEntry> entries, const GitObjectId &pack_sha,
                        const std::string &path, char *errbuf, uint64_t errsize,
                        uint64_t off32_limit) {
    std::sort(entries.begin(), entries.end(),
              [](const PackIndexEntry &a, const PackIndexEntry &b) { return a.id < b.id; });
    for (size_t i = 1; i < entries.size(); i++) {
        if (entries[i].id == entries[i - 1].id) {
            pz_errorf(errbuf, errsize, "object %s is twice in the pack",
                      entries[i].id.hex().c_str());
            return -1;
        }
    }
    unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) {
        pz_errorf(errbuf, errsize, "%s", errno_text("cannot create", path).c_str());
        return -1;
    }
    GitSha1 digest;
    std::string buf;
    bool ok = true;
    auto emit = [&](bool last) {
        if (ok && (last || buf.size() >= WRITE_BUFFER)) {
            digest.update(buf.data(), buf.size());
            ok = pz_write_all(fd, buf.data(), buf.size()) == 0;
            buf.clear();
        }
    };
    buf.append("\377tOc", 4);
    append_be32(&buf, 2);
    size_t at = 0;
    for (int b = 0; b < 256; b++) {
        while (at < entries.size() && entries[at].id.bytes[0] == b) {
            at++;
        }
        append_be32(&buf, static_cast<uint32_t>(at));
    }
    for (const PackIndexEntry &e : entries) {
        buf.append(reinterpret_cast<const char *>(e.id.bytes), 20);
        emit(false);
    }
    for (const PackIndexEntry &e : entries) {
        append_be32(&buf, e.crc32);
        emit(false);
    }
    uint32_t large = 0;
    for (const PackIndexEntry &e : entries) {
        const bool big = (e.offset >> 31) != 0 || e.offset > off32_limit;
        append_be32(&buf, big ? 0x80000000u | large++ : static_cast<uint32_t>(e.offset));
        emit(false);
    }
    for (const PackIndexEntry &e : entries) {
        if ((e.offset >> 31) != 0 || e.offset > off32_limit) {
            append_be32(&buf, static_cast<uint32_t>(e.offset >> 32));
            append_be32(&buf, static_cast<uint32_t>(e.offset));
            emit(false);
        }
    }
    buf.append(reinterpret_cast<const char *>(pack_sha.bytes), 20);
    emit(true);
    const GitObjectId own = digest.final();
    ok = ok && pz_write_all(fd, own.bytes, 20) == 0 && fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    if (!ok) {
        errno = saved;
        pz_errorf(errbuf, errsize, "%s", errno_text("cannot write", path).c_str());
        unlink(path.c_str());
        return -1;
    }
    return 0;
}
