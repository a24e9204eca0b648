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
#include <memory>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr uint8_t OBJ_OFS_DELTA = 6;
constexpr size_t PACK_HEADER = 12;
// Objects waiting at once, whatever their size: enough that every worker
// finds work while the writer catches up on a run of small trees.
constexpr size_t MAX_QUEUED_OBJECTS = 4096;
// The caller hands jobs to the threads this many (or bytes) at a time, and
// a worker takes up to a share of that: a tree or a commit takes less time
// to compress than a wake-up costs.
constexpr size_t HAND_OVER_JOBS = 64;
constexpr uint64_t HAND_OVER_BYTES = 512u << 10;
constexpr size_t CLAIM_JOBS = 32;
// Objects from this size up are hashed on a worker as soon as they are
// added (at 1.5 GB/s, 32 KiB is some 20 us: several wake-ups' worth).
constexpr size_t HASH_ON_WORKER = 32u << 10;
constexpr uint64_t CLAIM_BYTES = 256u << 10;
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
    // Uninitialised room: a string's resize would touch every page of a
    // bound as large as the text, while a text that compresses well
    // writes only a few of them. Room for the usual object stays with the
    // thread, so that compressing one costs a single allocation, its
    // result; a long text's room goes with it.
    constexpr size_t KEPT_ROOM = 256u << 10;
    thread_local std::unique_ptr<char[]> kept;
    const size_t bound = libdeflate_zlib_compress_bound(tc.c, in.size());
    std::unique_ptr<char[]> own;
    char *room = nullptr;
    if (bound <= KEPT_ROOM) {
        if (!kept) {
            kept.reset(new (std::nothrow) char[KEPT_ROOM]);
        }
        room = kept.get();
    } else {
        own.reset(new (std::nothrow) char[bound]);
        room = own.get();
    }
    if (room == nullptr) {
        return false;
    }
    const size_t n = libdeflate_zlib_compress(tc.c, in.data(), in.size(), room, bound);
    if (n == 0) {
        return false;
    }
    out->assign(room, n);
    return true;
}

std::string errno_text(const char *what, const std::string &path) {
    return std::string(what) + " " + path + ": " + strerror(errno);
}

int fsync_dir(const std::string &dir) {
    return pz_fsync_dir(dir.c_str());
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
    std::string data;  // the object's bytes, or the caller's delta
    // A blob's bytes when the caller shares them (with its cache of delta
    // bases), so that a long text is not held twice; `data` is then empty.
    std::shared_ptr<const std::string> shared;
    // Or lent by a caller that waits until the object is written.
    const char *lent = nullptr;
    size_t lent_size = 0;
    std::string_view bytes() const {
        return shared            ? std::string_view(*shared)
               : lent != nullptr ? std::string_view(lent, lent_size)
                                 : std::string_view(data);
    }
    // Whether the whole object is at hand, so that a delta whose base's
    // chain is full can be written whole instead.
    bool whole_at_hand() const {
        return kind == JobKind::blob || (kind == JobKind::delta && shared);
    }
    void drop_bytes() {
        std::string().swap(data);
        shared.reset();
        lent = nullptr;
        lent_size = 0;
    }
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

// 40 bytes, in this order: every object of the pack has one until finish().
struct ObjectInfo {
    GitObjectId id;
    uint32_t crc32 = 0;
    uint64_t offset = 0;
    int16_t depth = 0;
    GitObjectType type = GIT_OBJ_BLOB;
    bool id_ready = false;
    bool depth_ready = false;
    bool duplicate = false;  // an earlier object has this id; not written
    bool delta = false;      // written as an OFS_DELTA
};
static_assert(sizeof(ObjectInfo) <= 40, "an object's record grew");

// The list of written objects beside a temporary pack, which lets resume()
// go on from a checkpoint without reading the objects back: per object its
// id, offset, CRC32, depth, type, flags and, for a duplicate, the first
// object's number. Little-endian, fixed size.
constexpr size_t LIST_RECORD = 44;
constexpr uint8_t LIST_DUPLICATE = 1, LIST_DELTA = 2;

void put_le(unsigned char *p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; i++) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

uint64_t get_le(const unsigned char *p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) {
        v = v << 8 | p[i];
    }
    return v;
}

// Object numbers by id, open addressing over the ids' first bytes (already
// uniform), 4 bytes a slot, so that a history of millions of objects keeps
// its duplicate check in tens of megabytes; the ids stay in `objects`,
// which id_of reads.
template <class IdOf> class IdTable {
  public:
    explicit IdTable(IdOf id_of) : id_of_(id_of) {}

    // The number added with this id, or -1.
    int64_t find(const GitObjectId &id) const {
        if (slots_.empty()) {
            return -1;
        }
        for (size_t i = start(id);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) {
                return -1;
            }
            if (id_of_(slots_[i] - 1) == id) {
                return slots_[i] - 1;
            }
        }
    }

    // The number of the earlier object with this id, or -1 after noting
    // `number` as the first one.
    int64_t find_or_add(const GitObjectId &id, int64_t number) {
        if ((used_ + 1) * 2 > slots_.size()) {
            grow();
        }
        for (size_t i = start(id);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == 0) {
                slots_[i] = static_cast<uint32_t>(number + 1);
                used_++;
                return -1;
            }
            if (id_of_(slots_[i] - 1) == id) {
                return slots_[i] - 1;
            }
        }
    }

  private:
    size_t start(const GitObjectId &id) const {
        uint64_t h;
        memcpy(&h, id.bytes, sizeof h);
        return static_cast<size_t>(h) & (slots_.size() - 1);
    }
    void grow() {
        std::vector<uint32_t> old(std::max<size_t>(1024, slots_.size() * 2), 0);
        old.swap(slots_);
        for (uint32_t v : old) {
            if (v != 0) {
                size_t i = start(id_of_(v - 1));
                while (slots_[i] != 0) {
                    i = (i + 1) & (slots_.size() - 1);
                }
                slots_[i] = v;
            }
        }
    }

    IdOf id_of_;
    std::vector<uint32_t> slots_;
    size_t used_ = 0;
};

// An array that grows without moving what it holds, so that the writer
// reads the entries of objects it is past while the caller appends: a
// fixed table of chunks, each allocated when first needed.
template <class T> class StableArray {
  public:
    static constexpr size_t CHUNK_BITS = 14;
    static constexpr size_t CHUNKS = size_t{1} << 18;  // 2^32 entries in all

    T &operator[](size_t i) { return chunks_[i >> CHUNK_BITS][i & (CHUNK - 1)]; }
    const T &operator[](size_t i) const { return chunks_[i >> CHUNK_BITS][i & (CHUNK - 1)]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // False when the array is full.
    bool push_back(const T &v) {
        const size_t c = size_ >> CHUNK_BITS;
        if (c >= CHUNKS) {
            return false;
        }
        if (!chunks_[c]) {
            chunks_[c] = std::make_unique<T[]>(CHUNK);
        }
        chunks_[c][size_ & (CHUNK - 1)] = v;
        size_++;
        return true;
    }

  private:
    static constexpr size_t CHUNK = size_t{1} << CHUNK_BITS;
    std::unique_ptr<std::unique_ptr<T[]>[]> chunks_ =
        std::make_unique<std::unique_ptr<T[]>[]>(CHUNKS);
    size_t size_ = 0;
};

struct ObjectIdOf {
    const StableArray<ObjectInfo> *objects;
    const GitObjectId &operator()(int64_t n) const { return (*objects)[static_cast<size_t>(n)].id; }
};

}  // namespace

struct PackFile::Impl {
    Options opt;
    std::string temp_base;  // pack_dir/.quarn-pack-<pid>-<n>
    std::string finished_keep;
    int fd = -1;

    // One lock over the shared state, taken once per batch of jobs by each
    // side, and a condition for each kind of wait. Nobody is woken for
    // something they do not wait for: the caller hands jobs over in batches
    // and wakes a worker only when one is idle, a worker wakes another only
    // while jobs remain unclaimed, the writer is woken when the oldest job
    // is done, and the caller (blocked on a full queue) when the queue has
    // drained to half, not by every object written.
    mutable std::mutex mu;
    std::condition_variable work_cv;    // workers: a job to take, or stopping
    std::condition_variable writer_cv;  // the writer: the oldest job is done
    std::condition_variable caller_cv;  // the caller: room, an id, a depth
    unsigned idle_workers = 0;
    bool writer_waits = false;
    enum class Wait : uint8_t { none, room, id, written };
    Wait caller_waits = Wait::none;
    int64_t caller_target = 0;  // Wait::id: its number; Wait::written: a count
    std::atomic<bool> caller_waits_for_id{false};
    // Under the lock, but for the fields only the writer touches (offset,
    // crc32, duplicate), which it reads and writes without it.
    StableArray<ObjectInfo> objects;
    // The writer's own: objects whose id an earlier one has (a revert's text
    // or tree), with the earlier one's number (few, so a map), and the ids
    // it wrote.
    std::unordered_map<int64_t, int64_t> duplicate_of;
    IdTable<ObjectIdOf> ids{ObjectIdOf{&objects}};
    std::deque<std::unique_ptr<Job>> queue;  // not yet written, in order
    int64_t queue_first = 0;                 // number of queue.front()
    int64_t next_claim = 0;
    uint64_t queued_bytes = 0;
    // The caller's own: jobs added but not yet handed to the threads.
    std::vector<std::unique_ptr<Job>> pending;
    uint64_t pending_bytes = 0;
    // A batch is a small part of the queue's bound, so that the bound holds
    // with the batch counted in it.
    uint64_t hand_over_bytes = HAND_OVER_BYTES;
    bool stopping = false;
    bool cancel = false;  // abort(): drop what waits instead of writing it
    std::string failure;
    std::atomic<bool> has_failed{false};  // failure is set: lets the caller skip the lock
    PackStats stats;

    std::vector<std::thread> workers;
    std::thread writer;

    // The writer's own.
    std::string out;
    uint64_t offset = 0;

    // The checkpoints' list of objects (see LIST_RECORD).
    int list_fd = -1;
    int64_t listed = 0;   // objects in the list
    int64_t written = 0;  // objects the writer is past (written or duplicates)

    std::string temp_pack() const { return temp_base + ".pack"; }
    std::string temp_idx() const { return temp_base + ".idx"; }
    std::string temp_list() const { return temp_base + ".objects"; }

    void wake_all_locked() {
        work_cv.notify_all();
        writer_cv.notify_all();
        caller_cv.notify_all();
    }
    void fail_locked(const std::string &message) {
        if (failure.empty()) {
            failure = message;
            has_failed.store(true, std::memory_order_relaxed);
        }
        stopping = true;
        wake_all_locked();
    }
    void fail(const std::string &message) {
        std::lock_guard<std::mutex> lock(mu);
        fail_locked(message);
    }
    // The caller's waits: until `ready` holds or the pack failed. `kind`
    // and `target` tell the threads when waking it is worth a system call.
    template <class Ready>
    void caller_wait(std::unique_lock<std::mutex> &lock, Wait kind, int64_t target, Ready ready) {
        while (!ready() && failure.empty()) {
            caller_waits = kind;
            caller_target = target;
            caller_cv.wait(lock);
            caller_waits = Wait::none;
        }
    }
    // The queue has room for the pending batch once it has drained to half
    // of its bounds; an object larger than that waits for an empty queue.
    bool drained_locked() const {
        return queued_bytes == 0 || (queue.size() + pending.size() <= MAX_QUEUED_OBJECTS / 2 &&
                                     queued_bytes + pending_bytes <= opt.max_queued_bytes / 2);
    }
    bool room_locked() const {
        return queued_bytes == 0 || (queue.size() + pending.size() <= MAX_QUEUED_OBJECTS &&
                                     queued_bytes + pending_bytes <= opt.max_queued_bytes);
    }
    int64_t unclaimed_locked() const {
        return queue_first + static_cast<int64_t>(queue.size()) - next_claim;
    }
    // The object written for `number`: itself, or the earlier one of the
    // same id. The writer's, for objects it is past.
    int64_t canonical(int64_t number) const {
        return objects[static_cast<size_t>(number)].duplicate ? duplicate_of.at(number) : number;
    }

    void set_options(const Options &options) {
        opt = options;
        if (opt.jobs == 0) {
            opt.jobs = std::max(1u, std::thread::hardware_concurrency());
        }
        opt.level = std::clamp(opt.level, 0, 9);
        opt.max_depth = std::clamp(opt.max_depth, 0, 4095);
        hand_over_bytes =
            std::max<uint64_t>(1, std::min(HAND_OVER_BYTES, opt.max_queued_bytes / 8));
    }
    int64_t enqueue(std::unique_ptr<Job> job);
    bool hand_over();
    void work(Job *job);
    void worker_loop();
    void writer_loop();
    bool decide(Job *job, uint64_t *base_offset, bool *compress_whole);
    bool write_job(Job *job, uint64_t base_offset, bool compress_whole, ObjectInfo *written);
    bool flush_out();
    void start_threads();
    void stop_threads();
    int close_pack(GitObjectId *sha);
    std::string save_list_locked();
    std::string load_list(const PackCheckpoint &cp);
};

// Numbers the job and keeps it with the caller until a batch is full: the
// lock is taken, and a worker woken, once per batch instead of per object.
// The caller alone appends to `objects`; the threads only read and fill in
// entries of jobs handed to them, so appending needs no lock.
int64_t PackFile::Impl::enqueue(std::unique_ptr<Job> job) {
    if (has_failed.load(std::memory_order_relaxed)) {
        return -1;
    }
    const uint64_t bytes = job->bytes().size() + job->base_held;
    // A large object goes alone, so that it does not wait for room that the
    // batch before it would have found.
    if (bytes >= hand_over_bytes && !pending.empty() && !hand_over()) {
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
    if (!objects.push_back(info)) {
        fail("more objects than one pack holds");
        return -1;
    }
    // A large object whose id a worker computes goes at once: the caller
    // will ask for that id soon, and its hash should run while the caller
    // goes on. A small one waits for its batch; if the caller asks first,
    // it hashes the object itself, which costs less than a wake-up.
    const bool now = !job->id_known && job->bytes().size() >= HASH_ON_WORKER;
    pending_bytes += bytes;
    pending.push_back(std::move(job));
    if ((now || pending.size() >= HAND_OVER_JOBS || pending_bytes >= hand_over_bytes) &&
        !hand_over()) {
        return -1;
    }
    return number;
}

// Moves the pending jobs to the queue once it has room (blocking until it
// has drained to half, so that a full queue costs one wake-up per half
// queue rather than one per object written), and wakes an idle worker.
// False once the pack has failed.
bool PackFile::Impl::hand_over() {
    if (pending.empty()) {
        return !has_failed.load(std::memory_order_relaxed);
    }
    std::unique_lock<std::mutex> lock(mu);
    if (!stopping && !room_locked()) {
        caller_wait(lock, Wait::room, 0, [&] { return stopping || drained_locked(); });
    }
    if (stopping) {
        return false;
    }
    for (std::unique_ptr<Job> &job : pending) {
        stats.objects++;
        stats.base_bytes_held += job->base_held;
        if (job->type == GIT_OBJ_BLOB) {
            stats.blob_bytes_in += job->size;
        }
        queue.push_back(std::move(job));
    }
    queued_bytes += pending_bytes;
    stats.queued_bytes_peak = std::max(stats.queued_bytes_peak, queued_bytes);
    stats.base_bytes_peak = std::max(stats.base_bytes_peak, stats.base_bytes_held);
    pending.clear();
    pending_bytes = 0;
    if (idle_workers > 0) {
        work_cv.notify_one();
    }
    return true;
}

// Hashes, makes the blob's delta and compresses, waiting for nothing: the
// choice between the delta and the whole blob needs the base's depth,
// which the writer knows when it reaches the blob (all before it written).
void PackFile::Impl::work(Job *job) {
    if (!job->id_known) {
        job->id = mw_object_id(job->type, job->bytes());
        // A caller waiting for an id (to name the object in a tree) need
        // not wait for the compression too; otherwise the id is published
        // with the job, without taking the lock twice.
        if (caller_waits_for_id.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(mu);
            ObjectInfo &info = objects[static_cast<size_t>(job->number)];
            info.id = job->id;
            info.id_ready = true;
            if (caller_waits == Wait::id && caller_target == job->number) {
                caller_cv.notify_one();
            }
        }
    }
    // A caller's delta is in `data`, beside the whole object when shared.
    std::string_view raw = job->kind == JobKind::delta ? std::string_view(job->data) : job->bytes();
    std::string delta;
    if (job->kind == JobKind::blob && job->base_bytes) {
        delta = mw_delta_encode(*job->base_bytes, job->bytes(), job->bytes().size() / 2);
        job->base_bytes.reset();
    }
    if (job->kind == JobKind::delta || !delta.empty()) {
        job->as_delta = true;
        if (!delta.empty()) {
            raw = delta;
        }
    } else {
        job->base = -1;
    }
    job->stored_size = raw.size();
    if (!compress_zlib(opt.level, raw, &job->packed)) {
        fail("cannot compress an object (out of memory)");
        return;
    }
    job->packed_crc =
        static_cast<uint32_t>(libdeflate_crc32(0, job->packed.data(), job->packed.size()));
    // A delta keeps its whole object, if it has one, in case its base's
    // chain is full; the caller's delta is compressed and goes.
    if (!job->as_delta || !job->whole_at_hand()) {
        job->drop_bytes();
    } else if (job->kind == JobKind::delta) {
        std::string().swap(job->data);
    }
}

void PackFile::Impl::worker_loop() {
    std::vector<Job *> batch;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        if (!stopping && unclaimed_locked() == 0) {
            idle_workers++;
            work_cv.wait(lock, [&] { return stopping || unclaimed_locked() > 0; });
            idle_workers--;
        }
        if (!failure.empty() || cancel || unclaimed_locked() == 0) {
            return;  // failed, cancelled, or stopping with nothing left to take
        }
        batch.clear();
        uint64_t bytes = 0;
        while (unclaimed_locked() > 0 && batch.size() < CLAIM_JOBS && bytes < CLAIM_BYTES) {
            Job *job = queue[static_cast<size_t>(next_claim - queue_first)].get();
            next_claim++;
            bytes += job->bytes().size();
            batch.push_back(job);
        }
        if (unclaimed_locked() > 0 && idle_workers > 0) {
            work_cv.notify_one();  // more than this worker takes
        }
        lock.unlock();
        for (Job *job : batch) {
            work(job);
        }
        lock.lock();
        bool front = false;
        for (Job *job : batch) {
            ObjectInfo &info = objects[static_cast<size_t>(job->number)];
            info.id = job->id;
            info.id_ready = true;
            stats.base_bytes_held -= job->base_held;
            job->base_held = 0;
            job->done = true;
            front = front || job->number == queue_first;
        }
        if (front && writer_waits) {
            writer_cv.notify_one();
        }
        if (caller_waits == Wait::id && objects[static_cast<size_t>(caller_target)].id_ready) {
            caller_cv.notify_one();
        }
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

// What the writer decides for `job`, every object before it written: is it
// a duplicate (then false), which base does its delta name, and must a
// blob delta give way to the whole blob because its base's chain is full.
bool PackFile::Impl::decide(Job *job, uint64_t *base_offset, bool *compress_whole) {
    ObjectInfo &self = objects[static_cast<size_t>(job->number)];
    const int64_t first = ids.find_or_add(job->id, job->number);
    if (first >= 0) {
        const ObjectInfo &f = objects[static_cast<size_t>(first)];
        self.duplicate = true;
        self.offset = f.offset;
        self.crc32 = f.crc32;
        duplicate_of[job->number] = first;
        return false;
    }
    *compress_whole = false;
    if (job->as_delta) {
        job->base = canonical(job->base);
        const ObjectInfo &base = objects[static_cast<size_t>(job->base)];
        if (job->whole_at_hand() && base.depth >= opt.max_depth) {
            *compress_whole = true;
            job->as_delta = false;
        } else {
            job->depth = base.depth + 1;
            *base_offset = base.offset;
        }
    }
    return true;
}

bool PackFile::Impl::write_job(Job *job, uint64_t base_offset, bool compress_whole,
                               ObjectInfo *written) {
    if (compress_whole) {
        job->stored_size = job->bytes().size();
        if (!compress_zlib(opt.level, job->bytes(), &job->packed)) {
            fail("cannot compress an object (out of memory)");
            return false;
        }
        job->packed_crc =
            static_cast<uint32_t>(libdeflate_crc32(0, job->packed.data(), job->packed.size()));
    }
    job->drop_bytes();
    unsigned char head[32];
    size_t n = object_header(head, job->as_delta ? OBJ_OFS_DELTA : static_cast<uint8_t>(job->type),
                             job->stored_size);
    if (job->as_delta) {
        n += base_distance(head + n, offset - base_offset);
    }
    written->offset = offset;
    const uLong head_crc = crc32(0, head, static_cast<uInt>(n));
    written->crc32 = static_cast<uint32_t>(
        crc32_combine(head_crc, job->packed_crc, static_cast<z_off_t>(job->packed.size())));
    if (out.size() + n + job->packed.size() > WRITE_BUFFER && !out.empty() && !flush_out()) {
        return false;
    }
    out.append(reinterpret_cast<char *>(head), n);
    out.append(job->packed);
    offset += n + job->packed.size();
    return out.size() < WRITE_BUFFER || flush_out();
}

void PackFile::Impl::writer_loop() {
    std::vector<std::unique_ptr<Job>> batch;
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
        const auto ready = [&] {
            return !failure.empty() || cancel || (!queue.empty() && queue.front()->done) ||
                   (stopping && queue.empty());
        };
        if (!ready()) {
            writer_waits = true;
            writer_cv.wait(lock, ready);
            writer_waits = false;
        }
        if (!failure.empty() || cancel || queue.empty()) {
            break;
        }
        batch.clear();
        while (!queue.empty() && queue.front()->done && batch.size() < 256) {
            batch.push_back(std::move(queue.front()));
            queue.pop_front();
            queue_first++;
        }
        lock.unlock();
        // Every object before the batch is written and the batch's are
        // written in order, so each decision sees its base's final place.
        bool ok = true;
        for (std::unique_ptr<Job> &job : batch) {
            uint64_t base_offset = 0;
            bool compress_whole = false;
            ObjectInfo &info = objects[static_cast<size_t>(job->number)];
            if (!decide(job.get(), &base_offset, &compress_whole)) {
                info.depth = objects[static_cast<size_t>(duplicate_of.at(job->number))].depth;
                continue;
            }
            if (!write_job(job.get(), base_offset, compress_whole, &info)) {
                ok = false;
                break;
            }
            info.depth = static_cast<int16_t>(job->depth);
            info.delta = job->as_delta;
        }
        lock.lock();
        if (!ok) {
            break;
        }
        for (const std::unique_ptr<Job> &job : batch) {
            ObjectInfo &info = objects[static_cast<size_t>(job->number)];
            if (info.duplicate) {
                stats.duplicates++;
            } else {
                const int t = job->type;
                (job->as_delta ? stats.delta : stats.whole)[t]++;
                if (job->as_delta && t == GIT_OBJ_BLOB) {
                    stats.blob_delta_bytes += job->stored_size;
                }
                stats.deepest_chain = std::max(stats.deepest_chain, job->depth);
            }
            info.depth_ready = true;
            queued_bytes -= job->queued;
            written++;
        }
        stats.pack_bytes = offset;
        if ((caller_waits == Wait::room && drained_locked()) ||
            (caller_waits == Wait::written && written >= caller_target)) {
            caller_cv.notify_one();
        }
    }
    const bool flush = failure.empty() && !cancel;
    lock.unlock();
    if (flush) {
        flush_out();
    }
}

void PackFile::Impl::stop_threads() {
    if (!cancel) {
        hand_over();
    }
    pending.clear();
    pending_bytes = 0;
    {
        std::lock_guard<std::mutex> lock(mu);
        stopping = true;
        wake_all_locked();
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
    put_be32(count, static_cast<uint32_t>(objects.size() - duplicate_of.size()));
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
    impl->set_options(options);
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
    impl->start_threads();
    impl_ = std::move(impl);
    return 0;
}

void PackFile::Impl::start_threads() {
    for (unsigned i = 0; i < opt.jobs; i++) {
        workers.emplace_back([this] { worker_loop(); });
    }
    writer = std::thread([this] { writer_loop(); });
}

// pwrite until every byte is written: a full disk first shows as a short
// count with errno untouched, and only the next call says why.
static int pwrite_all(int fd, const std::string &buf, uint64_t at) {
    size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n =
            pwrite(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Appends the objects written since the last checkpoint to the list and
// makes the pack and the list durable. The caller holds the lock and the
// writer is idle (everything added is written), so the writer's buffer is
// the caller's to flush. "" or the failure.
std::string PackFile::Impl::save_list_locked() {
    if (!out.empty()) {
        if (pz_write_all(fd, out.data(), out.size()) != 0) {
            return errno_text("cannot write", temp_pack());
        }
        out.clear();
    }
    if (fsync(fd) != 0) {
        return errno_text("cannot sync", temp_pack());
    }
    if (list_fd < 0) {
        list_fd = ::open(temp_list().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (list_fd < 0 || ftruncate(list_fd, 0) != 0) {
            return errno_text("cannot create", temp_list());
        }
    }
    std::string buf;
    const int64_t end = static_cast<int64_t>(objects.size());
    for (int64_t n = listed; n < end; n++) {
        const ObjectInfo &o = objects[static_cast<size_t>(n)];
        unsigned char r[LIST_RECORD];
        memcpy(r, o.id.bytes, 20);
        put_le(r + 20, o.offset, 8);
        put_le(r + 28, o.crc32, 4);
        put_le(r + 32, static_cast<uint16_t>(o.depth), 2);
        r[34] = o.type;
        r[35] =
            static_cast<uint8_t>((o.duplicate ? LIST_DUPLICATE : 0) | (o.delta ? LIST_DELTA : 0));
        put_le(r + 36, o.duplicate ? static_cast<uint64_t>(duplicate_of.at(n)) : 0, 8);
        buf.append(reinterpret_cast<char *>(r), LIST_RECORD);
    }
    if (pwrite_all(list_fd, buf, static_cast<uint64_t>(listed) * LIST_RECORD) != 0 ||
        fsync(list_fd) != 0) {
        return errno_text("cannot write", temp_list());
    }
    listed = end;
    return "";
}

int PackFile::checkpoint(PackCheckpoint *out, char *errbuf, uint64_t errsize) {
    if (!impl_ || impl_->fd < 0) {
        pz_errorf(errbuf, errsize, "the pack is not open");
        return -1;
    }
    Impl &p = *impl_;
    p.hand_over();
    std::unique_lock<std::mutex> lock(p.mu);
    const auto all = static_cast<int64_t>(p.objects.size());
    p.caller_wait(lock, Impl::Wait::written, all, [&] { return p.written == all; });
    if (p.failure.empty()) {
        const std::string message = p.save_list_locked();
        if (!message.empty()) {
            p.fail_locked(message);
        }
    }
    if (!p.failure.empty()) {
        pz_errorf(errbuf, errsize, "%s", p.failure.c_str());
        return -1;
    }
    out->temp_name = p.temp_base.substr(p.temp_base.rfind('/') + 1) + ".pack";
    out->offset = p.offset;
    out->objects = static_cast<uint64_t>(p.objects.size());
    return 0;
}

// Reads the list back as far as the checkpoint and checks each object's
// CRC32 against the pack's bytes, so a list and a pack that do not belong
// together are refused instead of giving a corrupt pack. "" or the failure.
std::string PackFile::Impl::load_list(const PackCheckpoint &cp) {
    list_fd = ::open(temp_list().c_str(), O_RDWR | O_CLOEXEC);
    if (list_fd < 0) {
        return errno_text("cannot open", temp_list());
    }
    std::string buf(cp.objects * LIST_RECORD, '\0');
    if (pread(list_fd, buf.data(), buf.size(), 0) != static_cast<ssize_t>(buf.size())) {
        return temp_list() + " is shorter than its checkpoint";
    }
    if (ftruncate(list_fd, static_cast<off_t>(buf.size())) != 0) {
        return errno_text("cannot cut back", temp_list());
    }
    std::vector<int64_t> order;  // the written objects, in the order of their offsets
    for (uint64_t n = 0; n < cp.objects; n++) {
        const auto *r = reinterpret_cast<const unsigned char *>(buf.data() + n * LIST_RECORD);
        ObjectInfo o;
        memcpy(o.id.bytes, r, 20);
        o.offset = get_le(r + 20, 8);
        o.crc32 = static_cast<uint32_t>(get_le(r + 28, 4));
        o.depth = static_cast<int16_t>(get_le(r + 32, 2));
        o.type = static_cast<GitObjectType>(r[34]);
        o.duplicate = (r[35] & LIST_DUPLICATE) != 0;
        o.delta = (r[35] & LIST_DELTA) != 0;
        o.id_ready = o.depth_ready = true;
        const uint64_t first = get_le(r + 36, 8);
        if (o.type < GIT_OBJ_COMMIT || o.type > GIT_OBJ_BLOB ||
            (o.duplicate ? first >= n
                         : (o.offset < PACK_HEADER || o.offset >= cp.offset ||
                            (!order.empty() && o.offset <= objects[order.back()].offset)))) {
            return temp_list() + " does not describe a pack";
        }
        objects.push_back(o);
        if (o.duplicate) {
            duplicate_of[static_cast<int64_t>(n)] = static_cast<int64_t>(first);
            stats.duplicates++;
        } else {
            ids.find_or_add(o.id, static_cast<int64_t>(n));
            order.push_back(static_cast<int64_t>(n));
            (o.delta ? stats.delta : stats.whole)[o.type]++;
            stats.deepest_chain = std::max(stats.deepest_chain, static_cast<int>(o.depth));
        }
    }
    std::string data(WRITE_BUFFER, '\0');
    uint64_t have_from = 0, have_to = 0;  // the pack's bytes in `data`
    for (size_t i = 0; i < order.size(); i++) {
        const ObjectInfo &o = objects[static_cast<size_t>(order[i])];
        const uint64_t end =
            i + 1 < order.size() ? objects[static_cast<size_t>(order[i + 1])].offset : cp.offset;
        uLong crc = crc32(0, nullptr, 0);
        for (uint64_t at = o.offset; at < end;) {
            if (at < have_from || at >= have_to) {
                const ssize_t r = pread(fd, data.data(), data.size(), static_cast<off_t>(at));
                if (r <= 0) {
                    return errno_text("cannot read", temp_pack());
                }
                have_from = at;
                have_to = at + static_cast<uint64_t>(r);
            }
            const uint64_t n = std::min(end, have_to) - at;
            crc = crc32(crc, reinterpret_cast<const Bytef *>(data.data() + (at - have_from)),
                        static_cast<uInt>(n));
            at += n;
        }
        if (static_cast<uint32_t>(crc) != o.crc32) {
            return temp_pack() + " does not match its list of objects";
        }
    }
    listed = written = queue_first = next_claim = static_cast<int64_t>(cp.objects);
    stats.objects = cp.objects;
    return "";
}

int PackFile::resume(const Options &options, const PackCheckpoint &cp, char *errbuf,
                     uint64_t errsize) {
    if (impl_) {
        pz_errorf(errbuf, errsize, "the pack is already open");
        return -1;
    }
    const std::string &name = cp.temp_name;
    if (name.rfind(".quarn-pack-", 0) != 0 || name.size() <= 5 ||
        name.compare(name.size() - 5, 5, ".pack") != 0 || name.find('/') != std::string::npos) {
        pz_errorf(errbuf, errsize, "%s is not a temporary pack of quarn's", name.c_str());
        return -1;
    }
    auto impl = std::make_unique<Impl>();
    impl->set_options(options);
    impl->temp_base = options.pack_dir + "/" + name.substr(0, name.size() - 5);
    impl->fd = ::open(impl->temp_pack().c_str(), O_RDWR | O_CLOEXEC);
    struct stat st;
    char head[PACK_HEADER];
    std::string message;
    if (impl->fd < 0 || fstat(impl->fd, &st) != 0) {
        message = errno_text("cannot open", impl->temp_pack());
    } else if (static_cast<uint64_t>(st.st_size) < cp.offset || cp.offset < PACK_HEADER ||
               pread(impl->fd, head, PACK_HEADER, 0) != static_cast<ssize_t>(PACK_HEADER) ||
               memcmp(head, "PACK\0\0\0\2", 8) != 0) {
        message = impl->temp_pack() + " is shorter than its checkpoint or no pack";
    } else if (ftruncate(impl->fd, static_cast<off_t>(cp.offset)) != 0 ||
               lseek(impl->fd, 0, SEEK_END) < 0) {
        message = errno_text("cannot cut back", impl->temp_pack());
    } else {
        message = impl->load_list(cp);
    }
    if (!message.empty()) {
        pz_errorf(errbuf, errsize, "%s", message.c_str());
        if (impl->fd >= 0) {
            close(impl->fd);
        }
        if (impl->list_fd >= 0) {
            close(impl->list_fd);
        }
        return -1;
    }
    impl->out.reserve(WRITE_BUFFER + 64);
    impl->offset = cp.offset;
    impl->stats.pack_bytes = cp.offset;
    impl->start_threads();
    impl_ = std::move(impl);
    return 0;
}

void PackFile::close_for_resume() {
    if (!impl_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->cancel = true;
    }
    impl_->stop_threads();
    for (int *fd : {&impl_->fd, &impl_->list_fd}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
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
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (base < 0 || base >= static_cast<int64_t>(impl_->objects.size()) ||
            impl_->objects[static_cast<size_t>(base)].type != type) {
            impl_->fail_locked("a delta's base is not an earlier object of its type");
            return -1;
        }
    }
    auto job = std::make_unique<Job>();
    job->kind = JobKind::delta;
    job->type = type;
    job->base = base;
    job->id = id;
    job->id_known = true;
    job->size = size;
    job->data = std::move(delta);
    return impl_->enqueue(std::move(job));
}

int64_t PackFile::add_hashed(GitObjectType type, std::shared_ptr<const std::string> bytes,
                             int64_t base, std::string delta) {
    if (!impl_ || !bytes) {
        return -1;
    }
    auto job = std::make_unique<Job>();
    job->type = type;
    job->size = bytes->size();
    job->shared = std::move(bytes);
    if (base >= 0) {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (base >= static_cast<int64_t>(impl_->objects.size()) ||
            impl_->objects[static_cast<size_t>(base)].type != type) {
            impl_->fail_locked("a delta's base is not an earlier object of its type");
            return -1;
        }
        job->kind = JobKind::delta;
        job->base = base;
        job->data = std::move(delta);
    }
    return impl_->enqueue(std::move(job));
}

int64_t PackFile::add_blob(std::shared_ptr<const std::string> data, const GitObjectId *known_id,
                           int64_t base, std::shared_ptr<const std::string> base_bytes) {
    if (!impl_) {
        return -1;
    }
    auto job = std::make_unique<Job>();
    job->kind = JobKind::blob;
    job->type = GIT_OBJ_BLOB;
    if (!data) {
        return -1;
    }
    job->size = data->size();
    job->shared = std::move(data);
    if (known_id != nullptr) {
        job->id = *known_id;
        job->id_known = true;
    }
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

int64_t PackFile::add_lent_blob(std::string_view data, const GitObjectId &id) {
    if (!impl_) {
        return -1;
    }
    auto job = std::make_unique<Job>();
    job->kind = JobKind::blob;
    job->type = GIT_OBJ_BLOB;
    job->size = data.size();
    job->lent = data.data() != nullptr ? data.data() : "";
    job->lent_size = data.size();
    job->id = id;
    job->id_known = true;
    const int64_t number = impl_->enqueue(std::move(job));
    // The bytes are the caller's again once the object is written.
    if (number >= 0) {
        (void)depth(number);
    }
    return number;
}

int64_t PackFile::add_blob(std::string data, int64_t base,
                           std::shared_ptr<const std::string> base_bytes) {
    return add_blob(std::make_shared<const std::string>(std::move(data)), nullptr, base,
                    std::move(base_bytes));
}

GitObjectId PackFile::id(int64_t number) {
    if (!impl_) {
        return GitObjectId();
    }
    Impl &p = *impl_;
    if (number < 0 || number >= static_cast<int64_t>(p.objects.size())) {
        return GitObjectId();
    }
    // A pending job is the caller's alone, so its entry is read and
    // written unlocked, and its hash made here (see HASH_ON_WORKER).
    if (!p.pending.empty() && number >= p.pending.front()->number &&
        !p.objects[static_cast<size_t>(number)].id_ready) {
        Job &job = *p.pending[static_cast<size_t>(number - p.pending.front()->number)];
        job.id = mw_object_id(job.type, job.bytes());
        job.id_known = true;
        ObjectInfo &info = p.objects[static_cast<size_t>(number)];
        info.id = job.id;
        info.id_ready = true;
        return job.id;
    }
    std::unique_lock<std::mutex> lock(p.mu);
    const size_t i = static_cast<size_t>(number);
    if (!p.objects[i].id_ready) {
        p.caller_waits_for_id.store(true, std::memory_order_relaxed);
        p.caller_wait(lock, Impl::Wait::id, number, [&] { return p.objects[i].id_ready; });
        p.caller_waits_for_id.store(false, std::memory_order_relaxed);
    }
    return impl_->objects[i].id_ready ? impl_->objects[i].id : GitObjectId();
}

int PackFile::depth(int64_t number) {
    if (!impl_) {
        return -1;
    }
    Impl &p = *impl_;
    if (number < 0 || number >= static_cast<int64_t>(p.objects.size())) {
        return -1;
    }
    if (!p.pending.empty() && number >= p.pending.front()->number) {
        p.hand_over();
    }
    std::unique_lock<std::mutex> lock(p.mu);
    const size_t i = static_cast<size_t>(number);
    p.caller_wait(lock, Impl::Wait::written, number + 1,
                  [&] { return impl_->objects[i].depth_ready; });
    return impl_->objects[i].depth_ready ? impl_->objects[i].depth : -1;
}

int64_t PackFile::count() const {
    if (!impl_) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    return static_cast<int64_t>(impl_->objects.size());
}

template <class Entry>
static int write_index(size_t count, Entry entry, const GitObjectId &pack_sha,
                       const std::string &path, char *errbuf, uint64_t errsize,
                       uint64_t off32_limit);

bool PackFile::listed_object(int64_t number, uint64_t *offset, GitObjectType *type) const {
    if (!impl_) {
        return false;
    }
    std::lock_guard<std::mutex> lock(impl_->mu);
    // The writer is past every listed object: their offsets stay.
    if (number < 0 || number >= impl_->listed) {
        return false;
    }
    const ObjectInfo &o = impl_->objects[static_cast<size_t>(number)];
    *offset = o.offset;
    *type = o.type;
    return true;
}

int PackFile::finish(std::string *pack_name, char *errbuf, uint64_t errsize, const NamedFn &named) {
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
    // The index is made from the objects' own records, sorted by number
    // (4 bytes an object) rather than copied into entries of 32.
    std::vector<uint32_t> order;
    order.reserve(p.objects.size() - p.duplicate_of.size());
    for (size_t i = 0; i < p.objects.size(); i++) {
        if (!p.objects[i].duplicate) {
            order.push_back(static_cast<uint32_t>(i));
        }
    }
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return p.objects[a].id < p.objects[b].id; });
    char err[512] = "";
    const auto entry = [&](size_t k) {
        const ObjectInfo &o = p.objects[order[k]];
        return PackIndexEntry{o.id, o.offset, o.crc32};
    };
    if (write_index(order.size(), entry, sha, p.temp_idx(), err, sizeof err, 0x7fffffffu) != 0) {
        return failed(err);
    }
    const std::string name = "pack-" + sha.hex();
    if (named && named(name, err, sizeof err) != 0) {
        return failed(err);
    }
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
    if (p.list_fd >= 0) {
        close(p.list_fd);
        p.list_fd = -1;
    }
    unlink(p.temp_list().c_str());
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
        unlink(impl_->temp_list().c_str());
    }
    if (impl_->list_fd >= 0) {
        close(impl_->list_fd);
        impl_->list_fd = -1;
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

// Writes the index of `count` objects, entry(k) giving the k-th in the
// order of ids; two equal ids fail.
template <class Entry>
static int write_index(size_t count, Entry entry, const GitObjectId &pack_sha,
                       const std::string &path, char *errbuf, uint64_t errsize,
                       uint64_t off32_limit) {
    for (size_t k = 1; k < count; k++) {
        if (entry(k).id == entry(k - 1).id) {
            pz_errorf(errbuf, errsize, "object %s is twice in the pack", entry(k).id.hex().c_str());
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
        while (at < count && entry(at).id.bytes[0] == b) {
            at++;
        }
        append_be32(&buf, static_cast<uint32_t>(at));
    }
    for (size_t k = 0; k < count; k++) {
        const PackIndexEntry e = entry(k);
        buf.append(reinterpret_cast<const char *>(e.id.bytes), 20);
        emit(false);
    }
    for (size_t k = 0; k < count; k++) {
        const PackIndexEntry e = entry(k);
        append_be32(&buf, e.crc32);
        emit(false);
    }
    uint32_t large = 0;
    for (size_t k = 0; k < count; k++) {
        const PackIndexEntry e = entry(k);
        const bool big = (e.offset >> 31) != 0 || e.offset > off32_limit;
        append_be32(&buf, big ? 0x80000000u | large++ : static_cast<uint32_t>(e.offset));
        emit(false);
    }
    for (size_t k = 0; k < count; k++) {
        const PackIndexEntry e = entry(k);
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

int mw_pack_write_index(std::vector<PackIndexEntry> entries, const GitObjectId &pack_sha,
                        const std::string &path, char *errbuf, uint64_t errsize,
                        uint64_t off32_limit) {
    std::sort(entries.begin(), entries.end(),
              [](const PackIndexEntry &a, const PackIndexEntry &b) { return a.id < b.id; });
    return write_index(
        entries.size(), [&](size_t k) { return entries[k]; }, pack_sha, path, errbuf, errsize,
        off32_limit);
}
