// One git pack (version 2) and its index (version 2), written by quarn
// itself into a repository's objects/pack (`git help gitformat-pack`).
//
// The caller adds objects one after another; each gets the next number (0,
// 1, 2, ...) and is written in that order. Worker threads hash, deltify and
// compress; one writer thread puts the results into the file in the order of
// addition, so the pack's bytes depend on the objects added and the options,
// never on the number of threads or on timing. Objects reach the threads in
// batches (a wake-up per object costs more than compressing a small tree);
// a call that waits for an object (id(), depth(), checkpoint(), finish())
// hands over the batch first. Deltas are OFS_DELTA against
// earlier objects of the same pack only, so every pack is self-contained.
//
// Memory is bounded: add() blocks while too many objects (or bytes) wait for
// a worker or for the writer, and the blob bases handed in are let go as soon
// as their delta is made. stats() reports the bytes they held. What waits is
// at most Options::max_queued_bytes of objects and bases, and their
// compressed forms until written; beyond that each object costs 40 bytes
// (id, offset, CRC32, depth) and 8 to 16 bytes of the table that finds
// objects added twice, until finish().
//
// On disk, until finish(): one temporary file `.quarn-pack-<pid>-<n>.pack`
// in the pack directory (a name git's own clean-up never claims and quarn's
// later runs can recognise), and after a checkpoint its list of objects,
// `.quarn-pack-<pid>-<n>.objects`. finish() writes the index beside it, fsyncs
// both, writes a `.keep`, renames the .pack and then the .idx into place as
// pack-<sha>.{pack,idx} (git's order: a reader that finds an .idx finds its
// pack) and fsyncs the directory. The .keep stays until the caller's refs
// name the objects, so a concurrent `git gc` cannot drop them; then
// release_keep() removes it.
//
// An object added twice (a reverted text, a tree that returns) keeps both
// numbers but is written once: a pack must not hold an id twice. Deltas on
// the second number use the first, and depth() tells that chain's depth.
//
// Errors: calls return -1 (or an invalid result) after a failure, and
// error() gives the message; the first failure is kept and later calls fail
// with it. abort() (and the destructor) remove the temporary files.
//
// A PackFile is used from one thread; its workers are its own.
#pragma once

#include "mw_object_id.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One object's line in an index: its id, where its header starts in the
// pack, and the CRC32 of its packed bytes (header, base offset, compressed
// data), which lets `git index-pack` and repack copy it without inflating.
struct PackIndexEntry {
    GitObjectId id;
    uint64_t offset = 0;
    uint32_t crc32 = 0;
};

// Writes an index (version 2) for a pack whose trailer is pack_sha: the
// 256-entry fan-out, the sorted ids, their CRC32s, their offsets (31 bits,
// or the high bit and a position in the 64-bit table for offsets above
// off32_limit; offsets of 2^31 and more always go there), the pack's SHA-1
// and the index's own. `entries` is sorted here; two equal ids fail. The
// file at `path` is created (replacing one there) and fsynced. 0, or -1
// with a message. off32_limit below 2^31 - 1 is what `git index-pack
// --index-version=2,<limit>` does, so tests can compare byte for byte.
int mw_pack_write_index(std::vector<PackIndexEntry> entries, const GitObjectId &pack_sha,
                        const std::string &path, char *errbuf, uint64_t errsize,
                        uint64_t off32_limit = 0x7fffffffu);

// Figures for the benchmark and the report.
struct PackStats {
    uint64_t objects = 0;
    uint64_t whole[4] = {};          // by GitObjectType, stored whole
    uint64_t delta[4] = {};          // by GitObjectType, stored as OFS_DELTA
    uint64_t pack_bytes = 0;         // bytes written so far (the file's size once finished)
    uint64_t blob_bytes_in = 0;      // blob bytes added (before deltas and compression)
    uint64_t blob_delta_bytes = 0;   // blob deltas' bytes before compression
    int deepest_chain = 0;           // the deepest delta chain
    uint64_t base_bytes_held = 0;    // blob bases the pack holds now
    uint64_t base_bytes_peak = 0;    // ... and the most it held at once
    uint64_t queued_bytes_peak = 0;  // the most object bytes waiting at once
    uint64_t duplicates = 0;         // objects added again (written once)
};

// Where a checkpoint left a temporary pack: what a journal records so that
// PackFile::resume() can go on from it.
struct PackCheckpoint {
    std::string temp_name;  // the temporary pack's name in the pack directory
    uint64_t offset = 0;    // bytes of the pack that are durable
    uint64_t objects = 0;   // objects numbered (the next one gets this number)
};

class PackFile {
  public:
    struct Options {
        // The repository's objects/pack (`git rev-parse --git-path objects/pack`).
        std::string pack_dir;
        // Worker threads for hashing, deltas and compression; 0: one per core.
        unsigned jobs = 0;
        // Compression level, 0 (stored) to 9; 1 is the fastest that still
        // compresses well (see bench/RESULTS.md).
        int level = 1;
        // Blob deltas whose base is at this depth are stored whole instead,
        // so no chain grows beyond it (git's default --depth).
        int max_depth = 50;
        // How much object data may wait for a worker or the writer before
        // add() blocks. A single larger object is still taken, alone.
        uint64_t max_queued_bytes = 32u << 20;
    };

    PackFile();
    ~PackFile();
    PackFile(const PackFile &) = delete;
    PackFile &operator=(const PackFile &) = delete;

    // Creates the temporary .pack in options.pack_dir and starts the
    // threads. 0, or -1 with a message.
    int open(const Options &options, char *errbuf, uint64_t errsize);

    // Adds an object stored whole; `data` is moved in. Its id is computed
    // on a worker unless the caller passes it (then it must be right: it is
    // not checked). Returns the object's number, or -1 after a failure.
    // Blocks while the queue is full.
    int64_t add(GitObjectType type, std::string data, const GitObjectId *known_id = nullptr);

    // Adds an object stored as an OFS_DELTA of object `base` (an earlier
    // number of this pack, of the same type) with the caller's delta
    // (DeltaBuilder), which rebuilds `size` bytes whose id is `id`. Its
    // depth is the base's plus one; the caller keeps that within its own
    // bound. Returns the number, or -1 (also for a base that is not an
    // earlier object of the type).
    int64_t add_delta(GitObjectType type, int64_t base, std::string delta, const GitObjectId &id,
                      uint64_t size);

    // Adds an object whose id a worker computes from `bytes`, the whole
    // object, which the caller may share (as the base of its next delta).
    // Stored whole when `base` < 0, else as the OFS_DELTA `delta` of object
    // `base` (earlier, of the same type), which rebuilds `bytes`. The pack
    // holds `bytes` until the object is written, and writes them whole when
    // the base's chain is max_depth deep already: a caller that numbers its
    // chains itself may meet a base written earlier under another number,
    // deeper than it counted. Returns the number, or -1.
    int64_t add_hashed(GitObjectType type, std::shared_ptr<const std::string> bytes, int64_t base,
                       std::string delta);

    // Adds a blob that may be stored as a delta of the earlier blob `base`
    // (-1: none) whose bytes are *base_bytes. The pack holds base_bytes
    // until a worker has made the delta. The worker hashes the blob and
    // stores it as a delta when mw_delta_encode finds one of at most half
    // the blob's size and the base's chain is shorter than max_depth;
    // otherwise whole. Returns the number, or -1.
    int64_t add_blob(std::string data, int64_t base, std::shared_ptr<const std::string> base_bytes);
    // The same for bytes the caller shares (and may keep, as the next
    // blob's base) and whose id it knows already (null: hashed here).
    int64_t add_blob(std::shared_ptr<const std::string> data, const GitObjectId *known_id,
                     int64_t base, std::shared_ptr<const std::string> base_bytes);
    // Adds a blob, stored whole, from bytes the caller only lends: the call
    // returns once the object is written, so a long text is never copied.
    // Returns the number, or -1.
    int64_t add_lent_blob(std::string_view data, const GitObjectId &id);

    // The id of object `number`; waits for its worker's hash if need be
    // (not for its compression). An all-zero id for a number never
    // returned, or after a failure.
    GitObjectId id(int64_t number);
    // The depth of object `number`'s delta chain as written (0: whole).
    // Decided by the writer thread in order, so the call waits until the
    // object is written; a caller that keeps its own chains bounded knows
    // their depths without asking. -1 for a number never returned.
    int depth(int64_t number);
    // How many objects were added.
    int64_t count() const;
    // Where object `number` of a checkpoint's list starts in the pack (an
    // object added twice: its first copy) and its type, so that it can be
    // read back (mw_pack_read). False for a number not yet in the list.
    bool listed_object(int64_t number, uint64_t *offset, GitObjectType *type) const;

    // Waits for the workers and the writer, writes the object count into
    // the header and the trailer SHA-1 (reading the file back once, since
    // the count heads what is hashed), writes the index, fsyncs both,
    // writes pack-<sha>.keep, renames the .pack and then the .idx into
    // place and fsyncs the directory. 0 with *pack_name set to
    // "pack-<sha>" (the files are pack_dir/pack-<sha>.{pack,idx,keep}), or
    // -1 with a message and the temporary files removed. A pack of no
    // objects is not written: 0 with *pack_name "".
    //
    // `named`, when given, is told the pack's name once it is known and
    // before anything is written under it, so that the caller can record
    // it (a run killed from there on leaves files of that name); a
    // non-zero return fails the call.
    using NamedFn = std::function<int(const std::string &name, char *errbuf, uint64_t errsize)>;
    int finish(std::string *pack_name, char *errbuf, uint64_t errsize,
               const NamedFn &named = nullptr);

    // Removes the .keep of the finished pack, once refs name its objects.
    // 0 (also when there is none), or -1 with a message.
    int release_keep(char *errbuf, uint64_t errsize);

    // Stops the threads and removes the temporary files; a finished pack
    // (and its .keep) stays. Idempotent; the destructor calls it.
    void abort();

    // The first failure's message, or "".
    const char *error() const;
    // The figures so far.
    PackStats stats() const;

    // --- Checkpoints -------------------------------------------------------
    // A long import keeps one pack (closing one at every checkpoint would
    // restart every delta chain) and makes its prefix durable now and then.
    // After a crash, resume() continues that same pack, and finish() then
    // gives byte for byte the pack an uninterrupted run gives, as long as
    // the same objects are added after the checkpoint in the same order.

    // Waits until everything added is written, fsyncs the pack, and
    // appends the objects written since the last checkpoint to a list
    // beside it (`.quarn-pack-<pid>-<n>.objects`: ids, offsets, CRC32s,
    // depths), fsynced too. *out says how to go on; the caller keeps it in
    // its own journal. 0, or -1 with a message (the pack has failed).
    int checkpoint(PackCheckpoint *out, char *errbuf, uint64_t errsize);

    // Opens the temporary pack of a checkpoint in options.pack_dir, cuts it
    // and its list back to the checkpoint (dropping what was written after
    // it), checks the list against the pack's bytes (each object's CRC32),
    // and starts the threads: the next object added gets number
    // cp.objects, and earlier numbers are valid bases. On a PackFile not
    // yet opened. 0, or -1 with a message and nothing changed but the cut.
    int resume(const Options &options, const PackCheckpoint &cp, char *errbuf, uint64_t errsize);

    // Stops the threads and closes the files, leaving the temporary pack
    // and its list for a later resume() (after an interrupt). What was
    // added since the last checkpoint may be partly on disk; resume() cuts
    // it off. The PackFile is then closed; the destructor keeps the files.
    void close_for_resume();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};
