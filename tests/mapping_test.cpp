// Row mapping: columns by name and by position, identifiers, NULLs and
// defaults, the newer schema's links to texts, authors and summaries, and
// table prefixes.
#include "mw_sql_reader.h"
#include "support/dump.h"
#include "support/helpers.h"

#include <gtest/gtest.h>

using qtest::parse_sql;
using qtest::TempDir;

namespace {

// Builds one SQL tuple of n values in which position i holds the string 'v<i>', so a value found
// in a record tells which position it came from. Entries of set replace single positions and are
// pasted in raw, so string values need their own quotes and each position must be below n:
// tuple_of(3, {{0, "1"}}) gives (1,'v1','v2').
std::string tuple_of(int n, const std::vector<std::pair<int, std::string>> &set) {
    std::vector<std::string> v(n, "'x'");
    for (int i = 0; i < n; i++) {
        v[i] = "'v" + std::to_string(i) + "'";
    }
    for (const auto &[pos, value] : set) {
        v[pos] = value;
    }
    std::string out = "(";
    for (int i = 0; i < n; i++) {
        out += (i ? "," : "") + v[i];
    }
    return out + ")";
}

// Without column names, the tuple length decides which position is the latest revision. Up to nine
// values the expected 5 is the page id from position 0, ten and twelve values take position 8, and
// thirteen take position 9.
TEST(Mapping, PageLatestPositionDependsOnTupleLength) {
    const std::pair<int, uint32_t> cases[] = {{3, 5}, {9, 5}, {10, 80}, {12, 80}, {13, 90}};
    for (const auto &[n, latest] : cases) {
        std::vector<std::pair<int, std::string>> set{{0, "5"}, {1, "-1"}, {2, "'T'"}};
        // The length checks keep tuple_of inside its vector. At nine values 80 is already present
        // at position 8, yet 5 is expected, so that case shows the position is not used before the
        // tenth value exists.
        if (n > 8)
            set.push_back({8, "80"});
        if (n > 9)
            set.push_back({9, "90"});
        // Declared before the store, so it is destroyed after it, and the directory outlives the
        // store in each round.
        TempDir dir;
        auto store = parse_sql(dir.path(), "INSERT INTO page VALUES " + tuple_of(n, set) + ";");
        ASSERT_EQ(store->page_count, 1u);
        EXPECT_EQ(store->pages[0].latest, latest) << n;
        // Namespaces are signed, unlike identifiers, so -1 has to come back unchanged.
        EXPECT_EQ(store->pages[0].page_namespace, -1);
        EXPECT_STREQ(store->pages[0].title, "T");
    }
}

// One tuple length with the fields expected from it. The strings are the position markers of
// tuple_of, except the default author, the empty summary and "v2", which the check below
// translates to the literal 2.
struct RevisionCase {
    int n;
    uint32_t text_id;
    std::string timestamp, user, comment;
};

TEST(Mapping, RevisionPositionsDependOnTupleLength) {
    // The time stamp sits at position 2 up to six values, at 4 for seven to eleven and at 6 for
    // twelve. The author needs at least six values and comes from position 5, the summary needs
    // four and comes from position 3; shorter tuples give the defaults.
    const RevisionCase cases[] = {
        {3, 2, "v2", "MediaWiki User", ""},  // position 2 is both the text id and the time stamp
        {4, 2, "v2", "MediaWiki User", "v3"},
        {6, 2, "v2", "v5", "v3"},
        {7, 2, "v4", "v5", "v3"},
        {11, 2, "v4", "v5", "v3"},
        {12, 2, "v6", "v5", "v3"},
    };
    for (const RevisionCase &c : cases) {
        TempDir dir;
        // Position 2 is the quoted '2' so that one value can be read both as the number of the
        // text id and as time stamp text.
        auto store =
            parse_sql(dir.path(), "INSERT INTO revision VALUES " +
                                      tuple_of(c.n, {{0, "1"}, {1, "2"}, {2, "'2'"}}) + ";");
        ASSERT_EQ(store->revision_count, 1u);
        const RevisionRecord &r = store->revisions[0];
        EXPECT_EQ(r.text_id, c.text_id) << c.n;
        // With only positions, position 2 holds the text id '2' and the stamp.
        EXPECT_EQ(std::string(r.timestamp), c.timestamp == "v2" ? "2" : c.timestamp) << c.n;
        EXPECT_EQ(std::string(qtest::resolved(store.get(), &r).author), c.user) << c.n;
        EXPECT_EQ(std::string(qtest::resolved(store.get(), &r).summary), c.comment) << c.n;
    }
}

// Column names reach the reader in two ways: from CREATE TABLE for revision, and from the column
// list of the INSERT for the other tables. The values within a row differ and the orders are
// shuffled, so a fallback to positions would put a wrong value in some field.
TEST(Mapping, ColumnsFoundByNameInAnyOrder) {
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
CREATE TABLE `revision` (`rev_timestamp` binary(14), `rev_user_text` varbinary(255),
  `rev_comment` blob, `rev_text_id` int, `rev_page` int, `rev_id` int);
INSERT INTO `revision` VALUES ('20100101000000','Alice','why',30,20,10);
INSERT INTO `page` (page_title, page_latest, page_namespace, page_id) VALUES ('P',10,4,20);
INSERT INTO `text` (old_flags, old_text, old_id) VALUES ('utf-8','body',30);
INSERT INTO `slots` (slot_content_id, slot_revision_id) VALUES (7,8);
INSERT INTO `categorylinks` (cl_to, cl_from) VALUES ('Cat',20);
)");
    ASSERT_EQ(store->revision_count, 1u);
    const RevisionRecord &r = store->revisions[0];
    EXPECT_EQ(r.rev_id, 10u);
    EXPECT_EQ(r.page_id, 20u);
    EXPECT_EQ(r.text_id, 30u);
    EXPECT_STREQ(r.timestamp, "20100101000000");
    EXPECT_STREQ(qtest::resolved(store.get(), &r).author, "Alice");
    EXPECT_STREQ(qtest::resolved(store.get(), &r).summary, "why");
    EXPECT_EQ(store->pages[0].page_id, 20u);
    EXPECT_EQ(store->pages[0].latest, 10u);
    EXPECT_EQ(store->pages[0].page_namespace, 4);
    EXPECT_EQ(store->slots[0].revision_id, 8u);
    EXPECT_EQ(store->slots[0].content_id, 7u);
    EXPECT_EQ(store->categorylinks[0].from_page_id, 20u);
    EXPECT_STREQ(store->categorylinks[0].category, "Cat");
    // Looks the text up by its id 30, which was the last value of its row, so both the id and the
    // body must have followed the column list.
    EXPECT_EQ(qtest::stored_text(store.get(), 30), "body");
}

// Three kinds of absence are covered: an explicit NULL, an empty string, and a tuple shorter than
// its column list. The page row lists eight columns but gives five values, so page_latest at index
// 7 has nothing to read.
TEST(Mapping, NullsAndMissingColumnsTakeDefaults) {
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
INSERT INTO revision (rev_id, rev_page, rev_text_id, rev_timestamp, rev_user_text, rev_comment)
  VALUES (4, 1, NULL, NULL, NULL, NULL), (5, 1, 9, '20100101000000', '', '');
INSERT INTO page (page_id, page_namespace, page_title, a, b, c, d, page_latest) VALUES (1, 0, 'P', 1, 2);
INSERT INTO text VALUES (9, NULL);
)");
    ASSERT_EQ(store->revision_count, 2u);
    EXPECT_EQ(store->revisions[0].text_id, 4u);  // a NULL text id falls back to the revision id
    EXPECT_STREQ(store->revisions[0].timestamp, "");
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[0]).author, "MediaWiki User");
    // This revision has an empty user name rather than NULL, and both lead to the same default
    // author.
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[1]).author, "MediaWiki User");
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[0]).summary, "");
    EXPECT_EQ(store->pages[0].latest, 0u);  // recorded at 7, tuple of 5: its default
    // A NULL body still adds a text record, with length 0; the row is not dropped.
    ASSERT_EQ(store->text_count, 1u);
    EXPECT_EQ(store->texts[0].length, 0u);
}

TEST(Mapping, IdentifiersReadAsUnsignedNumbers) {
    // Leading blanks and a plus sign are skipped, reading stops at the first other character, and
    // no digits at all give 0. The result is cut to 32 bits: 4294967297 is 2^32 + 1 and becomes 1,
    // while -1 wraps to 4294967295. The 25-digit number also ends with all bits set, as a value
    // capped at 64 bits does after the same cut.
    const std::pair<std::string, uint32_t> cases[] = {
        {"42", 42},          {"'42'", 42}, {"' 7'", 7},
        {"'12abc'", 12},     {"'abc'", 0}, {"''", 0},
        {"-1", 4294967295u}, {"'+3'", 3},  {"1234567890123456789012345", 4294967295u},
        {"4294967297", 1},   {"NULL", 0},
    };
    for (const auto &[value, id] : cases) {
        TempDir dir;
        auto store = parse_sql(dir.path(), "INSERT INTO slots VALUES (" + value + ",1);");
        ASSERT_EQ(store->slot_count, 1u);
        EXPECT_EQ(store->slots[0].revision_id, id) << value;
    }
}

// Two values put the content id at position 1; three or more move it to position 2, because the
// role then sits between. The choice is made per tuple, since all three lengths occur in one
// INSERT.
TEST(Mapping, SlotContentPositionDependsOnTupleLength) {
    TempDir dir;
    auto store = parse_sql(dir.path(), "INSERT INTO slots VALUES (1,2),(1,2,3),(1,2,3,4);");
    ASSERT_EQ(store->slot_count, 3u);
    EXPECT_EQ(store->slots[0].content_id, 2u);
    EXPECT_EQ(store->slots[1].content_id, 3u);
    EXPECT_EQ(store->slots[2].content_id, 3u);
}

TEST(Mapping, EmptyTupleAddsARecordOfDefaults) {
    for (const char *table : {"page", "revision", "text", "slots", "categorylinks"}) {
        TempDir dir;
        // The input ends right after the opening parenthesis, so the tuple has neither values nor
        // an end. It must still count as one row, and the sum over all five tables also catches a
        // record landing in a second table.
        auto store = parse_sql(dir.path(), std::string("INSERT INTO ") + table + " VALUES (");
        const uint64_t added = store->page_count + store->revision_count + store->text_count +
                               store->slot_count + store->categorylink_count;
        EXPECT_EQ(added, 1u) << table;
    }
    TempDir dir;
    auto store = parse_sql(dir.path(), "INSERT INTO revision VALUES (");
    EXPECT_EQ(store->revisions[0].rev_id, 0u);
    // Reads the record's own field instead of the resolved author, so the default name is already
    // in place when the record is stored.
    EXPECT_STREQ(store->revisions[0].user, "MediaWiki User");
}

// The recorded columns include no text id, and there are no slots to follow, so the revision id 12
// stands in for it. Reading position 2 instead would give 0, the comment id.
TEST(Mapping, NewerLayoutWithoutTextIdUsesTheRevisionId) {
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
CREATE TABLE revision (rev_id int, rev_page int, rev_comment_id int, rev_actor int, rev_timestamp binary(14));
INSERT INTO revision VALUES (12, 1, 0, 0, '20200101000000');
)");
    EXPECT_EQ(store->revisions[0].text_id, 12u);
    EXPECT_STREQ(store->mediawiki_version, "MediaWiki 1.31+");
}

// A MediaWiki 1.35+ history in miniature: texts through slots and content
// rows, authors through actors, summaries through revision_comment_temp.
const char kNewerSchema[] = R"(
CREATE TABLE `actor` (`actor_id` int, `actor_user` int, `actor_name` varbinary(255));
INSERT INTO `actor` VALUES (1,1,'Alice'),(2,NULL,'192.168.0.7');
CREATE TABLE `comment` (`comment_id` int, `comment_hash` int, `comment_text` blob, `comment_data` blob);
INSERT INTO `comment` VALUES (1,0,'',NULL),(5,0,'fixed typo',NULL),(6,0,'direct',NULL);
CREATE TABLE `content` (`content_id` int, `content_size` int, `content_sha1` varbinary(32), `content_model` int, `content_address` varbinary(255));
INSERT INTO `content` VALUES (100,5,'x',1,'tt:7'),(101,6,'x',1,'tt:8'),(102,1,'x',1,'es:DB://cluster1/5');
CREATE TABLE `revision` (`rev_id` int, `rev_page` int, `rev_comment_id` int, `rev_actor` int, `rev_timestamp` binary(14), `rev_minor_edit` int, `rev_deleted` int, `rev_len` int, `rev_parent_id` int, `rev_sha1` varbinary(32));
INSERT INTO `revision` VALUES (7,1,0,1,'20200101000000',0,0,5,0,'x'),(8,1,6,2,'20200102000000',0,0,6,7,'x'),(9,1,0,1,'20200103000000',0,0,6,8,'x');
CREATE TABLE `revision_comment_temp` (`revcomment_rev` int, `revcomment_comment_id` int);
INSERT INTO `revision_comment_temp` VALUES (7,5),(8,1);
CREATE TABLE `slots` (`slot_revision_id` int, `slot_role_id` int, `slot_content_id` int, `slot_origin` int);
INSERT INTO `slots` VALUES (7,1,101,7),(8,1,100,8),(9,1,101,8);
CREATE TABLE `text` (`old_id` int, `old_text` blob, `old_flags` tinyblob);
INSERT INTO `text` VALUES (7,'first','utf-8'),(8,'second','utf-8'),(9,'wrong','utf-8');
)";

// The ids are crossed on purpose. Revision 7 goes through content 101 to text 8 and revision 8
// through content 100 to text 7, so using the revision id as text id would swap the two bodies,
// and for revision 9 it would give 'wrong'.
TEST(Mapping, NewerSchemaFollowsSlotsContentActorsAndComments) {
    TempDir dir;
    auto store = parse_sql(dir.path(), kNewerSchema);
    ASSERT_EQ(store->revision_count, 3u);
    // Revision 7 has comment id 0 and so takes comment 5 through the temporary link table.
    // Revision 9 has comment id 0 and no link row, which leaves its summary empty.
    const std::tuple<std::string, std::string, std::string> expected[] = {
        {"second", "Alice", "fixed typo"},   // rev 7: slot -> content 101 -> tt:8
        {"first", "192.168.0.7", "direct"},  // rev 8: rev_comment_id 6 wins over the temp link
        {"second", "Alice", ""},             // rev 9: reuses content 101; no summary
    };
    for (int i = 0; i < 3; i++) {
        const RevisionRecord *rev = &store->revisions[i];
        const TextLocation loc = qtest::resolved(store.get(), rev).text;
        char *text = nullptr;
        uint64_t len = 0;
        // On success the text comes back in a buffer that the test has to free, with its length in
        // len. The string below is built from that length and not from a terminator.
        ASSERT_EQ(qtest::read_located(store.get(), loc, &text, &len, nullptr, 0), TEXT_FOUND);
        EXPECT_EQ(std::string(text, len), std::get<0>(expected[i])) << i;
        free(text);
        EXPECT_STREQ(qtest::resolved(store.get(), rev).author, std::get<1>(expected[i]).c_str())
            << i;
        EXPECT_EQ(std::string(qtest::resolved(store.get(), rev).summary), std::get<2>(expected[i]));
    }
}

// In these ten-value rows the comment id is at position 2, the actor id at 3 and the time stamp at
// 4. Text 1 is a decoy for the revision id fallback: the right path is slot 1 to content 50 to
// tt:60.
TEST(Mapping, NewerSchemaWithoutCreateTableIsReadByPosition) {
    // mysqldump --no-create-info: no column is recorded, and the ten-value
    // revision rows would otherwise give a comment id as text id, a minor-edit
    // flag as author and an actor id as summary.
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
INSERT INTO `actor` VALUES (3,1,'Carol');
INSERT INTO `comment` VALUES (4,0,'summary',NULL);
INSERT INTO `content` VALUES (50,5,'x',1,'tt:60');
INSERT INTO `revision` VALUES (1,1,4,3,'20200101000000',0,0,5,0,'x');
INSERT INTO `slots` VALUES (1,1,50,1);
INSERT INTO `text` VALUES (1,'wrong','utf-8'),(60,'right','utf-8');
)");
    const RevisionRecord *rev = &store->revisions[0];
    EXPECT_STREQ(rev->timestamp, "20200101000000");
    EXPECT_STREQ(qtest::resolved(store.get(), rev).author, "Carol");
    EXPECT_STREQ(qtest::resolved(store.get(), rev).summary, "summary");
    const TextLocation loc = qtest::resolved(store.get(), rev).text;
    // Has to pass before the next line, which follows loc.text.
    ASSERT_EQ(loc.result, TEXT_FOUND);
    EXPECT_EQ(loc.text->text_id, 60u);
}

// Runs three layouts of the logging table: eleven values with actor and comment ids, twelve values
// with the user name and comment inline, and a named layout holding both. Type and action together
// select the rows: of the first five only the move and the plain deletion stay, while 'revision',
// 'restore' and 'create' are left out. The mw_logging row is ignored because an unprefixed logging
// table is present.
TEST(Mapping, LoggedMovesAndDeletionsAreKeptInEveryLayout) {
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
INSERT INTO `logging` VALUES (1,'move','move','20200101000001',5,0,'Old',12,100,'a:0:{}',0),(2,'delete','delete','20200101000002',1,2,'Gone',17,101,'a:0:{}',6),(3,'delete','revision','20200101000003',1,0,'X',3,1,'',0),(4,'create','create','20200101000004',1,0,'X',3,1,'',0),(5,'delete','restore','20200101000005',1,0,'X',3,1,'',0);
INSERT INTO `mw_logging` VALUES (9,'move','move','20200101000009',5,0,'Ignored',1,1,'',0);
)");
    // The user id 3 at position 4 must not be taken for an actor id, hence the expected 0. The
    // first row's parameters contain a raw line break, which must not end the string or the tuple.
    auto older = parse_sql(dir.path(), R"(
INSERT INTO `logging` VALUES (1,'move','move_redir','20100101000001',3,'Carol',1,'Old',12,'why','Talk:New
noredir',1),(2,'delete','delete_redir','20100101000002',3,'Carol',0,'Gone',0,'',0,4);
)");
    auto named = parse_sql(dir.path(), R"(
CREATE TABLE logging (log_id int, log_type varbinary(32), log_action varbinary(32), log_timestamp binary(14), log_user int, log_user_text varbinary(255), log_namespace int, log_title varbinary(255), log_page int, log_comment varbinary(255), log_params blob, log_deleted tinyint, log_comment_id bigint, log_actor bigint);
INSERT INTO logging VALUES (7,'delete','delete','20150101000000',3,'Dave',4,'P',8,'spam','',2,9,10);
)");
    // What one kept log row should hold. Layouts with ids leave user and comment empty, and
    // layouts with inline names leave both ids at 0; only the named layout fills all four.
    struct Want {
        LogKind kind;
        const char *timestamp;
        uint32_t page_id;
        int32_t ns;
        const char *title;
        uint32_t actor_id, comment_id;
        const char *user, *comment;
        uint8_t deleted;
    };
    // Holds plain pointers, so the three stores above keep ownership and have to outlive this
    // list.
    const std::vector<std::pair<ImportStore *, std::vector<Want>>> cases = {
        {store.get(),
         {{LOG_MOVE, "20200101000001", 12, 0, "Old", 5, 100, "", "", 0},
          {LOG_DELETE, "20200101000002", 17, 2, "Gone", 1, 101, "", "", 6}}},
        {older.get(),
         {{LOG_MOVE, "20100101000001", 12, 1, "Old", 0, 0, "Carol", "why", 1},
          {LOG_DELETE, "20100101000002", 0, 0, "Gone", 0, 0, "Carol", "", 4}}},
        {named.get(), {{LOG_DELETE, "20150101000000", 8, 4, "P", 10, 9, "Dave", "spam", 2}}},
    };
    for (size_t k = 0; k < cases.size(); k++) {
        const auto &[s, want] = cases[k];
        // Stops the test on a count mismatch, since the loop below indexes the logs by the
        // expected size.
        ASSERT_EQ(s->logs.size(), want.size()) << k;
        for (size_t i = 0; i < want.size(); i++) {
            const LogRecord &got = s->logs[i];
            const Want &w = want[i];
            EXPECT_EQ(got.kind, w.kind) << k << i;
            EXPECT_STREQ(got.timestamp, w.timestamp) << k << i;
            EXPECT_EQ(got.page_id, w.page_id) << k << i;
            EXPECT_EQ(got.page_namespace, w.ns) << k << i;
            EXPECT_EQ(got.title, w.title) << k << i;
            EXPECT_EQ(got.actor_id, w.actor_id) << k << i;
            EXPECT_EQ(got.comment_id, w.comment_id) << k << i;
            EXPECT_EQ(got.user, w.user) << k << i;
            EXPECT_EQ(got.comment, w.comment) << k << i;
            EXPECT_EQ(got.deleted, w.deleted) << k << i;
        }
    }
}

// By position, a six-value revision row would give the author from position 5 and the summary from
// position 3. Here those are the minor-edit flag and the actor id, so revision 1 would be written
// by "1". With the names recorded it gets the default author, and revision 2 finds Dave through
// the temporary table's link to actor 9.
TEST(Mapping, AuthorsNeverComeFromUnrelatedColumns) {
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
CREATE TABLE revision (rev_id int, rev_page int, rev_comment_id int, rev_actor int, rev_timestamp binary(14), rev_minor_edit int);
INSERT INTO revision VALUES (1,1,0,0,'20200101000000',1),(2,1,0,0,'20200101000000',0);
CREATE TABLE revision_actor_temp (revactor_rev int, revactor_actor int, revactor_timestamp binary(14), revactor_page int);
INSERT INTO revision_actor_temp VALUES (2,9,'',1);
INSERT INTO actor VALUES (9,0,'Dave');
)");
    ASSERT_EQ(store->revision_count, 2u);
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[0]).author, "MediaWiki User");
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[1]).author, "Dave");
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[0]).summary, "");

    TempDir older;
    // With only a user id and no name column, the id itself serves as the author, as text.
    auto by_user_id = parse_sql(older.path(), "INSERT INTO revision (rev_id, rev_page, rev_user, "
                                              "rev_timestamp) VALUES (3,1,'17','20200101000000');");
    EXPECT_STREQ(qtest::resolved(by_user_id.get(), &by_user_id->revisions[0]).author, "17");
}

// The escapes stand in a raw string, so the SQL reader decodes them, not the compiler. A summary
// of nothing but white space becomes empty, and names of only dots or angle brackets become the
// default author. A name that has letters keeps its quotes.
TEST(Mapping, WhitespaceSummariesAndNamesGitWouldRejectAreReplaced) {
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
INSERT INTO revision (rev_id, rev_page, rev_user_text, rev_comment) VALUES
  (1,1,'...',' \t\n '),(2,1,'<>','ok'),(3,1,'\'Bob\'','x');
)");
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[0]).author, "MediaWiki User");
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[0]).summary, "");
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[1]).author, "MediaWiki User");
    EXPECT_STREQ(qtest::resolved(store.get(), &store->revisions[2]).author, "'Bob'");
}

// The flags decide the first two cases, external and object, and the third fails only when its
// body is inflated. Text 99 has no row at all, which is a separate result from a row whose body
// cannot be used.
TEST(Mapping, TextsTheDumpCannotProvideAreNamed) {
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
INSERT INTO revision (rev_id, rev_page, rev_text_id) VALUES (1,1,10),(2,1,11),(3,1,12),(4,1,13),(5,1,99);
INSERT INTO text VALUES (10,'DB://cluster1/5','utf-8,external'),(11,'a:1:{}','object'),
  (12,'not deflate','utf-8,gzip'),(13,'fine','utf-8');
)");
    const std::pair<int, std::string> expected[] = {
        {TEXT_UNAVAILABLE, "stored outside the dump (external storage)"},
        {TEXT_UNAVAILABLE, "stored as serialised history blobs (old_flags object)"},
        {TEXT_UNAVAILABLE, "that cannot be inflated (corrupt gzip data)"},
        {TEXT_FOUND, ""},
        {TEXT_NOT_IN_DUMP, ""},
    };
    for (int i = 0; i < 5; i++) {
        const TextLocation loc = qtest::resolved(store.get(), &store->revisions[i]).text;
        EXPECT_EQ(loc.result, expected[i].first) << i;
        // The reason can be null, and building a std::string from a null pointer is undefined, so
        // null is turned into an empty string first.
        EXPECT_EQ(std::string(loc.reason ? loc.reason : ""), expected[i].second) << i;
    }
    char err[256];
    // The count takes in the three unavailable texts 10, 11 and 12, but not the absent 99. The
    // reason and the text id in the message are those of the first one.
    EXPECT_EQ(mw_resolve_check_texts(store.get(), err, sizeof err), -1);
    EXPECT_STREQ(err, "3 revisions have texts stored outside the dump (external storage), first "
                      "text id 10");
}

// A prefixed table is read when it is the only candidate. An unprefixed one wins whichever comes
// first: with A under mw_page and then B and C under page, the count is 2. Two different prefixes
// without a plain table leave no choice, so no rows are taken.
TEST(Mapping, PrefixedTablesAreReadUnderTheirOwnNames) {
    const std::pair<std::string, uint64_t> cases[] = {
        {"INSERT INTO mw_page VALUES (1,0,'A'); INSERT INTO `mw_revision` VALUES "
         "(1,1,1,'c','u','2');",
         1},
        {"INSERT INTO mw_page VALUES (1,0,'A'); INSERT INTO page VALUES (2,0,'B'),(3,0,'C');", 2},
        {"INSERT INTO page VALUES (2,0,'B'); INSERT INTO mw_page VALUES (1,0,'A');", 1},
        {"INSERT INTO mw_page VALUES (1,0,'A'); INSERT INTO wiki_page VALUES (2,0,'B');", 0},
    };
    for (const auto &[sql, pages] : cases) {
        for (int mode : {0, 1}) {
            TempDir dir;
            auto store = parse_sql(dir.path(), sql, mode);
            EXPECT_EQ(store->page_rows, pages) << sql;
            // Both modes count the rows, but only mode 1 keeps page records, so in mode 0
            // page_count stays 0 while page_rows still has the full number.
            EXPECT_EQ(store->page_count, mode ? pages : 0) << sql;
        }
    }
    TempDir dir;
    auto store = parse_sql(dir.path(), R"(
CREATE TABLE `mw_revision` (`rev_id` int, `rev_page` int, `rev_comment_id` int);
INSERT INTO `mw_revision` VALUES (5, 1, 0);
)");
    // The single column rev_comment_id is enough here for the version to be recognised, also under
    // a prefix.
    EXPECT_STREQ(store->mediawiki_version, "MediaWiki 1.31+");
    EXPECT_EQ(store->revisions[0].text_id, 5u);  // found by name under the prefix
}

}  // namespace
