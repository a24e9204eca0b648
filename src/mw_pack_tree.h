// A branch's tree kept in memory for the pack writer: each directory's
// entries as the bytes of its tree object, sorted in git's order (a
// directory sorts as if its name ended in '/'), with every entry's offset.
// A commit's file changes edit those bytes in place; write() then hashes
// and stores only the directories on the changed paths, deepest first.
//
// Each new version of a directory is stored as a delta made from the known
// edits, not found by a search: version n (counted per directory from the
// first one this tree writes, which is stored whole) is a delta of version
// n with its lowest set bit cleared. Chains are then popcount(n) deep (at
// most 20 for a million versions) and a delta holds the entries changed
// since its base, log2(n)/2 of them on average. The versions later ones can
// still be based on (at most one per bit of n) are kept as snapshots.
// A version whose delta would rewrite more than about half the directory's
// entries is stored whole instead and counts as version 0 again, so that
// no base, nor the keys edited since it, stays for the whole history; a
// key edited again is kept once.
//
// The root of a wide wiki is large (0.3 MB for 20,000 pages) and changes
// with every commit, so its SHA-1 would be most of a commit's cost: given
// an output for it, the root goes to the pack with its id unknown, and a
// worker hashes it while the caller goes on. Nothing but a commit needs
// the root's id; every other directory's id goes into its parent, and is
// computed here.
//
// Directories of an existing tree are read through the loader the first
// time a change reaches them; the others are never read. Errors: -1 with a
// message in *error; the tree is then unusable.
#pragma once

#include "mw_object_id.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Where the trees go: `whole` stores a tree's bytes, `delta` a delta of an
// earlier stored object; both return its number and chain depth, or a
// number < 0 after a failure. An object stored before may be named again.
struct PackTreeStored {
    int64_t number = -1;
    int depth = 0;
};
struct PackTreeOutput {
    std::function<PackTreeStored(std::string bytes, const GitObjectId &id)> whole;
    std::function<PackTreeStored(int64_t base, std::string delta, const GitObjectId &id,
                                 uint64_t size)>
        delta;
    // Optional: the root, whose id is left to the pack. `bytes` is the whole
    // tree (shared: the tree keeps it as a base); it is stored whole when
    // `base` < 0, else as `delta` of object `base`.
    std::function<PackTreeStored(std::shared_ptr<const std::string> bytes, int64_t base,
                                 std::string delta)>
        deferred;
};
// The root of a write: its id, or, when `pending` >= 0, the number of the
// object whose id the pack is computing.
struct PackTreeRoot {
    GitObjectId id;
    int64_t pending = -1;
};
// The raw bytes of an existing tree object. 0, or -1 with a message.
using PackTreeLoader =
    std::function<int(const GitObjectId &id, std::string *bytes, std::string *error)>;

// Figures for the benchmark.
struct PackTreeStats {
    uint64_t trees_written = 0;
    uint64_t whole = 0;
    uint64_t deltas = 0;
    uint64_t delta_bytes = 0;  // all deltas' bytes, uncompressed
    uint64_t tree_bytes = 0;   // the written trees' bytes (what was hashed)
    uint64_t largest_delta = 0;
    int deepest_chain = 0;
};

class PackTree {
  public:
    PackTree(PackTreeOutput output, PackTreeLoader loader);
    ~PackTree();
    PackTree(const PackTree &) = delete;
    PackTree &operator=(const PackTree &) = delete;

    // Starts from the tree `root` (read through the loader when changed),
    // or from an empty tree when null. Only before the first change.
    void start_from(const GitObjectId *root);

    // `path` ('/'-separated, no empty segment) becomes a file with mode
    // 100644 and the blob `blob`, creating its directories. A directory at
    // `path` is replaced. 0, or -1 with a message (a file on the way).
    int set_file(std::string_view path, const GitObjectId &blob, std::string *error);
    // Removes the file or directory at `path`, and directories left empty
    // by it; a missing path is no change. 0, or -1 with a message.
    int remove(std::string_view path, std::string *error);
    // The blob of the file at `path`: 1 when there is one, 0 when none,
    // -1 with a message.
    int find_file(std::string_view path, GitObjectId *blob, std::string *error);
    // Calls `visit` for every file of the tree, reading all of it.
    int
    for_each_file(const std::function<void(const std::string &path, const GitObjectId &)> &visit,
                  std::string *error);

    // Stores every directory changed since the last write and gives the
    // root (the previous one when nothing changed). 0, or -1.
    int write(PackTreeRoot *root, std::string *error);
    // The same for a tree without a deferred output, whose root's id is
    // always known here.
    int write(GitObjectId *root, std::string *error);

    const PackTreeStats &stats() const;

    // --- Going on after an interrupt ----------------------------------
    // What the tree needs to go on exactly as an uninterrupted run would:
    // per directory written, its version counter, its bases' numbers and
    // depths, the edits since its oldest base and its current object.
    // save() appends to *record what changed since the last save (and the
    // directories gone since); call it only between write() and the next
    // change. The records of all saves, concatenated, go to restore().
    void save(std::string *record);
    // Reads an object this tree stored, by number. 0, or -1 with a message.
    using StoredReader = std::function<int(int64_t number, std::string *bytes, std::string *error)>;
    // Makes this tree (new, or started from an existing tree and not yet
    // changed) the tree of the last save in `records`, reading the
    // directories' and their bases' bytes through `read` and checking each
    // against its id. 0, or -1 with a message (the tree is then unusable).
    int restore(std::string_view records, const StoredReader &read, std::string *error);

    struct Dir;

  private:
    int load(Dir &dir, std::string *error);
    Dir *walk(std::string_view path, bool create, std::string_view *leaf, std::string *error);
    int write_dir(Dir &dir, std::string *error);

    class Buffers;

    PackTreeOutput output_;
    PackTreeLoader loader_;
    std::shared_ptr<Buffers> buffers_;
    std::unique_ptr<Dir> root_;
    PackTreeStats stats_;
    uint64_t next_serial_ = 1;
    std::vector<std::string> saved_paths_;  // sorted; directories a save named
};
