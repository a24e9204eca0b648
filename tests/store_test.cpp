// The import store: schema registry, additions and their bounds, list
// growth, lookups, revision order, the text spill file and its lifecycle.
#include "mw_sql_schema.h"
#include "mw_store.h"
#include "support/dump.h"
#include "support/helpers.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using qtest::StorePtr;
using qtest::TempDir;

namespace {

// Without a directory, pages, revisions, slots and links can be added with no spill file being
// opened, which suits tests that store no text.
StorePtr bare_store() {
    return StorePtr(mw_store_create(nullptr));
}

// Null and an empty string both mean that no directory was given. The spill file is then put off
// until the first text is added, which SpillFile.StoreWithoutDirectoryOpensItInTheCurrentDirectory
// covers.
TEST(Store, CreateWithoutDirectoryTouchesNoDisk) {
    // The cast gives both elements the type const char *. A bare nullptr beside a string literal
    // would leave the list with no single element type to deduce.
    for (const char *dir : {static_cast<const char *>(nullptr), ""}) {
        StorePtr store(mw_store_create(dir));
        ASSERT_NE(store, nullptr);
        EXPECT_STREQ(store->base_dir, "");
        EXPECT_STREQ(store->texts_path, "");
        EXPECT_EQ(store->texts_file, nullptr);
    }
}

TEST(Store, CreateWithNestedDirectoryMakesEveryLevelAndTheSpillFile) {
    TempDir dir;
    const std::string nested = dir / "a/b/c";
    StorePtr store(mw_store_create(nested.c_str()));
    ASSERT_NE(store->texts_file, nullptr);
    // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
    // rest of the file name open.
    EXPECT_EQ(std::string(store->texts_path).rfind(nested + "/texts_", 0), 0u);
    EXPECT_TRUE(qtest::exists(store->texts_path));
    // Copied because texts_path lives in the store, which the reset below destroys.
    const std::string path = store->texts_path;
    store.reset();
    EXPECT_FALSE(qtest::exists(path));   // deleted with the store
    EXPECT_TRUE(qtest::exists(nested));  // its directory stays
}

// add_column returns the index of the new column, or -1 when it refuses. The tables added with a
// third argument of true share a limit of 16, while "page" still fits once they are used up.
TEST(SqlSchemas, HoldSixteenOtherTablesAndSixtyFourColumns) {
    SqlSchemas schemas;
    for (int t = 0; t < 16; t++) {
        EXPECT_EQ(schemas.add_column(("t" + std::to_string(t)).c_str(), "a", true), 0);
    }
    // t0 to t15 hold the 16 places, so a seventeenth name is refused and the count stays at 16.
    EXPECT_EQ(schemas.add_column("t16", "a", true), -1);
    EXPECT_EQ(schemas.count(), 16);
    EXPECT_EQ(schemas.add_column("t3", "b", true), 1);    // registered ones still grow
    EXPECT_EQ(schemas.add_column("PAGE", "page_id"), 0);  // known tables always fit
    // page_id already has index 0, so c1 to c63 take 1 to 63 and fill the table's 64 columns. The
    // next one, c64, has no place.
    for (int c = 1; c < 64; c++) {
        EXPECT_EQ(schemas.add_column("page", ("c" + std::to_string(c)).c_str()), c);
    }
    EXPECT_EQ(schemas.add_column("page", "c64"), -1);
    // Both names are matched without regard to case: "Page" finds the table registered as "PAGE",
    // and "C63" the column added as "c63".
    EXPECT_EQ(schemas.find_column("Page", "C63"), 63);
    EXPECT_STREQ(schemas.table(16).name, "PAGE");  // the case of the first registration
    EXPECT_EQ(schemas.add_column(nullptr, "a"), -1);
    EXPECT_EQ(schemas.add_column("t", nullptr), -1);
    EXPECT_TRUE(schemas.has("page"));
    EXPECT_FALSE(schemas.has("revision"));
}

// A repeated name takes the next index instead of returning the earlier one, so an index counts
// declarations, not distinct names. A lookup of page_id still gives 0, and an unknown table gives
// -1 just as an unknown column does.
TEST(SqlSchemas, DuplicateColumnsAppendAndLookupsFindTheFirst) {
    SqlSchemas schemas;
    EXPECT_EQ(schemas.add_column("page", "page_id"), 0);
    EXPECT_EQ(schemas.add_column("page", "page_id"), 1);
    EXPECT_EQ(schemas.find_column("page", "page_id"), 0);
    EXPECT_EQ(schemas.find_column("page", "missing"), -1);
    EXPECT_EQ(schemas.find_column("revision", "page_id"), -1);
}

// Overlong strings are cut to fit their record and the addition succeeds. A null title or category
// is refused, whereas a null time stamp, user or comment gets a default.
TEST(Store, AdditionsBoundTheirTextsAndApplyDefaults) {
    auto store = bare_store();
    const std::string long_title(300, 't');
    ASSERT_EQ(mw_store_add_page(store.get(), 1, -1, long_title.c_str(), 9), 0);
    EXPECT_EQ(std::string(store->pages[0].title), long_title.substr(0, 255));
    // The refusal must leave no half-made record behind, hence the count of 1 below.
    EXPECT_EQ(mw_store_add_page(store.get(), 2, 0, nullptr, 0), -1);
    EXPECT_EQ(store->page_count, 1u);

    // The time stamp keeps 15 characters, so these 20 digits end after "200801151234567". The
    // empty user here and the null one in the next call both become "MediaWiki User", while a null
    // comment becomes an empty string.
    ASSERT_EQ(mw_store_add_revision(store.get(), 1, 1, 1, "20080115123456789012", "", nullptr), 0);
    ASSERT_EQ(mw_store_add_revision(store.get(), 2, 1, 1, nullptr, nullptr, ""), 0);
    EXPECT_STREQ(store->revisions[0].timestamp, "200801151234567");
    EXPECT_STREQ(store->revisions[0].user, "MediaWiki User");
    EXPECT_STREQ(store->revisions[0].comment, "");
    EXPECT_STREQ(store->revisions[1].timestamp, "");
    EXPECT_STREQ(store->revisions[1].user, "MediaWiki User");

    EXPECT_EQ(mw_store_add_categorylink(store.get(), 1, nullptr), -1);
    ASSERT_EQ(mw_store_add_categorylink(store.get(), 1, long_title.c_str()), 0);
    EXPECT_EQ(strlen(store->categorylinks[0].category), 255u);
}

// The lists are filled to one past a power of two, 129 revisions and 65 of each other record. The
// first page is checked as well as the last, since a list that grew without carrying its old
// records over would still end correctly.
TEST(Store, ListsKeepTheirRecordsAcrossGrowth) {
    auto store = bare_store();
    for (uint32_t i = 0; i < 129; i++) {
        ASSERT_EQ(mw_store_add_revision(store.get(), i, 0, 0, "", "", ""), 0);
        if (i < 65) {
            ASSERT_EQ(mw_store_add_page(store.get(), i, 0, ("P" + std::to_string(i)).c_str(), 0),
                      0);
            ASSERT_EQ(mw_store_add_slot(store.get(), i, i * 2), 0);
            ASSERT_EQ(mw_store_add_categorylink(store.get(), i, "C"), 0);
        }
    }
    EXPECT_STREQ(store->pages[0].title, "P0");
    EXPECT_STREQ(store->pages[64].title, "P64");
    // Slot i was added with content id i * 2, so slot 64 must hold 128.
    EXPECT_EQ(store->slots[64].content_id, 128u);
    EXPECT_EQ(store->revisions[128].rev_id, 128u);
    EXPECT_STREQ(store->categorylinks[64].category, "C");
}

// Page ids need not be unique. Id 7 is added twice, and the lookup must keep returning "first"
// however many later pages share the id.
TEST(Store, GetPageReturnsTheFirstAddedMatch) {
    auto store = bare_store();
    EXPECT_EQ(mw_store_get_page(store.get(), 1), nullptr);
    mw_store_add_page(store.get(), 7, 0, "first", 0);
    mw_store_add_page(store.get(), 8, 0, "other", 0);
    mw_store_add_page(store.get(), 7, 1, "second", 0);
    ASSERT_NE(mw_store_get_page(store.get(), 7), nullptr);
    EXPECT_STREQ(mw_store_get_page(store.get(), 7)->title, "first");
    // This miss comes before page 9 exists on purpose: a lookup that remembered its misses, or an
    // index built once, would fail the check after the late addition.
    EXPECT_EQ(mw_store_get_page(store.get(), 9), nullptr);
    mw_store_add_page(store.get(), 9, 0, "late", 0);  // an addition after a lookup is still found
    EXPECT_STREQ(mw_store_get_page(store.get(), 9)->title, "late");
}

// The records go in out of order, with ties on the time stamp so that the id has to decide between
// them.
TEST(Store, RevisionsSortByTimeStampThenUnsignedId) {
    auto store = bare_store();
    mw_store_add_revision(store.get(), 7, 0, 0, "20100101000000", "a", "");
    mw_store_add_revision(store.get(), 3, 0, 0, "20100101000000", "b", "");
    mw_store_add_revision(store.get(), 9, 0, 0, "20090101000000", "c", "");
    // The largest 32-bit id would be -1 if compared as signed and would come before 1. Compared as
    // unsigned it comes after 9.
    mw_store_add_revision(store.get(), 4294967295u, 0, 0, "20090101000000", "d", "");
    mw_store_add_revision(store.get(), 1, 0, 0, "20090101000000", "e", "");
    mw_store_add_revision(store.get(), 5, 0, 0, "", "f", "");
    mw_store_sort_revisions(store.get());
    std::vector<uint32_t> order;
    for (uint64_t i = 0; i < store->revision_count; i++) {
        order.push_back(store->revisions[i].rev_id);
    }
    // The empty time stamp sorts first (5), then the three of 2009 by id (1, 9, 4294967295), then
    // the two of 2010 (3, 7).
    EXPECT_EQ(order, (std::vector<uint32_t>{5, 1, 9, 4294967295u, 3, 7}));
    EXPECT_STREQ(store->revisions[0].user, "f");  // strings move with their records
}

// Sorting an empty list, a list of one and a null store must all be harmless, and so must
// destroying a null store.
TEST(Store, SortLeavesShortListsAlone) {
    auto store = bare_store();
    mw_store_sort_revisions(store.get());
    mw_store_add_revision(store.get(), 2, 0, 0, "b", "", "");
    mw_store_sort_revisions(store.get());
    EXPECT_EQ(store->revisions[0].rev_id, 2u);
    mw_store_sort_revisions(nullptr);
    mw_store_destroy(nullptr);
}

// --- Spill file ---

std::string read_back(ImportStore *store, uint32_t id, bool *found = nullptr) {
    // A null store is handled here, so the lookup is not called with one. A record in any state
    // but TEXT_STORED counts as not found, because it has no bytes to read back.
    const TextRecord *rec = store != nullptr ? mw_store_find_text(store, id) : nullptr;
    std::string out;
    bool read = rec != nullptr && rec->state == TEXT_STORED;
    if (read) {
        out.resize(rec->length);
        uint64_t got = 0;
        // The buffer was sized from the index, so a read that succeeds but delivers another length
        // also counts as a failure.
        read = mw_store_read_text_bytes(store, *rec, out.data(), &got) == 0 && got == rec->length;
    }
    if (found != nullptr) {
        *found = read;
    }
    // A failed read and a stored empty text both return an empty string. Callers that must tell
    // them apart pass `found`.
    return read ? out : "";
}

TEST(SpillFile, TextsRoundTripBackToBack) {
    TempDir dir;
    StorePtr store(mw_store_create(dir.path().c_str()));
    using namespace std::string_literals;
    // The s suffix keeps the length, 14 bytes for the first text. Built from a plain literal, the
    // string would end at the NUL after 5.
    const std::string a = "first\0with NUL"s, b = "", c = "third";
    ASSERT_EQ(mw_store_add_text(store.get(), 1, a.data(), a.size()), 0);
    ASSERT_EQ(mw_store_add_text(store.get(), 2, b.data(), 0), 0);
    ASSERT_EQ(mw_store_add_text(store.get(), 3, c.data(), c.size()), 0);
    // A second text with id 1 is accepted and its bytes are written, but lookups keep finding the
    // first.
    ASSERT_EQ(mw_store_add_text(store.get(), 1, "dup", 3), 0);
    bool found = false;
    EXPECT_EQ(read_back(store.get(), 1), a);  // the first of two texts with one id
    EXPECT_EQ(read_back(store.get(), 2, &found), "");
    EXPECT_TRUE(found);
    EXPECT_EQ(read_back(store.get(), 3), c);
    // The file is read through its path below, which would miss bytes still held in the stdio
    // buffer.
    fflush(store->texts_file);
    // The texts lie end to end with no separator or header: 14 + 5 + 3 bytes, with the empty text
    // adding none. Their bounds are known from the index alone.
    EXPECT_EQ(qtest::read_file(store->texts_path), a + c + "dup");
}

// A revision with text id 0 is resolved through the slots added for its revision id. Revision 12
// leads to content 40 and so to "forty".
TEST(SpillFile, SlotRouteTriesOnlyTheFirstSlot) {
    TempDir dir;
    StorePtr store(mw_store_create(dir.path().c_str()));
    mw_store_add_text(store.get(), 40, "forty", 5);
    mw_store_add_slot(store.get(), 12, 40);
    mw_store_add_slot(store.get(), 13, 77);
    mw_store_add_slot(store.get(), 13, 40);
    mw_store_add_revision(store.get(), 12, 1, 0, "20200101000000", "u", "");
    mw_store_add_revision(store.get(), 13, 1, 0, "20200101000001", "u", "");
    const TextLocation twelve = mw_resolve_locate_text(store.get(), store->revisions[0]);
    ASSERT_EQ(twelve.result, TEXT_FOUND);
    EXPECT_EQ(read_back(store.get(), twelve.text->text_id), "forty");
    // Revision 13 has slots for 77 and then 40. Text 40 is stored, but 77 comes first and is
    // missing, so the result is TEXT_NOT_IN_DUMP rather than the text of another slot.
    EXPECT_EQ(mw_resolve_locate_text(store.get(), store->revisions[1]).result, TEXT_NOT_IN_DUMP);
}

TEST(SpillFile, ReadsFromAStoreWithoutTextsFindNothing) {
    TempDir dir;
    StorePtr store(mw_store_create(dir.path().c_str()));
    // Starts as true so that the check proves read_back cleared it.
    bool found = true;
    read_back(store.get(), 1, &found);
    EXPECT_FALSE(found);
    read_back(nullptr, 1, &found);
    EXPECT_FALSE(found);
}

// The working directory belongs to the whole process, so the test moves into a temporary one and
// goes back at the end.
TEST(SpillFile, StoreWithoutDirectoryOpensItInTheCurrentDirectory) {
    TempDir dir;
    char old_cwd[1024];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    StorePtr store(mw_store_create(nullptr));
    ASSERT_EQ(mw_store_add_text(store.get(), 1, "x", 1), 0);
    // Adding the first text is what changes base_dir from empty to "." and opens the file.
    EXPECT_STREQ(store->base_dir, ".");
    const std::string path = store->texts_path;
    EXPECT_EQ(path.rfind("./texts_", 0), 0u);
    EXPECT_TRUE(qtest::exists(path));
    // The store must go before the directory is changed back: its path is relative, and from
    // elsewhere "./texts_..." would name a different file.
    store.reset();
    EXPECT_FALSE(qtest::exists(path));
    ASSERT_EQ(chdir(old_cwd), 0);
}

// The limit is inclusive: with 4, a text of 5 bytes is refused and one of 4 is stored. A refusal
// adds no record, but leaves the message, the id and the length in the store for the caller to
// report.
TEST(SpillFile, OversizedTextsAreRefusedNotCut) {
    TempDir dir;
    StorePtr store(mw_store_create(dir.path().c_str()));
    store->max_text_length = 4;
    EXPECT_EQ(mw_store_add_text(store.get(), 1, "12345", 5), -1);
    EXPECT_EQ(store->text_count, 0u);
    EXPECT_STREQ(store->failure, "Text 1 is larger than the limit of 4 bytes");
    EXPECT_EQ(store->oversized_text_id, 1u);
    EXPECT_EQ(store->oversized_length, 5u);
    EXPECT_EQ(mw_store_add_text(store.get(), 2, "1234", 4), 0);
}

TEST(SpillFile, GzipTextsAreInflatedAndBoundedBombsRefused) {
    TempDir dir;
    StorePtr store(mw_store_create(dir.path().c_str()));
    const std::string text = "== Heading ==\n" + std::string(200000, 'x') + "\xc3\xa9";
    const std::string packed = qtest::raw_deflate(text);
    // "gzip" is recognised as one entry of a comma-separated flag list, and its data is a raw
    // deflate stream.
    ASSERT_EQ(mw_store_add_text_flagged(store.get(), 1, packed.data(), packed.size(), "utf-8,gzip"),
              0);
    EXPECT_EQ(read_back(store.get(), 1), text);

    const std::string corrupt = packed.substr(0, packed.size() / 2);
    const std::string cases[] = {corrupt, "not deflate at all", ""};
    uint32_t id = 2;
    // Data that does not inflate is no failure of the import: the call returns 0 and the text is
    // indexed as TEXT_CORRUPT. The cases are a stream cut in half, bytes that are no stream, and
    // no bytes.
    for (const std::string &bad : cases) {
        ASSERT_EQ(mw_store_add_text_flagged(store.get(), id, bad.data(), bad.size(), "gzip"), 0);
        EXPECT_EQ(store->texts[store->text_count - 1].state, TEXT_CORRUPT) << id;
        id++;
    }
    // A small input that inflates beyond the limit is refused, not written out in full.
    store->max_text_length = 100000;
    // Ten million equal bytes pack into a small input, so the limit has to be applied to the
    // inflated size and not to the size of the data passed in.
    const std::string bomb = qtest::raw_deflate(std::string(10000000, 'a'));
    const uint64_t indexed = store->text_count;
    EXPECT_EQ(mw_store_add_text_flagged(store.get(), 9, bomb.data(), bomb.size(), "gzip"), -1);
    EXPECT_EQ(store->text_count, indexed);
    EXPECT_EQ(store->oversized_text_id, 9u);
    struct stat st {};
    ASSERT_EQ(stat(store->texts_path, &st), 0);
    // The first text took 200016 bytes. The bound leaves room for some output from the refused
    // one, but not for its ten million bytes.
    EXPECT_LT(st.st_size, 400000);
}

TEST(SpillFile, ShortReadOfAnIndexedTextIsAnErrorNotEmptyContent) {
    TempDir dir;
    StorePtr store(mw_store_create(dir.path().c_str()));
    mw_store_add_text(store.get(), 1, "complete text", 13);
    mw_store_add_revision(store.get(), 1, 1, 1, "", "", "");
    // The 13 bytes must be on disk before the cut. Left in the buffer, they could be written after
    // it and undo it.
    fflush(store->texts_file);
    ASSERT_EQ(truncate(store->texts_path, 5), 0);
    const TextLocation loc = qtest::resolved(store.get(), &store->revisions[0]).text;
    char *text = nullptr;
    uint64_t len = 0;
    char err[512] = "";
    // The index still says 13 bytes while the file holds 5. That must be reported as a failed
    // read, with no text handed out, or a damaged spill file would pass for an empty page.
    EXPECT_EQ(qtest::read_located(store.get(), loc, &text, &len, err, sizeof err),
              TEXT_READ_FAILED);
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(std::string(err).find("Failed to read text 1 back from the spill file"),
              std::string::npos)
        << err;
}

}  // namespace

namespace {

// Keeps what reaches it; the texts in `unneeded` it asks never to see.
class RecordingSink final : public TextSink {
  public:
    std::set<uint32_t> unneeded;
    std::map<uint32_t, std::string> got;
    int64_t put_text(uint32_t text_id, const char *data, uint64_t length) override {
        got[text_id] = std::string(data, length);
        // Locations from 100 up are tied to the id, so a test can tell which text a record points
        // to and cannot confuse it with the 7 given for unneeded ones.
        return 100 + text_id;
    }
    int64_t unneeded_location(uint32_t text_id) override {
        // A negative answer means the sink wants the text. Any other value here is taken as the
        // location of a text it already has, and put_text is not called for it.
        return unneeded.count(text_id) != 0 ? 7 : -1;
    }
    const char *error() const override { return "sink failed"; }
};

}  // namespace

TEST(TextSinkReading, TextsTheSinkDoesNotNeedArePassedOverAndStillIndexed) {
    const std::string create = "CREATE TABLE `text` (\n  `old_id` int(10) unsigned NOT NULL,\n"
                               "  `old_text` mediumblob NOT NULL,\n"
                               "  `old_flags` tinyblob NOT NULL\n) ENGINE=InnoDB;\n";
    // Escapes, quotes and separators inside a passed-over text must not
    // move the reader off the next value.
    const std::string rows = "INSERT INTO `text` VALUES (1,'held ''a'' \\' ), (9,\\\\','utf-8'),"
                             "(2,'needed \\\\',''),(3,'held','external'),(4,'not gzip','gzip'),"
                             "(5,'last',''),(6,'held object','object');\n";
    // In the first case the id precedes the text, so 1, 3, 4 and 6 are skipped. In the second,
    // text 1 reaches the sink although it is listed as unneeded, because its id is read too late
    // to ask.
    const struct {
        const char *name;
        std::string sql;
        std::map<uint32_t, std::string> reaching;  // texts the sink receives
    } cases[] = {
        {"id before text", create + rows, {{2, "needed \\"}, {5, "last"}}},
        // The id comes after the text: nothing is known before the bytes.
        {"text before id",
         "CREATE TABLE `text` (\n  `old_text` mediumblob,\n  `old_id` int,\n  `old_flags` "
         "tinyblob\n);\nINSERT INTO `text` VALUES ('held',1,''),('needed',2,'');\n",
         {{1, "held"}, {2, "needed"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "dump.sql";
        qtest::write_file(path, c.sql);
        StorePtr store(mw_store_create(nullptr));
        RecordingSink sink;
        sink.unneeded = {1, 3, 4, 6};
        mw_store_set_text_sink(store.get(), &sink);
        char err[256] = "";
        ASSERT_EQ(mw_lexer_parse(path.c_str(), store.get(), 1, err, sizeof err), 0) << err;
        EXPECT_STREQ(store->failure, "");
        EXPECT_EQ(sink.got, c.reaching);
        for (const auto &[id, text] : c.reaching) {
            const TextRecord *rec = mw_store_find_text(store.get(), id);
            ASSERT_NE(rec, nullptr) << id;
            // The location returned by put_text must end up in the record of the same text.
            EXPECT_EQ(rec->sink_location, 100 + id);
            EXPECT_EQ(rec->length, text.size());
        }
    }
    // What a passed-over text was is kept as reading it would have: its
    // location, or unavailable for the flags that say so; "gzip" bytes that
    // were never read cannot be judged corrupt.
    TempDir dir;
    qtest::write_file(dir / "dump.sql", create + rows);
    StorePtr store(mw_store_create(nullptr));
    RecordingSink sink;
    sink.unneeded = {1, 3, 4, 6};
    mw_store_set_text_sink(store.get(), &sink);
    char err[256] = "";
    ASSERT_EQ(mw_lexer_parse((dir / "dump.sql").c_str(), store.get(), 1, err, sizeof err), 0);
    // Rows 3 and 6 get their state from the flags "external" and "object". Row 4 is flagged "gzip"
    // without being so, and still counts as stored because its bytes were skipped.
    const std::pair<uint32_t, uint8_t> states[] = {
        {1, TEXT_STORED}, {3, TEXT_EXTERNAL}, {4, TEXT_STORED}, {6, TEXT_OBJECT}};
    for (const auto &[id, state] : states) {
        const TextRecord *rec = mw_store_find_text(store.get(), id);
        ASSERT_NE(rec, nullptr) << id;
        EXPECT_EQ(rec->state, state) << id;
        if (state == TEXT_STORED) {
            EXPECT_EQ(rec->sink_location, 7) << id;
        }
    }
    // Rows that were passed over are counted too, so the total is that of the dump and not the two
    // texts received.
    EXPECT_EQ(store->text_rows, 6u);
}
