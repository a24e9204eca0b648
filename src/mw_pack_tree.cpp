// The pack writer's trees: directories as tree bytes edited in place, and
// each new version stored as a delta of an earlier one built from the edits.
#include "mw_pack_tree.h"

#include "mw_delta.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <unordered_set>

namespace {

constexpr std::string_view kFileMode = "100644";
constexpr std::string_view kDirMode = "40000";
// A small directory's delta rewrites most of it and still saves a little;
// it restarts its versions only past half its entries and this many.
constexpr size_t kRestartSlack = 8;

// A version later ones may be based on. Its bytes are shared with the
// pack's job that stores (and, for the root, hashes) them.
struct Snapshot {
    uint64_t version = 0;
    int64_t number = -1;
    int depth = 0;
    std::shared_ptr<const std::string> bytes;
    std::vector<uint32_t> offsets;
};

struct Entry {
    std::string_view name;
    bool dir = false;
    size_t id_at = 0;  // where its 20 id bytes start
};

Entry entry_at(const std::string &bytes, const std::vector<uint32_t> &offsets, size_t i) {
    const char *base = bytes.data();
    const size_t start = offsets[i];
    const char *space = static_cast<const char *>(memchr(base + start, ' ', bytes.size() - start));
    const char *name = space + 1;
    const char *nul = static_cast<const char *>(memchr(name, '\0', bytes.size() - (name - base)));
    Entry e;
    e.name = std::string_view(name, static_cast<size_t>(nul - name));
    e.dir = base[start] == '4';
    e.id_at = static_cast<size_t>(nul - base) + 1;
    return e;
}

// git's order: the entry's name, followed by '/' for a directory, compared
// bytewise with `key` (a name, or a name and '/').
int compare_key(const Entry &e, std::string_view key) {
    const size_t n = std::min(e.name.size(), key.size());
    const int c = memcmp(e.name.data(), key.data(), n);
    if (c != 0) {
        return c;
    }
    const size_t own = e.name.size() + (e.dir ? 1 : 0);
    for (size_t i = n; i < std::min(own, key.size()); i++) {
        const auto a = static_cast<unsigned char>(i < e.name.size() ? e.name[i] : '/');
        const auto b = static_cast<unsigned char>(key[i]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return own < key.size() ? -1 : own > key.size() ? 1 : 0;
}

size_t lower_bound(const std::string &bytes, const std::vector<uint32_t> &offsets,
                   std::string_view key) {
    size_t lo = 0, hi = offsets.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (compare_key(entry_at(bytes, offsets, mid), key) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

size_t entry_end(const std::string &bytes, const std::vector<uint32_t> &offsets, size_t i) {
    return i + 1 < offsets.size() ? offsets[i + 1] : bytes.size();
}

// Parses a tree object's bytes into entry offsets; false when malformed.
bool parse_offsets(const std::string &bytes, std::vector<uint32_t> *offsets) {
    offsets->clear();
    for (size_t at = 0; at < bytes.size();) {
        const void *nul = memchr(bytes.data() + at, '\0', bytes.size() - at);
        if (nul == nullptr || memchr(bytes.data() + at, ' ', bytes.size() - at) == nullptr) {
            return false;
        }
        const size_t end = static_cast<size_t>(static_cast<const char *>(nul) - bytes.data()) + 21;
        if (end > bytes.size()) {
            return false;
        }
        offsets->push_back(static_cast<uint32_t>(at));
        at = end;
    }
    return true;
}

// Whether version `kept` may still be the base of a version after `now`:
// bases are versions with their lowest set bit cleared, so those left are
// `now` with its low bits cleared.
bool still_a_base(uint64_t kept, uint64_t now) {
    for (int k = 0; k < 64; k++) {
        if ((now & ~((uint64_t{1} << k) - 1)) == kept) {
            return true;
        }
    }
    return kept == 0;
}

// The keys a directory's versions changed (a name, with '/' after a
// directory's), each with the version that first has the change, in the
// order of versions. A delta against version b needs the keys changed
// after b, and a key changed again serves every base its latest change
// does, so a compaction keeps only each key's latest entry: a directory
// whose few entries change often (a narrow wiki's root) keeps few keys
// however many versions it has. Keys share one buffer.
class EditLog {
  public:
    void add(uint64_t version, std::string_view name, bool dir) {
        entries_.push_back(Edit{version, keys_.size(), name.size() + (dir ? 1 : 0)});
        keys_.append(name);
        if (dir) {
            keys_.push_back('/');
        }
        if (size() > 2 * compacted_ + 64) {
            compact();
        }
    }
    size_t size() const { return entries_.size() - first_; }
    uint64_t version(size_t i) const { return entries_[first_ + i].version; }
    std::string_view key(size_t i) const {
        const Edit &e = entries_[first_ + i];
        return std::string_view(keys_).substr(e.at, e.size);
    }
    // The keys changed after version `base`, sorted and unique; valid
    // until the next change.
    void keys_after(uint64_t base, std::vector<std::string_view> *out) const {
        out->clear();
        for (size_t i = first_after(base); i < size(); i++) {
            out->push_back(key(i));
        }
        std::sort(out->begin(), out->end());
        out->erase(std::unique(out->begin(), out->end()), out->end());
    }
    // Edits up to `version` are no base's concern any more.
    void forget_through(uint64_t version) {
        first_ += first_after(version);
        if (first_ > entries_.size() / 2 && first_ > 64) {
            compact();
        }
    }
    void clear() {
        entries_.clear();
        keys_.clear();
        first_ = compacted_ = 0;
    }
    // The index of the first edit after `version`.
    size_t first_after(uint64_t version) const {
        return static_cast<size_t>(
            std::partition_point(entries_.begin() + first_, entries_.end(),
                                 [&](const Edit &e) { return e.version <= version; }) -
            (entries_.begin() + first_));
    }

  private:
    struct Edit {
        uint64_t version;
        size_t at, size;
    };
    void compact() {
        std::vector<bool> keep(entries_.size(), false);
        std::unordered_set<std::string_view> seen;
        for (size_t i = entries_.size(); i-- > first_;) {
            const Edit &e = entries_[i];
            keep[i] = seen.insert(std::string_view(keys_).substr(e.at, e.size)).second;
        }
        std::vector<Edit> entries;
        std::string keys;
        entries.reserve(seen.size());
        for (size_t i = first_; i < entries_.size(); i++) {
            if (keep[i]) {
                const Edit &e = entries_[i];
                entries.push_back(Edit{e.version, keys.size(), e.size});
                keys.append(keys_, e.at, e.size);
            }
        }
        entries_.swap(entries);
        keys_.swap(keys);
        first_ = 0;
        compacted_ = entries_.size();
    }
    std::vector<Edit> entries_;
    std::string keys_;
    size_t first_ = 0;      // entries before it are forgotten
    size_t compacted_ = 0;  // entries the last compaction left
};

}  // namespace

// Copies of the root's bytes for the pack and the snapshots, recycled once
// both let go: a wide root is a fresh 0.3 to 3 MB at every commit
// otherwise, and the kernel's pages for it cost more than the copy. The
// pack's writer thread lets go of them too, hence the lock.
class PackTree::Buffers : public std::enable_shared_from_this<PackTree::Buffers> {
  public:
    std::shared_ptr<const std::string> copy_of(const std::string &bytes) {
        std::unique_ptr<std::string> buffer;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!spare_.empty()) {
                buffer = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!buffer) {
            buffer = std::make_unique<std::string>();
        }
        buffer->assign(bytes);
        std::weak_ptr<Buffers> home = weak_from_this();
        return std::shared_ptr<const std::string>(buffer.release(), [home](const std::string *b) {
            std::unique_ptr<std::string> owned(const_cast<std::string *>(b));
            if (const auto buffers = home.lock()) {
                buffers->give_back(std::move(owned));
            }
        });
    }

  private:
    // A commit takes one and lets one go, a few commits later; a few spares
    // absorb the pack's lag without holding much.
    static constexpr size_t kSpares = 4;
    void give_back(std::unique_ptr<std::string> buffer) {
        std::lock_guard<std::mutex> lock(mu_);
        if (spare_.size() < kSpares) {
            spare_.push_back(std::move(buffer));
        }
    }
    std::mutex mu_;
    std::vector<std::unique_ptr<std::string>> spare_;
};

struct PackTree::Dir {
    std::string bytes;
    std::vector<uint32_t> offsets;
    GitObjectId id;
    bool has_id = false;   // an existing tree, or a version written
    int64_t pending = -1;  // the root's number while the pack computes its id
    bool loaded = false;
    bool dirty = false;    // on the path of a change since the last write
    bool changed = false;  // its own entries edited since the last write
    std::map<std::string, std::unique_ptr<Dir>, std::less<>> children;  // the ones reached
    // Children changed since the last write, by name: a wide directory
    // has thousands of children a commit does not touch.
    std::vector<std::string> dirty_children;
    uint64_t next_version = 0;
    std::vector<Snapshot> bases;
    std::vector<uint32_t> spare_offsets;  // a dropped snapshot's, for the next
    EditLog edits;
    int64_t number = -1;  // the current version's object, once one is written
    // For save(): which directory this is (0: never saved; a directory
    // made again at a path is another one), and what the last save held.
    uint64_t serial = 0;
    uint64_t edits_total = 0;
    uint64_t saved_version = 0, saved_edits = 0;

    size_t count() const { return offsets.size(); }
    Entry entry(size_t i) const { return entry_at(bytes, offsets, i); }
    // The entry named `name`, file or directory, or count().
    size_t find(std::string_view name) const {
        size_t i = lower_bound(bytes, offsets, name);
        if (i < count() && entry(i).name == name) {
            return i;
        }
        std::string key(name);
        key.push_back('/');
        i = lower_bound(bytes, offsets, key);
        return i < count() && entry(i).name == name ? i : count();
    }
    void note_edit(std::string_view name, bool dir) {
        // Version 0 is stored whole: a directory not written yet (the
        // notes tree's, all of a first import's) needs no keys.
        if (next_version > 0) {
            edits.add(next_version, name, dir);
        }
        edits_total++;
        changed = true;
    }
    void erase(size_t i) {
        const Entry e = entry(i);
        note_edit(e.name, e.dir);
        const size_t start = offsets[i];
        const size_t len = entry_end(bytes, offsets, i) - start;
        bytes.erase(start, len);
        offsets.erase(offsets.begin() + static_cast<std::ptrdiff_t>(i));
        for (size_t j = i; j < offsets.size(); j++) {
            offsets[j] -= static_cast<uint32_t>(len);
        }
    }
    // Sets the entry `name` (a file, or a directory) to `id`, inserting it
    // in order when missing.
    void put(std::string_view name, bool dir, const GitObjectId &oid) {
        std::string key(name);
        if (dir) {
            key.push_back('/');
        }
        const size_t i = lower_bound(bytes, offsets, key);
        if (i < count()) {
            const Entry e = entry(i);
            if (e.name == name && e.dir == dir) {
                if (memcmp(bytes.data() + e.id_at, oid.bytes, 20) != 0) {
                    bytes.replace(e.id_at, 20, reinterpret_cast<const char *>(oid.bytes), 20);
                    note_edit(name, dir);
                }
                return;
            }
        }
        std::string line(dir ? kDirMode : kFileMode);
        line.push_back(' ');
        line.append(name);
        line.push_back('\0');
        line.append(reinterpret_cast<const char *>(oid.bytes), 20);
        const size_t at = i < count() ? offsets[i] : bytes.size();
        bytes.insert(at, line);
        offsets.insert(offsets.begin() + static_cast<std::ptrdiff_t>(i), static_cast<uint32_t>(at));
        for (size_t j = i + 1; j < offsets.size(); j++) {
            offsets[j] += static_cast<uint32_t>(line.size());
        }
        note_edit(name, dir);
    }
};

PackTree::PackTree(PackTreeOutput output, PackTreeLoader loader)
    : output_(std::move(output)), loader_(std::move(loader)), buffers_(std::make_shared<Buffers>()),
      root_(std::make_unique<Dir>()) {
    root_->loaded = true;
}

PackTree::~PackTree() = default;

void PackTree::start_from(const GitObjectId *root) {
    root_ = std::make_unique<Dir>();
    root_->loaded = root == nullptr;
    if (root != nullptr) {
        root_->id = *root;
        root_->has_id = true;
    }
}

int PackTree::load(Dir &dir, std::string *error) {
    if (dir.loaded) {
        return 0;
    }
    if (!loader_ || loader_(dir.id, &dir.bytes, error) != 0) {
        if (error->empty()) {
            *error = "Failed to read tree " + dir.id.hex();
        }
        return -1;
    }
    if (!parse_offsets(dir.bytes, &dir.offsets)) {
        *error = "Tree " + dir.id.hex() + " is malformed";
        return -1;
    }
    dir.loaded = true;
    return 0;
}

// The directory holding `path`'s last segment (*leaf), creating missing
// ones when `create`; null with *error empty when a directory is missing,
// null with a message on failure. Marks nothing dirty.
PackTree::Dir *PackTree::walk(std::string_view path, bool create, std::string_view *leaf,
                              std::string *error) {
    Dir *dir = root_.get();
    size_t start = 0;
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = path.find('/', start)) {
        const std::string_view name = path.substr(start, slash - start);
        if (load(*dir, error) != 0) {
            return nullptr;
        }
        auto it = dir->children.find(name);
        if (it == dir->children.end()) {
            const size_t i = dir->find(name);
            auto child = std::make_unique<Dir>();
            if (i < dir->count() && !dir->entry(i).dir) {
                if (create) {
                    *error = "Failed to create directory " + std::string(path.substr(0, slash)) +
                             ": it is a file";
                }
                return nullptr;
            }
            if (i < dir->count()) {
                memcpy(child->id.bytes, dir->bytes.data() + dir->entry(i).id_at, 20);
                child->has_id = true;
            } else if (!create) {
                return nullptr;
            } else {
                child->loaded = true;
            }
            it = dir->children.emplace(std::string(name), std::move(child)).first;
        }
        dir = it->second.get();
    }
    if (load(*dir, error) != 0) {
        return nullptr;
    }
    *leaf = path.substr(start);
    return dir;
}

namespace {

void mark_dirty(PackTree::Dir *root, std::string_view path);

}  // namespace

int PackTree::set_file(std::string_view path, const GitObjectId &blob, std::string *error) {
    std::string_view leaf;
    Dir *dir = walk(path, true, &leaf, error);
    if (dir == nullptr) {
        return -1;
    }
    if (leaf.empty()) {
        *error = "Empty file name in " + std::string(path);
        return -1;
    }
    const size_t i = dir->find(leaf);
    if (i < dir->count() && dir->entry(i).dir) {
        dir->erase(i);
    }
    if (auto it = dir->children.find(leaf); it != dir->children.end()) {
        dir->children.erase(it);  // a directory never written yet
    }
    dir->put(leaf, false, blob);
    mark_dirty(root_.get(), path);
    return 0;
}

int PackTree::remove(std::string_view path, std::string *error) {
    std::string_view leaf;
    error->clear();
    Dir *dir = walk(path, false, &leaf, error);
    if (dir == nullptr) {
        return error->empty() ? 0 : -1;
    }
    const size_t i = dir->find(leaf);
    const auto child = dir->children.find(leaf);
    if (i == dir->count() && child == dir->children.end()) {
        return 0;
    }
    if (i < dir->count()) {
        dir->erase(i);
    }
    if (child != dir->children.end()) {
        dir->children.erase(child);
    }
    mark_dirty(root_.get(), path);
    return 0;
}

int PackTree::find_file(std::string_view path, GitObjectId *blob, std::string *error) {
    std::string_view leaf;
    error->clear();
    Dir *dir = walk(path, false, &leaf, error);
    if (dir == nullptr) {
        return error->empty() ? 0 : -1;
    }
    const size_t i = dir->find(leaf);
    if (i == dir->count() || dir->entry(i).dir) {
        return 0;
    }
    memcpy(blob->bytes, dir->bytes.data() + dir->entry(i).id_at, 20);
    return 1;
}

namespace {

void mark_dirty(PackTree::Dir *root, std::string_view path) {
    PackTree::Dir *dir = root;
    dir->dirty = true;
    size_t start = 0;
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         start = slash + 1, slash = path.find('/', start)) {
        const std::string_view name = path.substr(start, slash - start);
        const auto it = dir->children.find(name);
        if (it == dir->children.end()) {
            return;
        }
        if (!it->second->dirty) {
            dir->dirty_children.emplace_back(name);
        }
        dir = it->second.get();
        dir->dirty = true;
    }
}

}  // namespace

int PackTree::for_each_file(
    const std::function<void(const std::string &path, const GitObjectId &)> &visit,
    std::string *error) {
    // Every directory is reached through walk(), which loads it.
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string prefix = std::move(pending.back());
        pending.pop_back();
        Dir *dir = root_.get();
        if (!prefix.empty()) {
            std::string_view leaf;
            dir = walk(prefix + "/x", false, &leaf, error);
            if (dir == nullptr) {
                if (error->empty()) {
                    *error = "Directory " + prefix + " vanished";
                }
                return -1;
            }
        } else if (load(*dir, error) != 0) {
            return -1;
        }
        for (size_t i = 0; i < dir->count(); i++) {
            const Entry e = dir->entry(i);
            const std::string path =
                prefix.empty() ? std::string(e.name) : prefix + "/" + std::string(e.name);
            if (e.dir) {
                pending.push_back(path);
            } else {
                GitObjectId id;
                memcpy(id.bytes, dir->bytes.data() + e.id_at, 20);
                visit(path, id);
            }
        }
        for (const auto &[name, child] : dir->children) {
            if (dir->find(name) == dir->count()) {
                pending.push_back(prefix.empty() ? name : prefix + "/" + name);
            }
        }
    }
    return 0;
}

namespace {

// A delta of `now` against `base` from the keys changed between them
// (sorted, unique; a superset is fine): copies of the runs between them,
// the changed entries' bytes as inserts. "" when the runs do not line up,
// which would mean an edit was not recorded.
std::string tree_delta(const Snapshot &base, const std::string &bytes,
                       const std::vector<uint32_t> &offsets,
                       const std::vector<std::string_view> &keys) {
    const std::string &base_bytes = *base.bytes;
    DeltaBuilder delta;
    size_t ib = 0, ic = 0;
    const size_t nb = base.offsets.size(), nc = offsets.size();
    const auto run_start = [](const std::vector<uint32_t> &offs, const std::string &b, size_t i) {
        return i < offs.size() ? static_cast<size_t>(offs[i]) : b.size();
    };
    for (const std::string_view key : keys) {
        const size_t jb = std::max(ib, lower_bound(base_bytes, base.offsets, key));
        const size_t jc = std::max(ic, lower_bound(bytes, offsets, key));
        if (jb - ib != jc - ic) {
            return "";
        }
        if (jb > ib) {
            const size_t from = run_start(base.offsets, base_bytes, ib);
            delta.copy(from, run_start(base.offsets, base_bytes, jb) - from);
        }
        ib = jb;
        ic = jc;
        if (ib < nb && compare_key(entry_at(base_bytes, base.offsets, ib), key) == 0) {
            ib++;
        }
        if (ic < nc && compare_key(entry_at(bytes, offsets, ic), key) == 0) {
            const size_t from = offsets[ic];
            delta.insert(
                std::string_view(bytes).substr(from, entry_end(bytes, offsets, ic) - from));
            ic++;
        }
    }
    if (nb - ib != nc - ic) {
        return "";
    }
    if (ib < nb) {
        const size_t from = base.offsets[ib];
        delta.copy(from, base_bytes.size() - from);
    }
    return delta.finish(base_bytes.size(), bytes.size());
}

}  // namespace

int PackTree::write_dir(Dir &dir, std::string *error) {
    std::vector<std::string> names;
    names.swap(dir.dirty_children);
    for (const std::string &name : names) {
        const auto it = dir.children.find(name);
        if (it == dir.children.end()) {
            continue;  // removed since
        }
        Dir &child = *it->second;
        if (child.dirty && write_dir(child, error) != 0) {
            return -1;
        }
        if (child.count() == 0 && child.loaded) {
            // git keeps no empty directory: it goes from its parent.
            const size_t i = dir.find(name);
            if (i < dir.count()) {
                dir.erase(i);
            }
            dir.children.erase(it);
            continue;
        }
        if (child.has_id) {
            dir.put(name, true, child.id);
        }
    }
    dir.dirty = false;
    if (dir.count() == 0 && &dir != root_.get()) {
        return 0;
    }
    // Unedited bytes are the version written last (or the tree read).
    if (dir.has_id && !dir.changed) {
        return 0;
    }
    dir.changed = false;
    const bool defer = &dir == root_.get() && output_.deferred != nullptr;
    GitObjectId id;
    if (!defer) {
        id = mw_object_id(GIT_OBJ_TREE, dir.bytes);
        // Edits that cancel out; the deferred root writes such a version
        // again, and the pack keeps one copy of it.
        if (dir.has_id && id == dir.id) {
            return 0;
        }
    }
    uint64_t version = dir.next_version++;
    stats_.trees_written++;
    stats_.tree_bytes += dir.bytes.size();
    PackTreeStored stored;
    std::string delta;
    const Snapshot *base = nullptr;
    if (version > 0) {
        const uint64_t base_version = version & (version - 1);
        const auto found = std::find_if(dir.bases.begin(), dir.bases.end(), [&](const Snapshot &s) {
            return s.version == base_version;
        });
        // A base named again by id may sit deeper than its place in this
        // directory's versions says; git's own bound is 50.
        if (found != dir.bases.end() && found->depth < 49) {
            std::vector<std::string_view> keys;
            dir.edits.keys_after(base_version, &keys);
            // A delta that rewrites more than about half the entries is no
            // smaller than the tree, and every base older than this one has
            // those edits and more: this version is stored whole and counts
            // as the directory's first, and what was kept for the older
            // versions goes. Otherwise version 0 would stay a base, with
            // every edit since, for the whole import.
            bool restart = 2 * keys.size() > dir.count() + kRestartSlack;
            if (!restart) {
                delta = tree_delta(*found, dir.bytes, dir.offsets, keys);
                restart = !delta.empty() && delta.size() >= dir.bytes.size();
            }
            if (restart) {
                delta.clear();
                dir.bases.clear();
                dir.edits.clear();
                version = 0;
                dir.next_version = 1;
                // A save names it afresh, so that a restore starts its
                // edits anew rather than adding to the old ones.
                dir.serial = 0;
                dir.saved_version = 0;
            } else if (!delta.empty()) {
                base = &*found;
            }
        }
    }
    // An odd version is never a base: a later version's base has its
    // lowest set bit cleared, which leaves an even number (or 0).
    const bool kept = version == 0 || version % 2 == 0;
    // Only the root's copies come from the recycled buffers: a small
    // directory's snapshot would keep a root-sized buffer for a long time.
    std::shared_ptr<const std::string> shared;
    if (defer) {
        shared = buffers_->copy_of(dir.bytes);
    } else if (kept) {
        shared = std::make_shared<const std::string>(dir.bytes);
    }
    const uint64_t delta_size = delta.size();
    if (defer) {
        stored = output_.deferred(shared, base != nullptr ? base->number : -1, std::move(delta));
    } else if (base != nullptr) {
        stored = output_.delta(base->number, std::move(delta), id, dir.bytes.size());
    } else {
        stored = output_.whole(dir.bytes, id);
    }
    if (base == nullptr) {
        stats_.whole++;
    } else {
        stats_.deltas++;
        stats_.delta_bytes += delta_size;
        stats_.largest_delta = std::max<uint64_t>(stats_.largest_delta, delta_size);
    }
    if (stored.number < 0) {
        *error = "Failed to store a tree";
        return -1;
    }
    stats_.deepest_chain = std::max(stats_.deepest_chain, stored.depth);
    dir.id = id;
    dir.number = stored.number;
    dir.has_id = true;
    dir.pending = defer ? stored.number : -1;
    for (Snapshot &s : dir.bases) {
        if (!still_a_base(s.version, version) &&
            s.offsets.capacity() > dir.spare_offsets.capacity()) {
            dir.spare_offsets.swap(s.offsets);
        }
    }
    dir.bases.erase(
        std::remove_if(dir.bases.begin(), dir.bases.end(),
                       [&](const Snapshot &s) { return !still_a_base(s.version, version); }),
        dir.bases.end());
    if (kept) {
        Snapshot &snapshot = dir.bases.emplace_back();
        snapshot.version = version;
        snapshot.number = stored.number;
        snapshot.depth = stored.depth;
        snapshot.bytes = std::move(shared);
        snapshot.offsets.swap(dir.spare_offsets);
        snapshot.offsets.assign(dir.offsets.begin(), dir.offsets.end());
    }
    // Edits older than every base left are no base's concern any more.
    uint64_t oldest = version;
    for (const Snapshot &s : dir.bases) {
        oldest = std::min(oldest, s.version);
    }
    dir.edits.forget_through(oldest);
    return 0;
}

int PackTree::write(PackTreeRoot *root, std::string *error) {
    if (root_->dirty || !root_->has_id) {
        if (load(*root_, error) != 0 || write_dir(*root_, error) != 0) {
            return -1;
        }
    }
    root->id = root_->id;
    root->pending = root_->pending;
    return 0;
}

int PackTree::write(GitObjectId *root, std::string *error) {
    PackTreeRoot r;
    if (write(&r, error) != 0) {
        return -1;
    }
    if (r.pending >= 0) {
        *error = "The root's id is the pack's to compute";
        return -1;
    }
    *root = r.id;
    return 0;
}

const PackTreeStats &PackTree::stats() const {
    return stats_;
}

// --- Saving and restoring the tree's state ------------------------------
//
// A save is "T", the next serial, the stats, the directories written since
// the last save (path, serial, version counter, current object and id,
// bases, new edits), the paths gone since, "E" and the SHA-1 of all that.
// Numbers are base-128 varints; strings carry their length.

namespace {

void put_varint(std::string *out, uint64_t v) {
    while (v >= 0x80) {
        out->push_back(static_cast<char>(0x80 | (v & 0x7f)));
        v >>= 7;
    }
    out->push_back(static_cast<char>(v));
}

void put_string(std::string *out, std::string_view s) {
    put_varint(out, s.size());
    out->append(s);
}

// Reads a save back; any read past the end or malformed value sets ok.
struct RecordReader {
    std::string_view in;
    size_t at = 0;
    bool ok = true;
    uint64_t varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64 && at < in.size(); shift += 7) {
            const auto c = static_cast<unsigned char>(in[at++]);
            v |= uint64_t{c & 0x7fu} << shift;
            if ((c & 0x80) == 0) {
                return v;
            }
        }
        ok = false;
        return 0;
    }
    std::string_view bytes(uint64_t n) {
        if (!ok || n > in.size() - at) {
            ok = false;
            return {};
        }
        const std::string_view s = in.substr(at, n);
        at += n;
        return s;
    }
    std::string_view string() { return bytes(varint()); }
};

struct SavedBase {
    uint64_t version;
    int64_t number;
    int depth;
};

struct SavedDir {
    uint64_t serial = 0, next_version = 0;
    int64_t number = -1;
    GitObjectId id;
    std::vector<SavedBase> bases;
    std::vector<std::pair<uint64_t, std::string>> edits;
};

}  // namespace

void PackTree::save(std::string *record) {
    std::string dirs, gone;
    uint64_t dir_count = 0, gone_count = 0;
    std::vector<std::string> live;
    std::vector<std::pair<std::string, Dir *>> pending{{"", root_.get()}};
    while (!pending.empty()) {
        auto [path, dir] = std::move(pending.back());
        pending.pop_back();
        for (const auto &[name, child] : dir->children) {
            pending.emplace_back(path.empty() ? name : path + "/" + name, child.get());
        }
        if (dir->next_version == 0) {
            continue;  // never written: read again from its parent's entry
        }
        live.push_back(path);
        if (dir->serial != 0 && dir->saved_version == dir->next_version &&
            dir->saved_edits == dir->edits_total) {
            continue;
        }
        if (dir->serial == 0) {
            dir->serial = next_serial_++;
        }
        // Edits since the last save are those of the versions from then on.
        const size_t from =
            dir->saved_version > 0 ? dir->edits.first_after(dir->saved_version - 1) : 0;
        put_string(&dirs, path);
        put_varint(&dirs, dir->serial);
        put_varint(&dirs, dir->next_version);
        put_varint(&dirs, static_cast<uint64_t>(dir->number + 1));
        dirs.append(reinterpret_cast<const char *>(dir->id.bytes), 20);
        put_varint(&dirs, dir->bases.size());
        for (const Snapshot &b : dir->bases) {
            put_varint(&dirs, b.version);
            put_varint(&dirs, static_cast<uint64_t>(b.number));
            put_varint(&dirs, static_cast<uint64_t>(b.depth));
        }
        put_varint(&dirs, dir->edits.size() - from);
        for (size_t i = from; i < dir->edits.size(); i++) {
            put_varint(&dirs, dir->edits.version(i));
            put_string(&dirs, dir->edits.key(i));
        }
        dir->saved_version = dir->next_version;
        dir->saved_edits = dir->edits_total;
        dir_count++;
    }
    std::sort(live.begin(), live.end());
    std::vector<std::string> dropped;
    std::set_difference(saved_paths_.begin(), saved_paths_.end(), live.begin(), live.end(),
                        std::back_inserter(dropped));
    for (const std::string &path : dropped) {
        put_string(&gone, path);
        gone_count++;
    }
    saved_paths_ = std::move(live);
    const size_t start = record->size();
    record->push_back('T');
    put_varint(record, next_serial_);
    for (const uint64_t v : {stats_.trees_written, stats_.whole, stats_.deltas, stats_.delta_bytes,
                             stats_.tree_bytes, stats_.largest_delta}) {
        put_varint(record, v);
    }
    put_varint(record, static_cast<uint64_t>(stats_.deepest_chain));
    put_varint(record, dir_count);
    record->append(dirs);
    put_varint(record, gone_count);
    record->append(gone);
    record->push_back('E');
    // A damaged save must not pass: a wrong edit key would make a delta
    // that rebuilds another tree than its id names.
    GitSha1 sha;
    sha.update(record->data() + start, record->size() - start);
    record->append(reinterpret_cast<const char *>(sha.final().bytes), 20);
}

int PackTree::restore(std::string_view records, const StoredReader &read, std::string *error) {
    // The last state of every directory, from all saves in order.
    std::map<std::string, SavedDir> saved;
    PackTreeStats stats;
    uint64_t next_serial = 1;
    RecordReader r{records};
    GitSha1 sha;
    while (r.ok && r.at < records.size()) {
        const size_t start = r.at;
        if (r.bytes(1) != "T") {
            r.ok = false;
            break;
        }
        next_serial = r.varint();
        for (uint64_t *v : {&stats.trees_written, &stats.whole, &stats.deltas, &stats.delta_bytes,
                            &stats.tree_bytes, &stats.largest_delta}) {
            *v = r.varint();
        }
        stats.deepest_chain = static_cast<int>(r.varint());
        for (uint64_t n = r.varint(); r.ok && n > 0; n--) {
            const std::string path(r.string());
            SavedDir d;
            d.serial = r.varint();
            d.next_version = r.varint();
            d.number = static_cast<int64_t>(r.varint()) - 1;
            const std::string_view id = r.bytes(20);
            if (r.ok) {
                memcpy(d.id.bytes, id.data(), 20);
            }
            for (uint64_t b = r.varint(); r.ok && b > 0; b--) {
                SavedBase base;
                base.version = r.varint();
                base.number = static_cast<int64_t>(r.varint());
                base.depth = static_cast<int>(r.varint());
                d.bases.push_back(base);
            }
            SavedDir &into = saved[path];
            if (into.serial == d.serial) {
                d.edits = std::move(into.edits);  // the same directory: edits go on
            }
            for (uint64_t e = r.varint(); r.ok && e > 0; e--) {
                const uint64_t version = r.varint();
                d.edits.emplace_back(version, std::string(r.string()));
            }
            into = std::move(d);
        }
        for (uint64_t n = r.varint(); r.ok && n > 0; n--) {
            saved.erase(std::string(r.string()));
        }
        if (r.bytes(1) != "E") {
            r.ok = false;
            break;
        }
        sha.update(records.data() + start, r.at - start);
        const GitObjectId sum = sha.final();
        const std::string_view kept = r.bytes(20);
        r.ok = r.ok && memcmp(kept.data(), sum.bytes, 20) == 0;
    }
    if (!r.ok) {
        *error = "the saved tree state is malformed";
        return -1;
    }
    if (saved.empty()) {
        return 0;
    }
    if (saved.begin()->first != "") {
        *error = "the saved tree state has no root";
        return -1;
    }
    const auto read_tree = [&](int64_t number, const GitObjectId *id, std::string *bytes,
                               std::vector<uint32_t> *offsets) {
        if (read(number, bytes, error) != 0) {
            return -1;
        }
        if ((id != nullptr && mw_object_id(GIT_OBJ_TREE, *bytes) != *id) ||
            !parse_offsets(*bytes, offsets)) {
            *error = "stored tree " + std::to_string(number) + " is not the saved one";
            return -1;
        }
        return 0;
    };
    std::vector<std::string> paths;
    // A parent's path sorts before its children's.
    for (auto &[path, d] : saved) {
        auto dir = std::make_unique<Dir>();
        Dir *parent = nullptr;
        std::string name;
        if (!path.empty()) {
            const size_t slash = path.rfind('/');
            name = slash == std::string::npos ? path : path.substr(slash + 1);
            std::string_view leaf;
            parent = root_.get();
            if (slash != std::string::npos) {
                parent = walk(path.substr(0, slash) + "/x", false, &leaf, error);
            }
            const size_t i = parent != nullptr ? parent->find(name) : 0;
            if (parent == nullptr || i == parent->count() || !parent->entry(i).dir ||
                memcmp(parent->bytes.data() + parent->entry(i).id_at, d.id.bytes, 20) != 0) {
                *error = "the saved tree state does not fit its directories at " + path;
                return -1;
            }
        }
        // The deferred root's id is the pack's: `read` checks it there.
        const bool deferred = path.empty() && output_.deferred != nullptr;
        if (d.number < 0 || d.bases.empty() ||
            read_tree(d.number, deferred ? nullptr : &d.id, &dir->bytes, &dir->offsets) != 0) {
            if (error->empty()) {
                *error = "the saved tree state names no stored version at " + path;
            }
            return -1;
        }
        dir->id = d.id;
        dir->has_id = dir->loaded = true;
        dir->number = d.number;
        dir->pending = deferred ? d.number : -1;
        dir->next_version = d.next_version;
        dir->serial = d.serial;
        uint64_t oldest = d.next_version;
        for (const SavedBase &b : d.bases) {
            Snapshot snap{b.version, b.number, b.depth, {}, {}};
            std::string bytes;
            if (b.number == d.number) {
                bytes = dir->bytes;
                snap.offsets = dir->offsets;
            } else if (read_tree(b.number, nullptr, &bytes, &snap.offsets) != 0) {
                return -1;
            }
            snap.bytes = std::make_shared<const std::string>(std::move(bytes));
            oldest = std::min(oldest, b.version);
            dir->bases.push_back(std::move(snap));
        }
        // As write() leaves them: none older than every base.
        for (const auto &[version, key] : d.edits) {
            if (version > oldest) {
                const bool is_dir = !key.empty() && key.back() == '/';
                dir->edits.add(version, std::string_view(key).substr(0, key.size() - is_dir),
                               is_dir);
            }
        }
        dir->edits_total = dir->saved_edits = dir->edits.size();
        dir->saved_version = dir->next_version;
        paths.push_back(path);
        if (parent == nullptr) {
            root_ = std::move(dir);
        } else {
            parent->children[name] = std::move(dir);
        }
    }
    saved_paths_ = std::move(paths);
    next_serial_ = next_serial;
    stats_ = stats;
    return 0;
}
