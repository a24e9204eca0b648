// Keeping what a mirror's notes said between imports.
#include "mw_mirror_cache.h"

#include "mw_git_run.h"
#include "mw_mirror.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unordered_set>

namespace {

constexpr const char *kMagic = "quarn mirror cache 1\n";

std::string cache_path(const char *root) {
    return std::string(root) + "/.git/quarn-mirror-cache";
}

bool read_file(const std::string &path, std::string *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    char buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) {
        out->append(buf, n);
    }
    const bool ok = ferror(f) == 0;
    fclose(f);
    return ok;
}

// "tip SHA\n", "notes SHA\n", "count N\n", then "SHA\0NOTE\0" per commit.
bool load(const char *root, MirrorCache *out) {
    std::string data;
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
    std::string count;
    if (!line("tip ", &out->tip) || !line("notes ", &out->notes) || !line("count ", &count)) {
        return false;
    }
    while (!rest.empty()) {
        const size_t a = rest.find('\0');
        const size_t b = a == std::string_view::npos ? a : rest.find('\0', a + 1);
        if (b == std::string_view::npos) {
            return false;
        }
        out->entries.push_back(
            {std::string(rest.substr(0, a)), std::string(rest.substr(a + 1, b - a - 1))});
        rest.remove_prefix(b + 1);
    }
    // A file cut or changed behind its back is not the one that was written.
    return std::to_string(out->entries.size()) == count;
}

// Written aside and renamed, so that a reader never sees half a cache.
void save(const char *root, const MirrorCache &cache) {
    const std::string path = cache_path(root);
    const std::string temp = path + ".tmp";
    FILE *f = fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    std::string data = kMagic;
    data.append("tip ").append(cache.tip).append("\nnotes ").append(cache.notes);
    data.append("\ncount ").append(std::to_string(cache.entries.size())).append("\n");
    for (const MirrorCacheEntry &e : cache.entries) {
        data.append(e.commit).push_back('\0');
        data.append(e.note).push_back('\0');
    }
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    if (fclose(f) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        remove(temp.c_str());
    }
}

bool is_ancestor(const char *root, const std::string &a, const std::string &b) {
    char ignored[256];
    return mw_git_run_status(root, {"merge-base", "--is-ancestor", a, b}, nullptr, ignored,
                             sizeof ignored) == 0;
}

// The notes of the commits in `range` (a revision or "A..B"), newest first.
int read_log(const char *root, const std::string &range, std::vector<MirrorCacheEntry> *out,
             char *errbuf, uint64_t errsize) {
    std::string log;
    if (mw_git_run(root,
                   {"log", "--no-notes", std::string("--notes=") + kMirrorNotesRef,
                    "--format=%x00%H%x00%N", range},
                   &log, errbuf, errsize) != 0) {
        return -1;
    }
    std::string_view rest(log);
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
        std::string_view note = rest.substr(0, c);
        while (!note.empty() && note.back() == '\n') {
            note.remove_suffix(1);
        }
        if (!note.empty()) {
            out->push_back({std::string(commit), std::string(note) + "\n"});
        }
        rest = c == std::string_view::npos ? std::string_view() : rest.substr(c);
    }
    return 0;
}

}  // namespace

int mw_mirror_cache_read(const char *root, const std::string &tip, const std::string &notes,
                         std::vector<MirrorCacheEntry> *out, char *errbuf, uint64_t errsize) {
    out->clear();
    MirrorCache cache;
    const bool have = load(root, &cache);
    if (have && cache.notes == notes && cache.tip == tip) {
        *out = std::move(cache.entries);
    } else if (have && is_ancestor(root, cache.notes, notes) && is_ancestor(root, cache.tip, tip)) {
        // Commits made since (by the last import): their notes come first.
        if (read_log(root, cache.tip + ".." + tip, out, errbuf, errsize) != 0) {
            return -1;
        }
        out->insert(out->end(), std::make_move_iterator(cache.entries.begin()),
                    std::make_move_iterator(cache.entries.end()));
    } else if (have && cache.notes == notes && is_ancestor(root, tip, cache.tip)) {
        // The branch was set back: the notes of the commits it dropped no
        // longer count.
        std::string dropped_list;
        if (mw_git_run(root, {"rev-list", tip + ".." + cache.tip}, &dropped_list, errbuf,
                       errsize) != 0) {
            return -1;
        }
        std::unordered_set<std::string> dropped;
        for (size_t start = 0; start < dropped_list.size();) {
            const size_t end = dropped_list.find('\n', start);
            dropped.insert(dropped_list.substr(start, end - start));
            start = end == std::string::npos ? dropped_list.size() : end + 1;
        }
        for (MirrorCacheEntry &e : cache.entries) {
            if (dropped.count(e.commit) == 0) {
                out->push_back(std::move(e));
            }
        }
    } else if (read_log(root, tip, out, errbuf, errsize) != 0) {
        return -1;
    }
    save(root, MirrorCache{tip, notes, *out});
    return 0;
}
