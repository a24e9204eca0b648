#!/usr/bin/env python3
"""Tests of an interrupted pack import going on where it stopped: after a
signal, kill -9 or a full disk the same command finishes with the history an
uninterrupted import makes; what an earlier run of another import kept is
removed, and nothing else is.

Usage: resume_test.py TOOL SOURCE_DIR
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TOOL = ""
SOURCE_DIR = ""
ENV = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.org",
           GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.org",
           QUARN_CHECKPOINT_SECONDS="0.05")


def gen_dump(path, seed, pages=400, revisions=6000):
    subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "bench", "gen_dump.py"),
                    "--schema", "newer", "--pages", str(pages), "--revisions", str(revisions),
                    "--text-size", "800", "--seed", str(seed), "--out", path],
                   check=True, capture_output=True)


def journal(wiki):
    """The pack journal's fields, or None while there is none."""
    try:
        with open(os.path.join(wiki, ".quarn_tmp", "pack.journal")) as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    if not lines or lines[-1] != "end":
        return None
    return dict(line.split(" ", 1) for line in lines[1:-1])


def quarn_files(wiki):
    pack_dir = os.path.join(wiki, ".git", "objects", "pack")
    names = os.listdir(pack_dir) if os.path.isdir(pack_dir) else []
    tmp = os.path.join(wiki, ".quarn_tmp")
    return (sorted(n for n in names if n.startswith(".quarn")),
            sorted(os.listdir(tmp)) if os.path.isdir(tmp) else [])


class ResumeTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dumps = tempfile.TemporaryDirectory(prefix="quarn-resume-dumps-")
        cls.dump = os.path.join(cls._dumps.name, "wiki.sql")
        cls.other = os.path.join(cls._dumps.name, "other.sql")
        gen_dump(cls.dump, 1)
        gen_dump(cls.other, 2)
        cls.reference = cls.import_whole(cls.dump, os.path.join(cls._dumps.name, "ref"))
        cls.other_reference = cls.import_whole(cls.other, os.path.join(cls._dumps.name, "ref2"))

    @classmethod
    def tearDownClass(cls):
        cls._dumps.cleanup()

    @classmethod
    def import_whole(cls, dump, wiki):
        subprocess.run([TOOL, "import", "-q", dump, wiki], check=True, env=ENV)
        return cls.history(wiki)

    @staticmethod
    def history(wiki):
        """Head, notes tree, and every object but the notes commit, whose
        time is the run's own."""
        def git(*args):
            return subprocess.run(["git", "-C", wiki, *args], capture_output=True, text=True,
                                  check=True).stdout.strip()
        notes = git("rev-parse", "refs/notes/quarn")
        objects = set(git("cat-file", "--batch-all-objects", "--batch-check=%(objectname)")
                      .split()) - {notes}
        return git("rev-parse", "HEAD"), git("rev-parse", "refs/notes/quarn^{tree}"), objects

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quarn-resume-")
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def assert_whole(self, wiki, reference):
        head, notes, objects = self.history(wiki)
        self.assertEqual((head, notes), reference[:2])
        self.assertEqual(objects, reference[2])
        fsck = subprocess.run(["git", "-C", wiki, "fsck", "--strict", "--full", "--unreachable",
                               "--dangling"], capture_output=True, text=True)
        self.assertEqual((fsck.returncode, fsck.stdout), (0, ""), fsck.stderr)
        self.assertEqual(quarn_files(wiki)[0], [])
        self.assertNotIn("pack.journal", quarn_files(wiki)[1])

    def stop_at(self, wiki, dump, sig, ready):
        """Runs the import of `dump` into `wiki` and sends `sig` once
        ready(journal) holds; returns the exit status and standard error."""
        proc = subprocess.Popen([TOOL, "import", dump, wiki], stderr=subprocess.PIPE,
                                text=True, env=ENV)
        deadline = time.time() + 120
        while proc.poll() is None and time.time() < deadline:
            j = journal(wiki)
            if j is not None and ready(j):
                proc.send_signal(sig)
                break
            time.sleep(0.002)
        _, err = proc.communicate(timeout=120)
        self.assertNotEqual(proc.returncode, 0, "the import ended before the signal: " + err)
        return proc.returncode, err


class ResumeTest(ResumeTestCase):
    # Where the import stops: while the dump is read (blobs only), in its
    # first commits, and past half of them.
    POINTS = {
        "reading": lambda j: int(j["objects"]) > 0 and int(j["commits"]) == 0,
        "first commits": lambda j: int(j["commits"]) > 0,
        "past half": lambda j: int(j["commits"]) * 2 > int(j["planned"]) > 0,
    }

    def test_the_same_command_goes_on_to_the_uninterrupted_history(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
            for point, ready in self.POINTS.items():
                if sig == signal.SIGTERM and point != "past half":
                    continue  # SIGTERM takes SIGINT's path; one point shows it
                with self.subTest(signal.Signals(sig).name + " " + point):
                    wiki = os.path.join(self.tmp, f"wiki-{sig}-{point.replace(' ', '-')}")
                    rc, err = self.stop_at(wiki, self.dump, sig, ready)
                    self.assertFalse(os.path.exists(os.path.join(wiki, "Main")), "files moved")
                    if sig == signal.SIGKILL:
                        self.assertEqual(rc, -signal.SIGKILL)
                    else:
                        self.assertEqual(rc, 128 + sig, err)
                        self.assertRegex(
                            err, r"^quarn: interrupted; nothing was changed in \S+; [\d,]+ "
                                 r"(of [\d,]+ commits|objects) written \([\d.]+ \w+\) are kept "
                                 r"for the next run: 'quarn import \S+ \S+' goes on, 'rm .*' "
                                 r"removes them\n$")
                    head = subprocess.run(["git", "-C", wiki, "rev-parse", "-q", "--verify",
                                           "HEAD"], capture_output=True)
                    self.assertNotEqual(head.returncode, 0, "the branch moved")
                    packs, tmp = quarn_files(wiki)
                    self.assertEqual(len(packs), 2, packs)  # the pack and its list of objects
                    self.assertIn("pack.journal", tmp)
                    p = subprocess.run([TOOL, "import", self.dump, wiki], capture_output=True,
                                       text=True, env=ENV)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertIn("going on with the interrupted import", p.stderr)
                    self.assert_whole(wiki, self.reference)

    def test_a_damaged_tree_state_is_removed_and_the_import_starts_afresh(self):
        wiki = os.path.join(self.tmp, "wiki")
        self.stop_at(wiki, self.dump, signal.SIGKILL, self.POINTS["past half"])
        self.assertGreater(int(journal(wiki)["trees"]), 0)
        trees = os.path.join(wiki, ".quarn_tmp", "pack.trees")
        with open(trees, "r+b") as f:
            f.seek(int(journal(wiki)["trees"]) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x40]))
        p = subprocess.run([TOOL, "import", self.dump, wiki], capture_output=True, text=True,
                           env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stderr, r"quarn: warning: removed the journal and temporary pack an "
                                   r"earlier import left \([\d.]+ \w+\): the tree state it saved "
                                   r"is damaged")
        self.assertNotIn("going on", p.stderr)
        self.assert_whole(wiki, self.reference)

    def test_a_journal_of_another_dump_is_removed_and_nothing_else(self):
        wiki = os.path.join(self.tmp, "wiki")
        self.stop_at(wiki, self.dump, signal.SIGKILL, self.POINTS["first commits"])
        kept = quarn_files(wiki)[0]
        # A concurrent fetch's temporary pack is git's, never quarn's to remove.
        gits = os.path.join(wiki, ".git", "objects", "pack", "tmp_pack_Ab12Cd")
        with open(gits, "wb") as f:
            f.write(b"PACK")
        p = subprocess.run([TOOL, "import", self.other, wiki], capture_output=True, text=True,
                           env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertRegex(p.stderr, r"quarn: warning: removed the journal and temporary pack an "
                                   r"earlier import left \([\d.]+ \w+\): it was made from "
                                   r"another dump")
        self.assertTrue(os.path.exists(gits))
        os.unlink(gits)
        for name in kept:
            self.assertFalse(os.path.exists(os.path.join(wiki, ".git", "objects", "pack", name)))
        self.assert_whole(wiki, self.other_reference)

    def test_a_full_disk_keeps_only_the_journal_and_its_pack(self):
        disk = os.path.join(self.tmp, "disk")
        os.mkdir(disk)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", disk],
                               capture_output=True)
        if mount.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        try:
            wiki = os.path.join(disk, "wiki")
            p = subprocess.run([TOOL, "import", self.dump, wiki], capture_output=True, text=True,
                               env=ENV)
            self.assertEqual(p.returncode, 1, p.stderr)
            m = re.search(r"No space left on device.*; nothing was changed in \S+; [\d,]+ "
                          r"(of [\d,]+ commits|objects) written \(([\d.]+) (\w+)\) are kept for "
                          r"the next run: '.*' goes on, 'rm (.*)' removes them\n$", p.stderr)
            self.assertIsNotNone(m, p.stderr)
            packs, tmp = quarn_files(wiki)
            self.assertIn(tmp, (["pack.journal"], ["pack.journal", "pack.trees"]))
            self.assertEqual(len(packs), 2, packs)
            named = m.group(4).split()
            self.assertEqual(sorted(os.path.basename(n) for n in named), sorted(packs + tmp))
            held = sum(os.stat(n if os.path.isabs(n) else os.path.join(self.tmp, n)).st_blocks
                       for n in named) * 512
            unit = {"bytes": 1, "KiB": 1 << 10, "MiB": 1 << 20}[m.group(3)]
            self.assertAlmostEqual(float(m.group(2)) * unit / held, 1, delta=0.06)
            # Nothing of the history is visible, and the work tree is empty.
            self.assertEqual(sorted(os.listdir(wiki)), [".git", ".quarn_tmp"])
            subprocess.run(["mount", "-o", "remount,size=200m", disk], check=True)
            p = subprocess.run([TOOL, "import", self.dump, wiki], capture_output=True, text=True,
                               env=ENV)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("going on with the interrupted import", p.stderr)
            self.assert_whole(wiki, self.reference)
        finally:
            subprocess.run(["umount", disk], check=True)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv[1])
    SOURCE_DIR = os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=1)
