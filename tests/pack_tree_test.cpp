// The pack writer's trees: every version's id is the one git gives the same
// files, every delta rebuilds exactly its version from its base, chains stay
// short, and an existing tree is read only where a change reaches it.
#include "mw_delta.h"
#include "mw_pack_tree.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>

using qtest::git;
using qtest::TempDir;

namespace {

// Stores what the tree writes, rebuilding every delta; with `deferred`, the
// root's id is left to the store, as the pack's workers compute it.
struct Store {
    std::vector<std::string> bytes;
    std::vector<int> depth;
    std::string failure;
    PackTreeOutput output(bool deferred = false) {
        PackTreeOutput out{
            [this](std::string data, const GitObjectId &id) {
                if (mw_object_id(GIT_OBJ_TREE, data) != id) {
                    failure = "whole tree with a wrong id";
                }
                bytes.push_back(std::move(data));
                depth.push_back(0);
                return PackTreeStored{static_cast<int64_t>(bytes.size() - 1), 0};
            },
            [this](int64_t base, std::string delta, const GitObjectId &id, uint64_t size) {
                std::string rebuilt;
                if (base < 0 || base >= static_cast<int64_t>(bytes.size()) ||
                    mw_delta_apply(bytes[base], delta, &rebuilt) != 0 || rebuilt.size() != size ||
                    mw_object_id(GIT_OBJ_TREE, rebuilt) != id) {
                    failure = "a delta that does not rebuild its tree";
                }
                bytes.push_back(std::move(rebuilt));
                depth.push_back(depth[base] + 1);
                return PackTreeStored{static_cast<int64_t>(bytes.size() - 1), depth.back()};
            },
            {}};
        if (deferred) {
            out.deferred = [this](std::shared_ptr<const std::string> data, int64_t base,
                                  std::string delta) {
                std::string rebuilt;
                if (base >= 0 &&
                    (base >= static_cast<int64_t>(bytes.size()) ||
                     mw_delta_apply(bytes[base], delta, &rebuilt) != 0 || rebuilt != *data)) {
                    failure = "a deferred root's delta that does not rebuild it";
                }
                bytes.push_back(*data);
                depth.push_back(base >= 0 ? depth[base] + 1 : 0);
                return PackTreeStored{static_cast<int64_t>(bytes.size() - 1), depth.back()};
            };
        }
        return out;
    }
    // The id of a root as a write gave it.
    GitObjectId id_of(const PackTreeRoot &root) const {
        return root.pending >= 0 ? mw_object_id(GIT_OBJ_TREE, bytes[root.pending]) : root.id;
    }
};

GitObjectId blob_id(const std::string &text) {
    return mw_object_id(GIT_OBJ_BLOB, text);
}

// The root git writes for these files (objects need not exist).
std::string git_tree_of(const std::string &repo, const std::map<std::string, GitObjectId> &files) {
    std::string info;
    for (const auto &[path, id] : files) {
        info += "100644 " + id.hex() + " 0\t" + path + "\n";
    }
    qtest::write_file(repo + "/info.txt", info);
    return qtest::run({"sh", "-c",
                       "cd '" + repo + "' && rm -f idx && GIT_INDEX_FILE=idx git update-index " +
                           "--index-info < info.txt && GIT_INDEX_FILE=idx git write-tree " +
                           "--missing-ok"});
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

// With the root's id computed here and left to the pack alike. A change
// that changes nothing (a file set to the blob it has) writes no tree.
TEST(PackTree, EveryVersionIsGitsTreeAndEveryDeltaRebuildsIt) {
    TempDir dir;
    git(dir.path(), {"init", "-q", "."});
    // Names whose order differs between "as written" and git's order for
    // directories ('-' and '.' sort before '/', '0' after), deep paths and
    // bytes above 0x7f.
    const std::vector<std::string> names = {
        "a",      "a-b",      "a.b",      "a0",      "ab",
        "a/x",    "a/y/z",    "b",        "b/c",     "\xc3\xa9t\xc3\xa9",
        "Talk/a", "Talk/a-b", "Talk/a/b", "z/z/z/z", "z.z"};
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "root deferred" : "root hashed here");
        std::mt19937 rng(7);
        Store store;
        PackTree tree(store.output(deferred), nullptr);
        std::map<std::string, GitObjectId> model;
        std::string error;
        int checked = 0, unchanged = 0;
        PackTreeRoot last;
        for (int step = 0; step < 400; step++) {
            const std::string &path = names[rng() % names.size()];
            // A file where the model has a directory (or the other way round)
            // is not a change a commit makes: the feed refuses such paths.
            const bool conflicts = std::any_of(model.begin(), model.end(), [&](const auto &e) {
                return e.first.rfind(path + "/", 0) == 0 || path.rfind(e.first + "/", 0) == 0;
            });
            const uint64_t written = tree.stats().trees_written;
            bool same = false;
            if (step % 9 == 0 && !model.empty()) {
                const auto &[again, id] = *model.begin();
                ASSERT_EQ(tree.set_file(again, id, &error), 0) << error;
                same = true;
            } else if (rng() % 4 == 0) {
                ASSERT_EQ(tree.remove(path, &error), 0) << error;
                std::erase_if(model, [&](const auto &e) {
                    return e.first == path || e.first.rfind(path + "/", 0) == 0;
                });
            } else if (!conflicts) {
                const GitObjectId id = blob_id(std::to_string(step));
                ASSERT_EQ(tree.set_file(path, id, &error), 0) << error;
                model[path] = id;
            }
            PackTreeRoot root;
            ASSERT_EQ(tree.write(&root, &error), 0) << error;
            ASSERT_EQ(store.failure, "");
            EXPECT_EQ(root.pending >= 0, deferred);
            if (same) {
                EXPECT_EQ(tree.stats().trees_written, written) << "step " << step;
                EXPECT_EQ(root.pending, last.pending);
                EXPECT_EQ(store.id_of(root), store.id_of(last));
                unchanged++;
            }
            if (step % 37 == 0 || step == 399) {
                EXPECT_EQ(store.id_of(root).hex(), trimmed(git_tree_of(dir.path(), model)))
                    << "step " << step;
                checked++;
            }
            last = root;
        }
        EXPECT_GT(checked, 5);
        EXPECT_GT(unchanged, 20);
        const PackTreeStats &stats = tree.stats();
        EXPECT_GT(stats.deltas, stats.whole);
        EXPECT_LE(stats.deepest_chain, 9);  // popcount of a version below 400
        GitObjectId id;
        EXPECT_EQ(tree.write(&id, &error), deferred ? -1 : 0);
    }
}

TEST(PackTree, ChangesAnExistingTreeReadingOnlyTheDirectoriesOnTheirPaths) {
    TempDir dir;
    const std::string repo = dir.path();
    git(repo, {"init", "-q", "."});
    std::map<std::string, GitObjectId> files;
    for (const char *path : {"Main", "Other", "Talk/Main", "Talk/Deep/One", "User/A", "User/B"}) {
        files[path] = blob_id(path);
    }
    GitObjectId start;
    ASSERT_TRUE(GitObjectId::from_hex(trimmed(git_tree_of(repo, files)), &start));
    int loads = 0;
    Store store;
    PackTree tree(store.output(), [&](const GitObjectId &id, std::string *bytes, std::string *) {
        loads++;
        *bytes = git(repo, {"cat-file", "tree", id.hex()});
        return 0;
    });
    tree.start_from(&start);
    std::string error;
    GitObjectId root;
    ASSERT_EQ(tree.write(&root, &error), 0);
    EXPECT_EQ(root, start);  // nothing changed, nothing read
    EXPECT_EQ(loads, 0);

    ASSERT_EQ(tree.set_file("Talk/Deep/One", blob_id("new"), &error), 0) << error;
    ASSERT_EQ(tree.remove("User/A", &error), 0) << error;
    ASSERT_EQ(tree.remove("User/B", &error), 0) << error;  // User goes with it
    ASSERT_EQ(tree.remove("Nowhere/At/All", &error), 0) << error;
    files["Talk/Deep/One"] = blob_id("new");
    files.erase("User/A");
    files.erase("User/B");
    ASSERT_EQ(tree.write(&root, &error), 0) << error;
    EXPECT_EQ(root.hex(), trimmed(git_tree_of(repo, files)));
    EXPECT_EQ(loads, 4);  // the root, Talk, Talk/Deep and User; never the files' blobs
    EXPECT_EQ(store.failure, "");
    // A mirror's pack is self-contained: each directory's first version is whole.
    EXPECT_EQ(tree.stats().whole, tree.stats().trees_written);

    GitObjectId found;
    EXPECT_EQ(tree.find_file("Talk/Main", &found, &error), 1);
    EXPECT_EQ(found, blob_id("Talk/Main"));
    EXPECT_EQ(tree.find_file("Talk", &found, &error), 0);
    EXPECT_EQ(tree.set_file("Main/Sub", blob_id("x"), &error), -1);
    EXPECT_NE(error.find("Main"), std::string::npos);
    std::map<std::string, GitObjectId> listed;
    ASSERT_EQ(tree.for_each_file(
                  [&](const std::string &p, const GitObjectId &id) { listed[p] = id; }, &error),
              0);
    EXPECT_EQ(listed, files);
}

TEST(PackTree, AWideDirectoryKeepsSmallDeltasAndShortChains) {
    Store store;
    PackTree tree(store.output(), nullptr);
    std::string error;
    GitObjectId root;
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(tree.set_file("Page_" + std::to_string(i), blob_id(std::to_string(i)), &error),
                  0);
    }
    ASSERT_EQ(tree.write(&root, &error), 0);
    const uint64_t whole_size = store.bytes.back().size();
    std::mt19937 rng(3);
    for (int i = 0; i < 1024; i++) {
        ASSERT_EQ(tree.set_file("Page_" + std::to_string(rng() % 2000),
                                blob_id("v" + std::to_string(i)), &error),
                  0);
        ASSERT_EQ(tree.write(&root, &error), 0);
    }
    ASSERT_EQ(store.failure, "");
    const PackTreeStats &stats = tree.stats();
    EXPECT_EQ(stats.whole, 1u);
    EXPECT_LE(stats.deepest_chain, 10);
    // Half the versions are one edit from their base; the average is a few.
    EXPECT_LT(stats.delta_bytes / stats.deltas, whole_size / 20);
}

// A directory whose few entries change again and again (a narrow wiki's
// root): once a delta would rewrite about half of it, a version is stored
// whole and the versions start again from it, so no base and its edits stay
// for the whole history, and the deltas stay small and their chains short.
TEST(PackTree, ADirectoryEditedOverAndOverStartsItsVersionsAgain) {
    Store store;
    PackTree tree(store.output(), nullptr);
    std::string error;
    GitObjectId root;
    for (int i = 0; i < 200; i++) {
        ASSERT_EQ(tree.set_file("Page_" + std::to_string(i), blob_id(std::to_string(i)), &error),
                  0);
    }
    ASSERT_EQ(tree.write(&root, &error), 0);
    const uint64_t whole_size = store.bytes.back().size();
    std::mt19937 rng(5);
    for (int i = 0; i < 4000; i++) {
        ASSERT_EQ(tree.set_file("Page_" + std::to_string(rng() % 200),
                                blob_id("v" + std::to_string(i)), &error),
                  0);
        ASSERT_EQ(tree.write(&root, &error), 0);
    }
    ASSERT_EQ(store.failure, "");
    const PackTreeStats &stats = tree.stats();
    // About half the entries are edited anew in some 140 versions.
    EXPECT_GE(stats.whole, 4000u / 512);
    EXPECT_LE(stats.whole, 4000u / 64);
    EXPECT_LE(stats.deepest_chain, 9);
    EXPECT_LT(stats.delta_bytes / stats.deltas, whole_size / 8);
    EXPECT_EQ(stats.whole + stats.deltas, 4001u);
}

// What a tree hands its output, call by call, so two trees' work can be
// compared: stored whole or as a delta of which number, with which bytes.
struct LoggedStore {
    Store store;
    std::vector<std::string> log;
    PackTreeOutput output(bool deferred = false) {
        PackTreeOutput inner = store.output(deferred);
        PackTreeOutput out{
            [this, inner](std::string bytes, const GitObjectId &id) {
                log.push_back("whole " + id.hex() + " " + bytes);
                return inner.whole(std::move(bytes), id);
            },
            [this, inner](int64_t base, std::string delta, const GitObjectId &id, uint64_t size) {
                log.push_back("delta " + std::to_string(base) + " " + id.hex() + " " + delta);
                return inner.delta(base, std::move(delta), id, size);
            },
            {}};
        if (deferred) {
            out.deferred = [this, inner](std::shared_ptr<const std::string> bytes, int64_t base,
                                         std::string delta) {
                log.push_back("root " + std::to_string(base) + " " + *bytes + " " + delta);
                return inner.deferred(std::move(bytes), base, std::move(delta));
            };
        }
        return out;
    }
    PackTree::StoredReader reader() {
        return [this](int64_t number, std::string *bytes, std::string *error) {
            if (number < 0 || number >= static_cast<int64_t>(store.bytes.size())) {
                *error = "no object " + std::to_string(number);
                return -1;
            }
            *bytes = store.bytes[number];
            return 0;
        };
    }
};

struct TreeOp {
    bool remove;
    std::string path;
    GitObjectId blob;
};

// Commits of one to three changes over nested paths, directories emptied
// (and so removed) and made again among them, and a directory of 40 files
// edited often enough to start its versions again.
std::vector<std::vector<TreeOp>> tree_commits(int count) {
    std::vector<std::string> names = {"a",      "a/x",      "a/y/z",   "a/y/w", "b/c", "b/d",
                                      "Talk/a", "Talk/a-b", "z/z/z/z", "z/z/q", "z.z", "m"};
    for (int i = 0; i < 40; i++) {
        names.push_back("w/" + std::to_string(i));
    }
    std::mt19937 rng(11);
    std::map<std::string, GitObjectId> model;
    std::vector<std::vector<TreeOp>> commits;
    for (int c = 0; c < count; c++) {
        auto &ops = commits.emplace_back();
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; k--) {
            const std::string &path = names[rng() % names.size()];
            const bool conflicts = std::any_of(model.begin(), model.end(), [&](const auto &e) {
                return e.first.rfind(path + "/", 0) == 0 || path.rfind(e.first + "/", 0) == 0;
            });
            if (rng() % 3 == 0) {
                ops.push_back({true, path, {}});
                std::erase_if(model, [&](const auto &e) {
                    return e.first == path || e.first.rfind(path + "/", 0) == 0;
                });
            } else if (!conflicts) {
                // Few distinct texts, so trees come back to earlier states.
                const GitObjectId id = blob_id(std::to_string(rng() % 5));
                ops.push_back({false, path, id});
                model[path] = id;
            }
        }
    }
    return commits;
}

void run_commit(PackTree &tree, const std::vector<TreeOp> &ops) {
    std::string error;
    for (const TreeOp &op : ops) {
        ASSERT_EQ(
            op.remove ? tree.remove(op.path, &error) : tree.set_file(op.path, op.blob, &error), 0)
            << error;
    }
    PackTreeRoot root;
    ASSERT_EQ(tree.write(&root, &error), 0) << error;
}

void restored_goes_on_as_the_tree_that_saved(bool deferred);

// A tree restored from the saves made up to some commit stores, from the
// next commit on, exactly what the tree that saved stored: the same
// objects, the same deltas against the same bases.
TEST(PackTree, RestoredFromItsSavesGoesOnAsTheTreeThatSaved) {
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "root deferred" : "root hashed here");
        restored_goes_on_as_the_tree_that_saved(deferred);
    }
}

void restored_goes_on_as_the_tree_that_saved(bool deferred) {
    const auto commits = tree_commits(300);
    struct Saved {
        size_t commit, record_size, objects, calls;
    };
    std::vector<Saved> saves;
    LoggedStore whole;
    PackTree tree(whole.output(deferred), nullptr);
    std::string records;
    for (size_t c = 0; c < commits.size(); c++) {
        run_commit(tree, commits[c]);
        if (c == 0 || c % 23 == 0 || c == 101 || c == 102 || c == 255) {
            tree.save(&records);
            saves.push_back({c, records.size(), whole.store.bytes.size(), whole.log.size()});
        }
    }
    ASSERT_EQ(whole.store.failure, "");
    for (const Saved &at : saves) {
        LoggedStore resumed;
        resumed.store = whole.store;
        resumed.store.bytes.resize(at.objects);
        resumed.store.depth.resize(at.objects);
        PackTree again(resumed.output(deferred), nullptr);
        std::string error;
        ASSERT_EQ(again.restore(std::string_view(records).substr(0, at.record_size),
                                resumed.reader(), &error),
                  0)
            << "commit " << at.commit << ": " << error;
        for (size_t c = at.commit + 1; c < commits.size(); c++) {
            run_commit(again, commits[c]);
        }
        EXPECT_TRUE(std::equal(resumed.log.begin(), resumed.log.end(),
                               whole.log.begin() + static_cast<std::ptrdiff_t>(at.calls),
                               whole.log.end()))
            << "restored after commit " << at.commit;
        EXPECT_EQ(again.stats().trees_written, tree.stats().trees_written);
        EXPECT_EQ(again.stats().delta_bytes, tree.stats().delta_bytes);
        EXPECT_EQ(resumed.store.failure, "");
    }
    EXPECT_GT(tree.stats().deltas, 100u);
}

// Saves cut short, bytes that are not the saved tree's, and a tree that
// was never saved.
TEST(PackTree, RestoreRefusesSavesThatDoNotFit) {
    const auto commits = tree_commits(40);
    LoggedStore whole;
    PackTree tree(whole.output(), nullptr);
    std::string records;
    for (const auto &ops : commits) {
        run_commit(tree, ops);
        tree.save(&records);
    }
    std::string error;
    LoggedStore sink;
    for (const size_t cut : {size_t{1}, records.size() / 2, records.size() - 1}) {
        PackTree again(sink.output(), nullptr);
        EXPECT_EQ(again.restore(std::string_view(records).substr(0, cut), whole.reader(), &error),
                  -1)
            << cut;
    }
    // One byte changed anywhere, an edit's key included, is caught.
    for (const size_t at : {size_t{5}, records.size() / 3, records.size() - 30}) {
        std::string damaged = records;
        damaged[at] ^= 0x20;
        PackTree again(sink.output(), nullptr);
        EXPECT_EQ(again.restore(damaged, whole.reader(), &error), -1) << at;
    }
    PackTree::StoredReader wrong = [](int64_t, std::string *bytes, std::string *) {
        *bytes = std::string("100644 x") + '\0' + std::string(20, '\1');
        return 0;
    };
    PackTree again(sink.output(), nullptr);
    EXPECT_EQ(again.restore(records, wrong, &error), -1);
    EXPECT_NE(error.find("not the saved one"), std::string::npos) << error;
    PackTree empty(sink.output(), nullptr);
    EXPECT_EQ(empty.restore("", whole.reader(), &error), 0);
}

}  // namespace
