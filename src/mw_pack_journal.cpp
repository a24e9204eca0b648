// The pack engine's journal: one small text file, replaced whole.
#include "mw_pack_journal.h"

#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Appended to the root as it stands, hence the leading slash. The tree file lies in the same
// directory, so the directory sync that follows a journal rename covers that file's name too.
constexpr const char *kJournal = "/.quarn_tmp/pack.journal";
constexpr const char *kTrees = "/.quarn_tmp/pack.trees";
// The reader compares a whole line with this text, so changing it makes journals already on disk
// read as -1.
constexpr const char *kMagic = "quarn pack journal 1";
constexpr uint64_t kEdge = 64 * 1024;

int fsync_dir(const std::string &dir) {
    return pz_fsync_dir(dir.c_str());
}

// A line's value holds no line feed: paths with one are written escaped.
std::string escape(const std::string &s) {
    std::string out;
    for (const char c : s) {
        // The backslash itself is doubled so that a path holding a real backslash followed by "n"
        // comes back as those two characters and not as a line feed.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Reverses escape(): a backslash is dropped and the character after it taken, with "n" becoming a
// line feed. A lone backslash at the very end has nothing to pair with and is kept.
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out.push_back(s[++i] == 'n' ? '\n' : s[i]);
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Digits only: strtoull by itself would also take leading blanks and a sign, and would turn "-1"
// into a huge number. When the text is empty or holds another character, *out keeps its old value.
bool parse_u64(const std::string &s, uint64_t *out) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoull reports a number beyond 64 bits only through errno and does not clear it on
    // success, so a stale value would look like an overflow.
    errno = 0;
    *out = std::strtoull(s.c_str(), nullptr, 10);
    return errno == 0;
}

// The temporary files of one temporary pack, by its stem.
std::vector<std::string> temp_files(const PackJournal &j) {
    const std::string &name = j.checkpoint.temp_name;
    // These paths get unlinked, so the name must have quarn's temporary prefix and suffix and hold
    // no slash that could lead out of pack_dir. Anything else gives an empty list, which the
    // journal reader also uses as its test of the name.
    if (j.pack_dir.empty() || name.rfind(".quarn-pack-", 0) != 0 ||
        name.find('/') != std::string::npos || name.size() <= 5 ||
        name.compare(name.size() - 5, 5, ".pack") != 0) {
        return {};
    }
    // The last five characters, ".pack", come off: ".quarn-pack-x.pack" gives the stem
    // ".quarn-pack-x" and from it the .pack, .objects and .idx paths.
    const std::string stem = j.pack_dir + "/" + name.substr(0, name.size() - 5);
    return {stem + ".pack", stem + ".objects", stem + ".idx"};
}

std::string trees_path(const std::string &root) {
    return root + kTrees;
}

// Only a name a finished pack of quarn's has: pack-<40 hex digits>.
bool is_pack_name(const std::string &name) {
    // 45 is the five characters of "pack-" plus 40 digits; the search for a foreign character
    // starts at 5, just past that prefix. Capital hex digits are refused.
    return name.size() == 45 && name.rfind("pack-", 0) == 0 &&
           name.find_first_not_of("0123456789abcdef", 5) == std::string::npos;
}

// Holds the whole range in memory, so n should stay small; the callers here pass at most kEdge.
// Reading by position leaves the descriptor's own offset alone.
void hash_range(GitSha1 &sha, int fd, uint64_t from, uint64_t n) {
    std::string buf(n, '\0');
    const ssize_t r = pread(fd, buf.data(), n, static_cast<off_t>(from));
    sha.update(buf.data(), r > 0 ? static_cast<size_t>(r) : 0);
}

}  // namespace

std::string mw_pack_journal_path(const std::string &root) {
    return root + kJournal;
}

// The order carries the guarantee: the new text is synced under a temporary name, then the pack's
// directory is synced, and only then does the rename put the journal in place. A failure before
// the rename leaves the previous journal untouched.
int mw_pack_journal_write(const std::string &root, const PackJournal &j, char *errbuf,
                          uint64_t errsize) {
    const std::string path = mw_pack_journal_path(root);
    const std::string tmp = path + ".new";
    std::string text = std::string(kMagic) + "\n";
    // The run and the four ref values are written without escaping, so they must not hold a line
    // feed; the two paths and the finished name go through escape().
    text += "run " + j.run + "\n";
    text += "pack-dir " + escape(j.pack_dir) + "\n";
    text += "pack " + escape(j.checkpoint.temp_name) + "\n";
    text += "offset " + std::to_string(j.checkpoint.offset) + "\n";
    text += "objects " + std::to_string(j.checkpoint.objects) + "\n";
    text += "commits " + std::to_string(j.commits) + "\n";
    text += "planned " + std::to_string(j.planned) + "\n";
    text += "trees " + std::to_string(j.trees) + "\n";
    // The finished name and the four ref values are written together or not at all. Without them
    // the reader leaves those fields empty, which means that no pack was about to go into place.
    if (!j.finished.empty()) {
        text += "finished " + escape(j.finished) + "\n";
        text += "old-tip " + j.old_tip + "\nold-notes " + j.old_notes + "\n";
        text += "new-tip " + j.new_tip + "\nnew-notes " + j.new_notes + "\n";
    }
    // The reader demands this last line, so a text that lost its tail is not mistaken for a full
    // record.
    text += "end\n";
    if (pz_write_file_synced(tmp.c_str(), text.data(), text.size()) != 0) {
        pz_errorf(errbuf, errsize, "cannot write %s: %s", tmp.c_str(), strerror(errno));
        return -1;
    }
    // The pack's own name must be as durable as the journal naming it.
    if (!j.pack_dir.empty() && fsync_dir(j.pack_dir) != 0) {
        pz_errorf(errbuf, errsize, "cannot sync %s: %s", j.pack_dir.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    // The temporary name is in the same directory, so the rename swaps the files in one step. The
    // directory sync then makes the swap itself survive a power cut.
    if (rename(tmp.c_str(), path.c_str()) != 0 || fsync_dir(root + "/.quarn_tmp") != 0) {
        pz_errorf(errbuf, errsize, "cannot write %s: %s", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

int mw_pack_journal_read(const std::string &root, PackJournal *j) {
    *j = PackJournal{};
    FILE *f = fopen(mw_pack_journal_path(root).c_str(), "re");
    if (f == nullptr) {
        // Only a missing file counts as "no journal". Any other failure to open is -1, so that a
        // journal that exists but cannot be opened is not taken for none.
        return errno == ENOENT ? 0 : -1;
    }
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) {
        text.append(buf, n);
    }
    fclose(f);
    // These four record what must have been seen; the text fields are judged afterwards by whether
    // they are empty.
    bool magic = false, end = false, offset = false, objects = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) {
            break;  // a line cut short
        }
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        if (line == kMagic) {
            magic = true;
            continue;
        }
        if (line == "end") {
            end = true;
            break;
        }
        const size_t space = line.find(' ');
        // Only the first space divides key from value, so paths may contain spaces. A line without
        // a space is all key with an empty value, and an unknown key is passed over.
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "run") {
            j->run = value;
        } else if (key == "pack-dir") {
            j->pack_dir = unescape(value);
        } else if (key == "pack") {
            j->checkpoint.temp_name = unescape(value);
        } else if (key == "offset") {
            // The result is stored, not just tested, so a repeated line replaces both the number
            // and the verdict on it.
            offset = parse_u64(value, &j->checkpoint.offset);
        } else if (key == "objects") {
            objects = parse_u64(value, &j->checkpoint.objects);
        } else if (key == "commits") {
            // Unlike offset and objects, the commits, planned and trees counts do not decide
            // whether the journal is accepted; if the line is missing or not a number, the field
            // stays 0.
            parse_u64(value, &j->commits);
        } else if (key == "planned") {
            parse_u64(value, &j->planned);
        } else if (key == "trees") {
            parse_u64(value, &j->trees);
        } else if (key == "finished") {
            j->finished = unescape(value);
        } else if (key == "old-tip") {
            j->old_tip = value;
        } else if (key == "old-notes") {
            j->old_notes = value;
        } else if (key == "new-tip") {
            j->new_tip = value;
        } else if (key == "new-notes") {
            j->new_notes = value;
        }
    }
    // The temp_files() test requires a pack directory and a name of quarn's own form. On -1 the
    // fields parsed so far stay in *j, so a caller can still discard the files they name.
    const bool whole =
        magic && end && offset && objects && !j->run.empty() && !temp_files(*j).empty();
    return whole ? 1 : -1;
}

// Paths are appended to *paths without clearing it; passing null asks for the total alone.
uint64_t mw_pack_journal_files(const std::string &root, const PackJournal &j,
                               std::vector<std::string> *paths) {
    uint64_t bytes = 0;
    std::vector<std::string> all = temp_files(j);
    for (const std::string &path : mw_pack_journal_finished_files(j)) {
        all.push_back(path);
    }
    all.push_back(trees_path(root));
    all.push_back(mw_pack_journal_path(root));
    for (const std::string &path : all) {
        struct stat st;
        // lstat does not follow a symbolic link, so a link under one of these names is neither
        // listed nor counted.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // st_blocks counts 512-byte units of disk space in use, so this is the space taken and
            // not the files' lengths.
            bytes += static_cast<uint64_t>(st.st_blocks) * 512;
            if (paths != nullptr) {
                paths->push_back(path);
            }
        }
    }
    return bytes;
}

// The journal goes last: if the process stops midway, it is still there to name what remains, and
// a second call can finish the work. A file already gone does no harm. The files of a finished
// pack are not touched here.
void mw_pack_journal_discard(const std::string &root, const PackJournal &j) {
    for (const std::string &path : temp_files(j)) {
        unlink(path.c_str());
    }
    if (!j.pack_dir.empty()) {
        fsync_dir(j.pack_dir);
    }
    unlink(trees_path(root).c_str());
    unlink(mw_pack_journal_path(root).c_str());
    fsync_dir(root + "/.quarn_tmp");
}

namespace {

// Lowest byte first, whatever the machine's own order: 0x0102 becomes 02 01 and six zero bytes.
void put_u64(std::string *out, uint64_t v) {
    for (int i = 0; i < 8; i++) {
        out->push_back(static_cast<char>(v >> (8 * i)));
    }
}

// *at must not lie beyond the end of the input, or the unsigned subtraction would wrap. On false
// neither *at nor *v has changed.
bool get_u64(const std::string &in, size_t *at, uint64_t *v) {
    if (in.size() - *at < 8) {
        return false;
    }
    *v = 0;
    // Runs from the highest byte down, since put_u64() wrote the lowest first. The cast to
    // unsigned char keeps bytes of 0x80 and above from being sign-extended into the result.
    for (int i = 7; i >= 0; i--) {
        *v = *v << 8 | static_cast<unsigned char>(in[*at + static_cast<size_t>(i)]);
    }
    *at += 8;
    return true;
}

// One save: the tree's records, the commits' ends, the depths, each
// counted, and the SHA-1 of all of it.
std::string encode_save(const PackTreeSave &save) {
    // For 10 bytes of tree, two commit ends and one depth pair the save takes 8+10, 8+16, 8+16 and
    // 20 bytes, 86 in all; an empty save still takes 44.
    std::string out;
    put_u64(&out, save.tree.size());
    out += save.tree;
    put_u64(&out, save.commit_ends.size());
    for (const uint64_t end : save.commit_ends) {
        put_u64(&out, end);
    }
    put_u64(&out, save.depths.size());
    for (const auto &[number, depth] : save.depths) {
        put_u64(&out, number);
        put_u64(&out, depth);
    }
    GitSha1 sha;
    sha.update(out.data(), out.size());
    out.append(reinterpret_cast<const char *>(sha.final().bytes), 20);
    return out;
}

// Reads one save at *at, appends its parts to *all and moves *at past it. Data is appended before
// the SHA-1 is checked, so after false *all may hold part of a damaged save and must not be used.
bool decode_save(const std::string &in, size_t *at, PackTreeSave *all) {
    const size_t start = *at;
    uint64_t n = 0, a = 0, b = 0;
    if (!get_u64(in, at, &n) || n > in.size() - *at) {
        return false;
    }
    all->tree.append(in, *at, n);
    *at += n;
    // Dividing the bytes left, not multiplying n by 8, keeps a damaged count from overflowing the
    // test. Once it passes, the get_u64() calls in the loop cannot run out of input, so their
    // results are not checked; the depths below work alike with 16 bytes a pair.
    if (!get_u64(in, at, &n) || n > (in.size() - *at) / 8) {
        return false;
    }
    for (; n > 0; n--) {
        get_u64(in, at, &a);
        all->commit_ends.push_back(a);
    }
    if (!get_u64(in, at, &n) || n > (in.size() - *at) / 16) {
        return false;
    }
    for (; n > 0; n--) {
        get_u64(in, at, &a);
        get_u64(in, at, &b);
        all->depths.emplace_back(a, b);
    }
    if (in.size() - *at < 20) {
        return false;
    }
    GitSha1 sha;
    // Covers everything from the save's first count to its last pair, the same bytes encode_save()
    // hashed.
    sha.update(in.data() + start, *at - start);
    const bool whole = memcmp(sha.final().bytes, in.data() + *at, 20) == 0;
    *at += 20;
    return whole;
}

}  // namespace

int mw_pack_journal_append_trees(const std::string &root, uint64_t at, const PackTreeSave &save,
                                 uint64_t *end, char *errbuf, uint64_t errsize) {
    const std::string path = trees_path(root);
    const std::string bytes = encode_save(save);
    // There is no O_TRUNC, because the saves before `at` must stay; the ftruncate that follows
    // cuts only what lies beyond.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(at)) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t w =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        ok = w > 0;
        done += ok ? static_cast<size_t>(w) : 0;
    }
    // The bytes must be durable before a journal records the new length, so *end is set only after
    // this sync succeeds.
    ok = ok && fsync(fd) == 0;
    // close() may change errno, and the message needs the value from the step that failed.
    const int saved = errno;
    if (fd >= 0) {
        close(fd);
    }
    if (!ok) {
        pz_errorf(errbuf, errsize, "cannot write %s: %s", path.c_str(), strerror(saved));
        return -1;
    }
    *end = at + bytes.size();
    return 0;
}

int mw_pack_journal_read_trees(const std::string &root, uint64_t length, PackTreeSave *all) {
    *all = PackTreeSave{};
    std::string bytes(length, '\0');
    const int fd = open(trees_path(root).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A journal that records no tree state has length 0, and then a missing file is as good as
        // an empty one.
        return length == 0 ? 0 : -1;
    }
    uint64_t done = 0;
    while (done < length) {
        const ssize_t r = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(done));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        done += static_cast<uint64_t>(r);
    }
    close(fd);
    if (done != length) {
        return -1;
    }
    // The saves carry no count of their own, so decoding goes on until the bytes are used up.
    // `length` must therefore fall exactly on the end of a save; one that is cut in two fails.
    for (size_t at = 0; at < bytes.size();) {
        if (!decode_save(bytes, &at, all)) {
            return -1;
        }
    }
    return 0;
}

std::vector<std::string> mw_pack_journal_finished_files(const PackJournal &j) {
    // The name read from the journal must have the exact form of a finished pack, so the three
    // paths cannot leave pack_dir.
    if (j.pack_dir.empty() || !is_pack_name(j.finished)) {
        return {};
    }
    const std::string base = j.pack_dir + "/" + j.finished;
    return {base + ".keep", base + ".idx", base + ".pack"};
}

std::string mw_pack_dump_identity(const char *path) {
    if (path == nullptr || strcmp(path, "-") == 0) {
        return "";
    }
    char real[PATH_MAX];
    struct stat before;
    // Only a regular file is opened: opening a FIFO would take the data
    // (or the writer) meant for the reader.
    if (realpath(path, real) == nullptr || stat(real, &before) != 0 || !S_ISREG(before.st_mode)) {
        return "";
    }
    // O_NONBLOCK keeps the open from hanging if the path became a FIFO since the stat above; the
    // fstat then checks the file really opened.
    const int fd = open(real, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            close(fd);
        }
        return "";
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    GitSha1 sha;
    hash_range(sha, fd, 0, std::min(size, kEdge));
    // The second range starts no earlier than kEdge, so no byte is hashed twice. A dump of 100 KiB
    // gives 0-64 and 64-100 KiB, one of 200 KiB gives 0-64 and 136-200 KiB.
    if (size > kEdge) {
        hash_range(sha, fd, size - std::min(size - kEdge, kEdge), std::min(size - kEdge, kEdge));
    }
    close(fd);
    // The nanoseconds are not padded, so 5 s and 7 ns reads "5.7". The text is meant for
    // comparison, not to be read as a decimal number.
    return std::string(real) + "\n" + std::to_string(size) + " " +
           std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + sha.final().hex();
}

// Any difference in the dump, branch, tip or notes gives another id, and so a journal that does
// not match. Changing this layout has the same effect on journals already written.
std::string mw_pack_journal_run(const std::string &identity, const std::string &branch,
                                const std::string &old_tip, const std::string &old_notes) {
    const std::string all =
        identity + "\nbranch " + branch + "\ntip " + old_tip + "\nnotes " + old_notes + "\n";
    return mw_object_id(GIT_OBJ_BLOB, all).hex();
}

std::string mw_pack_journal_size(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    int unit = 0;
    // Stops at the last unit, so larger sizes just grow in TiB. 1536 bytes needs no pass through
    // the loop and gives "1.5 KiB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        unit++;
    }
    char text[32];
    snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}
