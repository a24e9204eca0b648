// Keeping what a mirror's notes said between imports.
#include "mw_mirror_cache.h"

#include "mw_git_run.h"
#include "mw_mirror.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr const char *kMagic = "quarn mirror cache 3\n";

std::string cache_path(const char *root) {
    return std::string(root) + "/.git/quarn-mirror-cache";
}

bool read_file(const std::string &path, std::string *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && st.st_size > 0) {
        out->reserve(static_cast<size_t>(st.st_size));
    }
    char buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) {
        out->append(buf, n);
    }
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

struct Loaded {
    std::string tip;
    std::string notes;
};

void put_u32(std::string &out, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
}

bool take_u32(std::string_view *rest, uint32_t *v) {
    if (rest->size() < 4) {
        return false;
    }
    *v = 0;
    for (int i = 0; i < 4; i++) {
        *v |= static_cast<uint32_t>(static_cast<unsigned char>((*rest)[i])) << (8 * i);
    }
    rest->remove_prefix(4);
    return true;
}

void put_bytes(std::string &out, std::string_view bytes) {
    put_u32(out, static_cast<uint32_t>(bytes.size()));
    out.append(bytes);
}

bool take_bytes(std::string_view *rest, std::string_view *bytes) {
    uint32_t n = 0;
    if (!take_u32(rest, &n) || rest->size() < n) {
        return false;
    }
    *bytes = rest->substr(0, n);
    rest->remove_prefix(n);
    return true;
}

bool parse_count(const std::string &text, size_t room, uint64_t *n) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *n);
    return ec == std::errc() && end == text.data() + text.size() && *n <= room / 8;
}

// The header lines, then each distinct title and path once, then per entry:
// commit, kind, rev_id, page_id, ns and the number of its title and path.
// The entries go to out->entries, pointing into the file's bytes, which
// out->buffers keeps.
bool load(const char *root, Loaded *head, MirrorNotes *out) {
    std::string &data = out->buffers.emplace_back();
    if (!read_file(cache_path(root), &data) || data.rfind(kMagic, 0) != 0) {
        return false;
    }
    std::string_view rest(data);
    rest.remove_prefix(strlen(kMagic));
    auto line = [&](const char *key, std::string *value) {
        const size_t end = rest.find('\n');
        const std::string_view l = rest.substr(0, end);
        if (end == std::string_view::npos || !l.starts_with(key)) {
            return false;
        }
        *value = std::string(l.substr(strlen(key)));
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string count, name_count;
    if (!line("tip ", &head->tip) || !line("notes ", &head->notes) || !line("count ", &count) ||
        !line("names ", &name_count)) {
        return false;
    }
    uint64_t expected = 0, names = 0;
    if (!parse_count(count, rest.size(), &expected) ||
        !parse_count(name_count, rest.size(), &names)) {
        return false;
    }
    std::vector<std::pair<std::string_view, std::string_view>> name_table(names);
    for (auto &[title, path] : name_table) {
        if (!take_bytes(&rest, &title) || !take_bytes(&rest, &path)) {
            return false;
        }
    }
    out->entries.reserve(expected);
    while (!rest.empty()) {
        MirrorCacheEntry e;
        uint32_t kind = 0, ns = 0, name = 0;
        if (!take_bytes(&rest, &e.commit) || !take_u32(&rest, &kind) || kind > MIRROR_DELETE ||
            !take_u32(&rest, &e.rev_id) || !take_u32(&rest, &e.page_id) || !take_u32(&rest, &ns) ||
            !take_u32(&rest, &name) || name >= names || !take_bytes(&rest, &e.sha1)) {
            return false;
        }
        e.title = name_table[name].first;
        e.path = name_table[name].second;
        e.kind = static_cast<MirrorNoteKind>(kind);
        e.page_namespace = static_cast<int32_t>(ns);
        out->entries.push_back(e);
    }
    // A file cut or changed behind its back is not the one that was written.
    return out->entries.size() == expected;
}

bool is_ancestor(const char *root, const std::string &a, const std::string &b) {
    return mw_git_run_status(root, {"merge-base", "--is-ancestor", a, b}, nullptr, nullptr, 0) == 0;
}

// `value` as a view: into the note's own text when it is written there
// unchanged, else into a string kept in out->buffers.
std::string_view keep_name(MirrorNotes *out, std::string_view text, std::string_view key,
                           const std::string &value) {
    const size_t at = text.find(std::string(key) + value + "\n");
    if (at != std::string_view::npos) {
        return text.substr(at + key.size(), value.size());
    }
    return out->buffers.emplace_back(value);
}

// The notes of the commits in `range` (a revision or "A..B"), newest first,
// appended to *entries; git's output is kept in out->buffers.
int read_log(const char *root, const std::string &range, MirrorNotes *out,
             std::vector<MirrorCacheEntry> *entries, char *errbuf, uint64_t errsize) {
    std::string &log = out->buffers.emplace_back();
    if (mw_git_run(root,
                   {"log", "--no-notes", std::string("--notes=") + kMirrorNotesRef,
                    "--format=%x00%H%x00%N", range},
                   &log, errbuf, errsize) != 0) {
        return -1;
    }
    std::string_view rest(log);
    MirrorNote note;
    while (!rest.empty()) {
        const size_t a = rest.find('\0');
        if (a == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(a + 1);
        const size_t b = rest.find('\0');
        if (b == std::string_view::npos) {
            break;
        }
        const std::string_view commit = rest.substr(0, b);
        rest.remove_prefix(b + 1);
        const size_t c = rest.find('\0');
        const std::string_view text = rest.substr(0, c);
        if (mw_mirror_parse_note(text, &note)) {
            MirrorCacheEntry e{commit, note.kind, note.rev_id, note.page_id, note.page_namespace,
                               {},     {},        {}};
            // Most titles and paths need no unescaping: those are views into
            // git's output, the others are kept beside it.
            e.title = keep_name(out, text, "\ntitle ", note.title);
            e.path = keep_name(out, text, "\npath ", note.path);
            if (!note.sha1.empty()) {
                e.sha1 = keep_name(out, text, "\nsha1 ", note.sha1);
            }
            entries->push_back(e);
        }
        rest = c == std::string_view::npos ? std::string_view() : rest.substr(c);
    }
    return 0;
}

// How the branch moved since the cache was written, from one walk of both
// sides: the commits only the cached tip has (the branch was set back) and
// whether the present tip has commits the cached one lacks. False when git
// cannot tell (a cached tip that no longer exists).
bool compare_tips(const char *root, const std::string &cached, const std::string &tip,
                  std::unordered_set<std::string_view> *dropped, std::string *listing,
                  bool *gained) {
    if (mw_git_run_status(root, {"rev-list", "--left-right", cached + "..." + tip}, listing,
                          nullptr, 0) != 0) {
        return false;
    }
    *gained = false;
    const std::string_view all(*listing);
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        const std::string_view entry = all.substr(start, end - start);
        start = end + 1;
        if (entry.starts_with('<')) {
            dropped->insert(entry.substr(1));
        } else if (entry.starts_with('>')) {
            *gained = true;
        }
    }
    return true;
}

// Brings the cached notes in *out up to `tip` and `notes`: 0 when done, 1
// when the cache does not lead there, -1 on failure with a message.
int update_cached(const char *root, const Loaded &cached, const std::string &tip,
                  const std::string &notes, MirrorNotes *out, char *errbuf, uint64_t errsize) {
    std::unordered_set<std::string_view> dropped;
    std::string listing;
    bool gained = false;
    if (!compare_tips(root, cached.tip, tip, &dropped, &listing, &gained)) {
        return 1;
    }
    if (dropped.empty() && (cached.notes == notes || is_ancestor(root, cached.notes, notes))) {
        // Commits made since (by the last import): their notes come first.
        std::vector<MirrorCacheEntry> since;
        if (read_log(root, cached.tip + ".." + tip, out, &since, errbuf, errsize) != 0) {
            return -1;
        }
        since.insert(since.end(), out->entries.begin(), out->entries.end());
        out->entries = std::move(since);
        return 0;
    }
    if (!gained && cached.notes == notes) {
        // The branch was set back: the notes of the commits it dropped no
        // longer count.
        std::erase_if(out->entries,
                      [&](const MirrorCacheEntry &e) { return dropped.count(e.commit) != 0; });
        return 0;
    }
    return 1;
}

}  // namespace

int mw_mirror_cache_read(const char *root, const std::string &tip, const std::string &notes,
                         MirrorNotes *out, char *errbuf, uint64_t errsize) {
    *out = MirrorNotes{};
    Loaded cached;
    const bool have = load(root, &cached, out);
    if (have && cached.notes == notes && cached.tip == tip) {
        return 0;
    }
    int rc = have ? update_cached(root, cached, tip, notes, out, errbuf, errsize) : 1;
    if (rc == 1) {
        // The cache cannot say what changed: every note from git.
        *out = MirrorNotes{};
        rc = read_log(root, tip, out, &out->entries, errbuf, errsize);
    }
    if (rc != 0) {
        return -1;
    }
    mw_mirror_cache_save(root, tip, notes, out->entries.size(),
                         [&](size_t i) { return out->entries[i]; });
    return 0;
}

// Written aside and renamed, so that a reader never sees half a cache.
void mw_mirror_cache_save(const char *root, const std::string &tip, const std::string &notes,
                          size_t count, const std::function<MirrorCacheEntry(size_t)> &entry) {
    const std::string path = cache_path(root);
    const std::string temp = path + ".tmp";
    FILE *f = fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    setvbuf(f, nullptr, _IOFBF, 1 << 20);
    // A page's revisions share its title and path: each is written once.
    std::unordered_map<std::string, uint32_t> index;
    std::vector<uint32_t> name_of(count);
    std::string names;
    for (size_t i = 0; i < count; i++) {
        const MirrorCacheEntry e = entry(i);
        std::string key;
        put_bytes(key, e.title);
        put_bytes(key, e.path);
        const auto [it, added] = index.try_emplace(key, static_cast<uint32_t>(index.size()));
        if (added) {
            names.append(key);
        }
        name_of[i] = it->second;
    }
    std::string head = kMagic;
    head.append("tip ").append(tip).append("\nnotes ").append(notes);
    head.append("\ncount ").append(std::to_string(count));
    head.append("\nnames ").append(std::to_string(index.size())).append("\n");
    bool ok = fwrite(head.data(), 1, head.size(), f) == head.size() &&
              fwrite(names.data(), 1, names.size(), f) == names.size();
    std::string record;
    for (size_t i = 0; i < count; i++) {
        const MirrorCacheEntry e = entry(i);
        record.clear();
        put_bytes(record, e.commit);
        put_u32(record, static_cast<uint32_t>(e.kind));
        put_u32(record, e.rev_id);
        put_u32(record, e.page_id);
        put_u32(record, static_cast<uint32_t>(e.page_namespace));
        put_u32(record, name_of[i]);
        put_bytes(record, e.sha1);
        ok = ok && fwrite(record.data(), 1, record.size(), f) == record.size();
    }
    if (fclose(f) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        remove(temp.c_str());
    }
}
