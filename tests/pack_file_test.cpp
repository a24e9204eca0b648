// The pack writer's low half: object ids, git's delta format, and the pack
// and index files, all checked by git itself.
#include "mw_delta.h"
#include "mw_object_id.h"
#include "mw_pack_file.h"
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <dirent.h>
#include <map>
#include <memory>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using qtest::TempDir;

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

// The ids git gives bytes of each type, including the empty object and
// sizes whose decimal length changes (the header is "<type> <size>\0").
TEST(ObjectId, MatchesGitHashObject) {
    TempDir dir;
    const std::vector<std::pair<GitObjectType, std::string>> cases = {
        {GIT_OBJ_BLOB, ""},
        {GIT_OBJ_BLOB, "hello\n"},
        {GIT_OBJ_BLOB, std::string(1000, 'x')},
        {GIT_OBJ_BLOB, std::string(100000, '\0')},
        {GIT_OBJ_TREE, ""},
        {GIT_OBJ_COMMIT, "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                         "author A <a@b> 1 +0000\ncommitter A <a@b> 1 +0000\n\nm\n"},
    };
    for (const auto &[type, bytes] : cases) {
        qtest::write_file(dir / "obj", bytes);
        const std::string want = trim(qtest::run(
            {"git", "hash-object", "--literally", "-t", mw_object_type_name(type), dir / "obj"}));
        EXPECT_EQ(mw_object_id(type, bytes).hex(), want) << bytes.size();
        // The same bytes in uneven pieces, one of them empty.
        if (bytes.size() >= 3) {
            const std::string_view v(bytes);
            const std::string_view parts[] = {v.substr(0, 1), v.substr(1, 0), v.substr(1)};
            EXPECT_EQ(mw_object_id_parts(type, bytes.size(), parts, 3).hex(), want);
        }
    }
    GitObjectId parsed;
    const std::string hex = mw_object_id(GIT_OBJ_BLOB, "x").hex();
    ASSERT_TRUE(GitObjectId::from_hex(hex, &parsed));
    EXPECT_EQ(parsed, mw_object_id(GIT_OBJ_BLOB, "x"));
    EXPECT_FALSE(GitObjectId::from_hex(hex.substr(1), &parsed));
    EXPECT_FALSE(GitObjectId::from_hex("g" + hex.substr(1), &parsed));
}

// A running digest is reusable after final(): the second digest does not
// carry the first one's bytes.
TEST(ObjectId, RunningSha1StartsAgainAfterFinal) {
    GitSha1 sha;
    sha.update("blob 1\0x", 8);
    const GitObjectId first = sha.final();
    EXPECT_EQ(first, mw_object_id(GIT_OBJ_BLOB, "x"));
    sha.update("blob 1\0x", 8);
    EXPECT_EQ(sha.final(), first);
}

// A repository to put packs in, and what git says about them.
struct Repo {
    TempDir dir;
    std::string git_dir = dir / "r/.git";
    std::string pack_dir = git_dir + "/objects/pack";
    Repo() { qtest::run({"git", "init", "-q", dir / "r"}); }

    std::string cat(const GitObjectId &id, const char *how = "-p") {
        int status = 0;
        std::string out =
            qtest::run({"git", "--git-dir=" + git_dir, "cat-file", how, id.hex()}, &status);
        return status == 0 ? out : "<missing " + id.hex() + ">";
    }
    std::string blob(const GitObjectId &id) {
        int status = 0;
        std::string out =
            qtest::run({"git", "--git-dir=" + git_dir, "cat-file", "blob", id.hex()}, &status);
        return status == 0 ? out : "<missing " + id.hex() + ">";
    }
    // The names in the pack directory.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        DIR *d = opendir(pack_dir.c_str());
        for (dirent *e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                names.push_back(e->d_name);
            }
        }
        if (d) {
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

PackFile::Options options_for(const Repo &repo, unsigned jobs = 2) {
    PackFile::Options o;
    o.pack_dir = repo.pack_dir;
    o.jobs = jobs;
    return o;
}

std::string finish_ok(PackFile &pack) {
    std::string name;
    char err[256] = "";
    EXPECT_EQ(pack.finish(&name, err, sizeof err), 0) << err;
    return name;
}

// git index-pack's own index of our pack, beside it under another name, and
// whether it accepted the pack with --strict.
std::string git_index(const Repo &repo, const std::string &name, const std::string &extra = "") {
    const std::string idx = repo.dir / (name + ".git.idx");
    std::vector<std::string> argv = {"git", "--git-dir=" + repo.git_dir, "index-pack", "--strict"};
    if (!extra.empty()) {
        argv.push_back(extra);
    }
    argv.insert(argv.end(), {"-o", idx, repo.pack_dir + "/" + name + ".pack"});
    int status = 0;
    qtest::run(argv, &status);
    EXPECT_EQ(status, 0) << "git index-pack --strict refused " << name;
    return status == 0 ? qtest::read_file(idx) : "";
}

std::string tree_entry(const char *mode, const std::string &name, const GitObjectId &id) {
    return std::string(mode) + " " + name + '\0' +
           std::string(reinterpret_cast<const char *>(id.bytes), 20);
}

// The objects of a small history: blobs (one a delta made by the worker),
// two versions of a tree (the second an OFS_DELTA built by hand, then a
// chain on top), and commits naming them.
struct History {
    std::vector<std::pair<int64_t, std::string>> blobs;  // number, bytes
    std::vector<int64_t> trees, commits;
};

History add_history(PackFile &pack) {
    History h;
    const std::string text1 = std::string(3000, 'a') + "first version\n" + std::string(3000, 'b');
    const std::string text2 = std::string(3000, 'a') + "second version!\n" + std::string(3000, 'b');
    const int64_t b0 = pack.add(GIT_OBJ_BLOB, text1);
    const int64_t b1 = pack.add_blob(text2, b0, std::make_shared<const std::string>(text1));
    const int64_t b2 = pack.add(GIT_OBJ_BLOB, "small\n");
    const int64_t b3 = pack.add(GIT_OBJ_BLOB, "");
    h.blobs = {{b0, text1}, {b1, text2}, {b2, "small\n"}, {b3, ""}};

    std::string tree =
        tree_entry("100644", "A", pack.id(b0)) + tree_entry("100644", "B", pack.id(b2));
    int64_t t = pack.add(GIT_OBJ_TREE, tree);
    h.trees.push_back(t);
    std::string parent;
    for (int i = 0; i < 4; i++) {
        const std::string commit = "tree " + pack.id(t).hex() + "\n" + parent + "author A <a@b> " +
                                   std::to_string(1000 + i) +
                                   " +0000\ncommitter A <a@b> 1000 +0000\n\nedit " +
                                   std::to_string(i) + "\n";
        const int64_t c = pack.add(GIT_OBJ_COMMIT, commit);
        h.commits.push_back(c);
        parent = "parent " + pack.id(c).hex() + "\n";
        if (i == 3) {
            break;
        }
        // The next tree: entry A names the other text, a delta of the
        // previous tree that copies B's entry and rewrites A's.
        const std::string next = tree_entry("100644", "A", pack.id(h.blobs[i + 1].first)) +
                                 tree_entry("100644", "B", pack.id(b2));
        const size_t a_len = tree_entry("100644", "A", GitObjectId()).size();
        DeltaBuilder d;
        d.insert(std::string_view(next).substr(0, a_len));
        d.copy(a_len, tree.size() - a_len);
        std::string delta = d.finish(tree.size(), next.size());
        const GitObjectId id = mw_object_id(GIT_OBJ_TREE, next);
        t = pack.add_delta(GIT_OBJ_TREE, t, std::move(delta), id, next.size());
        h.trees.push_back(t);
        tree = next;
    }
    return h;
}

// git reads back every object of a pack with whole objects, a blob delta, a
// chain of tree deltas and commits; index-pack --strict accepts it and
// makes the same index byte for byte, and verify-pack checks it.
TEST(PackFile, GitReadsBackEveryObjectAndMakesTheSameIndex) {
    Repo repo;
    PackFile pack;
    char err[256] = "";
    ASSERT_EQ(pack.open(options_for(repo), err, sizeof err), 0) << err;
    const History h = add_history(pack);
    EXPECT_EQ(pack.depth(h.blobs[1].first), 1);
    EXPECT_EQ(pack.depth(h.trees.back()), 3);
    const std::string name = finish_ok(pack);
    ASSERT_EQ(name.size(), 45u);

    // The pack's name is its trailer, and the .keep guards it until released.
    const std::string pack_bytes = qtest::read_file(repo.pack_dir + "/" + name + ".pack");
    GitObjectId trailer;
    memcpy(trailer.bytes, pack_bytes.data() + pack_bytes.size() - 20, 20);
    EXPECT_EQ(name, "pack-" + trailer.hex());
    EXPECT_EQ(repo.files(),
              (std::vector<std::string>{name + ".idx", name + ".keep", name + ".pack"}));

    for (const auto &[number, bytes] : h.blobs) {
        EXPECT_EQ(repo.blob(pack.id(number)), bytes);
    }
    EXPECT_EQ(repo.cat(pack.id(h.commits.back()), "-t"), "commit\n");
    const std::string log = qtest::run({"git", "--git-dir=" + repo.git_dir, "log", "--format=%s",
                                        pack.id(h.commits.back()).hex()});
    EXPECT_EQ(log, "edit 3\nedit 2\nedit 1\nedit 0\n");
    const std::string ls =
        qtest::run({"git", "--git-dir=" + repo.git_dir, "ls-tree", pack.id(h.trees.back()).hex()});
    EXPECT_EQ(ls, "100644 blob " + pack.id(h.blobs[3].first).hex() + "\tA\n100644 blob " +
                      pack.id(h.blobs[2].first).hex() + "\tB\n");

    EXPECT_EQ(git_index(repo, name), qtest::read_file(repo.pack_dir + "/" + name + ".idx"));
    const std::string verify = qtest::run({"git", "--git-dir=" + repo.git_dir, "verify-pack", "-v",
                                           repo.pack_dir + "/" + name + ".idx"});
    EXPECT_NE(verify.find("chain length = 3: 1 object"), std::string::npos) << verify;
    EXPECT_NE(verify.find(": ok"), std::string::npos) << verify;

    const PackStats st = pack.stats();
    EXPECT_EQ(st.objects, static_cast<uint64_t>(pack.count()));
    EXPECT_EQ(st.delta[GIT_OBJ_BLOB], 1u);
    EXPECT_EQ(st.delta[GIT_OBJ_TREE], 3u);
    EXPECT_EQ(st.deepest_chain, 3);
    EXPECT_EQ(st.pack_bytes, pack_bytes.size());
    EXPECT_EQ(st.base_bytes_held, 0u);
    EXPECT_GT(st.base_bytes_peak, 0u);

    ASSERT_EQ(pack.release_keep(err, sizeof err), 0) << err;
    EXPECT_EQ(repo.files(), (std::vector<std::string>{name + ".idx", name + ".pack"}));
}

// The bytes depend on what was added, not on the threads: one worker and
// eight give the same .pack and .idx, with a queue so small that the
// caller waits on nearly every object.
TEST(PackFile, SameBytesWhateverTheNumberOfThreads) {
    std::map<unsigned, std::pair<std::string, std::string>> got;
    for (unsigned jobs : {1u, 8u}) {
        Repo repo;
        PackFile pack;
        PackFile::Options o = options_for(repo, jobs);
        o.max_queued_bytes = 20000;
        char err[256] = "";
        ASSERT_EQ(pack.open(o, err, sizeof err), 0) << err;
        std::shared_ptr<const std::string> prev;
        int64_t prev_n = -1;
        for (int i = 0; i < 300; i++) {
            std::string text = "== Page ==\n";
            for (int k = 0; k < 40 + i % 7; k++) {
                text += "line " + std::to_string(k * (i % 5 + 1)) + " of revision " +
                        std::to_string(i / 3) + "\n";
            }
            auto shared = std::make_shared<const std::string>(text);
            prev_n = pack.add_blob(text, prev_n, prev);
            prev = shared;
        }
        add_history(pack);
        const PackStats st = pack.stats();
        EXPECT_LE(st.queued_bytes_peak, o.max_queued_bytes);
        const std::string name = finish_ok(pack);
        got[jobs] = {qtest::read_file(repo.pack_dir + "/" + name + ".pack"),
                     qtest::read_file(repo.pack_dir + "/" + name + ".idx")};
        EXPECT_EQ(git_index(repo, name), got[jobs].second);
        EXPECT_GT(pack.stats().delta[GIT_OBJ_BLOB], 100u);
    }
    EXPECT_TRUE(got[1].first == got[8].first);
    EXPECT_TRUE(got[1].second == got[8].second);
}

// A text of `n` lines that do not repeat, so only real copies match.
std::string lines(int n, const std::string &tag) {
    std::string out;
    for (int i = 0; i < n; i++) {
        out += tag + " line " + std::to_string(i * 7919 % 100003) + " of the page text\n";
    }
    return out;
}

// A pack of `base` whole and `target` as a delta of it, indexed by git:
// index-pack resolves the delta, checks its sizes and names the result,
// so an index equal to ours says git rebuilt exactly the target's bytes.
void expect_git_applies(Repo &repo, const std::string &base, const std::string &target,
                        const std::string &delta, const std::string &what) {
    PackFile pack;
    char err[256] = "";
    ASSERT_EQ(pack.open(options_for(repo, 1), err, sizeof err), 0) << err;
    const int64_t b = pack.add(GIT_OBJ_BLOB, base);
    const GitObjectId id = mw_object_id(GIT_OBJ_BLOB, target);
    const int64_t t = pack.add_delta(GIT_OBJ_BLOB, b, delta, id, target.size());
    ASSERT_GE(t, 0) << what;
    const std::string name = finish_ok(pack);
    EXPECT_EQ(git_index(repo, name), qtest::read_file(repo.pack_dir + "/" + name + ".idx")) << what;
    EXPECT_TRUE(repo.blob(id) == target) << what;
    for (const char *ext : {".pack", ".idx", ".keep"}) {
        unlink((repo.pack_dir + "/" + name + ext).c_str());
    }
}

// Deltas from both matchers that git applies back to the target: an empty
// base, edits at the start, middle and end, sizes on both sides of a
// varint's byte boundary, and copies longer than one instruction holds.
TEST(Delta, GitRebuildsTheTargetFromEveryEncodedDelta) {
    const std::string page = lines(60, "p");
    const std::string big = lines(5000, "big");  // ~160 KB: copies split at 64 KiB
    std::string moved = lines(30, "q") + lines(30, "p");
    std::string moved_base = lines(30, "p") + lines(30, "q");
    struct Case {
        const char *what;
        std::string base, target;
    };
    const std::vector<Case> cases = {
        {"empty base", "", page},
        {"edit at start", page, "New first words. " + page.substr(9)},
        {"edit at end", page, page.substr(0, page.size() - 5) + "changed end\n"},
        {"edit in middle", page, page.substr(0, 900) + "[[inserted link]]" + page.substr(930)},
        {"127 to 128 bytes", std::string(127, 'x'), std::string(127, 'x') + "y"},
        {"16383 to 16384 bytes", std::string(16383, 'z'), "w" + std::string(16383, 'z')},
        {"long copies", big, big.substr(0, 80000) + "edit" + big.substr(80010)},
        {"moved paragraphs", moved_base, moved},
        {"short texts", "ab", "abc"},
    };
    Repo repo;
    for (const Case &c : cases) {
        for (MwDeltaMatcher m : {MW_DELTA_AFFIX, MW_DELTA_BLOCKS}) {
            const std::string delta = mw_delta_encode(c.base, c.target, UINT64_MAX, m);
            ASSERT_FALSE(delta.empty()) << c.what;
            expect_git_applies(repo, c.base, c.target, delta,
                               std::string(c.what) + (m == MW_DELTA_AFFIX ? " affix" : " blocks"));
        }
    }
    // What each matcher is for: a small edit costs a few bytes whatever the
    // text's size, and only the block matcher finds moved text.
    EXPECT_LT(
        mw_delta_encode(big, big.substr(0, 80000) + "edit" + big.substr(80010), UINT64_MAX).size(),
        40u);
    EXPECT_LT(mw_delta_encode(big, big, UINT64_MAX).size(), 40u);
    EXPECT_LT(mw_delta_encode(moved_base, moved, UINT64_MAX, MW_DELTA_BLOCKS).size() * 10,
              mw_delta_encode(moved_base, moved, UINT64_MAX, MW_DELTA_AFFIX).size());
    // git applies no delta under four bytes, so an empty text is whole.
    EXPECT_EQ(mw_delta_encode(page, "", UINT64_MAX), "");
    // No delta within the limit: the caller stores the text whole.
    EXPECT_EQ(mw_delta_encode(page, lines(60, "other"), page.size() / 2), "");
    EXPECT_EQ(mw_delta_encode(page, lines(60, "other"), page.size() / 2, MW_DELTA_AFFIX), "");
}

// Hand-built deltas at the instruction boundaries: a copy of exactly
// 0x10000 (written with no length bytes), one just over, an offset whose
// middle bytes are zero, and an insert longer than one instruction's 127.
TEST(Delta, BuilderInstructionsAtTheirLimits) {
    const std::string base = lines(8000, "b");  // ~256 KB
    ASSERT_GT(base.size(), 0x30000u);
    const std::string literal(300, '!');
    DeltaBuilder d;
    d.copy(0, 0x10000);
    d.insert(literal);
    d.copy(0x10000, 0x10001);
    d.copy(0x1000000 >> 8, 5);  // offset 0x10000: bytes 00 00 01
    d.insert("x");
    d.insert("y");  // joined to the previous insert
    const std::string target = base.substr(0, 0x10000) + literal + base.substr(0x10000, 0x10001) +
                               base.substr(0x10000, 5) + "xy";
    const std::string delta = d.finish(base.size(), target.size());
    ASSERT_FALSE(delta.empty());
    Repo repo;
    expect_git_applies(repo, base, target, delta, "builder");

    // Instructions that do not make the target, or copy past the base.
    d.copy(0, 10);
    EXPECT_EQ(d.finish(base.size(), 11), "");
    d.copy(base.size() - 5, 10);
    EXPECT_EQ(d.finish(base.size(), 10), "");
    // The builder starts afresh after a failure.
    d.insert("ok");
    EXPECT_NE(d.finish(0, 2), "");
}

// Each object's id, offset and CRC32 as git sees them: ids and offsets
// from verify-pack, CRCs over the bytes between one offset and the next.
std::vector<PackIndexEntry> entries_by_git(const Repo &repo, const std::string &name) {
    const std::string pack = qtest::read_file(repo.pack_dir + "/" + name + ".pack");
    std::istringstream in(qtest::run({"git", "--git-dir=" + repo.git_dir, "verify-pack", "-v",
                                      repo.pack_dir + "/" + name + ".idx"}));
    std::vector<PackIndexEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string hex, type;
        uint64_t size = 0, packed = 0, offset = 0;
        PackIndexEntry e;
        if (f >> hex >> type >> size >> packed >> offset && GitObjectId::from_hex(hex, &e.id)) {
            e.offset = offset;
            e.crc32 = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef *>(pack.data() + offset),
                      static_cast<uInt>(packed)));
            entries.push_back(e);
        }
    }
    return entries;
}

// The index writer against git's: the same bytes with 32-bit offsets, and
// with offsets above a limit moved to the 64-bit table as
// `git index-pack --index-version=2,<limit>` does, instead of writing 2 GiB.
TEST(PackIndex, SameBytesAsGitWithAndWithoutTheLargeOffsetTable) {
    Repo repo;
    PackFile pack;
    char err[256] = "";
    ASSERT_EQ(pack.open(options_for(repo), err, sizeof err), 0) << err;
    add_history(pack);
    const std::string name = finish_ok(pack);
    const std::string pack_bytes = qtest::read_file(repo.pack_dir + "/" + name + ".pack");
    GitObjectId sha;
    memcpy(sha.bytes, pack_bytes.data() + pack_bytes.size() - 20, 20);
    const std::vector<PackIndexEntry> entries = entries_by_git(repo, name);
    ASSERT_EQ(entries.size(), static_cast<size_t>(pack.count()));

    // All offsets, some of them, none (the default limit).
    std::vector<size_t> sizes;
    for (uint64_t limit : {uint64_t{0}, uint64_t{pack_bytes.size() / 2}, uint64_t{0x7fffffff}}) {
        const std::string ours = repo.dir / "ours.idx";
        ASSERT_EQ(mw_pack_write_index(entries, sha, ours, err, sizeof err, limit), 0) << err;
        const std::string theirs = git_index(
            repo, name, limit == 0x7fffffff ? "" : "--index-version=2," + std::to_string(limit));
        EXPECT_TRUE(qtest::read_file(ours) == theirs) << limit;
        sizes.push_back(theirs.size());
    }
    EXPECT_GT(sizes[0], sizes[1]);
    EXPECT_GT(sizes[1], sizes[2]);
}

// Offsets of 2^31 and more, which only a pack over 2 GiB has: git's own
// reader of indexes gives back every offset and CRC.
TEST(PackIndex, OffsetsFrom2GiBUpGoToThe64BitTable) {
    TempDir dir;
    const std::vector<uint64_t> offsets = {12,         0x7fffffff,  0x80000000,
                                           0xffffffff, 0x100000007, uint64_t{1} << 40};
    std::vector<PackIndexEntry> entries;
    std::map<std::string, std::pair<uint64_t, uint32_t>> want;
    for (size_t i = 0; i < offsets.size(); i++) {
        PackIndexEntry e;
        e.id = mw_object_id(GIT_OBJ_BLOB, std::to_string(i));
        e.offset = offsets[i];
        e.crc32 = 0x01020304u * static_cast<uint32_t>(i + 1);
        entries.push_back(e);
        want[e.id.hex()] = {e.offset, e.crc32};
    }
    char err[256] = "";
    const std::string idx = dir / "big.idx";
    ASSERT_EQ(mw_pack_write_index(entries, GitObjectId(), idx, err, sizeof err), 0) << err;
    std::istringstream in(qtest::run({"sh", "-c", "git show-index --object-format=sha1 < " + idx}));
    std::map<std::string, std::pair<uint64_t, uint32_t>> got;
    uint64_t offset;
    std::string hex, crc;
    while (in >> offset >> hex >> crc) {
        got[hex] = {offset, static_cast<uint32_t>(std::stoul(crc.substr(1, 8), nullptr, 16))};
    }
    EXPECT_EQ(got, want);
    // Four of the six need the 64-bit table: 8 bytes each after the 32-bit column.
    EXPECT_EQ(qtest::read_file(idx).size(), 8 + 1024 + 6 * (20 + 4 + 4) + 4 * 8 + 40u);

    entries.push_back(entries[0]);
    EXPECT_EQ(mw_pack_write_index(entries, GitObjectId(), idx, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("twice"), std::string::npos) << err;
}

// Blob deltas stop at the depth limit (the next blob starts a new chain), and
// a text too unlike its base is stored whole.
TEST(PackFile, BlobChainsRestartAtTheDepthLimit) {
    Repo repo;
    PackFile pack;
    PackFile::Options o = options_for(repo, 3);
    o.max_depth = 2;
    char err[256] = "";
    ASSERT_EQ(pack.open(o, err, sizeof err), 0) << err;
    std::vector<int64_t> numbers;
    std::vector<std::string> texts;
    std::string text = lines(100, "r");
    int64_t prev = -1;
    for (int i = 0; i < 6; i++) {
        text += "revision " + std::to_string(i) + "\n";
        prev = pack.add_blob(text, prev,
                             i == 0 ? nullptr : std::make_shared<const std::string>(texts.back()));
        numbers.push_back(prev);
        texts.push_back(text);
    }
    const int64_t unlike = pack.add_blob(lines(100, "unrelated"), prev,
                                         std::make_shared<const std::string>(texts.back()));
    std::vector<int> depths;
    for (int64_t n : numbers) {
        depths.push_back(pack.depth(n));
    }
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(pack.depth(unlike), 0);
    EXPECT_EQ(pack.depth(pack.count()), -1);
    finish_ok(pack);
    for (size_t i = 0; i < numbers.size(); i++) {
        EXPECT_TRUE(repo.blob(pack.id(numbers[i])) == texts[i]) << i;
    }
    EXPECT_EQ(pack.stats().deepest_chain, 2);
    EXPECT_EQ(pack.stats().delta[GIT_OBJ_BLOB], 4u);
}

// Objects whose id a worker computes from the whole bytes (trees): git's
// ids, bytes met again written once, and a delta whose base sits at the
// depth limit (deeper than its caller counted, through the object met
// again) written whole instead.
TEST(PackFile, HashedObjectsGetGitsIdsAndRestartFullChains) {
    Repo repo;
    PackFile pack;
    PackFile::Options o = options_for(repo, 3);
    o.max_depth = 2;
    char err[256] = "";
    ASSERT_EQ(pack.open(o, err, sizeof err), 0) << err;
    const int64_t blob = pack.add(GIT_OBJ_BLOB, "text\n");
    std::vector<std::string> trees;
    std::vector<int64_t> numbers;
    for (int i = 0; i < 6; i++) {
        std::string tree;
        for (int k = 0; k < 30; k++) {
            // Names in git's order: "Page 100" to "Page 135".
            tree += tree_entry("100644", "Page " + std::to_string(100 + k + (i == 3 ? 1 : i)),
                               pack.id(blob));
        }
        auto bytes = std::make_shared<const std::string>(tree);
        if (i == 0) {
            numbers.push_back(pack.add_hashed(GIT_OBJ_TREE, bytes, -1, ""));
        } else {
            DeltaBuilder d;
            d.insert(tree);
            numbers.push_back(pack.add_hashed(GIT_OBJ_TREE, bytes, numbers.back(),
                                              d.finish(trees.back().size(), tree.size())));
        }
        trees.push_back(tree);
    }
    std::vector<int> depths;
    for (size_t i = 0; i < trees.size(); i++) {
        EXPECT_EQ(pack.id(numbers[i]), mw_object_id(GIT_OBJ_TREE, trees[i])) << i;
        depths.push_back(pack.depth(numbers[i]));
    }
    // The fourth is the second again; the sixth's base is at depth 2.
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 1, 2, 0}));
    const std::string name = finish_ok(pack);
    EXPECT_EQ(git_index(repo, name), qtest::read_file(repo.pack_dir + "/" + name + ".idx"));
    EXPECT_EQ(pack.stats().duplicates, 1u);
    EXPECT_EQ(pack.stats().delta[GIT_OBJ_TREE], 3u);
    EXPECT_EQ(pack.stats().whole[GIT_OBJ_TREE], 2u);
}

// Failures leave nothing behind: a pack directory that is not there, a
// delta whose base is no earlier object of its type (and every call after
// it), an abort midway, and a pack of no objects.
TEST(PackFile, FailuresAndAbortsLeaveNoFiles) {
    Repo repo;
    char err[256] = "";
    {
        PackFile pack;
        PackFile::Options o = options_for(repo);
        o.pack_dir = repo.dir / "missing";
        EXPECT_EQ(pack.open(o, err, sizeof err), -1);
        EXPECT_NE(std::string(err).find("missing"), std::string::npos) << err;
    }
    {
        PackFile pack;
        ASSERT_EQ(pack.open(options_for(repo), err, sizeof err), 0) << err;
        const int64_t tree = pack.add(GIT_OBJ_TREE, "");
        EXPECT_EQ(pack.add_delta(GIT_OBJ_BLOB, tree, "\0\0", GitObjectId(), 0), -1);
        EXPECT_NE(std::string(pack.error()), "");
        EXPECT_EQ(pack.add(GIT_OBJ_BLOB, "after"), -1);
        std::string name = "unset";
        EXPECT_EQ(pack.finish(&name, err, sizeof err), -1);
        EXPECT_EQ(std::string(err), pack.error());
        EXPECT_EQ(name, "unset");
        EXPECT_EQ(repo.files(), std::vector<std::string>{});
    }
    {
        PackFile pack;
        ASSERT_EQ(pack.open(options_for(repo), err, sizeof err), 0) << err;
        for (int i = 0; i < 1000; i++) {
            pack.add(GIT_OBJ_BLOB, lines(50, std::to_string(i)));
        }
        EXPECT_EQ(repo.files().size(), 1u);
        pack.abort();
        pack.abort();
        EXPECT_EQ(repo.files(), std::vector<std::string>{});
    }
    {
        PackFile pack;
        ASSERT_EQ(pack.open(options_for(repo), err, sizeof err), 0) << err;
        std::string name = "unset";
        EXPECT_EQ(pack.finish(&name, err, sizeof err), 0) << err;
        EXPECT_EQ(name, "");
        EXPECT_EQ(repo.files(), std::vector<std::string>{});
    }
}

// A revert brings back a text and a tree the pack already holds: each is
// written once, and deltas on the second number (made by the worker or by
// the caller) are written against the first.
TEST(PackFile, ObjectsAddedTwiceAreWrittenOnce) {
    Repo repo;
    PackFile pack;
    char err[256] = "";
    ASSERT_EQ(pack.open(options_for(repo, 4), err, sizeof err), 0) << err;
    const auto text_a = std::make_shared<const std::string>(lines(80, "a"));
    const auto text_b = std::make_shared<const std::string>(*text_a + "vandalism\n");
    const std::string text_c = *text_a + "a real edit\n";
    const int64_t a = pack.add_blob(*text_a, -1, nullptr);
    const int64_t b = pack.add_blob(*text_b, a, text_a);
    const int64_t a2 = pack.add_blob(*text_a, b, text_b);  // the revert
    const int64_t c = pack.add_blob(text_c, a2, text_a);
    const std::string tree = tree_entry("100644", "P", pack.id(a));
    pack.add(GIT_OBJ_TREE, tree);
    const GitObjectId tree_id = mw_object_id(GIT_OBJ_TREE, tree);
    const int64_t t2 = pack.add(GIT_OBJ_TREE, tree, &tree_id);
    const std::string tree3 = tree_entry("100644", "P", pack.id(c));
    DeltaBuilder d;
    d.copy(0, tree.size() - 20);
    d.insert(std::string_view(tree3).substr(tree.size() - 20));
    const int64_t t3 = pack.add_delta(GIT_OBJ_TREE, t2, d.finish(tree.size(), tree3.size()),
                                      mw_object_id(GIT_OBJ_TREE, tree3), tree3.size());
    EXPECT_EQ(pack.id(a2), pack.id(a));
    EXPECT_EQ(pack.depth(a2), 0);
    EXPECT_EQ(pack.depth(c), 1);
    EXPECT_EQ(pack.depth(t3), 1);
    const std::string name = finish_ok(pack);
    EXPECT_EQ(pack.stats().duplicates, 2u);
    EXPECT_EQ(pack.stats().objects, 7u);
    EXPECT_EQ(git_index(repo, name), qtest::read_file(repo.pack_dir + "/" + name + ".idx"));
    EXPECT_TRUE(repo.blob(pack.id(c)) == text_c);
    EXPECT_EQ(qtest::run({"git", "--git-dir=" + repo.git_dir, "ls-tree", "--name-only",
                          pack.id(t3).hex()}),
              "P\n");
    const std::string verify = qtest::run({"git", "--git-dir=" + repo.git_dir, "verify-pack", "-s",
                                           repo.pack_dir + "/" + name + ".idx"});
    EXPECT_NE(verify.find("non delta: 2 objects"), std::string::npos) << verify;
    EXPECT_NE(verify.find("chain length = 1: 3 objects"), std::string::npos) << verify;
}

// Object i of a history that depends on i alone, so an interrupted run and
// its resumption add exactly what an uninterrupted run adds: blobs of three
// pages, each against the page's previous text; every fifth object a tree
// naming the blob before it, every tenth as a delta of the tree five back;
// and at 41 a text that returns (a duplicate of a blob before any
// checkpoint below).
std::string sequence_text(int64_t i) {
    if (i == 41) {
        return sequence_text(7);
    }
    return lines(40, "page" + std::to_string(i % 3)) + "revision " + std::to_string(i) + "\n";
}

void add_sequence(PackFile &pack, int64_t from, int64_t to) {
    for (int64_t i = from; i < to; i++) {
        int64_t got;
        if (i % 5 == 4) {
            const std::string tree = tree_entry("100644", "f", pack.id(i - 1));
            if (i % 10 == 9) {
                DeltaBuilder d;
                d.copy(0, tree.size() - 20);
                d.insert(std::string_view(tree).substr(tree.size() - 20));
                got = pack.add_delta(GIT_OBJ_TREE, i - 5, d.finish(tree.size(), tree.size()),
                                     mw_object_id(GIT_OBJ_TREE, tree), tree.size());
            } else {
                got = pack.add(GIT_OBJ_TREE, tree);
            }
        } else {
            int64_t base = i - 3;
            while (base >= 0 && base % 5 == 4) {
                base -= 3;
            }
            got = pack.add_blob(
                sequence_text(i), base,
                base < 0 ? nullptr : std::make_shared<const std::string>(sequence_text(base)));
        }
        ASSERT_EQ(got, i) << pack.error();
    }
}

struct PackBytes {
    std::string name, pack, idx;
};

PackBytes finish_and_read(PackFile &pack, const Repo &repo) {
    PackBytes b;
    b.name = finish_ok(pack);
    b.pack = qtest::read_file(repo.pack_dir + "/" + b.name + ".pack");
    b.idx = qtest::read_file(repo.pack_dir + "/" + b.name + ".idx");
    return b;
}

constexpr int64_t SEQUENCE = 60;

PackBytes uninterrupted_pack(const Repo &repo) {
    PackFile pack;
    char err[256] = "";
    EXPECT_EQ(pack.open(options_for(repo, 3), err, sizeof err), 0) << err;
    add_sequence(pack, 0, SEQUENCE);
    return finish_and_read(pack, repo);
}

// A pack checkpointed, given more objects and closed without finishing (an
// interrupt), resumed from the checkpoint, checkpointed and interrupted
// again, resumed and finished equals the pack of an uninterrupted run,
// byte for byte, and git accepts it.
TEST(PackCheckpoint, ResumedPackEqualsTheUninterruptedOne) {
    Repo whole_repo, repo;
    const PackBytes want = uninterrupted_pack(whole_repo);
    char err[256] = "";
    PackCheckpoint cp, later;
    {
        PackFile pack;
        ASSERT_EQ(pack.open(options_for(repo, 2), err, sizeof err), 0) << err;
        add_sequence(pack, 0, 23);
        ASSERT_EQ(pack.checkpoint(&cp, err, sizeof err), 0) << err;
        EXPECT_EQ(cp.objects, 23u);
        add_sequence(pack, 23, 35);
        // A checkpoint the journal never recorded: its objects are cut off.
        ASSERT_EQ(pack.checkpoint(&later, err, sizeof err), 0) << err;
        add_sequence(pack, 35, 38);
        pack.close_for_resume();
    }
    const std::string base = cp.temp_name.substr(0, cp.temp_name.size() - 5);
    EXPECT_EQ(repo.files(), (std::vector<std::string>{base + ".objects", cp.temp_name}));
    {
        PackFile pack;
        ASSERT_EQ(pack.resume(options_for(repo, 5), cp, err, sizeof err), 0) << err;
        EXPECT_EQ(pack.count(), 23);
        EXPECT_EQ(pack.id(7), mw_object_id(GIT_OBJ_BLOB, sequence_text(7)));
        add_sequence(pack, 23, 50);
        ASSERT_EQ(pack.checkpoint(&later, err, sizeof err), 0) << err;
        EXPECT_EQ(later.temp_name, cp.temp_name);
        add_sequence(pack, 50, 52);
        pack.close_for_resume();
    }
    PackFile pack;
    ASSERT_EQ(pack.resume(options_for(repo, 1), later, err, sizeof err), 0) << err;
    add_sequence(pack, 50, SEQUENCE);
    const PackBytes got = finish_and_read(pack, repo);
    EXPECT_EQ(got.name, want.name);
    EXPECT_TRUE(got.pack == want.pack);
    EXPECT_TRUE(got.idx == want.idx);
    EXPECT_EQ(pack.stats().duplicates, 1u);
    EXPECT_EQ(git_index(repo, want.name), want.idx);
    EXPECT_EQ(repo.files(), (std::vector<std::string>{got.name + ".idx", got.name + ".keep",
                                                      got.name + ".pack"}));
}

// kill -9 after a checkpoint, in a child process that was adding more:
// the same pack comes out of the resumption.
TEST(PackCheckpoint, ResumesAfterTheWriterWasKilled) {
    Repo whole_repo, repo;
    const PackBytes want = uninterrupted_pack(whole_repo);
    const std::string cp_file = repo.dir / "journal";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PackFile pack;
        char err[256];
        PackCheckpoint cp;
        if (pack.open(options_for(repo, 4), err, sizeof err) != 0) {
            _exit(2);
        }
        add_sequence(pack, 0, 27);
        if (pack.checkpoint(&cp, err, sizeof err) != 0) {
            _exit(3);
        }
        qtest::write_file(cp_file, cp.temp_name + " " + std::to_string(cp.offset) + " " +
                                       std::to_string(cp.objects));
        add_sequence(pack, 27, 44);
        kill(getpid(), SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    PackCheckpoint cp;
    std::istringstream(qtest::read_file(cp_file)) >> cp.temp_name >> cp.offset >> cp.objects;
    ASSERT_EQ(cp.objects, 27u);
    PackFile pack;
    char err[256] = "";
    ASSERT_EQ(pack.resume(options_for(repo, 2), cp, err, sizeof err), 0) << err;
    add_sequence(pack, 27, SEQUENCE);
    const PackBytes got = finish_and_read(pack, repo);
    EXPECT_EQ(got.name, want.name);
    EXPECT_TRUE(got.pack == want.pack);
    EXPECT_TRUE(got.idx == want.idx);
}

// A list that does not fit its pack (a byte of an object changed) and
// names that are not quarn's are refused.
TEST(PackCheckpoint, RefusesAPackThatDoesNotMatchItsList) {
    Repo repo;
    char err[256] = "";
    PackCheckpoint cp;
    {
        PackFile pack;
        ASSERT_EQ(pack.open(options_for(repo, 2), err, sizeof err), 0) << err;
        add_sequence(pack, 0, 20);
        ASSERT_EQ(pack.checkpoint(&cp, err, sizeof err), 0) << err;
        pack.close_for_resume();
    }
    const std::string path = repo.pack_dir + "/" + cp.temp_name;
    std::string bytes = qtest::read_file(path);
    bytes[bytes.size() / 2] ^= 1;
    chmod(path.c_str(), 0644);
    qtest::write_file(path, bytes);
    PackFile pack;
    EXPECT_EQ(pack.resume(options_for(repo, 2), cp, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("does not match"), std::string::npos) << err;
    for (const char *name : {"tmp_pack_abc", "../x.pack", ".quarn-pack-1-2.idx"}) {
        PackCheckpoint other = cp;
        other.temp_name = name;
        EXPECT_EQ(pack.resume(options_for(repo, 2), other, err, sizeof err), -1) << name;
    }
    PackCheckpoint longer = cp;
    longer.offset = bytes.size() + 1;
    EXPECT_EQ(pack.resume(options_for(repo, 2), longer, err, sizeof err), -1);
}

}  // namespace

// A lent blob is the caller's again when the call returns: writing over the
// buffer then must not change what the pack holds.
TEST(PackFile, LentBlobIsWrittenBeforeTheCallReturns) {
    Repo repo;
    PackFile pack;
    char err[256] = "";
    ASSERT_EQ(pack.open(options_for(repo, 4), err, sizeof err), 0) << err;
    std::string lent = lines(5000, "long text");
    const std::string original = lent;
    const GitObjectId id = mw_object_id(GIT_OBJ_BLOB, lent);
    const int64_t n = pack.add_lent_blob(lent, id);
    ASSERT_GE(n, 0) << pack.error();
    std::fill(lent.begin(), lent.end(), 'x');
    const int64_t again = pack.add_blob(original, -1, nullptr);
    EXPECT_EQ(pack.id(again), id);
    const std::string name = finish_ok(pack);
    EXPECT_EQ(pack.stats().duplicates, 1u);
    EXPECT_EQ(repo.blob(id), original);
    EXPECT_EQ(git_index(repo, name), qtest::read_file(repo.pack_dir + "/" + name + ".idx"));
}
