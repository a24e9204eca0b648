// Page layout: where each page's file goes in the flat and the namespaces
// layout, how pages that could not share a checkout are told apart, that
// names made by an earlier import stay, and that the pages of every real
// fixture wiki each get a file of their own.
#include "mw_layout.h"
#include "mw_naming.h"
#include "support/helpers.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <yyjson.h>

namespace {

// One row of test input. It owns its title, while layout_of passes only the c_str() pointer on, so
// the Page has to outlive that call.
struct Page {
    uint32_t id;
    int32_t ns;
    std::string title;
};

using Paths = std::map<uint32_t, std::string>;

// Runs mw_layout_assign over the pages and returns the filled PageLayout, so a failing call is
// reported here together with its message. The check is an EXPECT because a gtest ASSERT returns
// without a value and cannot stand in a function that returns one.
PageLayout layout_of(Layout layout, const std::vector<Page> &pages,
                     const LayoutNamespaceNames *site = nullptr,
                     const LayoutEarlierPaths *earlier = nullptr) {
    std::vector<LayoutPage> in;
    for (const Page &p : pages) {
        in.push_back({p.id, p.ns, p.title.c_str()});
    }
    PageLayout out;
    char err[256] = "";
    EXPECT_EQ(mw_layout_assign(layout, in.data(), in.size(), site, earlier, &out, err, sizeof err),
              0)
        << err;
    return out;
}

// Copies the result into an ordered map, so that layouts compare equal whatever order the pages
// came in. The copy also lets callers pass a temporary PageLayout.
Paths paths_of(const PageLayout &l) {
    return Paths(l.paths.begin(), l.paths.end());
}

Paths namespaces(const std::vector<Page> &pages, const LayoutNamespaceNames *site = nullptr,
                 const LayoutEarlierPaths *earlier = nullptr) {
    return paths_of(layout_of(LAYOUT_NAMESPACES, pages, site, earlier));
}

std::vector<uint32_t> renamed_ids(const PageLayout &l) {
    std::vector<uint32_t> ids;
    for (const LayoutRename &r : l.renamed) {
        ids.push_back(r.page_id);
    }
    return ids;
}

// Walks the string one character at a time: the lead byte gives the length, then the bytes after
// it must be continuation bytes. Only this structure is checked, not which code points come out.
bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The shifts leave just the marker bits of a lead byte: 0xC3 >> 5 is 6, so two bytes; 0xE2
        // >> 4 is 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte such as 0xA9
        // matches none of them and gets length 0, which is rejected below.
        const size_t len = c < 0x80         ? 1
                           : (c >> 5) == 6  ? 2
                           : (c >> 4) == 14 ? 3
                           : (c >> 3) == 30 ? 4
                                            : 0;
        if (len == 0 || i + len > s.size()) {
            return false;
        }
        for (size_t k = 1; k < len; k++) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

// Namespaces 100, -1 and -2 get a directory named after their number. Because the title is the
// same throughout, the directory alone has to keep the nineteen pages apart.
TEST(Layout, EveryNamespaceHasItsDirectory) {
    const std::vector<std::pair<int32_t, std::string>> dirs = {
        {1, "Talk"},           {2, "User"},         {3, "User_talk"},      {4, "Project"},
        {5, "Project_talk"},   {6, "File"},         {7, "File_talk"},      {8, "MediaWiki"},
        {9, "MediaWiki_talk"}, {10, "Template"},    {11, "Template_talk"}, {12, "Help"},
        {13, "Help_talk"},     {14, "Category"},    {15, "Category_talk"}, {100, "Namespace_100"},
        {-1, "Namespace_-1"},  {-2, "Namespace_-2"}};
    // One title in every namespace: each page its own file, none renamed.
    std::vector<Page> pages = {{1, 0, "Main_Page"}};
    Paths expected = {{1, "Main_Page.wiki"}};
    for (const auto &[ns, dir] : dirs) {
        const uint32_t id = static_cast<uint32_t>(pages.size() + 1);
        pages.push_back({id, ns, "Main_Page"});
        expected[id] = dir + "/Main_Page.wiki";
    }
    const PageLayout l = layout_of(LAYOUT_NAMESPACES, pages);
    EXPECT_EQ(paths_of(l), expected);
    EXPECT_TRUE(l.renamed.empty());

    // The flat layout is the library's name for the title alone: all share one.
    for (const auto &[id, path] : paths_of(layout_of(LAYOUT_FLAT, pages))) {
        EXPECT_EQ(path, "Main_Page.wiki") << id;
    }
}

// Each title is laid out alone, so no rename can hide what the mapping does. A space, ':' and '?'
// each become '_', so "Foo Bar: Baz?" turns into "Foo_Bar__Baz_", while '/' still separates
// directories. Directory parts with a special meaning, such as "..", ".git" and ".quarn_tmp" in
// either case, have their dots replaced by '_'. Only the whole part counts, so ".quarn_tmpx" is
// left as it is. A title that already ends in ".wiki" gets no second extension.
TEST(Layout, TitlesBecomePathsBelowTheirNamespace) {
    const struct {
        int32_t ns;
        std::string title, flat, namespaces;
    } cases[] = {
        {2, "Alice/Sandbox", "Alice/Sandbox.wiki", "User/Alice/Sandbox.wiki"},
        {1, "Foo Bar: Baz?", "Foo_Bar__Baz_.wiki", "Talk/Foo_Bar__Baz_.wiki"},
        {0, "/abs", "abs.wiki", "abs.wiki"},  // as git records "/abs.wiki"
        {0, "a//b/", "a/b/.wiki", "a/b/.wiki"},
        {1, "../x", "__/x.wiki", "Talk/__/x.wiki"},
        {4, ".git/config", "_git/config.wiki", "Project/_git/config.wiki"},
        {0, ".quarn_tmp/x", "_quarn_tmp/x.wiki", "_quarn_tmp/x.wiki"},  // the import's own
        {1, "a/.QUARN_TMP/x", "a/_QUARN_TMP/x.wiki", "Talk/a/_QUARN_TMP/x.wiki"},
        {0, ".quarn_tmpx/y", ".quarn_tmpx/y.wiki", ".quarn_tmpx/y.wiki"},
        {0, "Notes.wiki", "Notes.wiki", "Notes.wiki"},
    };
    for (const auto &c : cases) {
        const std::vector<Page> one = {{7, c.ns, c.title}};
        EXPECT_EQ(paths_of(layout_of(LAYOUT_FLAT, one)).at(7), c.flat) << c.title;
        EXPECT_EQ(namespaces(one).at(7), c.namespaces) << c.title;
        EXPECT_TRUE(mw_layout_path_is_safe(c.namespaces)) << c.title;
    }
}

// The bytes each "%XX" of a namespaces path stands for, put back.
std::string unescaped(const std::string &path) {
    // One pass from left to right: after a decoded escape the index jumps over its two digits, so
    // a decoded '%' is not read again. "100%2525.wiki" gives "100%25.wiki", and the last '%' of
    // "a%25ff%.wiki" is copied because no two hex digits follow it.
    std::string out;
    for (size_t i = 0; i < path.size(); i++) {
        if (path[i] == '%' && i + 2 < path.size() && isxdigit(path[i + 1]) &&
            isxdigit(path[i + 2])) {
            out += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

TEST(Layout, NamesEveryCheckoutCanHoldAreEscapedAndReadBack) {
    // Device names have their first character escaped and keep its case: 'A' is %41, 'n' is %6E.
    // The name can be any part of the path, hence "x/%70rn/y.wiki". A '%' in a title is escaped
    // only where two hex digits follow it, since otherwise it cannot be mistaken for an escape.
    // The first title is written as two literals because the 'c' after \x01 would be taken as one
    // more hex digit.
    const struct {
        int32_t ns;
        std::string title, namespaces;
    } cases[] = {
        {0,
         "Line\nbreak\tand\x01"
         "ctrl",
         "Line%0Abreak%09and%01ctrl.wiki"},
        {0, "DEL\x7f", "DEL%7F.wiki"},
        {0, "Caf\xe9", "Caf%E9.wiki"},            // Latin-1
        {0, "\xff\xfeX", "%FF%FEX.wiki"},         // a UTF-16 mark
        {0, "\xc3(\xe2\x82", "%C3(%E2%82.wiki"},  // cut characters
        {0, "Caf\xc3\xa9", "Caf\xc3\xa9.wiki"},   // UTF-8 stays
        {0, "100%25", "100%2525.wiki"},           // a '%' that would read as an escape
        {0, "a%ff%", "a%25ff%.wiki"},
        {0, "50%_off", "50%_off.wiki"},  // one that would not
        {0, "Aux", "%41ux.wiki"},        // Windows devices, any extension
        {0, "nul.txt", "%6Eul.txt.wiki"},
        {0, "CON", "%43ON.wiki"},
        {0, "com1", "%63om1.wiki"},
        {0, "Lpt9/x", "%4Cpt9/x.wiki"},
        {0, "CONIN$", "%43ONIN$.wiki"},
        {0, "conOUT$.log", "%63onOUT$.log.wiki"},
        {0, "LPT\xc2\xb2", "%4CPT\xc2\xb2.wiki"},
        {0, "x/prn/y", "x/%70rn/y.wiki"},
        {1, "Aux", "Talk/%41ux.wiki"},
        {0, "Auxiliary", "Auxiliary.wiki"},  // not devices
        {0, "Console", "Console.wiki"},
        {0, "COM", "COM.wiki"},
        {0, "COM0", "COM0.wiki"},
        {0, "COM10", "COM10.wiki"},
        {0, "Dr./Who", "Dr%2E/Who.wiki"},  // Windows drops a final '.'
        {0, "a.../b", "a..%2E/b.wiki"},
        {0, "Dr.", "Dr..wiki"},  // a file ends in ".wiki"
    };
    for (const auto &c : cases) {
        const std::vector<Page> one = {{7, c.ns, c.title}};
        const std::string flat = paths_of(layout_of(LAYOUT_FLAT, one)).at(7);
        const std::string path = namespaces(one).at(7);
        EXPECT_EQ(path, c.namespaces) << c.title;
        EXPECT_TRUE(valid_utf8(path)) << c.title;
        EXPECT_TRUE(mw_layout_path_is_safe(path)) << c.title;
        EXPECT_TRUE(mw_layout_path_is_current(LAYOUT_NAMESPACES, path)) << c.title;
        // The flat layout keeps the library's bytes; the escapes read back as them.
        EXPECT_EQ(unescaped(path), c.ns == 0 ? flat : "Talk/" + flat) << c.title;
        // "Aux.wiki" is a current name in the flat layout but not in the namespaces one, which
        // would write "%41ux.wiki", while "Console.wiki" is current in both.
        EXPECT_EQ(mw_layout_path_is_current(LAYOUT_NAMESPACES, flat), flat == path) << c.title;
        EXPECT_TRUE(mw_layout_path_is_current(LAYOUT_FLAT, flat)) << c.title;
    }
    EXPECT_FALSE(mw_layout_path_is_current(LAYOUT_FLAT, ".quarn_tmp/x.wiki"));

    // Escapes never make two pages meet; case still does, and then the
    // lower id keeps the name.
    EXPECT_EQ(
        namespaces({{1, 0, "Caf\xe9"}, {2, 0, "Caf%E9"}, {3, 0, "CAF\xe9"}, {4, 0, "aux"}}),
        (Paths{{1, "Caf%E9.wiki"}, {2, "Caf%25E9.wiki"}, {3, "CAF%E9~3.wiki"}, {4, "%61ux.wiki"}}));
    // A name that grows past 255 bytes is cut between escapes.
    const Paths cut =
        namespaces({{1, 0, std::string(84, '\x01')}, {2, 0, "ab" + std::string(84, '\x01')}});
    // 84 escapes take 252 bytes and ".wiki" makes 257, over the limit of 255. Dropping one whole
    // escape leaves 249 + 5 = 254; a cut at the exact byte would leave part of an escape behind.
    EXPECT_EQ(cut.at(1), [] {
        std::string s;
        for (int i = 0; i < 83; i++) {
            s += "%01";
        }
        return s + ".wiki";
    }());
    // With two plain characters in front, 83 escapes would make 2 + 249 + 5 = 256 bytes, one too
    // many, so 82 remain.
    EXPECT_EQ(cut.at(2), "ab" + cut.at(1).substr(0, 82 * 3) + ".wiki");
    // A directory's final '.' without room for its escape is left out.
    std::string escapes;
    for (int i = 0; i < 84; i++) {
        escapes += "%01";
    }
    // The directory part is 1 + 252 = 253 bytes before its dot, and the three bytes of %2E would
    // make 256. Without the leading 'a' the sum is exactly 255, so the next check expects the
    // escape to stay.
    EXPECT_EQ(namespaces({{1, 0, "a" + std::string(84, '\x01') + "./y"}}).at(1),
              "a" + escapes + "/y.wiki");
    EXPECT_EQ(namespaces({{1, 0, std::string(84, '\x01') + "./y"}}).at(1), escapes + "%2E/y.wiki");
}

TEST(Layout, PagesThatWouldShareAFileAreToldApart) {
    const std::string e_acute = "\xc3\xa9", E_acute = "\xc3\x89", zwnj = "\xe2\x80\x8c";
    // The lower page id keeps the path, whatever the order of the input. The other page gets ~ and
    // its id before ".wiki", or after the directory part that is in the way, as in
    // "Foo.wiki~7/Bar.wiki". A path that another page has by its own title is not handed out: page
    // 2 cannot take "Foo~2.wiki" from page 3 and moves on to "Foo~2~2.wiki". Files are compared
    // without regard to case, but directories that differ in case alone are no clash.
    const struct {
        const char *what;
        std::vector<Page> pages;
        Paths expected;
    } cases[] = {
        {"the character mapping",
         {{9, 0, "A_B"}, {5, 0, "A*B"}, {1, 0, "A:B"}, {3, 0, "A?B"}},
         {{1, "A_B.wiki"}, {3, "A_B~3.wiki"}, {5, "A_B~5.wiki"}, {9, "A_B~9.wiki"}}},
        {"ASCII case", {{2, 0, "Foo"}, {1, 0, "FOO"}}, {{1, "FOO.wiki"}, {2, "Foo~2.wiki"}}},
        {"Unicode case",
         {{4, 0, E_acute + "mile"}, {7, 0, e_acute + "mile"}},
         {{4, E_acute + "mile.wiki"}, {7, e_acute + "mile~7.wiki"}}},
        {"a code point HFS+ ignores",
         {{1, 0, "AB"}, {2, 0, "A" + zwnj + "B"}},
         {{1, "AB.wiki"}, {2, "A" + zwnj + "B~2.wiki"}}},
        {"a file in the way of a directory",
         {{7, 0, "Foo.wiki/Bar"}, {3, 0, "Foo"}},
         {{3, "Foo.wiki"}, {7, "Foo.wiki~7/Bar.wiki"}}},
        {"a directory in the way of a file",
         {{2, 0, "Foo.wiki/Bar"}, {5, 0, "Foo"}},
         {{2, "Foo.wiki/Bar.wiki"}, {5, "Foo~5.wiki"}}},
        {"a file in the way of a directory, by case",
         {{1, 0, "foo"}, {2, 0, "FOO.WIKI/x"}},
         {{1, "foo.wiki"}, {2, "FOO.WIKI~2/x.wiki"}}},
        {"a deeper directory",
         {{1, 0, "A/B"}, {2, 0, "A/B.wiki/C"}},
         {{1, "A/B.wiki"}, {2, "A/B.wiki~2/C.wiki"}}},
        {"a main page under a namespace's directory",
         {{9, 1, "X"}, {4, 0, "Talk/X"}},
         {{4, "Talk/X.wiki"}, {9, "Talk/X~9.wiki"}}},
        {"doubled slashes", {{1, 0, "a//b"}, {2, 0, "a/b"}}, {{1, "a/b.wiki"}, {2, "a/b~2.wiki"}}},
        {"a title ending in .wiki, and a page owning the first new name",
         {{1, 0, "Foo"}, {2, 0, "Foo.wiki"}, {3, 0, "Foo~2"}},
         {{1, "Foo.wiki"}, {2, "Foo~2~2.wiki"}, {3, "Foo~2.wiki"}}},
        {"no clash: a main page named like a namespace's directory",
         {{1, 0, "Talk"}, {2, 1, "Talk"}, {3, 1, "X"}, {4, 0, "User_talk"}},
         {{1, "Talk.wiki"}, {2, "Talk/Talk.wiki"}, {3, "Talk/X.wiki"}, {4, "User_talk.wiki"}}},
        {"no clash: directories that differ in case only",
         {{1, 0, "Dir/a"}, {2, 0, "DIR/b"}},
         {{1, "Dir/a.wiki"}, {2, "DIR/b.wiki"}}},
        {"a page id given twice is named after its first entry",
         {{1, 0, "First"}, {1, 0, "Second"}},
         {{1, "First.wiki"}}},
    };
    for (const auto &c : cases) {
        const PageLayout l = layout_of(LAYOUT_NAMESPACES, c.pages);
        EXPECT_EQ(paths_of(l), c.expected) << c.what;
        // A rename must be reported with the path that was really assigned, carry the page's own
        // id, and not be put down to an earlier import, as none was given.
        for (const LayoutRename &r : l.renamed) {
            EXPECT_EQ(r.path, c.expected.at(r.page_id)) << c.what;
            EXPECT_NE(r.path.find("~" + std::to_string(r.page_id)), std::string::npos) << c.what;
            EXPECT_FALSE(r.earlier) << c.what;
        }
    }
    // The renamed list holds exactly the pages that lost their own path.
    const PageLayout l = layout_of(LAYOUT_NAMESPACES, cases[0].pages);
    ASSERT_EQ(renamed_ids(l), (std::vector<uint32_t>{3, 5, 9}));
    EXPECT_EQ(l.renamed[0].title, "A?B");
    EXPECT_EQ(l.renamed[0].page_namespace, 0);
}

TEST(Layout, NamesNearTheLengthLimitAreCutBetweenCharacters) {
    // Both names are 124 two-byte characters and differ only in the case of the first, so they
    // clash and the higher id is renamed.
    std::string lower, upper = "\xc3\x89";
    for (int i = 0; i < 124; i++) {
        lower += "\xc3\xa9";  // é: 248 bytes, a 253-byte name with ".wiki"
    }
    for (int i = 1; i < 124; i++) {
        upper += "\xc3\xa9";
    }
    const Paths p = namespaces({{1, 0, lower}, {4000000000u, 0, upper}});
    EXPECT_EQ(p.at(1), lower + ".wiki");
    const std::string &renamed = p.at(4000000000u);
    EXPECT_LE(renamed.size(), 255u);
    EXPECT_TRUE(valid_utf8(renamed));
    // The suffix "~4000000000.wiki" takes 16 bytes, leaving 239 of the 255. That would split a
    // two-byte character, so the stem is cut to 238 and the name is 254 bytes long.
    EXPECT_EQ(renamed, upper.substr(0, 238) + "~4000000000.wiki");
    EXPECT_TRUE(mw_layout_path_is_safe(renamed));
}

TEST(Layout, SiteNamespaceNamesNameTheDirectories) {
    // A namespace name is one directory, so the '/' in "../x" becomes '_' rather than a separator.
    // Invisible characters inside ".git" do not hide it, "Git~1" loses its '~', and 300 letters
    // are cut to 200. The name given for namespace 0 goes unused, since main pages sit at the top,
    // and namespace 12, which has no entry here, gets "Help". Page ids are the namespace number
    // plus one.
    const LayoutNamespaceNames site = {{0, "Main"},
                                       {1, "Diskussion"},
                                       {2, "Benutzer"},
                                       {3, "Benutzer Diskussion"},
                                       {4, ".git"},
                                       {5, "../x"},
                                       {6, "A:B"},
                                       {7, ""},
                                       {8, ".g\xe2\x80\x8ci\xef\xbb\xbft"},
                                       {9, ".."},
                                       {10, "Git~1"},
                                       {11, std::string(300, 'n')}};
    std::vector<Page> pages;
    for (int32_t ns = 0; ns <= 12; ns++) {
        pages.push_back({static_cast<uint32_t>(ns + 1), ns, "P"});
    }
    const Paths expected = {{1, "P.wiki"},          {2, "Diskussion/P.wiki"},
                            {3, "Benutzer/P.wiki"}, {4, "Benutzer_Diskussion/P.wiki"},
                            {5, "_git/P.wiki"},     {6, ".._x/P.wiki"},
                            {7, "A_B/P.wiki"},      {8, "File_talk/P.wiki"},
                            {9, "_git/P.wiki"},     {10, "__/P.wiki"},
                            {11, "Git_1/P.wiki"},   {12, std::string(200, 'n') + "/P.wiki"},
                            {13, "Help/P.wiki"}};
    const PageLayout l = layout_of(LAYOUT_NAMESPACES, pages, &site);
    // Namespaces 4 and 8 meet in "_git": the lower id keeps the file.
    Paths want = expected;
    want[9] = "_git/P~9.wiki";
    EXPECT_EQ(paths_of(l), want);
    for (const auto &[id, path] : l.paths) {
        EXPECT_TRUE(mw_layout_path_is_safe(path)) << path;
    }
}

TEST(Layout, NamesOfAnEarlierImportStay) {
    // Page 9 loses "A_B.wiki" to page 5 already in this first round, so its "~9" name is among
    // those that have to survive the second.
    const std::vector<Page> first = {
        {5, 0, "A:B"}, {9, 0, "A_B"}, {8, 0, "Foo.wiki/Bar"}, {12, 0, "X"}, {20, 1, "Y"}};
    const PageLayout l1 = layout_of(LAYOUT_NAMESPACES, first);
    const Paths p1 = paths_of(l1);
    EXPECT_EQ(p1, (Paths{{5, "A_B.wiki"},
                         {8, "Foo.wiki/Bar.wiki"},
                         {9, "A_B~9.wiki"},
                         {12, "X.wiki"},
                         {20, "Talk/Y.wiki"}}));

    // The newer dump has pages with lower ids that meet every earlier name.
    std::vector<Page> second = first;
    second.insert(second.end(), {{3, 0, "A?B"}, {2, 0, "Foo"}, {1, 0, "x"}, {4, 0, "Talk/Y"}});
    const LayoutEarlierPaths earlier(l1.paths.begin(), l1.paths.end());
    const PageLayout l2 = layout_of(LAYOUT_NAMESPACES, second, nullptr, &earlier);
    Paths p2 = paths_of(l2);
    for (const auto &[id, path] : p1) {
        EXPECT_EQ(p2.at(id), path) << id;
    }
    // Earlier paths outrank the order of ids, so the newcomers give way although 1 to 4 are the
    // lowest ids. Page 2 cannot have "Foo.wiki" because page 8 keeps it as a directory, and page 1
    // meets "X.wiki" by case.
    EXPECT_EQ(p2.at(3), "A_B~3.wiki");
    EXPECT_EQ(p2.at(2), "Foo~2.wiki");
    EXPECT_EQ(p2.at(1), "x~1.wiki");
    EXPECT_EQ(p2.at(4), "Talk/Y~4.wiki");
    EXPECT_EQ(renamed_ids(l2), (std::vector<uint32_t>{1, 2, 3, 4, 9}));
    // Page 9 is the one whose kept path differs from what its title gives, so it alone is marked
    // as an earlier name. Pages 5, 8, 12 and 20 kept their plain paths and are not listed.
    for (const LayoutRename &r : l2.renamed) {
        EXPECT_EQ(r.earlier, r.page_id == 9) << r.page_id;
    }
    // Without the earlier names the lower ids would have won.
    EXPECT_EQ(namespaces(second).at(3), "A_B.wiki");

    // The flat layout keeps earlier names too, and has no renames of its own.
    const LayoutEarlierPaths moved = {{12, "Old_name.wiki"}};
    const PageLayout flat = layout_of(LAYOUT_FLAT, second, nullptr, &moved);
    EXPECT_EQ(flat.paths.at(12), "Old_name.wiki");
    EXPECT_EQ(flat.paths.at(5), "A_B.wiki");
    EXPECT_EQ(flat.paths.at(9), "A_B.wiki");
    EXPECT_EQ(renamed_ids(flat), (std::vector<uint32_t>{12}));
}

TEST(Layout, EarlierPathsThatAreNoPagePathsAreRefused) {
    // The entries leave the tree, reach a .git directory under a spelling that some file system
    // treats as the same (other case with a final dot, the short name git~1, an ignored code
    // point), are absolute, have empty or "." parts, or do not end in ".wiki".
    const char *bad[] = {
        "../x.wiki", ".git/x.wiki", ".GIT./x.wiki", "git~1/x.wiki", ".g\xe2\x80\x8cit/x.wiki",
        "/abs.wiki", "a//b.wiki",   "a/./b.wiki",   "x.txt",        "",
        "a/"};
    const std::vector<LayoutPage> pages = {{1, 0, "T"}};
    for (const char *path : bad) {
        EXPECT_FALSE(mw_layout_path_is_safe(path)) << path;
        const LayoutEarlierPaths earlier = {{1, path}};
        PageLayout out;
        // A leftover entry, to show that a refused call empties the result instead of leaving old
        // paths that could be mistaken for new ones.
        out.paths[99] = "stale.wiki";
        char err[256] = "";
        EXPECT_EQ(mw_layout_assign(LAYOUT_NAMESPACES, pages.data(), pages.size(), nullptr, &earlier,
                                   &out, err, sizeof err),
                  -1)
            << path;
        EXPECT_EQ(std::string(err), std::string("The earlier import's path of page 1 is no page "
                                                "path: \"") +
                                        path + "\"");
        EXPECT_TRUE(out.paths.empty());
    }
    PageLayout out;
    char err[128] = "";
    EXPECT_EQ(mw_layout_assign(LAYOUT_FLAT, nullptr, 1, nullptr, nullptr, &out, err, sizeof err),
              -1);
    EXPECT_STREQ(err, "Invalid parameters to mw_layout_assign");
}

TEST(Layout, TheOrderOfThePagesChangesNothing) {
    std::vector<Page> pages = {{9, 0, "A_B"},
                               {5, 0, "A*B"},
                               {1, 0, "A:B"},
                               {3, 0, "a?b"},
                               {7, 0, "Foo.wiki/Bar"},
                               {30, 0, "Foo"},
                               {31, 0, "FOO.wiki/Baz"},
                               {4, 0, "Talk/X"},
                               {10, 1, "X"},
                               {11, 1, "x"},
                               {12, 0, "Foo~31"},
                               {13, 0, "A_B~9"},
                               {14, 2, "Alice/Sandbox"},
                               {15, 0, "User/Alice/Sandbox"}};
    const PageLayout reference = layout_of(LAYOUT_NAMESPACES, pages);
    // The fixed seed makes a failure repeatable with the same standard library, and the round
    // number in the message tells which shuffle it was.
    std::mt19937 rng(15);
    for (int round = 0; round < 20; round++) {
        std::shuffle(pages.begin(), pages.end(), rng);
        const PageLayout l = layout_of(LAYOUT_NAMESPACES, pages);
        EXPECT_EQ(paths_of(l), paths_of(reference)) << round;
        EXPECT_EQ(renamed_ids(l), renamed_ids(reference)) << round;
    }
    // Page 13 has "A_B~9.wiki" through its own title and keeps it, although page 9 has the lower
    // id. Page 9 then needs another try, and its final ~2 counts the tries; it is not an id.
    EXPECT_EQ(paths_of(reference).at(13), "A_B~9.wiki");
    EXPECT_EQ(paths_of(reference).at(9), "A_B~9~2.wiki");
}

// --- The page rows of the real fixture wikis ---

std::vector<Page> fixture_pages(const std::string &path) {
    const std::string json = qtest::read_file(path);
    // A file that does not parse gives a null document. The yyjson accessors pass null through, so
    // the result is an empty list, which the caller's ASSERT reports.
    yyjson_doc *doc = yyjson_read(json.data(), json.size(), 0);
    std::vector<Page> out;
    yyjson_val *pages = yyjson_obj_get(yyjson_doc_get_root(doc), "pages");
    size_t i, n;
    yyjson_val *p;
    yyjson_arr_foreach(pages, i, n, p) {
        out.push_back({static_cast<uint32_t>(yyjson_get_uint(yyjson_obj_get(p, "page_id"))),
                       static_cast<int32_t>(yyjson_get_int(yyjson_obj_get(p, "namespace"))),
                       yyjson_get_str(yyjson_obj_get(p, "title"))});
    }
    yyjson_doc_free(doc);
    return out;
}

std::string ascii_lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return s;
}

// Pairs of pages that could not both be checked out: equal paths but for
// ASCII case, or one page's file a directory of the other's.
size_t pages_in_each_others_way(const std::vector<std::string> &paths) {
    // Equal paths are counted once, through a < b. A file in the way of a directory has a
    // direction, so both orders are tried: "foo.wiki" blocks "FOO.WIKI/x" but not the reverse. The
    // added '/' keeps "a.wiki" from matching "a.wikix".
    size_t pairs = 0;
    for (size_t a = 0; a < paths.size(); a++) {
        for (size_t b = 0; b < paths.size(); b++) {
            const std::string pa = ascii_lower(paths[a]), pb = ascii_lower(paths[b]);
            if ((a < b && pa == pb) || (a != b && pb.rfind(pa + "/", 0) == 0)) {
                pairs++;
            }
        }
    }
    return pairs;
}

TEST(Layout, EveryPageOfTheRealWikisHasAFileOfItsOwn) {
    size_t wikis = 0, flat_pairs = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(qtest::source_path("tests/fixtures/real"))) {
        const std::string file = entry.path().string();
        if (!file.ends_with(".truth.json")) {
            continue;
        }
        wikis++;
        const std::vector<Page> pages = fixture_pages(file);
        ASSERT_FALSE(pages.empty()) << file;
        const PageLayout ns = layout_of(LAYOUT_NAMESPACES, pages);
        const PageLayout flat = layout_of(LAYOUT_FLAT, pages);
        ASSERT_EQ(ns.paths.size(), pages.size()) << file;
        std::vector<std::string> ns_paths, flat_paths;
        for (const Page &p : pages) {
            char name[256];
            // The library's own title mapping is the yardstick: flat paths must match it exactly,
            // and so must main namespace paths, which means that no main page of these fixtures
            // may need an escape or a rename.
            sanitize_title_to_filename(p.title.c_str(), name, sizeof name);
            EXPECT_EQ(flat.paths.at(p.id), name) << p.title;
            if (p.ns == 0) {
                EXPECT_EQ(ns.paths.at(p.id), name) << p.title;
            }
            EXPECT_TRUE(mw_layout_path_is_safe(ns.paths.at(p.id))) << p.title;
            ns_paths.push_back(ns.paths.at(p.id));
            flat_paths.push_back(flat.paths.at(p.id));
        }
        EXPECT_EQ(pages_in_each_others_way(ns_paths), 0u) << file;
        flat_pairs += pages_in_each_others_way(flat_paths);
    }
    EXPECT_GE(wikis, 3u);  // every wiki of tests/fixtures/real was read
    // The fixtures hold talk pages, so the flat layout does make pages share.
    EXPECT_GT(flat_pairs, 0u);
}

}  // namespace
