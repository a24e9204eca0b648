// The XML export reader: what reaches the store from exports of the oldest
// and newest schemas, the digest checks, the hidden parts, the report, and
// the documents it must refuse.
#include "mw_dump.h"
#include "mw_object_id.h"
#include "mw_resolve.h"
#include "mw_sha1.h"
#include "mw_sql_reader.h"
#include "mw_store.h"
#include "mw_xml_reader.h"
#include "support/dump.h"
#include "support/helpers.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <yyjson.h>

using qtest::TempDir;

namespace {

std::string fixture(const char *name) {
    return qtest::source_path(std::string("tests/fixtures/xml/") + name);
}

// An opened export read into a store with a spill directory.
struct Imported {
    // The spill directory outlives the store: the destructor's body destroys the store before the
    // members, this one included, are destroyed.
    TempDir dir;
    ImportStore *store = nullptr;
    XmlDumpInfo info;
    // Stays -1 until mw_xml_read has returned, so a setup that failed earlier does not look like a
    // success.
    int rc = -1;
    std::string error;
    ~Imported() { mw_store_destroy(store); }
};

void import_file(Imported &r, const std::string &path, int import_mode = 1,
                 uint64_t max_text = MW_DEFAULT_MAX_TEXT_SIZE) {
    char err[1024] = "";
    InputInfo in_info{};
    auto in = mw_input_open(path.c_str(), MW_INPUT_ALL_FORMATS, &in_info, err, sizeof err);
    ASSERT_NE(in, nullptr) << err;
    r.store = mw_store_create(r.dir.path().c_str());
    ASSERT_NE(r.store, nullptr);
    // The limit travels in the store, not as an argument of mw_xml_read, so it has to be set
    // before the read.
    r.store->max_text_length = max_text;
    r.rc = mw_xml_read(*in, r.store, import_mode, &r.info, err, sizeof err);
    r.error = err;
}

// The XML reader keeps each text under its revision's id.
std::string text_of(ImportStore *store, uint32_t rev_id) {
    return qtest::stored_text(store, rev_id);
}

// Searches by id from the start and gives null when the store has no such revision. The pointer
// goes into store->revisions itself, which qtest::resolved relies on to work out the index.
const RevisionRecord *revision(ImportStore *store, uint32_t rev_id) {
    for (uint64_t i = 0; i < store->revision_count; i++) {
        if (store->revisions[i].rev_id == rev_id) {
            return &store->revisions[i];
        }
    }
    return nullptr;
}

TEST(XmlReader, OldestSchemaNamesNamespacesByTitlePrefix) {
    Imported r;
    import_file(r, fixture("schema-0.3.xml"));
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.info.schema_version, "0.3");
    EXPECT_EQ(r.info.sitename, "Old Wiki");
    EXPECT_EQ(r.info.generator, "MediaWiki 1.10.0");
    EXPECT_EQ(r.info.namespaces.size(), 7u);
    ASSERT_EQ(r.store->page_count, 2u);
    // Schema 0.3 has no <ns>: the prefix, a local name with a space, gives it.
    const PageRecord *talk = mw_store_get_page(r.store, 2);
    ASSERT_NE(talk, nullptr);
    // The prefix is expected to be gone from the title once it has given the number, and the
    // title's spaces to be underscores.
    EXPECT_EQ(talk->page_namespace, 5);
    EXPECT_STREQ(talk->title, "About_this_site");
    const PageRecord *main = mw_store_get_page(r.store, 1);
    EXPECT_EQ(main->page_namespace, 0);
    EXPECT_STREQ(main->title, "Main_Page");
    EXPECT_EQ(main->latest, 3u);

    ASSERT_EQ(r.store->revision_count, 3u);
    const RevisionRecord *first = revision(r.store, 1);
    // The store keeps times as 14 digits, the database's form, whereas an export writes them like
    // 2006-01-02T03:04:05Z.
    EXPECT_STREQ(first->timestamp, "20060102030405");
    EXPECT_STREQ(qtest::resolved(r.store, first).author, "192.0.2.1");
    EXPECT_STREQ(qtest::resolved(r.store, first).summary, "");
    const RevisionRecord *bob = revision(r.store, 2);
    EXPECT_EQ(bob->page_id, 2u);
    EXPECT_STREQ(qtest::resolved(r.store, bob).author, "Bob");
    EXPECT_STREQ(qtest::resolved(r.store, bob).summary, "Why: \"quotes\" & 'more'");
    EXPECT_EQ(text_of(r.store, 1), "Hello & welcome <b>");
    EXPECT_EQ(text_of(r.store, 3), "Hello & welcome!\nSecond line");
    EXPECT_EQ(r.info.first_timestamp, "20060102030405");
    EXPECT_EQ(r.info.last_timestamp, "20060202030405");
    // Schema 0.3 has no element for a digest, so there is nothing to check a text against.
    EXPECT_EQ(r.info.sha1_checked, 0u);
}

TEST(XmlReader, NewestSchemaTakesTheMainSlotAndKeepsHiddenMarks) {
    Imported r;
    import_file(r, fixture("schema-0.11.xml"));
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.info.schema_version, "0.11");
    EXPECT_EQ(r.info.dbname, "newwiki");
    const PageRecord *sandbox = mw_store_get_page(r.store, 7);
    ASSERT_NE(sandbox, nullptr);
    EXPECT_EQ(sandbox->page_namespace, 2);
    EXPECT_STREQ(sandbox->title, "Bob/sandbox_page");
    EXPECT_EQ(sandbox->latest, 12u);

    const RevisionRecord *hidden = revision(r.store, 11);
    ASSERT_NE(hidden, nullptr);
    // Compared as a whole mask, so a missing mark and an extra one both fail.
    EXPECT_EQ(hidden->deleted, MW_DELETED_TEXT | MW_DELETED_COMMENT | MW_DELETED_USER);
    // A hidden contributor resolves to the default author and a hidden comment to an empty
    // summary, so neither comes back as null.
    EXPECT_STREQ(qtest::resolved(r.store, hidden).author, MW_DEFAULT_AUTHOR);
    EXPECT_STREQ(qtest::resolved(r.store, hidden).summary, "");
    // Indexed as left out, so that no import takes it for a missing text.
    ASSERT_NE(mw_store_find_text(r.store, 11), nullptr);
    EXPECT_EQ(mw_store_find_text(r.store, 11)->state, TEXT_WITHHELD);
    EXPECT_EQ(r.info.withheld_texts, 1u);
    EXPECT_EQ(r.info.hidden_texts, 1u);
    EXPECT_EQ(r.info.hidden_comments, 1u);
    EXPECT_EQ(r.info.hidden_contributors, 1u);

    EXPECT_EQ(revision(r.store, 10)->deleted, 0);
    EXPECT_EQ(text_of(r.store, 12), "Main slot text");
    EXPECT_STREQ(qtest::resolved(r.store, revision(r.store, 12)).author, "2001:DB8:0:0:0:0:0:1");
    // 10 and 12 match their digests (12 by its slot's, its revision digest
    // covers both slots); 13's revision digest is of another text.
    EXPECT_EQ(r.info.sha1_checked, 3u);
    // Checked counts matches and mismatches alike: 10, 12 and 13. The withheld text of 11 adds to
    // neither.
    EXPECT_EQ(r.info.sha1_mismatches, 1u);
    EXPECT_EQ(r.info.first_mismatch_rev, 13u);
    EXPECT_EQ(r.info.text_bytes, strlen("First text of the sandbox") + strlen("Main slot text") +
                                     strlen("Current text"));
}

TEST(XmlReader, CountingModeStoresNothingAndReportsTheExport) {
    Imported r;
    import_file(r, fixture("schema-0.11.xml"), 0);
    ASSERT_EQ(r.rc, 0) << r.error;
    // The store stays empty in this mode, so the totals have to come from r.info.
    EXPECT_EQ(r.store->revision_count, 0u);
    EXPECT_EQ(r.store->page_count, 0u);
    EXPECT_EQ(r.info.pages, 2u);
    EXPECT_EQ(r.info.revisions, 4u);

    std::string json;
    char err[512] = "";
    // The same fixture goes through the inspecting call, which opens the file itself and reports
    // as JSON, so its figures must agree with those just read from r.info.
    ASSERT_EQ(mw_dump_inspect(fixture("schema-0.11.xml").c_str(), &json, nullptr, err, sizeof err),
              0)
        << err;
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    ASSERT_NE(doc, nullptr) << json;
    yyjson_val *root = yyjson_doc_get_root(doc);
    auto str = [&](const char *k) { return std::string(yyjson_get_str(yyjson_obj_get(root, k))); };
    // Takes the object as an argument because some counts sit in the nested "sha1" object. yyjson
    // reads a missing key as 0, which fails the checks below, as they all expect other values.
    auto num = [&](yyjson_val *o, const char *k) { return yyjson_get_uint(yyjson_obj_get(o, k)); };
    EXPECT_EQ(str("format"), "mediawiki-xml");
    EXPECT_EQ(str("compression"), "plain");
    EXPECT_EQ(str("schema_version"), "0.11");
    EXPECT_EQ(str("sitename"), "New Wiki");
    EXPECT_EQ(str("generator"), "MediaWiki 1.39.5");
    // The report spells times in ISO 8601, not in the store's 14 digits.
    EXPECT_EQ(str("first_revision_time"), "2020-01-01T00:00:00Z");
    EXPECT_EQ(str("last_revision_time"), "2020-05-08T07:08:09Z");
    EXPECT_EQ(num(root, "total_pages"), 2u);
    EXPECT_EQ(num(root, "total_revisions"), 4u);
    EXPECT_EQ(num(yyjson_obj_get(root, "sha1"), "mismatches"), 1u);
    EXPECT_EQ(num(yyjson_obj_get(root, "sha1"), "first_mismatch_revision"), 13u);
    yyjson_val *spaces = yyjson_obj_get(root, "namespaces");
    // An assertion that stops the test, since element 2 is read next.
    ASSERT_EQ(yyjson_arr_size(spaces), 3u);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(yyjson_arr_get(spaces, 2), "name")),
                 "Benutzer Diskussion");
    // yyjson's strings point into the document, so it is freed only after the last comparison.
    yyjson_doc_free(doc);
}

TEST(XmlReader, RefusesMalformedXmlAndOtherDocuments) {
    const std::string head = "<mediawiki version=\"0.10\"><page><title>A</title><id>1</id>";
    struct Case {
        std::string doc;
        const char *message;
    } cases[] = {
        {head + "<revision><id>1</id></page></mediawiki>", "Malformed XML at line 1"},
        {head + "<revision><id>1</id><text>a &bogus; b</text>", "Malformed XML at line 1"},
        {"<?xml version=\"1.0\"?>\n<html><body>Not a dump</body></html>",
         "Not a MediaWiki XML export: the document's root element is <html>"},
        {"", "Malformed XML"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        qtest::write_file(dir / "d.xml", c.doc);
        Imported r;
        import_file(r, dir / "d.xml");
        EXPECT_EQ(r.rc, -1) << c.doc;
        // Only part of the message is compared, so the parser's further detail may vary.
        EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
    }
}

TEST(XmlReader, AnExportCutShortKeepsItsWholeRevisionsAndSaysWhere) {
    TempDir dir;
    // The input stops inside the <text> of revision 2, with revision 1 already closed.
    qtest::write_file(dir / "d.xml",
                      "<mediawiki version=\"0.10\"><page><title>A</title><id>1</id>"
                      "<revision><id>1</id><timestamp>2020-01-01T00:00:00Z</timestamp>"
                      "<text>whole</text></revision>"
                      "<revision><id>2</id><timestamp>2020-01-02T00:00:00Z</timestamp>"
                      "<text>cut o");
    Imported r;
    import_file(r, dir / "d.xml");
    // Running out of input in the middle of an export counts as success, with info.cut saying so.
    // The unfinished document with &bogus; in the test above is still refused, for its bad entity.
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.info.cut, "the XML export ends before its </mediawiki>");
    // The page being read is kept with its finished revision; the revision
    // the cut went through is not.
    ASSERT_EQ(r.store->page_count, 1u);
    EXPECT_STREQ(r.store->pages[0].title, "A");
    ASSERT_EQ(r.store->revision_count, 1u);
    EXPECT_EQ(r.store->revisions[0].rev_id, 1u);
}

TEST(XmlReader, CompressedExportReadsTheSame) {
    TempDir dir;
    int status = -1;
    // The redirection needs a shell, which run does not use by itself. The second "sh" fills $0,
    // so the two paths arrive as $1 and $2, and the quotes keep them whole if they contain spaces.
    qtest::run({"sh", "-c", "bzip2 -c \"$1\" > \"$2\"", "sh", fixture("schema-0.3.xml"),
                dir / "d.xml.bz2"},
               &status);
    ASSERT_EQ(status, 0);
    Imported r;
    import_file(r, dir / "d.xml.bz2");
    ASSERT_EQ(r.rc, 0) << r.error;
    EXPECT_EQ(r.store->revision_count, 3u);
    EXPECT_EQ(text_of(r.store, 3), "Hello & welcome!\nSecond line");
}

// What XML can carry of a database text: no NUL or ^Z, and CR LF or a lone
// CR read back as LF.
std::string as_xml_reads_it(const std::string &t) {
    std::string out;
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i] == '\0' || t[i] == '\x1a') {
            continue;
        }
        if (t[i] == '\r') {
            out.push_back('\n');
            // Adds 1 when an LF follows, so that the pair gives a single LF: "a\r\nb" and "a\rb"
            // both become "a\nb". A CR at the very end has nothing after it and still gives an LF.
            i += i + 1 < t.size() && t[i + 1] == '\n';
            continue;
        }
        out.push_back(t[i]);
    }
    return out;
}

TEST(XmlReader, SameWikiAsDatabaseDumpAndExportGivesTheSameRevisions) {
    TempDir dir;
    for (const char *format : {"sql", "xml"}) {
        int status = -1;
        // Both rounds pass the same seed and sizes and differ only in format, so the two files
        // describe one wiki.
        qtest::run({"python3", qtest::source_path("bench/gen_dump.py"), "--schema", "newer",
                    "--pages", "30", "--revisions", "400", "--seed", "5", "--format", format,
                    "--out", dir / (std::string("wiki.") + format)},
                   &status);
        ASSERT_EQ(status, 0) << format;
    }
    Imported sql;
    // This store spills into dir, which is declared earlier and so is removed after the store is
    // destroyed. The XML store has a directory of its own inside Imported.
    sql.store = mw_store_create((dir / "").c_str());
    char err[512] = "";
    ASSERT_EQ(mw_lexer_parse((dir / "wiki.sql").c_str(), sql.store, 1, err, sizeof err), 0) << err;
    Imported xml;
    import_file(xml, dir / "wiki.xml");
    ASSERT_EQ(xml.rc, 0) << xml.error;
    // The loop below uses one index for both stores, so unequal counts must stop the test here.
    ASSERT_EQ(xml.store->revision_count, sql.store->revision_count);
    // Both stores must be put in the resolver's order before index i can mean the same revision in
    // each; the assertion on rev_id in the loop stops the test if it does not.
    mw_resolve_order(sql.store);
    mw_resolve_order(xml.store);
    uint64_t changed_by_xml = 0;
    for (uint64_t i = 0; i < sql.store->revision_count; i++) {
        const ResolvedRevision a = mw_resolve_revision(sql.store, i);
        const ResolvedRevision b = mw_resolve_revision(xml.store, i);
        SCOPED_TRACE("revision " + std::to_string(a.rev_id));
        ASSERT_EQ(a.rev_id, b.rev_id);
        EXPECT_EQ(a.page_id, b.page_id);
        EXPECT_EQ(a.page_namespace, b.page_namespace);
        EXPECT_STREQ(a.title, b.title);
        EXPECT_STREQ(a.timestamp, b.timestamp);
        EXPECT_STREQ(a.author, b.author);
        EXPECT_STREQ(a.summary, b.summary);
        std::string ta, tb;
        // The XML store files texts under revision ids and a database dump under text ids, so each
        // text is read through its own resolved location.
        ASSERT_EQ(mw_resolve_read_text(sql.store, a.text, ta, err, sizeof err), TEXT_FOUND);
        ASSERT_EQ(mw_resolve_read_text(xml.store, b.text, tb, err, sizeof err), TEXT_FOUND);
        EXPECT_EQ(as_xml_reads_it(ta), tb);
        changed_by_xml += as_xml_reads_it(ta) != ta;
    }
    // Exactly the texts XML cannot carry unchanged fail their digests.
    EXPECT_GT(changed_by_xml, 0u);
    EXPECT_EQ(xml.info.sha1_mismatches, changed_by_xml);
}

// Peak resident memory of this process so far, in KiB, from Linux's /proc; -1 when the file or the
// entry is absent.
int64_t peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the 6 characters of the label; stoll passes over the blanks and stops at the
            // unit, so "VmHWM:   12345 kB" gives 12345.
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

TEST(XmlReader, TextOfHundredsOfMegabytes) {
    constexpr uint64_t kLines = 256;  // of 1 MiB each
    TempDir dir;
    const std::string path = dir / "big.xml";
    {
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs("<mediawiki version=\"0.11\"><page><title>Big</title><ns>0</ns><id>1</id>"
              "<revision><id>5</id><timestamp>2021-01-01T00:00:00Z</timestamp>"
              "<contributor><username>A</username></contributor><text>",
              f);
        std::string line(1 << 20, 'x');
        // Each replacement is as long as what it replaces, so the line stays at 1 MiB. The last
        // one starts at 1048500 and ends well inside the line.
        for (size_t i = 0; i < line.size(); i += 100) {
            line.replace(i, 6, "&amp;\n");
        }
        // One line is written over and over, so the test never holds the whole text. Doing so
        // would raise the memory peak before it is first measured and hide a reader that buffers
        // everything.
        for (uint64_t i = 0; i < kLines; i++) {
            fwrite(line.data(), 1, line.size(), f);
        }
        fputs("</text></revision></page></mediawiki>\n", f);
        // Buffered data may be written out only here, so a full disk can first show in this
        // result.
        ASSERT_EQ(fclose(f), 0);
    }
    // The text's decoded size: every "&amp;" is one byte.
    const uint64_t per_line = (1 << 20) - ((1 << 20) + 99) / 100 * 4;
    // A line has 10486 replacements (the + 99 rounds up), each 4 bytes shorter once decoded:
    // 1048576 - 41944 = 1006632 bytes. Times 256 that is 257697792, about 246 MiB.
    const uint64_t decoded = kLines * per_line;
    // The peak does not fall when memory is freed, so the counting run has to be measured before
    // the storing run below. The growth allowed is 64 MiB.
    const int64_t before = peak_rss_kib();
    {
        Imported counted;
        import_file(counted, path, 0);
        ASSERT_EQ(counted.rc, 0) << counted.error;
        EXPECT_EQ(counted.info.text_bytes, decoded);
    }
    // Counting holds no text: the peak stays far below the text's size.
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024);
    Imported r;
    import_file(r, path, 1, MW_MAX_TEXT_SIZE_LIMIT);  // above the default limit
    ASSERT_EQ(r.rc, 0) << r.error;
    // Checked first because texts[0] is read next.
    ASSERT_EQ(r.store->text_count, 1u);
    EXPECT_EQ(r.store->texts[0].length, decoded);
}

}  // namespace

namespace {

// The digest the reader checks texts with, fed in uneven pieces as expat
// hands character data over, across the 64-byte block boundaries, and its
// base-36 spelling.
TEST(Sha1, PiecesMatchAReferenceAtEveryLengthAndSpellInBase36) {
    std::string data;
    for (int i = 0; i < 70000; i++) {
        // The i >> 7 part keeps the bytes from repeating every 256, so a block skipped or taken
        // twice changes the digest.
        data.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
    }
    GitSha1 sha;
    // 55 is the longest message whose padding fits in the same block and 56 the first to need
    // another; 63 to 65 and 127 to 128 lie around block ends.
    for (size_t len : {0, 1, 55, 56, 63, 64, 65, 127, 128, 1000, 4097, 70000}) {
        // Leaves 33 bytes pending, so the digests below match only if reset drops both them and
        // their count.
        sha.update("left over from an unfinished text", 33);
        sha.reset();
        // Steps run 1, 8, 57, 14, 99, 115 and so on, between 1 and 193, so pieces both fall short
        // of a block and span several.
        for (size_t off = 0, step = 1; off < len; step = step * 7 % 193 + 1) {
            // Trims the last piece so that it ends exactly at len.
            const size_t k = std::min(step, len - off);
            sha.update(data.data() + off, k);
            off += k;
        }
        EXPECT_EQ(sha.final().hex(), qtest::sha1_hex(data.substr(0, len))) << len;
    }
    // MediaWiki's rev_sha1 of "" and of "a" (base 36, 31 digits).
    EXPECT_EQ(mw_sha1_base36(sha.final().bytes), "phoiac9h4m842xq45sp7s6u21eteeq1");
    // No reset comes before this: final() is expected to leave the object ready for a new message,
    // which the digest of "" just above depends on too.
    sha.update("a", 1);
    EXPECT_EQ(mw_sha1_base36(sha.final().bytes), "frkhg3ewxov0h1g2eh87fri7z1g12ns");
}

}  // namespace
