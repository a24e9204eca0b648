// Reading a temporary pack's objects back: every object of a checkpoint,
// whole or at the end of a delta chain, comes back with its type and the
// bytes its id names; damaged entries are refused, not misread.
#include "mw_delta.h"
#include "mw_pack_file.h"
#include "mw_pack_read.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string text(int page, int revision) {
    std::string s;
    for (int i = 0; i < 200; i++) {
        s += "page " + std::to_string(page) + " line " + std::to_string(i) + "\n";
    }
    return s + "revision " + std::to_string(revision) + "\n";
}

std::string entry(const std::string &name, const GitObjectId &id) {
    return "100644 " + name + '\0' + std::string(reinterpret_cast<const char *>(id.bytes), 20);
}

struct Kept {
    std::string pack_path;
    PackCheckpoint cp;
    std::vector<std::pair<GitObjectType, std::string>> objects;  // by number
};

// A pack with blob chains (the pack's own deltas), a tree chain of 30
// hand-made deltas, a commit and an object added twice, checkpointed and
// left as an interrupted import leaves it.
Kept write_kept(const std::string &pack_dir) {
    Kept k;
    PackFile::Options options;
    options.pack_dir = pack_dir;
    options.jobs = 3;
    PackFile pack;
    char err[256] = "";
    EXPECT_EQ(pack.open(options, err, sizeof err), 0) << err;
    std::vector<int64_t> last(3, -1);
    for (int r = 0; r < 12; r++) {
        const int page = r % 3;
        const std::string t = text(page, r);
        const int64_t base = last[page];
        pack.add_blob(t, base,
                      base < 0 ? nullptr
                               : std::make_shared<const std::string>(k.objects[base].second));
        last[page] = static_cast<int64_t>(k.objects.size());
        k.objects.emplace_back(GIT_OBJ_BLOB, t);
    }
    std::string tree;
    int64_t previous = -1;
    for (int v = 0; v < 30; v++) {
        const std::string before = tree;
        tree += entry("f" + std::to_string(100 + v), mw_object_id(GIT_OBJ_BLOB, text(0, v)));
        if (previous < 0) {
            previous = pack.add(GIT_OBJ_TREE, tree);
        } else {
            DeltaBuilder d;
            d.copy(0, before.size());
            d.insert(std::string_view(tree).substr(before.size()));
            previous = pack.add_delta(GIT_OBJ_TREE, previous, d.finish(before.size(), tree.size()),
                                      mw_object_id(GIT_OBJ_TREE, tree), tree.size());
        }
        k.objects.emplace_back(GIT_OBJ_TREE, tree);
    }
    const std::string commit = "tree " + mw_object_id(GIT_OBJ_TREE, tree).hex() +
                               "\nauthor A <a@b> 1 +0000\ncommitter A <a@b> 1 +0000\n\nx\n";
    pack.add(GIT_OBJ_COMMIT, commit);
    k.objects.emplace_back(GIT_OBJ_COMMIT, commit);
    pack.add(GIT_OBJ_BLOB, text(1, 4));  // the same bytes as object 4
    k.objects.emplace_back(GIT_OBJ_BLOB, text(1, 4));
    EXPECT_EQ(pack.checkpoint(&k.cp, err, sizeof err), 0) << err;
    EXPECT_GT(pack.stats().delta[GIT_OBJ_BLOB], 0u);
    pack.close_for_resume();
    k.pack_path = pack_dir + "/" + k.cp.temp_name;
    return k;
}

// The kept pack resumed, as the next run of the import resumes it.
void resume(PackFile &pack, const std::string &pack_dir, const Kept &k) {
    PackFile::Options options;
    options.pack_dir = pack_dir;
    char err[256] = "";
    ASSERT_EQ(pack.resume(options, k.cp, err, sizeof err), 0) << err;
}

TEST(PackReader, ReadsEveryKeptObjectBackWithItsTypeAndBytes) {
    qtest::TempDir dir;
    const Kept k = write_kept(dir.path());
    PackFile pack;
    ASSERT_NO_FATAL_FAILURE(resume(pack, dir.path(), k));
    PackReader reader;
    std::string error;
    ASSERT_EQ(reader.open(k.pack_path, &error), 0) << error;
    uint64_t offset = 0, duplicate_offset = 0, first_offset = 0;
    GitObjectType type;
    // Backwards too, so chains are walked from nothing kept.
    for (const bool backwards : {true, false}) {
        for (size_t i = 0; i < k.objects.size(); i++) {
            const size_t n = backwards ? k.objects.size() - 1 - i : i;
            ASSERT_TRUE(pack.listed_object(static_cast<int64_t>(n), &offset, &type)) << n;
            EXPECT_EQ(type, k.objects[n].first) << n;
            std::string bytes;
            GitObjectType read_type;
            ASSERT_EQ(reader.read(offset, &read_type, &bytes, &error), 0) << n << ": " << error;
            EXPECT_EQ(read_type, k.objects[n].first) << n;
            EXPECT_TRUE(bytes == k.objects[n].second) << n;
            EXPECT_EQ(mw_object_id(read_type, bytes), pack.id(static_cast<int64_t>(n))) << n;
        }
    }
    EXPECT_GE(pack.stats().deepest_chain, 29);
    ASSERT_TRUE(pack.listed_object(4, &first_offset, &type));
    ASSERT_TRUE(
        pack.listed_object(static_cast<int64_t>(k.objects.size()) - 1, &duplicate_offset, &type));
    EXPECT_EQ(duplicate_offset, first_offset);
    EXPECT_FALSE(pack.listed_object(static_cast<int64_t>(k.objects.size()), &offset, &type));
    EXPECT_FALSE(pack.listed_object(-1, &offset, &type));
}

// A flipped byte inside compressed data, an offset in the middle of an
// entry, a pack cut short and the header: each is an error with a message.
TEST(PackReader, RefusesDamagedEntries) {
    qtest::TempDir dir;
    const Kept k = write_kept(dir.path());
    PackFile pack;
    ASSERT_NO_FATAL_FAILURE(resume(pack, dir.path(), k));
    uint64_t commit_at = 0, tree_at = 0;
    GitObjectType type;
    ASSERT_TRUE(pack.listed_object(42, &commit_at, &type));
    ASSERT_EQ(type, GIT_OBJ_COMMIT);
    ASSERT_TRUE(pack.listed_object(41, &tree_at, &type));
    pack.close_for_resume();

    std::string bytes = qtest::read_file(k.pack_path);
    bytes[commit_at + 6] ^= 0x55;
    const std::string damaged = dir / "damaged.pack";
    qtest::write_file(damaged, bytes);
    const std::string cut = dir / "cut.pack";
    qtest::write_file(cut, qtest::read_file(k.pack_path).substr(0, commit_at + 4));
    struct Case {
        std::string path;
        uint64_t offset;
    };
    for (const Case &c : {Case{damaged, commit_at}, Case{cut, commit_at}, Case{k.pack_path, 0},
                          Case{k.pack_path, commit_at + 3}, Case{cut, tree_at + 1}}) {
        PackReader reader;
        std::string error, out;
        ASSERT_EQ(reader.open(c.path, &error), 0) << error;
        EXPECT_EQ(reader.read(c.offset, &type, &out, &error), -1) << c.path << " " << c.offset;
        EXPECT_FALSE(error.empty());
    }
    PackReader reader;
    std::string error;
    EXPECT_EQ(reader.open(dir / "missing.pack", &error), -1);
    EXPECT_NE(error.find("missing.pack"), std::string::npos) << error;
}

TEST(Delta, ApplyRefusesDeltasThatDoNotFitTheirBase) {
    const std::string base = "abcdefghij";
    DeltaBuilder d;
    d.copy(2, 5);
    d.insert("XY");
    const std::string delta = d.finish(base.size(), 7);
    std::string out;
    ASSERT_EQ(mw_delta_apply(base, delta, &out), 0);
    EXPECT_EQ(out, "cdefgXY");
    // Another base size, a copy beyond the base, a delta cut short, the
    // reserved op 0.
    EXPECT_EQ(mw_delta_apply("abc", delta, &out), -1);
    std::string beyond = delta;
    beyond[3] = 9;  // the copy's offset byte: 9 + 5 > 10
    EXPECT_EQ(mw_delta_apply(base, beyond, &out), -1);
    EXPECT_EQ(mw_delta_apply(base, delta.substr(0, delta.size() - 1), &out), -1);
    EXPECT_EQ(mw_delta_apply(base, delta.substr(0, 2) + std::string(1, '\0'), &out), -1);
}

}  // namespace
