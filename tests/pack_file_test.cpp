// The pack writer's low half: object ids, git's delta format, and the pack
// and index files, all checked by git itself.
#include "mw_delta.h"
#include "mw_object_id.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
