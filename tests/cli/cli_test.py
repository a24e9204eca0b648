#!/usr/bin/env python3
"""Tests of the quarn command-line tool, from the outside: exit codes, what
reaches standard output and standard error, and the repository it leaves.

Usage: cli_test.py TOOL SOURCE_DIR
"""
import fcntl
import gzip
import hashlib
import json
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unicodedata
import unittest

from processes import wait_for_writer

TOOL = ""
SOURCE_DIR = ""

COMPLETED = "-- Dump completed on 2026-12-01 10:00:00\n"
BANNER = ("-- MySQL dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
          "-- Server version\t10.11.6-MariaDB\n")
TABLES = r"""CREATE TABLE `page` (`page_id` int, `page_namespace` int, `page_title` varbinary(255), `page_latest` int, PRIMARY KEY (`page_id`));
INSERT INTO `page` VALUES (1,0,'Main_Page',2),(2,0,'Help/Intro',3);
INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,rev_timestamp) VALUES (1,1,10,'first','Alice','20080115123456'),(2,1,11,'','Bob','20090115123456');
INSERT INTO `text` VALUES (10,'Hello\nworld','utf-8'),(11,'Hello again','utf-8');
"""
TINY_DUMP = BANNER + TABLES + COMPLETED

HISTORY_REFUSAL = ("quarn: {} already holds a git history; "
                   "pass --append to add the dump's commits on top of it\n")
SUMMARY = r"imported {} revisions? of ([\d,]+) pages? into {} in \d+\.\d s"


def many_pages_dump(titles):
    """One revision per title, committed in the order given."""
    pages = ",".join(f"({i},0,'{t}',{i})" for i, t in enumerate(titles, 1))
    revisions = ",".join(f"({i},{i},{i},'edit','Alice','2010010100{i:04d}')"
                         for i in range(1, len(titles) + 1))
    texts = ",".join(f"({i},'text {i}','utf-8')" for i in range(1, len(titles) + 1))
    return (BANNER + f"INSERT INTO `page` VALUES {pages};\n"
            "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
            f"rev_timestamp) VALUES {revisions};\n"
            f"INSERT INTO `text` VALUES {texts};\n" + COMPLETED)


def display_width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quarn-cli-")
        self.tmp = self._tmp.name
        home = self.path("home")
        os.mkdir(home)
        # A home of its own keeps the user's git configuration (signing,
        # hooks, hints) out of what the tests see.
        with open(os.path.join(home, ".gitconfig"), "w") as f:
            f.write("[init]\n\tdefaultBranch = main\n[user]\n\tname = Test\n\temail = t@example.org\n")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        self.env.update(HOME=home, GIT_CONFIG_NOSYSTEM="1")

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp, name)

    def write(self, name, content):
        data = content.encode() if isinstance(content, str) else content
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def quarn(self, *args):
        proc = subprocess.run([TOOL, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              env=self.env, cwd=self.tmp, timeout=120)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def git(self, repo, *args):
        return subprocess.run(["git", "-C", repo, *args], check=True, capture_output=True,
                              env=self.env, text=True).stdout

    def commit_count(self, repo):
        return int(self.git(repo, "rev-list", "--count", "HEAD"))

    def make_repo_with_commit(self, repo):
        os.makedirs(repo, exist_ok=True)
        self.git(repo, "init", "-q")
        self.git(repo, "commit", "-q", "--allow-empty", "-m", "before the import")
        return self.git(repo, "rev-parse", "HEAD").strip()

    def assert_summary(self, stderr, revisions, wiki_dir):
        self.assertRegex(stderr, "^" + SUMMARY.format(revisions, re.escape(wiki_dir)) + "\n$")


class InspectTest(ToolTestCase):
    def test_prints_the_report_followed_by_a_line_feed(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        rc, out, err = self.quarn("inspect", dump)
        self.assertEqual((rc, err), (0, ""))
        self.assertTrue(out.endswith("}\n"), out)
        report = json.loads(out)
        self.assertEqual(report["total_revisions"], 2)
        self.assertEqual(report["total_texts"], 2)
        self.assertEqual(report["dump_timestamp"], "2026-12-01 10:00:00")

    def test_failures_exit_1_with_the_library_error(self):
        missing = self.path("missing.sql")
        rc, out, err = self.quarn("inspect", missing)
        self.assertEqual((rc, out, err),
                         (1, "", f"quarn: cannot open {missing}: No such file or directory\n"))

    def test_what_import_refuses_inspect_refuses_and_a_cut_dump_is_reported(self):
        with open("/bin/true", "rb") as f:
            executable = f.read()
        for name, content in (("page.html", "<!DOCTYPE html>\n<html><body>hi</body></html>\n"),
                              ("program", executable), ("select.sql", "SELECT 1;\n")):
            with self.subTest(name):
                dump = self.write(name, content)
                rc, out, err = self.quarn("inspect", dump)
                self.assertEqual((rc, out), (1, ""), err)
                wiki = self.path("wiki-" + name)
                _, _, import_err = self.quarn("import", dump, wiki)
                # import's reason, without what it adds about WIKI_DIR
                self.assertTrue(err and import_err.startswith(err.rstrip("\n")), (err, import_err))
        cut = self.write("cut.sql", TINY_DUMP[:TINY_DUMP.index("'Hello again")])
        rc, out, err = self.quarn("inspect", cut)
        self.assertEqual((rc, err), (0, f"quarn: warning: {cut} was cut: it ends inside a row of "
                                        "table text; the report counts what it holds\n"))
        report = json.loads(out)
        self.assertEqual((report["cut"], report["shows_end"], report["total_texts"]),
                         ("it ends inside a row of table text", False, 1))
        # The compressed stream's reason names the file itself: once is enough.
        with open(os.path.join(SOURCE_DIR, "examples", "older.sql"), "rb") as f:
            cut_gz = self.write("cut.sql.gz", gzip.compress(f.read())[:-8])
        rc, out, err = self.quarn("inspect", cut_gz)
        self.assertEqual((rc, err), (0, f"quarn: warning: {cut_gz} was cut: the gzip data ends "
                                        "early (truncated file); the report counts what it holds\n"))
        rc, out, _ = self.quarn("inspect", self.write("whole.sql", TINY_DUMP))
        self.assertEqual((json.loads(out)["cut"], json.loads(out)["shows_end"]), (None, True))

    def test_a_dump_whose_comments_are_not_utf8_is_named_and_still_imports(self):
        latin1 = ("-- Server version\t5.0.51a-24+lenny1-log (Debian) \xe9t\xe9\n".encode("latin-1")
                  + TABLES.encode() + COMPLETED.encode())
        dump = self.write("latin1.sql", latin1)
        rc, out, err = self.quarn("inspect", dump)
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, f"quarn: the report of {dump} cannot be written as JSON: "
                              "its file name or a comment line of the dump is not UTF-8\n")
        wiki = self.path("wiki")
        rc, out, err = self.quarn("import", dump, wiki)
        self.assertEqual((rc, out), (0, ""))
        self.assert_summary(err, 2, wiki)
        self.assertGreaterEqual(self.commit_count(wiki), 2)

    def test_usage_errors_say_what_is_wrong_and_exit_2(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        import_usage = "usage: quarn import [OPTIONS] DUMP WIKI_DIR\n"
        cases = (
            ([], None),
            (["--frobnicate"], "quarn: unknown option '--frobnicate'\n"),
            (["-x"], "quarn: unknown option '-x'\n"),
            (["imprt", dump, "w"], "quarn: 'imprt' is not a quarn command; did you mean 'import'?\n"),
            (["frobnicate"], "quarn: 'frobnicate' is not a quarn command; see 'quarn --help'\n"),
            (["help", "imprt"], "quarn: 'imprt' is not a quarn command; did you mean 'import'?\n"),
            (["inspect"], "quarn: inspect needs DUMP\nusage: quarn inspect DUMP\n"),
            (["inspect", dump, "extra"], "quarn: unexpected argument 'extra'\nusage: quarn inspect DUMP\n"),
            (["inspect", "--bogus", dump], "quarn: unknown option '--bogus'\nusage: quarn inspect DUMP\n"),
            (["import", dump], "quarn: import needs DUMP and WIKI_DIR\n" + import_usage),
            (["import", "--frob=1", dump, "w"], "quarn: unknown option '--frob'\n" + import_usage),
            (["import", dump, "w", "--git-log"], "quarn: option '--git-log' needs a value\n" + import_usage),
            (["import", "--quiet=yes", dump, "w"], "quarn: option '--quiet' takes no value\n" + import_usage),
            (["import", "--engine=fast", dump, "w"],
             "quarn: invalid --engine: 'fast' is not one of pack, fast-import, stream or commands\n" + import_usage),
            (["import", self.tmp, dump], f"quarn: {self.tmp} is a directory, not a dump: the first "
             "argument is the dump and the second the wiki directory\n" + import_usage),
            (["inspect", self.tmp], f"quarn: {self.tmp} is a directory, not a dump\n"
             "usage: quarn inspect DUMP\n"),
            (["which", "r12", "w"], "quarn: 'r12' is not a revision id (a number such as 1234)\n"),
            (["version", "x"], "quarn: version takes no arguments\nusage: quarn version\n"),
        )
        for args, message in cases:
            with self.subTest(args=args):
                rc, out, err = self.quarn(*args)
                self.assertEqual((rc, out), (2, ""), err)
                if message is None:
                    self.assertTrue(err.startswith("usage: quarn "), err)
                elif message.count("\n") > 1:
                    self.assertEqual(err, message)
                else:
                    self.assertEqual(err.splitlines(True)[0], message)
        self.assertFalse(os.path.exists(self.path("w")))

    def test_version_and_help(self):
        for args in (["--version"], ["-V"], ["version"]):
            self.assertEqual(self.quarn(*args), (0, "quarn version 1.0.0\n", ""))
        for args in (["--help"], ["-h"], ["help"]):
            with self.subTest(args=args):
                rc, out, err = self.quarn(*args)
                self.assertEqual((rc, err), (0, ""))
                self.assertTrue(out.startswith("usage: quarn [--version] [--help] COMMAND"), out)
                for word in ("import", "inspect", "which", "mysqldump", "XML export"):
                    self.assertIn(word, out)
        for command in ("import", "inspect", "which"):
            with self.subTest(command=command):
                rc, out, err = self.quarn(command, "--help")
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(self.quarn("help", command), (0, out, ""))
                self.assertTrue(out.startswith("usage: quarn " + command), out)
                self.assertNotRegex(out, r"\b(TEXT|REQUIRED)\b")
                for line in out.splitlines():
                    self.assertLessEqual(len(line), 80, line)

    def test_the_manual_page_and_help_name_the_same_options(self):
        """A new option needs a line in the command's --help (from its parser)
        and an entry in doc/quarn.1's section of that command."""
        with open(os.path.join(SOURCE_DIR, "doc", "quarn.1")) as f:
            page = f.read()
        sections = dict(re.findall(r'^\.SS "quarn (\w+)[^"]*"\n(.*?)(?=^\.S[SH] )', page, re.M | re.S))
        self.assertEqual(sorted(sections), ["help", "import", "inspect", "version", "which"])
        for command in ("import", "inspect", "which"):
            with self.subTest(command=command):
                _, out, _ = self.quarn(command, "--help")
                in_help = set(re.findall(r"^    (?:-\w, )?(--[\w-]+)", out, re.M))
                items = re.findall(r"^\.TP\n(.*)$", sections[command], re.M)
                in_page = {m.replace("\\", "") for item in items
                           for m in re.findall(r"(\\-\\-[\w\\-]+)", item)}
                self.assertEqual(in_help, in_page)
        # groff's own warnings: a broken request or font change in the page.
        groff = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", "doc/quarn.1"],
                               cwd=SOURCE_DIR, capture_output=True, text=True)
        self.assertEqual((groff.returncode, groff.stderr), (0, ""))


class ImportTest(ToolTestCase):
    def test_replays_the_history_and_keeps_git_output_off_stdout(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        wiki = self.path("wiki")
        rc, out, err = self.quarn("import", dump, wiki)
        self.assertEqual((rc, out), (0, ""))
        self.assert_summary(err, 2, wiki)
        log = self.git(wiki, "log", "--reverse", "--format=%H %an %aI", "--", "Main_Page.wiki")
        commits = [line.split() for line in log.splitlines()]
        self.assertEqual([c[1:] for c in commits], [["Alice", "2008-01-15T12:34:56+00:00"],
                                                    ["Bob", "2009-01-15T12:34:56+00:00"]])
        self.assertEqual(self.git(wiki, "show", f"{commits[0][0]}:Main_Page.wiki"), "Hello\nworld")
        self.assertEqual(self.git(wiki, "show", f"{commits[1][0]}:Main_Page.wiki"), "Hello again")

    def test_summary_counts_every_revision_of_the_example_dump(self):
        dump = os.path.join(SOURCE_DIR, "examples", "older.sql")
        if not os.path.exists(dump):
            self.skipTest("examples/older.sql is missing")
        total = json.loads(self.quarn("inspect", dump)[1])["total_revisions"]
        wiki = self.path("wiki")
        rc, out, err = self.quarn("import", dump, wiki)
        self.assertEqual((rc, out), (0, ""))
        self.assert_summary(err, total, wiki)
        self.assertGreaterEqual(self.commit_count(wiki), total)

    def test_the_newer_example_updates_a_mirror_of_the_older_one(self):
        examples = os.path.join(SOURCE_DIR, "examples")
        wiki = self.path("wiki")
        self.assertEqual(self.quarn("import", "-q", os.path.join(examples, "older.sql"), wiki)[0], 0)
        before = self.git(wiki, "rev-parse", "HEAD").strip()
        rc, out, err = self.quarn("import", os.path.join(examples, "newer.sql"), wiki)
        self.assertEqual((rc, out), (0, ""), err)
        self.assertEqual(err, "1 revision has hidden parts (1 text, 1 summary, 0 authors): kept hidden\n"
                              "5 new revisions of 4 pages (21 already in the repository); "
                              "1 page moved; 1 page deleted\n")
        log = self.git(wiki, "log", "--format=%an: %s", "--name-status", f"{before}..HEAD")
        self.assertIn("MediaWiki Importer: Deleted FAQ:_Why_\"wiki\"?\n\nD\tFAQ__Why__wiki__.wiki", log)
        self.assertRegex(log, r"MediaWiki Importer: Moved Help/Intro to Help/Introduction\n\n"
                              r"R100\tHelp/Intro.wiki\tHelp/Introduction.wiki")
        # The hidden revision is a commit that leaves its page as it was.
        rc, hidden, _ = self.quarn("which", "26", wiki)
        self.assertEqual(rc, 0)
        self.assertEqual(self.git(wiki, "log", "-1", "--format=%s", hidden.strip()),
                         "Café_Corner (revision 26)\n")
        self.assertEqual(self.git(wiki, "diff", "--stat", hidden.strip() + "~1", hidden.strip()), "")
        fsck(self, wiki)

    def test_quiet_prints_nothing(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        wiki = self.path("wiki")
        self.assertEqual(self.quarn("import", "--quiet", dump, wiki), (0, "", ""))
        self.assertGreaterEqual(self.commit_count(wiki), 2)

    def test_an_existing_history_needs_append(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        wiki = self.path("wiki")
        before = self.make_repo_with_commit(wiki)
        rc, out, err = self.quarn("import", dump, wiki)
        self.assertEqual((rc, out, err), (1, "", HISTORY_REFUSAL.format(wiki)))
        self.assertEqual(self.commit_count(wiki), 1)

        rc, _, err = self.quarn("import", "--append", dump, wiki)
        self.assertEqual(rc, 0, err)
        self.assert_summary(err, 2, wiki)
        self.assertGreaterEqual(self.commit_count(wiki), 3)
        self.git(wiki, "merge-base", "--is-ancestor", before, "HEAD")

    def test_places_without_a_history_of_their_own_are_imported_into(self):
        def empty_repository(wiki):
            os.makedirs(wiki)
            self.git(wiki, "init", "-q")

        def empty_directory(wiki):
            os.makedirs(wiki)

        def inside_another_work_tree(wiki):
            self.make_repo_with_commit(os.path.dirname(wiki))
            os.makedirs(wiki)

        dump = self.write("tiny.sql", TINY_DUMP)
        for prepare, wiki in ((empty_repository, self.path("wiki")),
                              (empty_directory, self.path("wiki")),
                              (inside_another_work_tree, self.path("outer/wiki"))):
            with self.subTest(prepare.__name__):
                prepare(wiki)
                rc, _, err = self.quarn("import", dump, wiki)
                self.assertEqual(rc, 0, err)
                self.assertEqual(os.path.realpath(self.git(wiki, "rev-parse", "--show-toplevel").strip()),
                                 os.path.realpath(wiki))
                self.assertGreaterEqual(self.commit_count(wiki), 2)
                subprocess.run(["rm", "-rf", self.path("wiki"), self.path("outer")], check=True)

    def test_refuses_files_without_mediawiki_rows(self):
        no_tables = "no MediaWiki tables found in {0}"
        for name, content, message in (
                ("empty.sql", "", no_tables),
                ("page.html", "<?xml version='1.0'?>\n<html><body>page revision text</body></html>\n",
                 "{0} is an XML file but not a MediaWiki export; nothing was changed in {1}"),
                ("users.sql", BANNER + "INSERT INTO `user` VALUES (1,'Alice');\n" + COMPLETED, no_tables),
                ("notes.txt", "page revision text\n", no_tables)):
            with self.subTest(name):
                dump = self.write(name, content)
                wiki = self.path("wiki")
                rc, out, err = self.quarn("import", dump, wiki)
                self.assertEqual((rc, out, err), (1, "", "quarn: " + message.format(dump, wiki) + "\n"))
                self.assertFalse(os.path.exists(wiki))
        # The library recognises an XML export by its first bytes and says so.
        dump = self.write("export.xml", '<mediawiki xmlns="http://www.mediawiki.org/xml/export-0.10/">'
                                        "<page><title>Main Page</title></page></mediawiki>\n")
        rc, out, err = self.quarn("import", "--engine=commands", dump, self.path("wiki"))
        self.assertEqual((rc, out, err), (1, "", f"quarn: {dump}: a MediaWiki XML export, not a database "
                                                 "dump (the quarn tool reads XML exports)\n"))
        self.assertFalse(os.path.exists(self.path("wiki")))

    def test_a_dump_that_shows_it_was_cut_is_refused_in_both_engines(self):
        truncated = BANNER + TABLES
        sandbox = ("/*M!999999\\- enable the sandbox mode */ \n"
                   "-- MariaDB dump 10.19-11.4.2-MariaDB, for debian-linux-gnu (x86_64)\n" + TABLES)
        no_line = 'it has no "-- Dump completed" line'
        cases = (("mysqldump, truncated", "a.sql", truncated, no_line),
                 ("mariadb-dump after its sandbox line", "b.sql", sandbox, no_line),
                 ("gzip-compressed, truncated", "c.sql.gz", gzip.compress(truncated.encode()), no_line),
                 ("cut inside a row", "d.sql", TINY_DUMP[:TINY_DUMP.index("'Hello again")],
                  "it ends inside a row of table text"))
        for name, file_name, content, reason in cases:
            for engine in ("stream", "commands"):
                with self.subTest(name, engine=engine):
                    dump = self.write(file_name, content)
                    wiki = self.path("wiki-" + file_name)
                    rc, out, err = self.quarn("import", "--engine=" + engine, dump, wiki)
                    tail = f" in {wiki}" if engine == "stream" else ""
                    self.assertEqual((rc, out, err), (1, "", f"quarn: {dump} was cut: {reason}; "
                                                     f"nothing was changed{tail} (--allow-incomplete "
                                                     "imports what it holds, adding only)\n"))
                    self.assertFalse(os.path.exists(os.path.join(wiki, ".git")))
        # What a cut dump holds is imported on request, with a warning; the
        # row the cut went through is not.
        dump = self.write("d.sql", cases[3][2])
        rc, out, err = self.quarn("import", "--allow-incomplete", "--allow-missing-texts", dump,
                                  self.path("wiki-d"))
        self.assertEqual((rc, out), (0, ""), err)
        self.assertTrue(err.startswith(f"quarn: warning: {dump} was cut: it ends inside a row of "
                                       "table text; imported what it holds (--allow-incomplete)\n"), err)
        # Without a banner or saved session settings a dump cannot show its
        # end (--compact): it imports.
        for name, content in (("complete", TINY_DUMP), ("no dump program's banner", TABLES)):
            with self.subTest(name):
                dump = self.write("e.sql", content)
                wiki = self.path("wiki-e-" + name[:2])
                rc, out, err = self.quarn("import", dump, wiki)
                self.assertEqual((rc, out), (0, ""), err)
                self.assert_summary(err, 2, wiki)

    def test_external_entities_are_ignored_with_one_warning(self):
        secret = self.write("secret.txt", "do not read")
        for count, declarations in ((1, f'<!ENTITY xxe SYSTEM "file://{secret}">'),
                                    (2, f'<!ENTITY xxe SYSTEM "file://{secret}">'
                                        f'<!ENTITY % pe SYSTEM "file://{secret}">')):
            with self.subTest(count=count):
                export = self.write("ent.xml", (
                    f'<?xml version="1.0"?>\n<!DOCTYPE mediawiki [{declarations}'
                    '<!ENTITY inner "kept">]>\n<mediawiki version="0.11"><page><title>P</title>'
                    '<ns>0</ns><id>1</id><revision><id>1</id>'
                    '<timestamp>2020-01-01T00:00:00Z</timestamp><contributor><username>A'
                    '</username></contributor><text>a&xxe;b&inner;</text></revision></page>'
                    '</mediawiki>\n'))
                wiki = self.path(f"wiki{count}")
                rc, out, err = self.quarn("import", export, wiki)
                self.assertEqual((rc, out), (0, ""), err)
                which = f'"xxe" (SYSTEM "file://{secret}")'
                warning = (f"quarn: warning: {export} declares the external entity {which}; it was "
                           "ignored and its content not read\n" if count == 1 else
                           f"quarn: warning: {export} declares 2 external entities (first: {which}); "
                           "they were ignored and their content not read\n")
                self.assertTrue(err.startswith(warning), err)
                self.assert_summary(err[len(warning):], 1, wiki)
                self.assertEqual(self.git(wiki, "show", "HEAD:P.wiki"), "abkept")

    def test_max_text_size_is_passed_on_and_checked(self):
        export = self.write("big.xml", (
            '<mediawiki version="0.11"><page><title>P</title><ns>0</ns><id>1</id><revision>'
            '<id>4</id><timestamp>2020-01-01T00:00:00Z</timestamp><contributor><username>A'
            '</username></contributor><text>' + "a" * 1500 + '</text></revision></page>'
            '</mediawiki>\n'))
        wiki = self.path("wiki")
        rc, out, err = self.quarn("import", "--max-text-size=1K", export, wiki)
        self.assertEqual((rc, out, err), (1, "", "quarn: the text of revision 4 is larger than the "
                         "limit of 1024 bytes; --max-text-size raises it; nothing was changed in "
                         f"{wiki}\n"))
        self.assertFalse(os.path.exists(os.path.join(wiki, ".git")))
        self.assertEqual(self.quarn("import", "-q", "--max-text-size", "2k", export, wiki),
                         (0, "", ""))
        for args in (["--max-text-size=1.5M"], ["--max-text-size=8G"],
                     ["--engine=commands", "--max-text-size=1M"]):
            with self.subTest(args=args):
                rc, out, err = self.quarn("import", *args, export, self.path("other"))
                self.assertEqual((rc, out), (2, ""))
                self.assertIn("--max-text-size", err)

    def test_git_log_receives_git_output(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        wiki, log = self.path("wiki"), self.path("git.log")
        self.write("git.log", "old content that must go\n")
        rc, out, err = self.quarn("import", "--engine=commands", "--git-log", log, dump, wiki)
        self.assertEqual((rc, out), (0, ""), err)
        with open(log) as f:
            text = f.read()
        self.assertNotIn("old content", text)
        self.assertIn("Initialized empty Git repository", text)
        self.assertIn("(root-commit)", text)
        self.assert_summary(err, 2, wiki)

    def test_an_unwritable_git_log_stops_before_the_import(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        wiki = self.path("wiki")
        rc, out, err = self.quarn("import", "--engine=commands", "--git-log", self.path("no/such/dir/git.log"), dump, wiki)
        self.assertEqual((rc, out), (1, ""))
        self.assertRegex(err, r"^quarn: cannot open .*no/such/dir/git\.log: .+\n$")
        self.assertFalse(os.path.exists(wiki))

    def test_import_failures_exit_1_with_the_library_error(self):
        missing = self.path("missing.sql")
        rc, out, err = self.quarn("import", missing, self.path("wiki"))
        self.assertEqual((rc, out, err),
                         (1, "", f"quarn: cannot open {missing}: No such file or directory\n"))

        dump = self.write("tiny.sql", TINY_DUMP)
        not_a_directory = self.write("plain-file", "x")
        rc, out, err = self.quarn("import", dump, not_a_directory)
        self.assertEqual((rc, out), (1, ""))
        self.assertRegex(err, r"^quarn: \S[^\n]*\n$")
        self.assertNotIn("imported", err)


class MistakesTest(ToolTestCase):
    def test_a_dump_from_a_terminal_is_refused(self):
        master, slave = os.openpty()
        try:
            for args in (["import", "-", self.path("wiki")], ["inspect", "-"]):
                with self.subTest(args=args):
                    proc = subprocess.run([TOOL, *args], stdin=slave, capture_output=True,
                                          env=self.env, cwd=self.tmp, timeout=30)
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertRegex(proc.stderr.decode(), r"^quarn: standard input is a terminal; "
                                     r"pipe a dump in, as in 'bzcat DUMP.xml.bz2 \| quarn \w+ -")
        finally:
            os.close(master)
            os.close(slave)
        self.assertFalse(os.path.exists(self.path("wiki")))

    def test_a_wiki_dir_inside_another_repository_is_named_once(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        outer = self.path("project")
        self.make_repo_with_commit(outer)
        wiki = os.path.join(outer, "docs", "wiki")
        rc, out, err = self.quarn("import", dump, wiki)
        self.assertEqual((rc, out), (0, ""), err)
        warning, summary = err.split("\n", 1)
        self.assertEqual(warning, f"quarn: warning: {wiki} lies inside the git repository "
                                  f"{os.path.realpath(outer)}; it is made a repository of its own, "
                                  "nested in that one")
        self.assert_summary(summary, 2, wiki)
        # Once it is a repository of its own, the next import says nothing.
        self.git(wiki, "reset", "-q", "--hard", "HEAD~1")
        rc, out, err = self.quarn("import", dump, wiki)
        self.assertEqual((rc, out), (0, ""), err)
        self.assertNotIn("warning", err)

    def test_which_prints_the_commit_of_a_revision(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        wiki = self.path("wiki")
        self.assertEqual(self.quarn("import", "-q", dump, wiki)[0], 0)
        for rev_id in ("1", "2"):
            rc, out, err = self.quarn("which", rev_id, wiki)
            self.assertEqual((rc, err), (0, ""))
            note = self.git(wiki, "notes", "--ref=quarn", "show", out.strip())
            self.assertEqual(note.splitlines()[0], "rev_id " + rev_id)
        self.assertEqual(self.quarn("which", "3", wiki),
                         (1, "", f"quarn: no commit on the branch of {wiki} holds revision 3\n"))
        plain = self.path("plain")
        self.make_repo_with_commit(plain)
        self.assertEqual(self.quarn("which", "1", plain),
                         (1, "", f"quarn: {plain} has no refs/notes/quarn: its history was not "
                                 "written by quarn's default engine\n"))
        self.assertEqual(self.quarn("which", "1", self.path("home")),
                         (1, "", f"quarn: {self.path('home')} is not a git repository\n"))


class LayoutAndHiddenTest(ToolTestCase):
    # Pages that meet in the flat layout: an article and its talk page, and
    # two titles the character mapping makes equal; a tab in one title (the
    # namespaces layout escapes it, the flat layout keeps it).
    LAYOUT_DUMP = (BANNER + "INSERT INTO `page` VALUES (1,0,'Main_Page',1),(2,1,'Main_Page',2),"
                   "(3,0,'A:B',3),(4,0,'A*B',4),(5,0,'T\\t:',5),(6,0,'T\\t?',6);\n"
                   "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
                   "rev_timestamp) VALUES " + ",".join(
                       f"({i},{i},{i},'edit {i}','Alice','2010010100000{i}')" for i in range(1, 7))
                   + ";\nINSERT INTO `text` VALUES " + ",".join(
                       f"({i},'text {i}','utf-8')" for i in range(1, 7)) + ";\n" + COMPLETED)

    def files(self, wiki):
        return sorted(self.git(wiki, "ls-files", "-z").split("\0")[:-1])

    def test_layouts_and_the_list_of_renamed_pages(self):
        dump = self.write("layout.sql", self.LAYOUT_DUMP)
        wiki = self.path("wiki")
        rc, out, err = self.quarn("import", dump, wiki)
        self.assertEqual((rc, out), (0, ""), err)
        renamed = (f"2 pages share a file name with another page and got ~ID added; "
                   f"the list is in {wiki}/.quarn_tmp/renamed.tsv\n")
        self.assertTrue(err.startswith(renamed), err)
        self.assert_summary(err[len(renamed):], 6, wiki)
        self.assertEqual(self.files(wiki), ["A_B.wiki", "A_B~4.wiki", "Main_Page.wiki",
                                            "T%09_.wiki", "T%09_~6.wiki", "Talk/Main_Page.wiki"])
        with open(os.path.join(wiki, ".quarn_tmp", "renamed.tsv")) as f:
            self.assertEqual(f.read(), "title\tnamespace\tpath\n"
                             "A*B\t0\tA_B~4.wiki\nT\\t?\t0\tT%09_~6.wiki\n")
        self.assertEqual(self.git(wiki, "status", "--porcelain", "--untracked-files=all"), "")

        flat = self.path("flat")
        rc, out, err = self.quarn("import", "--layout=flat", dump, flat)
        self.assertEqual((rc, out), (0, ""), err)
        self.assert_summary(err, 6, flat)
        self.assertEqual(self.files(flat), ["A_B.wiki", "Main_Page.wiki", "T\t_.wiki"])
        commands = self.path("commands")
        self.assertEqual(self.quarn("import", "-q", "--engine=commands", dump, commands)[0], 0)
        self.assertEqual(self.git(flat, "rev-parse", "HEAD"), self.git(commands, "rev-parse", "HEAD"))

    def test_the_commands_engine_has_the_flat_layout_only(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        rc, out, err = self.quarn("import", "--engine=commands", "--layout=namespaces", dump,
                                  self.path("wiki"))
        self.assertEqual((rc, out), (2, ""))
        self.assertIn("--engine=commands writes the flat layout only", err)
        self.assertFalse(os.path.exists(self.path("wiki")))
        rc, out, err = self.quarn("import", "--layout=tree", dump, self.path("wiki"))
        self.assertEqual((rc, out), (2, ""))

    def test_hidden_parts_are_kept_hidden_unless_asked_for(self):
        dump = os.path.join(SOURCE_DIR, "tests/fixtures/real/mw139r-default.sql")
        kept, shown = self.path("kept"), self.path("shown")
        rc, out, err = self.quarn("import", dump, kept)
        self.assertEqual((rc, out), (0, ""), err)
        line = "6 revisions have hidden parts (3 texts, 4 summaries, 3 authors): kept hidden\n"
        self.assertTrue(err.startswith(line), err)
        self.assert_summary(err[len(line):], 90, kept)
        log = self.git(kept, "log", "--format=%an|%s")
        self.assertNotIn("doxxing", log)
        self.assertNotIn("Mallory", log)
        self.assertNotIn("Carol lives", self.git(kept, "log", "-p"))

        rc, out, err = self.quarn("import", "--include-hidden", dump, shown)
        self.assertEqual((rc, out), (0, ""), err)
        warning = ("quarn: warning: 6 revisions have hidden parts (3 texts, 4 summaries, 3 authors): "
                   "written as the dump holds them (--include-hidden); the history now holds what "
                   "the wiki's administrators hid\n")
        self.assertTrue(err.startswith(warning), err)
        self.assert_summary(err[len(warning):], 90, shown)
        self.assertIn("doxxing", self.git(shown, "log", "--format=%s"))
        self.assertEqual(self.quarn("import", "-q", dump, self.path("quiet")), (0, "", ""))

    def test_the_commands_engine_refuses_a_dump_with_hidden_parts_unless_asked(self):
        dump = os.path.join(SOURCE_DIR, "tests/fixtures/real/mw139r-default.sql")
        wiki = self.path("wiki")
        rc, out, err = self.quarn("import", "--engine=commands", dump, wiki)
        self.assertEqual((rc, out), (1, ""))
        self.assertEqual(err, "quarn: --engine=commands writes every part of every revision, "
                         "and 6 revisions have parts the wiki hides; use the default engine, "
                         "which keeps them hidden, or pass --include-hidden to publish them\n")
        self.assertFalse(os.path.exists(wiki))
        rc, out, err = self.quarn("import", "-q", "--engine=commands", "--include-hidden", dump,
                                  wiki)
        self.assertEqual((rc, out, err), (0, "", ""))
        self.assertIn("Carol lives", self.git(wiki, "log", "-p"))

    def test_every_form_of_a_real_export_with_hidden_texts_imports(self):
        real = os.path.join(SOURCE_DIR, "tests/fixtures/real")
        forms = ["mw139r-full.xml" + ext for ext in ("", ".gz", ".bz2", ".xz", ".zst")]
        forms += ["mw139r-full-multistream.xml.bz2", "mw139r-full.7z"]
        heads = set()
        for i, form in enumerate(forms):
            with self.subTest(form=form):
                wiki = self.path(f"wiki{i}")
                rc, out, err = self.quarn("import", os.path.join(real, form), wiki)
                self.assertEqual((rc, out), (0, ""), err)
                self.assertTrue(err.startswith("6 revisions have hidden parts (3 texts, 4 summaries, "
                                               "3 authors): kept hidden\n"), err)
                heads.add(self.git(wiki, "rev-parse", "HEAD"))
        self.assertEqual(len(heads), 1)
        # The export holds none of what the wiki hid: asking for it changes
        # nothing, and the tool says so once.
        shown = self.path("shown")
        rc, out, err = self.quarn("import", "--include-hidden", os.path.join(real, forms[0]), shown)
        self.assertEqual((rc, out), (0, ""), err)
        self.assertEqual(self.git(shown, "rev-parse", "HEAD"), heads.pop())
        warnings = [line for line in err.splitlines() if line.startswith("quarn: warning:")]
        self.assertEqual(warnings, [
            "quarn: warning: 6 revisions have hidden parts (3 texts, 4 summaries, 3 authors), and "
            "the dump holds none of them: --include-hidden cannot write what it leaves out, so "
            "they stay hidden",
            "quarn: warning: 1 of 87 texts differ from the sha1 the export records (first: "
            "revision 16); imported as the export holds them"])
        for secret in ("555-0142", "Carol lives", "confidential-4711", "Mallory"):
            self.assertNotIn(secret, self.git(shown, "log", "-p", "--format=%an %s %b"))


def fsck(test, repo):
    proc = subprocess.run(["git", "-C", repo, "fsck", "--strict"], capture_output=True,
                          env=test.env, text=True)
    test.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


class UnopenableDumpTest(ToolTestCase):
    def test_the_systems_reason_follows_the_librarys_message(self):
        cases = [("missing", self.path("missing.sql"), "No such file or directory"),
                 ("below a file", self.write("plain", "x") + "/dump.sql", "Not a directory")]
        if os.geteuid() != 0:  # root reads a file of mode 000
            locked = self.write("locked.sql", TINY_DUMP)
            os.chmod(locked, 0)
            cases.append(("unreadable", locked, "Permission denied"))
        for name, dump, reason in cases:
            for args in (["inspect"], ["import"], ["import", "--engine=commands"]):
                with self.subTest(name, args=args):
                    wiki = self.path("wiki")
                    extra = [wiki] if args[0] == "import" else []
                    rc, out, err = self.quarn(*args, dump, *extra)
                    self.assertEqual((rc, out, err),
                                     (1, "", f"quarn: cannot open {dump}: {reason}\n"))
                    self.assertFalse(os.path.exists(wiki))


class GitLogPlacementTest(ToolTestCase):
    def test_a_log_that_would_overwrite_the_dump_or_the_repository_is_refused(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        wiki = self.path("wiki")
        self.make_repo_with_commit(wiki)
        os.link(dump, self.path("hard-link.sql"))
        os.symlink(dump, self.path("sym-link.sql"))
        os.symlink(os.path.join(wiki, ".git"), self.path("git-dir-link"))
        os.mkdir(os.path.join(wiki, ".quarn_tmp"))
        is_dump = f"is the dump {dump} under another name; git's output would overwrite it"
        in_git = (f"lies inside the git directory of {wiki}; "
                  "git's output would be written into the repository it is changing")
        cases = (("the dump itself", dump, is_dump),
                 ("the dump by a relative name", "./tiny.sql", is_dump),
                 ("a hard link to the dump", self.path("hard-link.sql"), is_dump),
                 ("a symbolic link to the dump", self.path("sym-link.sql"), is_dump),
                 ("a new file in .git", os.path.join(wiki, ".git", "import.log"), in_git),
                 ("git's own index", os.path.join(wiki, ".git", "index"), in_git),
                 ("in .git through a link", self.path("git-dir-link/import.log"), in_git),
                 ("in .git by a roundabout name", os.path.join(wiki, "sub", "..", ".git", "x.log"), in_git),
                 ("the import's working directory", os.path.join(wiki, ".quarn_tmp", "commit_msg.txt"),
                  f"lies inside {wiki}/.quarn_tmp, the import's working directory"))
        os.mkdir(os.path.join(wiki, "sub"))
        head = self.git(wiki, "rev-parse", "HEAD")
        for name, log, why in cases:
            with self.subTest(name):
                rc, out, err = self.quarn("import", "--engine=commands", "--append", "--git-log", log,
                                          dump, wiki)
                self.assertEqual((rc, out, err), (1, "", f"quarn: --git-log {log} {why}\n"))
                with open(dump) as f:
                    self.assertEqual(f.read(), TINY_DUMP)
                self.assertEqual(self.git(wiki, "rev-parse", "HEAD"), head)
        fsck(self, wiki)
        # A log beside the repository, under a name that resembles it, is fine.
        rc, _, err = self.quarn("import", "--engine=commands", "--append", "--git-log",
                                self.path("wiki.git.log"), dump, wiki)
        self.assertEqual(rc, 0, err)


class GitChatterTest(ToolTestCase):
    def plain_git_home(self, extra=""):
        """A configuration without init.defaultBranch: git init gives its hints."""
        with open(os.path.join(self.env["HOME"], ".gitconfig"), "w") as f:
            f.write(extra)

    def repository_due_for_packing(self, wiki):
        """git gc --auto judges by the loose objects in objects/17: with
        gc.auto=1 two of them make every commit start it."""
        os.makedirs(wiki)
        self.git(wiki, "init", "-q")
        found, i = 0, 0
        while found < 2:
            data = f"loose {i}\n".encode()
            i += 1
            if hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest().startswith("17"):
                blob = subprocess.run(["git", "-C", wiki, "hash-object", "-w", "--stdin"],
                                      input=data, check=True, capture_output=True,
                                      env=self.env).stdout.decode().strip()
                # Reachable, or gc would warn about them (a warning that
                # rightly reaches the terminal); a tag is no history.
                self.git(wiki, "tag", f"loose-{found}", blob)
                found += 1

    def test_routine_output_stays_off_the_terminal(self):
        self.plain_git_home("[gc]\n\tauto = 1\n")
        dump = self.write("many.sql", many_pages_dump([f"Page_{i}" for i in range(12)]))
        for args in ([], ["--engine=commands"], ["--engine=commands", "--quiet"],
                     ["--engine=commands", "--git-log", self.path("git.log")]):
            with self.subTest(args=args):
                wiki = self.path("wiki")
                if "--git-log" in args:
                    self.repository_due_for_packing(wiki)
                rc, out, err = self.quarn("import", *args, dump, wiki)
                self.assertEqual((rc, out), (0, ""), err)
                if "--quiet" in args:
                    self.assertEqual(err, "")
                else:
                    self.assert_summary(err, 12, wiki)
                fsck(self, wiki)
                subprocess.run(["rm", "-rf", wiki], check=True)
        with open(self.path("git.log")) as f:
            log = f.read()
        self.assertIn("Auto packing the repository", log)
        self.assertIn("(root-commit)", log)

    def hooked_repository(self, hook):
        wiki = self.path("wiki")
        os.makedirs(wiki)
        self.git(wiki, "init", "-q")
        path = os.path.join(wiki, ".git", "hooks", "pre-commit")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + hook)
        os.chmod(path, 0o755)
        return wiki

    def test_alerts_reach_the_terminal_and_a_failing_hook_is_heard(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        wiki = self.hooked_repository("echo 'hook chatter' >&2\n"
                                      "echo 'warning: the hook has doubts' >&2\n")
        rc, out, err = self.quarn("import", "--engine=commands", dump, wiki)
        self.assertEqual((rc, out), (0, ""), err)
        warning = "warning: the hook has doubts\n"
        # Two revisions and the "Initialize" commit of Help/Intro.
        self.assertTrue(err.startswith(warning * 3), err)
        self.assert_summary(err[3 * len(warning):], 2, wiki)
        subprocess.run(["rm", "-rf", wiki], check=True)

        wiki = self.hooked_repository("echo 'no commits on a Tuesday' >&2\nexit 1\n")
        rc, out, err = self.quarn("import", "--engine=commands", dump, wiki)
        self.assertEqual((rc, out), (1, ""))
        self.assertRegex(err, r"^quarn: git: no commits on a Tuesday\n"
                              r"quarn: git commit failed with exit status 1 \(revision 1 of \"Main_Page\"\)\n$")


class MissingTextTest(ToolTestCase):
    # Revision 3 (2007) and revision 2 (2009) name texts 99 and 98, which
    # the dump lacks; revision 3 comes first in time.
    DUMP = (BANNER + "INSERT INTO `page` VALUES (1,0,'Main_Page',2),(2,0,'P',3);\n"
            "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,rev_timestamp) "
            "VALUES (1,1,10,'first','Alice','20080115123456'),(2,1,98,'','Bob','20090115123456'),"
            "(3,2,99,'','Bob','20070115123456');\n"
            "INSERT INTO `text` VALUES (10,'Hello','utf-8');\n" + COMPLETED)
    ONE = (BANNER + "INSERT INTO `page` VALUES (1,0,'Main_Page',2);\n"
           "INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,rev_timestamp) "
           "VALUES (1,1,10,'first','Alice','20080115123456'),(2,1,11,'','Bob','20090115123456');\n"
           "INSERT INTO `text` VALUES (10,'Hello','utf-8');\n" + COMPLETED)

    # A stub export: sizes without texts, and no mark that they are hidden.
    STUB = ('<mediawiki version="0.11"><page><title>P</title><ns>0</ns><id>1</id>'
            '<revision><id>1</id><timestamp>2020-01-01T00:00:00Z</timestamp>'
            '<contributor><username>A</username></contributor><text bytes="5" /></revision>'
            '</page></mediawiki>\n')

    def test_a_stub_export_is_refused_unless_allowed(self):
        stub = self.write("stub.xml", self.STUB)
        wiki = self.path("wiki")
        rc, out, err = self.quarn("import", stub, wiki)
        self.assertEqual((rc, out), (1, ""))
        self.assertIn('1 revision names a text the dump does not hold (text 1 of revision 1, "P")',
                      err)
        rc, out, err = self.quarn("import", "-q", "--allow-missing-texts", stub, wiki)
        self.assertEqual((rc, out, err), (0, "", ""))

    def test_refused_unless_allowed(self):
        two = self.write("two.sql", self.DUMP)
        one = self.write("one.sql", self.ONE)
        hint = "; the dump may be incomplete (--allow-missing-texts imports them as empty files)"
        two_message = ('2 revisions name texts the dump does not hold (first: text 99 of revision 3, "P")'
                       + hint)
        one_message = ('1 revision names a text the dump does not hold (text 11 of revision 2, "Main_Page")'
                       + hint)
        for engine in ("stream", "commands"):
            for dump, message in ((two, two_message), (one, one_message)):
                with self.subTest(engine=engine, dump=dump):
                    wiki = self.path("wiki")
                    rc, out, err = self.quarn("import", f"--engine={engine}", dump, wiki)
                    tail = f"; nothing was changed in {wiki}" if engine == "stream" else ""
                    self.assertEqual((rc, out, err), (1, "", f"quarn: {message}{tail}\n"))
                    self.assertFalse(os.path.exists(wiki))

                    rc, out, err = self.quarn("import", f"--engine={engine}", "--allow-missing-texts",
                                              dump, wiki)
                    self.assertEqual((rc, out), (0, ""), err)
                    # Both dumps end with revision 2, whose text is missing.
                    self.assertEqual(self.git(wiki, "show", "HEAD:Main_Page.wiki"), "")
                    self.assertEqual(self.git(wiki, "show", "HEAD~1:Main_Page.wiki"), "Hello")
                    fsck(self, wiki)
                    subprocess.run(["rm", "-rf", wiki], check=True)


class CommandsInterruptTest(ToolTestCase):
    def start(self, wiki, dump, *args):
        proc = subprocess.Popen([TOOL, "import", "--engine=commands", *args, dump, wiki],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env, cwd=self.tmp,
                                start_new_session=True)
        deadline = time.time() + 60
        while time.time() < deadline:
            count = subprocess.run(["git", "-C", wiki, "rev-list", "--count", "HEAD"],
                                   capture_output=True, env=self.env, text=True)
            if count.returncode == 0 and int(count.stdout) >= 5:
                return proc
            time.sleep(0.05)
        proc.kill()
        self.fail("the import made no commits")

    def test_stops_after_a_whole_commit(self):
        dump = self.write("many.sql", many_pages_dump([f"Page_{i}" for i in range(400)]))
        # The terminal's Ctrl-C reaches the whole process group, git included;
        # kill(1) reaches the tool alone.
        cases = (("Ctrl-C", signal.SIGINT, True, 130, False),
                 ("SIGTERM to the tool", signal.SIGTERM, False, 143, False),
                 ("SIGTERM to the group, on an earlier history", signal.SIGTERM, True, 143, True))
        for name, sig, group, status, append in cases:
            with self.subTest(name):
                wiki = self.path("wiki")
                before = self.make_repo_with_commit(wiki) if append else None
                proc = self.start(wiki, dump, *(["--append"] if append else []))
                if group:
                    os.killpg(proc.pid, sig)
                else:
                    proc.send_signal(sig)
                out, err = proc.communicate(timeout=60)
                err = err.decode()
                self.assertEqual((proc.returncode, out), (status, b""), err)
                committed = self.commit_count(wiki) - (1 if append else 0)
                self.assertLess(committed, 400)
                start_over = (f"run 'git -C {wiki} reset --hard {before}' and the import again with --append"
                              if append else f"remove {wiki} and run the import again")
                self.assertEqual(err, f"quarn: interrupted; {committed} of 400 revisions were committed "
                                      f"and {wiki} holds a partial history; to start over, {start_over} "
                                      "(--append now would commit these revisions a second time)\n")
                self.assertEqual(self.git(wiki, "status", "--porcelain"), "")
                self.assertFalse(os.path.exists(os.path.join(wiki, ".git", "index.lock")))
                self.assertEqual(os.listdir(os.path.join(wiki, ".quarn_tmp")), [])
                fsck(self, wiki)
                if append:
                    self.git(wiki, "merge-base", "--is-ancestor", before, "HEAD")
                subprocess.run(["rm", "-rf", wiki], check=True)


class StreamEngineTest(ToolTestCase):
    def test_standard_input_and_fifos_are_read_in_one_pass(self):
        wiki_file = self.path("from-file")
        self.assertEqual(self.quarn("import", "-q", self.write("tiny.sql", TINY_DUMP), wiki_file)[0], 0)
        expected = self.git(wiki_file, "rev-parse", "HEAD")
        wiki = self.path("from-stdin")
        proc = subprocess.run([TOOL, "import", "-", wiki], input=TINY_DUMP.encode(),
                              capture_output=True, env=self.env, cwd=self.tmp, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assert_summary(proc.stderr.decode(), 2, wiki)
        self.assertEqual(self.git(wiki, "rev-parse", "HEAD"), expected)

        fifo = self.path("dump.fifo")
        os.mkfifo(fifo)
        wiki = self.path("from-fifo")
        proc = subprocess.Popen([TOOL, "import", "-q", fifo, wiki], stderr=subprocess.PIPE,
                                env=self.env, cwd=self.tmp)
        with open(fifo, "w") as f:
            f.write(TINY_DUMP)
        self.assertEqual(proc.wait(timeout=60), 0, proc.stderr.read())
        self.assertEqual(self.git(wiki, "rev-parse", "HEAD"), expected)
        self.assertEqual(self.git(wiki, "status", "--porcelain"), "")

    def test_the_commands_engine_refuses_what_it_cannot_read_twice(self):
        rc, out, err = self.quarn("import", "--engine=commands", "-", self.path("wiki"))
        self.assertEqual((rc, out), (1, ""))
        self.assertIn("reads only regular files", err)
        self.assertFalse(os.path.exists(self.path("wiki")))

    def test_sigint_mid_import_changes_nothing(self):
        for engine in ("pack", "fast-import"):
            with self.subTest(engine):
                self.sigint_mid_import(engine)

    def sigint_mid_import(self, engine):
        wiki = self.path("wiki-" + engine)
        before = self.make_repo_with_commit(wiki)
        fifo = self.path(engine + ".fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([TOOL, "import", "--append", f"--engine={engine}", fifo, wiki],
                                stderr=subprocess.PIPE, env=self.env, cwd=self.tmp)
        with open(fifo, "w") as f:
            dump = many_pages_dump([f"Page_{i}" for i in range(200)])
            f.write(dump[: len(dump) // 2])
            f.flush()
            # The rest of the dump is held back, so the import is still
            # reading when the signal comes.
            self.assertTrue(wait_for_writer(proc, wiki, engine), engine + " never started")
            proc.send_signal(signal.SIGINT)
            self.assertEqual(proc.wait(timeout=60), 130)
        os.unlink(fifo)
        err = proc.stderr.read().decode()
        # A pipe cannot be read again: nothing is kept for another run.
        self.assertRegex(err, r"^quarn: interrupted; nothing was changed in \S+; nothing is "
                              r"kept: 'quarn import --append --engine=\S+ \S+ \S+' starts again\n$")
        self.assertEqual(self.git(wiki, "rev-parse", "HEAD").strip(), before)
        self.assertEqual(self.git(wiki, "status", "--porcelain"), "")
        self.assertEqual(self.git(wiki, "for-each-ref", "refs/quarn"), "")
        self.assertEqual([n for n in os.listdir(os.path.join(wiki, ".git/objects/pack"))
                          if n.startswith(".quarn")], [])
        subprocess.run(["git", "-C", wiki, "fsck", "--strict"], check=True, capture_output=True,
                       env=self.env)


class TerminalTest(ToolTestCase):
    COLUMNS = 100

    def run_on_terminal(self, *args, columns=None):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ,
                    struct.pack("HHHH", 24, columns or self.COLUMNS, 0, 0))
        proc = subprocess.Popen([TOOL, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=slave, env=self.env, cwd=self.tmp)
        os.close(slave)
        chunks = []
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: the tool and its git children are gone
                break
            if not data:
                break
            chunks.append(data)
        os.close(master)
        out = proc.stdout.read()
        proc.stdout.close()
        rc = proc.wait(timeout=120)
        # The terminal turns each line feed into CR LF; only the tool's own
        # carriage returns matter here.
        return rc, out, b"".join(chunks).decode("utf-8").replace("\r\n", "\n")

    def drawn_lines(self, terminal_output):
        """The text of each redraw, and what followed the last one."""
        parts = terminal_output.split("\r\x1b[K")
        return [p for p in parts[1:-1] if p], parts[-1]

    def test_progress_is_redrawn_in_place_and_cut_to_the_terminal(self):
        # The first commit's title is always drawn: wide characters, accents
        # and an escape sequence that must not reach the terminal.
        first = "\x1b]0;owned\x07" + "日本語_Café_" * 12
        titles = [first] + [f"Page_{i}_" + "x" * 120 for i in range(2, 31)]
        dump = self.write("many.sql", many_pages_dump(titles))
        wiki = self.path("wiki")
        rc, out, terminal = self.run_on_terminal("import", dump, wiki)
        self.assertEqual((rc, out), (0, b""), terminal)
        self.assertNotIn("\x1b]", terminal)
        lines, last = self.drawn_lines(terminal)
        self.assertRegex(last, "^" + SUMMARY.format(30, re.escape(wiki)) + "\n$")
        progress = [line for line in lines if " rev " in line]
        self.assertTrue(progress, lines)
        self.assertRegex(progress[0], r"^\[[#-]+\] +\d+%  1/30 rev  1 page  [\d,]+ rev/s  0:\d\d "
                                      r"\((\d+:\d\d|-:--) left\)  \?\]0;owned\?日本語_Café_")
        for line in lines:
            self.assertNotIn("\n", line)
            self.assertLessEqual(display_width(line), self.COLUMNS - 1, line)
        self.assertGreaterEqual(display_width(progress[0]), self.COLUMNS - 2)

    def test_counts_without_a_bar_when_there_is_no_revision_total(self):
        dump = self.write("pages.sql", BANNER + "INSERT INTO `page` VALUES (1,0,'Sandbox',0);\n" + COMPLETED)
        rc, _, terminal = self.run_on_terminal("import", dump, self.path("wiki"))
        self.assertEqual(rc, 0, terminal)
        lines, last = self.drawn_lines(terminal)
        progress = [line for line in lines if "reading" not in line]
        self.assertTrue(progress, lines)
        for line in progress:
            self.assertRegex(line, r"^0 revisions  1 page  0 rev/s  0:\d\d  (Sandbox|"
                                   r"writing [\d,]+ notes?|writing the pack's index|checking out 1 file|"
                                   r"updating the branch)$")
        self.assertRegex(last, "^" + SUMMARY.format(0, ".*") + "\n$")

    # What a whole line of each phase may hold: fields are left out whole,
    # never cut, and the percentage and the time left always stay.
    LINE_SHAPES = (
        r"^(\[[#-]+\]  )? *\d+%  (reading [\d.]+/[\d.]+ \w+  )?([\d.]+ \w+/s  )?"
        r"\d+:\d\d \((\d+:\d\d|-:--) left to read\)(  .{12,})?$",
        r"^(\[[#-]+\]  )? *\d+%  ([\d,]+/[\d,]+ rev  )?([\d,]+ pages?  )?(\([\d,]+ held\)  )?"
        r"([\d,]+ rev/s  )?\d+:\d\d \((\d+:\d\d|-:--) left\)(  .{12,})?$",
        r"^(\[[#-]+\]  )? *\d+%  (writing [\d,]+ notes?|writing the pack's index|"
        r"checking out [\d,]+ files?|"
        r"updating the branch)  \d+:\d\d \((\d+:\d\d|-:--) left\)$",
        r"^reading ",  # the status line before the first byte
    )

    def test_narrow_terminals_drop_whole_fields(self):
        dump = self.write("many.sql", many_pages_dump([f"Page_{i}_" + "x" * 40 for i in range(200)]))
        for columns in (80, 60, 40):
            with self.subTest(columns=columns):
                wiki = self.path(f"wiki{columns}")
                rc, _, terminal = self.run_on_terminal("import", dump, wiki, columns=columns)
                self.assertEqual(rc, 0, terminal)
                lines, _ = self.drawn_lines(terminal)
                self.assertTrue(any(" left)" in line for line in lines), lines)
                for line in lines:
                    self.assertLessEqual(display_width(line), columns - 1, line)
                    self.assertTrue(any(re.match(shape, line) for shape in self.LINE_SHAPES), line)
                if columns == 80:  # the title is left out before anything else
                    self.assertFalse(any(re.search(r"  Page_\d", l) for l in lines if " rev " in l
                                         and "pages" not in l and "page " not in l), lines)

    def test_an_update_counts_only_what_it_writes(self):
        examples = os.path.join(SOURCE_DIR, "examples")
        wiki = self.path("wiki")
        self.assertEqual(self.quarn("import", "-q", os.path.join(examples, "older.sql"), wiki)[0], 0)
        rc, _, terminal = self.run_on_terminal("import", os.path.join(examples, "newer.sql"), wiki)
        self.assertEqual(rc, 0, terminal)
        lines, _ = self.drawn_lines(terminal)
        commits = [line for line in lines if " rev " in line]
        self.assertTrue(commits, lines)
        for line in commits:
            self.assertRegex(line, r" [1-5]/5 rev  .*\(21 held\)")

    def test_progress_without_a_terminal_on_request(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        rc, out, err = self.quarn("import", "--progress", dump, self.path("wiki"))
        self.assertEqual((rc, out), (0, ""), err)
        self.assertNotIn("\r", err)
        lines = err.splitlines()
        self.assertEqual(lines[0], "reading " + dump)
        for step in (r"  writing \d notes  ", "  writing the pack's index  ",
                     "  checking out 2 files  ", "  updating the branch  "):
            self.assertTrue(any(re.search(step, line) for line in lines), err)
        self.assertRegex(lines[-1], "^" + SUMMARY.format(2, re.escape(self.path("wiki"))) + "$")
        # Without the option nothing but the summary.
        rc, _, err = self.quarn("import", dump, self.path("wiki2"))
        self.assertEqual(len(err.splitlines()), 1, err)

    def test_quiet_draws_nothing(self):
        dump = self.write("tiny.sql", TINY_DUMP)
        self.assertEqual(self.run_on_terminal("import", "-q", dump, self.path("wiki")), (0, b"", ""))


if __name__ == "__main__":
    TOOL, SOURCE_DIR = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], "-v"])
