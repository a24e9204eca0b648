// Revision deletion: rev_deleted read from real dumps (by name and by
// position) and the parts it flags withheld from the resolved records.
#include "mw_hidden.h"
#include "support/dump.h"
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <map>
#include <yyjson.h>

namespace {

// rev_id -> rev_deleted of the mw139r wiki, as its database held them.
std::map<uint32_t, int> truth_deleted() {
    const std::string json =
        qtest::read_file(qtest::source_path("tests/fixtures/real/mw139r.truth.json"));
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    std::map<uint32_t, int> out;
    yyjson_val *revs = yyjson_obj_get(yyjson_doc_get_root(doc), "revisions");
    size_t i, n;
    yyjson_val *rev;
    yyjson_arr_foreach(revs, i, n, rev) {
        out[static_cast<uint32_t>(yyjson_get_uint(yyjson_obj_get(rev, "rev_id")))] =
            static_cast<int>(yyjson_get_uint(yyjson_obj_get(rev, "rev_deleted")));
    }
    yyjson_doc_free(doc);
    return out;
}

// Both ways of finding the column: by name (CREATE TABLE) and by position
// (--no-create-info).
class HiddenParts : public ::testing::TestWithParam<const char *> {};

TEST_P(HiddenParts, RealDumpFlagsAreReadAndWithheld) {
    const std::map<uint32_t, int> truth = truth_deleted();
    ASSERT_FALSE(truth.empty());
    qtest::TempDir dir;
    const std::string sql = qtest::read_file(
        qtest::source_path(std::string("tests/fixtures/real/mw139r-") + GetParam() + ".sql"));
    qtest::StorePtr store = qtest::parse_sql(dir.path(), sql);
    ASSERT_EQ(store->revision_count, truth.size());
    mw_resolve_order(store.get());
    HiddenCounts counts;
    uint64_t flagged = 0;
    for (uint64_t i = 0; i < store->revision_count; i++) {
        ResolvedRevision rev = mw_resolve_revision(store.get(), i);
        const int expected = truth.at(rev.rev_id);
        EXPECT_EQ(rev.deleted, expected) << "revision " << rev.rev_id;
        const ResolvedRevision before = rev;
        EXPECT_EQ(mw_hidden_apply(rev, &counts), (expected & 7) != 0) << rev.rev_id;
        flagged += expected != 0;
        if (expected & MW_DELETED_TEXT) {
            EXPECT_EQ(rev.text.result, TEXT_HIDDEN) << rev.rev_id;
            EXPECT_EQ(rev.text.text, nullptr) << rev.rev_id;
        } else {
            EXPECT_EQ(rev.text.result, before.text.result) << rev.rev_id;
        }
        EXPECT_STREQ(rev.summary, (expected & MW_DELETED_COMMENT) ? "" : before.summary);
        EXPECT_STREQ(rev.author, (expected & MW_DELETED_USER) ? MW_DEFAULT_AUTHOR : before.author);
    }
    // Six revisions of the fixture's "Gossip" page hide something: text 1,
    // summary 2, author 4, all three 7, suppressed 15, a current summary 2.
    EXPECT_EQ(flagged, 6u);
    EXPECT_EQ(counts.revisions, 6u);
    EXPECT_EQ(counts.texts, 3u);
    EXPECT_EQ(counts.summaries, 4u);
    EXPECT_EQ(counts.authors, 3u);
}

INSTANTIATE_TEST_SUITE_P(Forms, HiddenParts, ::testing::Values("default", "nocreate"));

}  // namespace
