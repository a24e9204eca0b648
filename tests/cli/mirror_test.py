#!/usr/bin/env python3
"""Tests of keeping a mirror current with the quarn tool: a newer dump of the
same wiki adds only what the repository lacks, an interrupted import is run
again without doubling anything, and imports that would harm a repository or
another import are refused.

Usage: mirror_test.py TOOL SOURCE_DIR
"""
import bz2
import fcntl
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from processes import wait_for_writer

TOOL = ""
SOURCE_DIR = ""


def fixture(name):
    return os.path.join(SOURCE_DIR, "tests", "fixtures", "real", name)


class MirrorTestCase(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quarn-mirror-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def quarn(self, *args):
        p = subprocess.run([TOOL, *args], capture_output=True, text=True)
        return p.returncode, p.stdout, p.stderr

    def git(self, wiki, *args):
        # Bytes that are no UTF-8 (file names of old mirrors) come back as
        # os functions take them.
        return subprocess.run(["git", "-C", wiki, *args], capture_output=True, text=True,
                              errors="surrogateescape", check=True).stdout

    def import_ok(self, dump, wiki):
        rc, out, err = self.quarn("import", dump, wiki)
        self.assertEqual(rc, 0, err)
        return err

    def fsck(self, wiki):
        p = subprocess.run(["git", "-C", wiki, "fsck", "--strict", "--no-dangling"],
                           capture_output=True, text=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def commits(self, wiki):
        """Every commit of the branch, oldest first: id, author, date, message, note."""
        log = self.git(wiki, "log", "--reverse", "--no-notes", "--notes=quarn",
                       "--format=%x00%H%x01%an <%ae>%x01%aI%x01%B%x01%N")
        result = []
        for entry in log.split("\0")[1:]:
            commit, author, date, message, note = entry.split("\x01")
            fields = {}
            for line in note.strip().splitlines():
                key, _, value = line.partition(" ")
                fields[key] = value
            result.append({"id": commit, "author": author, "date": date,
                           "message": message.rstrip("\n"), "note": fields})
        return result

    def by_rev_id(self, wiki):
        """rev_id -> what its commit holds; fails when a rev_id has two commits."""
        commits = [c for c in self.commits(wiki) if "rev_id" in c["note"]]
        texts = self.blobs(wiki, [f"{c['id']}:{c['note']['path']}" for c in commits])
        revisions = {}
        for c, text in zip(commits, texts):
            rev_id = int(c["note"]["rev_id"])
            self.assertNotIn(rev_id, revisions, f"revision {rev_id} committed twice")
            revisions[rev_id] = (c["author"], c["date"], c["message"], c["note"]["path"], text)
        return revisions

    def blobs(self, wiki, names):
        """The contents of `names` (commit:path), through one git process."""
        p = subprocess.run(["git", "-C", wiki, "cat-file", "--batch"], check=True,
                           capture_output=True, input="".join(n + "\n" for n in names).encode())
        out, pos, contents = p.stdout, 0, []
        for name in names:
            header_end = out.index(b"\n", pos)
            header = out[pos:header_end].split()
            self.assertEqual(len(header), 3, f"{name}: {header}")
            size = int(header[2])
            contents.append(out[header_end + 1:header_end + 1 + size].decode())
            pos = header_end + 1 + size + 1
        return contents

    def notes_depth(self, wiki):
        """The depth of directories every note lies at; fails when notes lie at
        two depths or a commit has two notes."""
        paths = self.git(wiki, "ls-tree", "-r", "--name-only", "refs/notes/quarn").split()
        # Files whose names are no object ids are no notes (the wiki's names).
        paths = [p for p in paths if set(p) <= set("0123456789abcdef/")]
        depths = {p.count("/") for p in paths}
        self.assertEqual(len(depths), 1, depths)
        commits = [p.replace("/", "") for p in paths]
        self.assertEqual(len(commits), len(set(commits)))
        return depths.pop()

    def files(self, wiki):
        listing = self.git(wiki, "ls-files", "-z").split("\0")
        files = {}
        for name in filter(None, listing):
            with open(os.path.join(wiki, name), "rb") as f:
                files[name] = f.read()
        return files

    def state(self, wiki):
        """What an import that changes nothing must leave as it was."""
        return (self.git(wiki, "for-each-ref"), self.git(wiki, "status", "--porcelain"),
                self.git(wiki, "count-objects", "-v"), self.files(wiki))


class UpdateTest(MirrorTestCase):
    def test_a_newer_dump_adds_what_the_older_lacked(self):
        mirror, fresh = self.path("mirror"), self.path("fresh")
        self.import_ok(fixture("mw139r-default.sql"), mirror)
        tip = self.git(mirror, "rev-parse", "HEAD").strip()
        err = self.import_ok(fixture("mw139r2-default.sql"), mirror)
        self.assertEqual(err, "6 new revisions of 6 pages (89 already in the repository); "
                              "1 page moved; 1 page deleted\n")
        self.import_ok(fixture("mw139r2-default.sql"), fresh)
        self.fsck(mirror)
        # The first history is kept as it was, the update is on top of it.
        self.git(mirror, "merge-base", "--is-ancestor", tip, "HEAD")
        self.assertEqual(self.files(mirror), self.files(fresh))
        fresh_revisions = self.by_rev_id(fresh)
        mirror_revisions = self.by_rev_id(mirror)
        # Revision 23 was Doomed's: deleted in the wiki, it stays in git's history.
        self.assertEqual(set(mirror_revisions) - set(fresh_revisions), {23})
        del mirror_revisions[23]
        # Revisions of the moved page made before the move stay in its old file.
        self.assertEqual({r: v[:3] + v[4:] for r, v in mirror_revisions.items()},
                         {r: v[:3] + v[4:] for r, v in fresh_revisions.items()})
        self.assertEqual(self.notes_depth(mirror), 0)
        moved_paths = {r: v[3] for r, v in mirror_revisions.items() if v[3] != fresh_revisions[r][3]}
        self.assertTrue(moved_paths)
        self.assertEqual(set(moved_paths.values()), {"Guide/Setup.wiki"})

        changes = [c for c in self.commits(mirror) if "rev_id" not in c["note"]]
        deleted, moved = changes
        self.assertEqual(self.git(mirror, "diff-tree", "--no-commit-id", "--name-status", "-r",
                                  deleted["id"]), "D\tDoomed.wiki\n")
        # Talk:Guide/Setup shares the file Guide/Setup.wiki, which therefore stays.
        self.assertEqual(self.git(mirror, "diff-tree", "--no-commit-id", "--name-status", "-r",
                                  moved["id"]), "A\tGuide/Installation.wiki\n")
        self.assertEqual(moved["note"]["path"], "Guide/Installation.wiki")
        # The page's later revision goes to its new file.
        self.assertEqual(mirror_revisions[94][3], "Guide/Installation.wiki")

    def test_moves_and_deletions_are_dated_and_signed_by_the_log(self):
        # Latin-1 reads and writes every byte as it is (the dump holds binary texts).
        with open(fixture("mw139r2-default.sql"), encoding="latin-1") as f:
            sql = f.read()
        delete_entry = "(34,'delete','delete','20261222185336',1,0,'Doomed',17,101,'a:0:{}',0)"
        self.assertIn(delete_entry, sql)
        hidden = sql.replace(delete_entry, delete_entry[:-2] + "6)")  # performer and reason
        # Older wikis log a deletion without its page id: found by its title.
        no_page_id = sql.replace(delete_entry, delete_entry.replace(",17,", ",0,"))
        no_log = "\n".join(line for line in sql.split("\n")
                           if not line.startswith("(") or "'a:" not in line)
        self.assertNotIn("'move','move'", no_log)
        importer = "MediaWiki Importer <importer@quarn.invalid>"
        logged = "2026-12-22T18:53:36+00:00"
        admin = ("Deleted Doomed\n\nno longer needed", "Admin <Admin@users.quarn.invalid>", logged)
        zoe = ("Moved Guide/Setup to Guide/Installation\n\nInstallation is the better word",
               "Zo\u00eb <Zo@users.quarn.invalid>", logged)
        cases = [
            ("logged", sql, (), [admin, zoe]),
            ("hidden in the log", hidden, (),
             [("Deleted Doomed", "MediaWiki User <MediaWikiUser@users.quarn.invalid>", logged), zoe]),
            ("hidden, --include-hidden", hidden, ("--include-hidden",), [admin, zoe]),
            ("no page id", no_page_id, (), [admin, zoe]),
            # Without a log: the importer's, at the dump's time, as an XML export's are.
            ("no log", no_log, (), [
                ("Deleted Doomed", importer, "2026-12-22T18:53:38+00:00"),
                ("Moved Guide/Setup to Guide/Installation", importer, "2026-12-22T18:53:38+00:00")]),
        ]
        for what, dump_text, extra, expected in cases:
            with self.subTest(what):
                mirror, dump = self.path(what), self.path(what + ".sql")
                with open(dump, "w", encoding="latin-1") as f:
                    f.write(dump_text)
                self.import_ok(fixture("mw139r-default.sql"), mirror)
                tip = self.git(mirror, "rev-parse", "HEAD").strip()
                rc, _, err = self.quarn("import", *extra, dump, mirror)
                self.assertEqual(rc, 0, err)
                self.fsck(mirror)
                commits = self.commits(mirror)
                new = commits[[c["id"] for c in commits].index(tip) + 1:]
                changes = [c for c in new if "rev_id" not in c["note"]]
                self.assertEqual([(c["message"], c["author"], c["date"]) for c in changes],
                                 expected)
                order = [c["note"].get("rev_id", c["message"][:5]) for c in new]
                if what == "no log":
                    self.assertEqual(order, ["Delet", "Moved", "91", "92", "93", "94", "95", "96"])
                else:
                    # By time, but the move before the moved page's revision 94
                    # (dated earlier), with the deletion logged before it.
                    self.assertEqual(order, ["91", "92", "93", "Delet", "Moved", "94", "95", "96"])
        # An XML export has no log.
        mirror = self.path("xml")
        self.import_ok(fixture("mw139r-full.xml"), mirror)
        self.import_ok(fixture("mw139r2-full.xml"), mirror)
        self.fsck(mirror)
        self.assertEqual({c["author"] for c in self.commits(mirror) if "rev_id" not in c["note"]},
                         {importer})

    def test_the_same_import_twice_changes_nothing(self):
        wiki = self.path("wiki")
        self.import_ok(fixture("mw139r-default.sql"), wiki)
        before = self.state(wiki)
        err = self.import_ok(fixture("mw139r-default.sql"), wiki)
        self.assertEqual(err, f"nothing new: {wiki} already holds all 90 revisions of "
                              f"{fixture('mw139r-default.sql')}\n")
        self.assertEqual(self.state(wiki), before)

    def test_the_kept_notes_are_only_ever_a_shortcut(self):
        # What the notes said is kept in .git between imports; whatever that
        # file holds, every import must see exactly what the notes say.
        wiki = self.path("wiki")
        cache = os.path.join(wiki, ".git", "quarn-mirror-cache")
        self.import_ok(fixture("mw139r-default.sql"), wiki)
        nothing_new = (f"nothing new: {wiki} already holds all 90 revisions of "
                       f"{fixture('mw139r-default.sql')}\n")
        head = self.git(wiki, "rev-parse", "HEAD").strip()
        for name, content in (("read from git", None),
                              ("kept from the last import", "keep"),
                              ("garbage", b"not a cache"),
                              ("for another tip", b"quarn mirror cache 1\ntip " + b"1" * 40 +
                               b"\nnotes " + b"2" * 40 + b"\n"),
                              ("holding no notes", "empty-entries")):
            with self.subTest(name):
                if content is None and os.path.exists(cache):
                    os.remove(cache)
                elif content == "empty-entries":
                    with open(cache, "rb") as f:
                        header = b"\n".join(f.read().split(b"\n")[:4]) + b"\n"
                    with open(cache, "wb") as f:
                        f.write(header)
                elif isinstance(content, bytes):
                    with open(cache, "wb") as f:
                        f.write(content)
                self.assertEqual(self.import_ok(fixture("mw139r-default.sql"), wiki), nothing_new)
                self.assertEqual(self.git(wiki, "rev-parse", "HEAD").strip(), head)
        # After the branch is set back, the dropped revisions come again.
        self.git(wiki, "reset", "-q", "--hard", "HEAD~5")
        err = self.import_ok(fixture("mw139r-default.sql"), wiki)
        self.assertIn("\n5 new revisions of ", "\n" + err)
        self.assertEqual(self.import_ok(fixture("mw139r-default.sql"), wiki), nothing_new)
        self.fsck(wiki)

    def test_kept_notes_of_an_older_format_or_a_diverged_branch_are_read_again(self):
        wiki = self.path("wiki")
        cache = os.path.join(wiki, ".git", "quarn-mirror-cache")
        dump = fixture("mw139r-default.sql")
        self.import_ok(dump, wiki)
        head = self.git(wiki, "rev-parse", "HEAD").strip()
        notes = self.git(wiki, "rev-parse", "refs/notes/quarn").strip()
        # The first format, for this very tip and notes, holding no note:
        # read as it was meant, it would make the whole history new again.
        with open(cache, "wb") as f:
            f.write(f"quarn mirror cache 1\ntip {head}\nnotes {notes}\ncount 0\n".encode())
        self.assertEqual(self.import_ok(dump, wiki),
                         f"nothing new: {wiki} already holds all 90 revisions of {dump}\n")
        with open(cache, "rb") as f:
            self.assertNotEqual(f.readline(), b"quarn mirror cache 1\n")
        # The branch set back and given a commit of its own: neither the
        # kept notes nor the commits since tell what it holds.
        self.git(wiki, "reset", "-q", "--hard", "HEAD~2")
        self.git(wiki, "-c", "user.name=Me", "-c", "user.email=me@example.org", "commit", "-q",
                 "--allow-empty", "-m", "mine")
        self.assertIn("\n2 new revisions of ", "\n" + self.import_ok(dump, wiki))
        self.assertEqual(len(self.by_rev_id(wiki)), 90)
        self.fsck(wiki)

    def test_an_older_dump_only_adds_and_says_so(self):
        mirror = self.path("mirror")
        self.import_ok(fixture("mw139r2-default.sql"), mirror)
        files = self.files(mirror)
        tip = self.git(mirror, "rev-parse", "HEAD").strip()
        older = fixture("mw139r-default.sql")
        err = self.import_ok(older, mirror)
        self.assertEqual(err.splitlines()[-2:], [
            f"quarn: warning: {older} is older than {mirror} (its newest revision is 90, its "
            "latest edit of 2009-12-11 02:30:00 UTC; the repository has revisions up to 96): "
            "revisions are only ever added, and no page is deleted or moved on an older dump's "
            "word",
            "1 new revision of 1 page (89 already in the repository); 1 of them older than the "
            "repository's last commit, committed after it"])
        self.fsck(mirror)
        # Doomed's revision 23, deleted in the wiki later, is the one added; the
        # page moved since and the page made since stay as they are.
        added = self.commits(mirror)[-1]
        self.assertEqual((added["note"]["rev_id"], added["note"]["path"]), ("23", "Doomed.wiki"))
        self.git(mirror, "merge-base", "--is-ancestor", tip, "HEAD")
        self.assertEqual(set(self.files(mirror)), set(files) | {"Doomed.wiki"})
        # The newer dump again: nothing to add, and nothing moved back.
        self.assertEqual(self.import_ok(fixture("mw139r2-default.sql"), mirror).splitlines()[-1],
                         "0 new revisions of 0 pages (95 already in the repository); 1 page "
                         "deleted")

    def test_a_history_without_notes_still_needs_append(self):
        wiki = self.path("wiki")
        os.makedirs(wiki)
        self.git(wiki, "init", "-q")
        self.git(wiki, "-c", "user.name=Me", "-c", "user.email=me@example.org", "commit", "-q",
                 "--allow-empty", "-m", "mine")
        before = self.state(wiki)
        rc, _, err = self.quarn("import", fixture("mw139r2-default.sql"), wiki)
        self.assertEqual((rc, err), (1, f"quarn: {wiki} already holds a git history; pass "
                                        "--append to add the dump's commits on top of it\n"))
        self.assertEqual(self.state(wiki), before)


def small_dump(titles):
    """A mysqldump-like dump (bytes) with one revision for each title (bytes)."""
    pages = b",".join(b"(%d,0,'%s',%d)" % (i, t, i) for i, t in enumerate(titles, 1))
    revisions = ",".join(f"({i},{i},{i},'edit','Alice','201001010000{i:02d}')"
                         for i in range(1, len(titles) + 1))
    texts = ",".join(f"({i},'text {i}','utf-8')" for i in range(1, len(titles) + 1))
    return (b"-- MySQL dump 10.19  Distrib 10.11.6-MariaDB, for debian-linux-gnu (x86_64)\n"
            b"/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
            b"INSERT INTO `page` VALUES " + pages + b";\n"
            b"INSERT INTO `revision` (rev_id,rev_page,rev_text_id,rev_comment,rev_user_text,"
            b"rev_timestamp) VALUES " + revisions.encode() + b";\n"
            b"INSERT INTO `text` VALUES " + texts.encode() + b";\n"
            b"/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n"
            b"-- Dump completed on 2026-12-01 10:00:00\n")


class NamesTest(MirrorTestCase):
    def test_files_named_before_names_were_portable_move_at_the_next_update(self):
        titles = [b"Main_Page", b"Aux", b"Dr./Who", b"Line\\nbreak", b"Caf\xe9", b"100%25"]
        dump = self.path("names.sql")
        with open(dump, "wb") as f:
            f.write(small_dump(titles))
        mirror, fresh = self.path("mirror"), self.path("fresh")
        # The flat layout keeps the library's names: those of a mirror made
        # before the namespaces layout escaped anything.
        rc, _, err = self.quarn("import", "--layout=flat", dump, mirror)
        self.assertEqual(rc, 0, err)
        old = self.git(mirror, "ls-files", "-z").split("\0")
        self.assertIn("Line\nbreak.wiki", old)
        err = self.import_ok(dump, mirror)
        self.assertEqual(err, "0 new revisions of 0 pages (6 already in the repository); 5 pages "
                              "moved to file names every system can check out\n")
        self.import_ok(dump, fresh)
        self.fsck(mirror)
        # The names a new import makes.
        self.assertEqual(set(self.files(mirror)), set(self.files(fresh)))
        self.assertIn("%41ux.wiki", self.files(mirror))
        moves = [c for c in self.commits(mirror) if c["note"].get("move") is not None]
        self.assertEqual(sorted((c["message"], c["note"]["path"]) for c in moves), [
            ("Renamed the file of 100%25 to a name every system can check out", "100%2525.wiki"),
            ("Renamed the file of Aux to a name every system can check out", "%41ux.wiki"),
            ("Renamed the file of Caf\udce9 to a name every system can check out", "Caf%E9.wiki"),
            ("Renamed the file of Dr./Who to a name every system can check out", "Dr%2E/Who.wiki"),
            ("Renamed the file of Line\nbreak to a name every system can check out",
             "Line%0Abreak.wiki"),
        ])
        # Each revision's text went with its file.
        self.assertEqual(self.files(mirror)["Dr%2E/Who.wiki"], b"text 3")
        self.assertEqual(self.import_ok(dump, mirror),
                         f"nothing new: {mirror} already holds all 6 revisions of {dump}\n")


class ResumeTest(MirrorTestCase):
    REVISIONS = 4000

    @classmethod
    def setUpClass(cls):
        cls._dumps = tempfile.TemporaryDirectory(prefix="quarn-mirror-dump-")
        cls.big = os.path.join(cls._dumps.name, "big.sql")
        subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "bench", "gen_dump.py"),
                        "--schema", "newer", "--pages", "200", "--revisions", str(cls.REVISIONS),
                        "--text-size", "300", "--out", cls.big], check=True,
                       capture_output=True)
        cls.whole = os.path.join(cls._dumps.name, "whole")
        subprocess.run([TOOL, "import", "--quiet", cls.big, cls.whole], check=True)

    @classmethod
    def tearDownClass(cls):
        cls._dumps.cleanup()

    def interrupted_import(self, wiki, sig, engine):
        """Sends `sig` while the engine writes and the dump is being read.
        The dump comes through a FIFO whose last bytes are held back until
        then, so the import cannot finish first however the machine is loaded."""
        fifo = self.path("dump.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([TOOL, "import", f"--engine={engine}", fifo, wiki],
                                stderr=subprocess.PIPE, text=True)
        with open(self.big, "rb") as f:
            dump = f.read()
        try:
            with open(fifo, "wb") as f:
                f.write(dump[:-64])
                f.flush()
                if not wait_for_writer(proc, wiki, engine):
                    proc.kill()
                    self.fail(engine + " never started writing")
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=120)
        except BrokenPipeError:
            _, err = proc.communicate(timeout=120)
        finally:
            os.unlink(fifo)
        if sig == signal.SIGINT:
            self.assertEqual(proc.returncode, 130, err)
            # The dump came through a pipe, which cannot be read again.
            self.assertRegex(err, r"^quarn: interrupted; nothing was changed in \S+; nothing is "
                                  r"kept: '.*' starts again\n$")
        else:
            self.assertEqual(proc.returncode, -sig, err)

    INTERRUPTS = [(sig, engine) for sig in (signal.SIGINT, signal.SIGKILL)
                  for engine in ("pack", "fast-import")]

    def test_an_interrupted_import_is_run_again_without_doubling(self):
        for sig, engine in self.INTERRUPTS:
            with self.subTest(signal.Signals(sig).name + " " + engine):
                wiki = self.path("wiki-" + signal.Signals(sig).name + engine)
                self.interrupted_import(wiki, sig, engine)
                head = subprocess.run(["git", "-C", wiki, "rev-parse", "-q", "--verify", "HEAD"],
                                      capture_output=True)
                self.assertNotEqual(head.returncode, 0, "the interrupted import moved the branch")
                self.import_ok(self.big, wiki)
                # The killed run's temporary pack went with the next run.
                self.assertEqual([n for n in os.listdir(os.path.join(wiki, ".git/objects/pack"))
                                  if n.startswith(".quarn")], [])
                self.fsck(wiki)
                self.assertEqual(len(self.by_rev_id(wiki)), self.REVISIONS)
                self.assertEqual(int(self.git(wiki, "rev-list", "--count", "HEAD")),
                                 self.REVISIONS)

    def test_an_interrupted_update_is_run_again_without_doubling(self):
        for sig, engine in self.INTERRUPTS:
            with self.subTest(signal.Signals(sig).name + " " + engine):
                wiki = self.path("wiki-" + signal.Signals(sig).name + engine)
                subprocess.run(["cp", "-a", self.whole, wiki], check=True)
                # A mirror that holds the first half: the notes of the commits
                # a reset dropped no longer count.
                self.git(wiki, "reset", "-q", "--hard", "HEAD~3000")
                before = self.state(wiki)
                self.interrupted_import(wiki, sig, engine)
                # A killed import leaves its lock file behind, nothing else.
                self.assertEqual(self.state(wiki)[0], before[0])
                self.assertEqual(self.files(wiki), before[3])
                err = self.import_ok(self.big, wiki)
                # What a killed run's journal named goes, and the run says so.
                self.assertRegex(err, r"^(quarn: warning: removed the journal and temporary "
                                      r"pack an earlier import left \(.*\): that import read a "
                                      r"dump that cannot be read again the same way\n)?"
                                      r"3,000 new revisions of \d+ pages "
                                      r"\(1,000 already in the repository\)\n$")
                self.fsck(wiki)
                self.assertEqual(len(self.by_rev_id(wiki)), self.REVISIONS)
                self.assertEqual(self.files(wiki), self.files(self.whole))
                # The notes of 4,000 commits lie one directory down, as in the
                # whole import, and adding 3,000 did not change that.
                self.assertEqual(self.notes_depth(wiki), self.notes_depth(self.whole))
                self.assertEqual(self.notes_depth(wiki), 1)
                # The reset left the notes of the dropped commits in place and
                # the update made the same commits again: the same notes tree.
                self.assertEqual(self.git(wiki, "rev-parse", "refs/notes/quarn^{tree}"),
                                 self.git(self.whole, "rev-parse", "refs/notes/quarn^{tree}"))


    def test_notes_that_outgrow_their_depth_are_laid_out_anew(self):
        wiki = self.path("wiki")
        subprocess.run(["cp", "-a", self.whole, wiki], check=True)
        self.git(wiki, "reset", "-q", "--hard", "HEAD~3900")
        # A mirror of 100 commits whose notes tree holds only their notes: flat.
        log = self.git(wiki, "log", "--no-notes", "--notes=quarn", "--format=%H%x01%N%x00")
        stream = ["commit refs/notes/quarn", "committer t <t@example.org> 0 +0000", "data 0"]
        for entry in log.split("\0"):
            commit, _, note = entry.strip("\n").partition("\x01")
            if commit:
                stream += [f"N inline {commit}", f"data {len(note.encode())}", note]
        self.git(wiki, "update-ref", "-d", "refs/notes/quarn")
        subprocess.run(["git", "-C", wiki, "fast-import", "--quiet"], check=True,
                       input="\n".join(stream) + "\n", text=True)
        self.assertEqual(self.notes_depth(wiki), 0)
        err = self.import_ok(self.big, wiki)
        self.assertRegex(err, r"^3,900 new revisions of \d+ pages \(100 already in the repository\)\n$")
        self.fsck(wiki)
        self.assertEqual(self.notes_depth(wiki), 1)
        self.assertEqual(len(self.by_rev_id(wiki)), self.REVISIONS)

class CutDumpTest(MirrorTestCase):
    """A mirror deletes and moves pages on a dump's word, so a dump that
    stops early must never pass for a whole one."""

    def newer(self):
        with open(fixture("mw139r2-default.sql"), "rb") as f:
            return f.read()

    def cut_in_page_rows(self):
        sql = self.newer()
        return sql[:sql.index(b"INSERT INTO `page` VALUES") + 700]

    def write(self, name, data):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def mirror(self):
        wiki = self.path("mirror")
        self.import_ok(fixture("mw139r-default.sql"), wiki)
        return wiki

    def test_a_dump_that_shows_it_was_cut_changes_nothing(self):
        sql = self.newer()
        split = sql.index(b"INSERT INTO `page` VALUES") + 700
        first_stream = bz2.compress(sql[:split])  # the second, sql[split:], is missing
        with open(fixture("mw139r2-full.xml"), "rb") as f:
            xml = f.read()
        wiki = self.mirror()
        # Texts read before the cut may be in git's object store, unreachable.
        state = lambda: self.state(wiki)[:2] + self.state(wiki)[3:]
        before = state()
        row = "it ends inside a row of table page"
        cases = (("SQL cut inside page rows, on standard input", "-", sql[:split], row),
                 ("multi-stream bzip2 without its second stream", "r2.sql.bz2", first_stream, row),
                 ("XML export cut", "r2.xml", xml[:len(xml) // 2],
                  "the XML export ends before its </mediawiki>"),
                 ("SQL cut after its data", "r2.sql", sql[:sql.index(b"/*!40103 SET TIME_ZONE=@OLD")],
                  "it does not restore the session variable CHARACTER_SET_CLIENT its head saved, "
                  "as its writer does last"))
        for name, file_name, data, reason in cases:
            with self.subTest(name):
                if file_name == "-":
                    p = subprocess.run([TOOL, "import", "-", wiki], input=data, capture_output=True)
                    rc, err = p.returncode, p.stderr.decode()
                else:
                    file_name = self.write(file_name, data)
                    rc, _, err = self.quarn("import", file_name, wiki)
                self.assertEqual((rc, err), (1, f"quarn: {file_name} was cut: {reason}; nothing was "
                                                f"changed in {wiki} (--allow-incomplete imports what "
                                                "it holds, adding only)\n"))
                self.assertEqual(state(), before)
        # A fresh import of a cut dump leaves nothing behind either.
        fresh = self.path("fresh")
        rc, _, err = self.quarn("import", self.write("cut.sql", sql[:split]), fresh)
        self.assertEqual(rc, 1, err)
        self.assertFalse(os.path.exists(os.path.join(fresh, ".git")))

    def test_allow_incomplete_and_dumps_that_cannot_show_their_end_only_add(self):
        sql = self.newer()
        cut = sql[:sql.index(b"INSERT INTO `user` VALUES") + 100]  # every wiki table whole
        # --compact: no banner, no session settings, no completion line.
        compact = b"".join(line for line in sql.splitlines(keepends=True)
                           if not line.startswith((b"--", b"/*!", b"/*M!")))
        # A dump whose page table is whole but which holds no revision.
        start = sql.index(b"INSERT INTO `revision` VALUES")
        no_revisions = sql[:start] + sql[sql.index(b";\n", start) + 2:]
        cases = (("cut, with --allow-incomplete", cut, ("--allow-incomplete",), "was cut"),
                 ("--compact", compact, (), "does not show its end"),
                 ("pages without revisions", no_revisions, (), "holds no revision"))
        for name, data, args, why in cases:
            with self.subTest(name):
                wiki = self.path("mirror-" + name[:5])
                self.import_ok(fixture("mw139r-default.sql"), wiki)
                dump = self.write("dump.sql", data)
                rc, _, err = self.quarn("import", *args, dump, wiki)
                self.assertEqual(rc, 0, err)
                self.assertIn(f"{dump} {why}: nothing was deleted or moved on its word (1 page it "
                              "lacks kept, 1 renamed in it left under their names)\n", err)
                messages = [c["message"] for c in self.commits(wiki)]
                self.assertFalse([m for m in messages if m.startswith(("Deleted", "Moved"))])
                self.assertIn("Doomed.wiki", self.files(wiki))
                self.fsck(wiki)
                # The whole dump afterwards deletes and moves as it says.
                err = self.import_ok(fixture("mw139r2-default.sql"), wiki)
                self.assertIn("1 page moved; 1 page deleted", err)
                files = self.files(wiki)
                self.assertNotIn("Doomed.wiki", files)
                self.assertIn("Guide/Installation.wiki", files)


class SplitExportTest(MirrorTestCase):
    """An export in several files, split by page id as wiki farms publish
    their history dumps, is one dump."""

    def parts(self):
        with open(fixture("mw139r2-full.xml")) as f:
            xml = f.read()
        head = xml[:xml.index("  <page>")]
        pages = ["  <page>" + p for p in xml[xml.index("  <page>"):xml.rindex("</mediawiki>")]
                 .split("  <page>")[1:]]
        paths = []
        for i, chunk in enumerate((pages[:10], pages[10:])):  # page ids 1-10, 11-21
            paths.append(self.path(f"part{i + 1}.xml"))
            with open(paths[-1], "w") as f:
                f.write(head + "".join(chunk) + "</mediawiki>\n")
        return paths

    def test_parts_read_as_one_dump_and_only_what_they_cover_is_deleted(self):
        part1, part2 = self.parts()
        together, whole = self.path("together"), self.path("whole")
        rc, _, err = self.quarn("import", part1, part2, together)
        self.assertEqual(rc, 0, err)
        self.import_ok(fixture("mw139r2-full.xml"), whole)
        self.assertEqual(self.git(together, "log", "--format=%H"), self.git(whole, "log", "--format=%H"))
        # A mirror of the first state, updated from the second part alone:
        # Doomed (page 17) lies in its range and is deleted, the pages of the
        # part left out stay.
        mirror = self.path("mirror")
        self.import_ok(fixture("mw139r-full.xml"), mirror)
        before = set(self.files(mirror))
        err = self.import_ok(part2, mirror)
        self.assertIn("1 page moved; 1 page deleted", err)
        files = set(self.files(mirror))
        self.assertEqual(before - files, {"Doomed.wiki"})
        self.assertIn("Alice.wiki", files)  # page 2, in the part not given

    def test_parts_that_are_not_one_export_are_refused_before_reading(self):
        part1, part2 = self.parts()
        link = self.path("link.xml")
        os.link(part1, link)
        with open(part2) as f:
            other = f.read().replace("<dbname>quarn_mw139r</dbname>", "<dbname>other</dbname>")
        other_path = self.path("other.xml")
        with open(other_path, "w") as f:
            f.write(other)
        wiki = self.path("wiki")
        for args, message in (
                ((part1, link), f"{link} is {part1} given a second time"),
                ((part1, other_path), f"{other_path} is a part of another wiki's export than {part1}"),
                ((part1, fixture("mw139r-default.sql")),
                 f"{fixture('mw139r-default.sql')} is not a MediaWiki XML export")):
            with self.subTest(message):
                rc, _, err = self.quarn("import", *args, wiki)
                self.assertEqual(rc, 1, err)
                self.assertTrue(err.startswith("quarn: " + message), err)
                self.assertFalse(os.path.exists(os.path.join(wiki, ".git")))
        rc, _, err = self.quarn("import", "--engine=commands", part1, part2, wiki)
        self.assertEqual((rc, err), (2, "quarn: --engine=commands reads one dump file; the default "
                                        "engine reads the parts of an export together\n"))


class RefusalTest(MirrorTestCase):
    def refused(self, wiki, message, *extra):
        before = self.state(wiki) if os.path.isdir(os.path.join(wiki, ".git")) else None
        listing = sorted(os.listdir(wiki))
        for args in ((), ("--append",)):
            rc, out, err = self.quarn("import", *args, *extra, fixture("mw139r2-default.sql"),
                                      wiki)
            self.assertEqual((rc, out, err), (1, "", f"quarn: {message}\n"))
            self.assertEqual(sorted(os.listdir(wiki)), listing)
            if before is not None:
                self.assertEqual(self.state(wiki), before)

    def test_changes_of_the_users_own_are_refused(self):
        def edited(wiki):
            with open(os.path.join(wiki, "Counter.wiki"), "a") as f:
                f.write("my own edit\n")

        def staged(wiki):
            with open(os.path.join(wiki, "mine.txt"), "w") as f:
                f.write("staged\n")
            self.git(wiki, "add", "mine.txt")

        def untracked(wiki):
            with open(os.path.join(wiki, "Guide", "Installation.wiki"), "w") as f:
                f.write("would be overwritten\n")

        for make_change in (edited, staged, untracked):
            for engine in ("pack", "stream", "commands"):
                with self.subTest(make_change.__name__ + " " + engine):
                    wiki = self.path(make_change.__name__ + engine)
                    self.import_ok(fixture("mw139r-default.sql"), wiki)
                    make_change(wiki)
                    self.refused(wiki, f"{wiki} has uncommitted changes; commit or stash them "
                                       "first", f"--engine={engine}")

    def test_a_directory_of_other_files_is_refused(self):
        wiki = self.path("wiki")
        os.makedirs(wiki)
        with open(os.path.join(wiki, "Counter.wiki"), "w") as f:
            f.write("not from any wiki\n")
        self.refused(wiki, f"{wiki} is not empty and not a git repository; import into a new or "
                           "empty directory or into a git repository")
        with open(os.path.join(wiki, "Counter.wiki")) as f:
            self.assertEqual(f.read(), "not from any wiki\n")

    def test_one_import_at_a_time_and_a_dead_holder_does_not_count(self):
        wiki = self.path("wiki")
        self.import_ok(fixture("mw139r-default.sql"), wiki)
        lock_path = os.path.join(wiki, ".quarn_tmp", "import.lock")
        holder = subprocess.Popen([sys.executable, "-c", (
            "import fcntl, sys, time\n"
            "f = open(sys.argv[1], 'w')\n"
            "fcntl.flock(f, fcntl.LOCK_EX)\n"
            "print('locked', flush=True)\n"
            "time.sleep(60)\n"), lock_path], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline(), "locked\n")
            before = self.state(wiki)
            started = time.monotonic()
            rc, _, err = self.quarn("import", fixture("mw139r2-default.sql"), wiki)
            self.assertEqual((rc, err), (1, f"quarn: another import is running in {wiki}\n"))
            self.assertLess(time.monotonic() - started, 10)
            self.assertEqual(self.state(wiki), before)
        finally:
            holder.kill()
            holder.wait()
        # The kernel let go of the dead holder's lock; its file is taken over.
        self.assertTrue(os.path.exists(lock_path))
        self.import_ok(fixture("mw139r2-default.sql"), wiki)
        self.assertFalse(os.path.exists(lock_path))
        self.assertEqual(self.git(wiki, "status", "--porcelain"), "")


if __name__ == "__main__":
    TOOL, SOURCE_DIR = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=1)
