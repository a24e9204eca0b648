#!/usr/bin/env python3
"""Tests that a mirror never loses anything: a kill while an update publishes
its result is finished by the next run, and files the user changed while an
update ran are never overwritten.

Usage: mirror_safety_test.py TOOL SOURCE_DIR
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import mirror_test
from mirror_test import MirrorTestCase, fixture
from processes import wait_for_writer

OLD = "mw139r-default.sql"
NEW = "mw139r2-default.sql"

# Counts every git command quarn runs and, at the one numbered KILL_AT, kills
# quarn: before git runs, after it ran, or (when publishing had begun) after
# taking the lock files a git killed at work would leave.
FAKE_GIT = r"""#!/bin/sh
n=$( (flock 9; n=$(($(cat "$FAKE_GIT_DIR/count" 2>/dev/null || echo 0) + 1));
      echo $n > "$FAKE_GIT_DIR/count"; echo $n) 9>"$FAKE_GIT_DIR/count.lock")
echo "$n $*" >> "$FAKE_GIT_DIR/log"
if [ "$n" != "${FAKE_GIT_KILL_AT:-0}" ]; then
    exec "$REAL_GIT" "$@"
fi
journaled() {
    [ -e "$FAKE_GIT_WIKI/.quarn_tmp/publish.journal" ] && touch "$FAKE_GIT_DIR/journaled"
}
case "$FAKE_GIT_HOW" in
before)
    journaled; kill -9 $PPID; exit 137 ;;
after)
    "$REAL_GIT" "$@"; rc=$?; journaled; kill -9 $PPID; exit $rc ;;
locks)
    if [ -e "$FAKE_GIT_WIKI/.quarn_tmp/publish.journal" ]; then
        gitdir="$FAKE_GIT_WIKI/.git"
        branch=$("$REAL_GIT" -C "$FAKE_GIT_WIKI" symbolic-ref HEAD)
        journaled
        mkdir -p "$gitdir/refs/notes"
        touch "$gitdir/index.lock" "$gitdir/HEAD.lock" "$gitdir/$branch.lock" \
              "$gitdir/refs/notes/quarn.lock"
    fi
    kill -9 $PPID; exit 137 ;;
esac
"""


class SafetyTestCase(MirrorTestCase):
    def tree(self, wiki):
        """Every file of the work tree (quarn's working directory and git's aside)."""
        found = {}
        for top, dirs, names in os.walk(wiki):
            dirs[:] = [d for d in dirs if not (top == wiki and d in (".git", ".quarn_tmp"))]
            for name in names:
                full = os.path.join(top, name)
                with open(full, "rb") as f:
                    found[os.path.relpath(full, wiki)] = f.read()
        return found

    def published(self, wiki):
        """What an update publishes: refs, index, work tree, and git's view of them."""
        # The notes commit is dated when it is made: its tree and its place
        # in the notes' history are what must match.
        refs = self.git(wiki, "for-each-ref").splitlines()
        return {"refs": [r for r in refs if not r.endswith("\trefs/notes/quarn")],
                "notes": subprocess.run(
                    ["git", "-C", wiki, "rev-parse", "-q", "--verify", "refs/notes/quarn^{tree}"],
                    capture_output=True, text=True).stdout +
                    subprocess.run(["git", "-C", wiki, "rev-list", "--count", "refs/notes/quarn",
                                    "--"], capture_output=True, text=True).stdout,
                "index": self.git(wiki, "ls-files", "-s"),
                "status": self.git(wiki, "status", "--porcelain", "--untracked-files=all",
                                   "--ignored"),
                "tree": self.tree(wiki)}


class PublishKillTest(SafetyTestCase):
    @classmethod
    def setUpClass(cls):
        cls._base = tempfile.TemporaryDirectory(prefix="quarn-safety-")
        base = cls._base.name
        cls.mirror = os.path.join(base, "mirror")
        subprocess.run([mirror_test.TOOL, "import", "--quiet", fixture(OLD), cls.mirror],
                       check=True)
        cls.fake = os.path.join(base, "bin")
        os.makedirs(cls.fake)
        with open(os.path.join(cls.fake, "git"), "w") as f:
            f.write(FAKE_GIT)
        os.chmod(os.path.join(cls.fake, "git"), 0o755)
        cls.real_git = shutil.which("git")

    @classmethod
    def tearDownClass(cls):
        cls._base.cleanup()

    def run_with_fake_git(self, wiki, kill_at=0, how="before"):
        state = self.path("fake-" + os.path.basename(wiki))
        os.makedirs(state, exist_ok=True)
        for name in ("count", "log", "journaled"):
            if os.path.exists(os.path.join(state, name)):
                os.unlink(os.path.join(state, name))
        env = dict(os.environ, PATH=self.fake + os.pathsep + os.environ["PATH"],
                   REAL_GIT=self.real_git, FAKE_GIT_DIR=state, FAKE_GIT_KILL_AT=str(kill_at),
                   FAKE_GIT_HOW=how, FAKE_GIT_WIKI=wiki)
        p = subprocess.run([mirror_test.TOOL, "import", f"--engine={self.engine}", fixture(NEW),
                            wiki], env=env, capture_output=True, text=True)
        with open(os.path.join(state, "log")) as f:
            log = f.read().splitlines()
        return p, log

    def copy_of_mirror(self, name):
        wiki = self.path(name)
        subprocess.run(["cp", "-a", self.mirror, wiki], check=True)
        return wiki

    engine = "pack"

    def test_a_kill_at_any_git_command_is_mended_by_the_same_command(self):
        for engine in ("pack", "fast-import"):
            with self.subTest(engine=engine):
                self.engine = engine
                self.kill_at_any_git_command(engine)

    def kill_at_any_git_command(self, engine):
        reference = self.copy_of_mirror("reference-" + engine)
        p, log = self.run_with_fake_git(reference)
        self.assertEqual(p.returncode, 0, p.stderr)
        expected = self.published(reference)
        # From the start of writing to the end: writing (git fast-import, or
        # the pack engine's look-ups), publishing and cleaning up afterwards.
        start = " fast-import" if engine == "fast-import" else "objects/pack"
        mirror_packs = len([p for p in os.listdir(os.path.join(self.mirror, ".git", "objects",
                                                               "pack")) if p.endswith(".pack")])
        first = next(i for i, line in enumerate(log, 1) if start in line)
        self.assertTrue(any(" update-ref" in line for line in log[first:]), log)
        for how in ("before", "after", "locks"):
            for n in range(first, len(log) + 1):
                with self.subTest(how=how, command=log[n - 1]):
                    wiki = self.copy_of_mirror(f"wiki-{engine}-{how}-{n}")
                    killed, _ = self.run_with_fake_git(wiki, n, how)
                    journaled = os.path.exists(
                        self.path("fake-" + os.path.basename(wiki), "journaled"))
                    self.assertEqual(killed.returncode, -signal.SIGKILL, killed.stderr)
                    rc, _, err = self.quarn("import", f"--engine={engine}", fixture(NEW), wiki)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(self.published(wiki), expected)
                    self.assertFalse(os.path.exists(
                        os.path.join(wiki, ".quarn_tmp", "publish.journal")))
                    # Once publishing has begun, the recovery takes the
                    # pack's guard away with the journal; before, the next
                    # run removes a pack no ref names and its guard.
                    packs = os.listdir(os.path.join(wiki, ".git", "objects", "pack"))
                    if journaled or engine == "pack":
                        self.assertEqual([p for p in packs if p.endswith(".keep")], [])
                    if engine == "pack":
                        self.assertEqual(len([p for p in packs if p.endswith(".pack")]),
                                         mirror_packs + 1, packs)
                    self.fsck(wiki)
                    shutil.rmtree(wiki)

    def test_a_finished_pack_git_has_used_since_the_kill_stays(self):
        # git writes no object a pack holds already: it touches the pack.
        # So after a kill between the pack's renaming and publishing, a
        # user's commit may need objects only that pack has.
        self.engine = "pack"
        reference = self.copy_of_mirror("reference-used")
        _, log = self.run_with_fake_git(reference)
        expected = self.published(reference)
        pack_dir = os.path.join("objects", "pack")
        first = next(i for i, line in enumerate(log, 1) if "objects/pack" in line)
        for n in range(first, len(log) + 1):
            wiki = self.copy_of_mirror(f"wiki-used-{n}")
            packs = os.path.join(wiki, ".git", pack_dir)
            before = set(os.listdir(packs))
            self.run_with_fake_git(wiki, n)
            new = [p for p in set(os.listdir(packs)) - before if p.endswith(".keep")]
            if new and not os.path.exists(os.path.join(wiki, ".quarn_tmp", "publish.journal")):
                break
            shutil.rmtree(wiki)
        else:
            self.fail("no git command between the pack's renaming and publishing")
        pack = os.path.join(packs, new[0][:-len(".keep")] + ".pack")
        with open(pack[:-len(".pack")] + ".idx", "rb") as idx:
            ids = subprocess.run(["git", "show-index"], stdin=idx, capture_output=True, text=True,
                                 check=True).stdout.split()
        blob = next(i for i in ids[1::3] if self.git(wiki, "cat-file", "-t", i).strip() == "blob")
        text = subprocess.run(["git", "-C", wiki, "cat-file", "blob", blob], capture_output=True,
                              check=True).stdout
        mtime = os.stat(pack).st_mtime_ns
        time.sleep(0.01)
        written = subprocess.run(["git", "-C", wiki, "hash-object", "-w", "--stdin"], input=text,
                                 capture_output=True, check=True).stdout.decode().strip()
        self.assertEqual(written, blob)
        self.assertGreater(os.stat(pack).st_mtime_ns, mtime, "git did not touch the pack")
        rc, _, err = self.quarn("import", fixture(NEW), wiki)
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.published(wiki), expected)
        self.assertTrue(os.path.exists(pack), os.listdir(packs))
        self.assertEqual([p for p in os.listdir(packs) if p.endswith(".keep")], [])
        self.fsck(wiki)

    def test_a_lock_no_journal_names_is_left_alone(self):
        # A git of the user's that crashed is no business of quarn's: the
        # update stops before it changes anything, and says why.
        wiki = self.copy_of_mirror("wiki")
        before = self.published(wiki)
        lock = os.path.join(wiki, ".git", "index.lock")
        open(lock, "w").close()
        rc, _, err = self.quarn("import", fixture(NEW), wiki)
        self.assertEqual(rc, 1)
        self.assertIn("index.lock", err)
        self.assertTrue(os.path.exists(lock))
        os.unlink(lock)
        self.assertEqual(self.published(wiki), before)


class EditsDuringAnUpdateTest(SafetyTestCase):
    def test_files_changed_while_an_update_reads_are_kept_and_named(self):
        wiki, reference = self.path("wiki"), self.path("reference")
        self.import_ok(fixture(OLD), wiki)
        subprocess.run(["cp", "-a", wiki, reference], check=True)
        self.import_ok(fixture(NEW), reference)
        changed = self.git(reference, "diff", "--name-only", "--diff-filter=M", "HEAD@{1}",
                           "HEAD").split()
        self.assertGreaterEqual(len(changed), 2, changed)
        edited = sorted(changed[:2])
        tip = self.git(wiki, "rev-parse", "HEAD")
        fifo = self.path("dump.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([mirror_test.TOOL, "import", fifo, wiki], stderr=subprocess.PIPE,
                                text=True)
        with open(fixture(NEW), "rb") as f:
            dump = f.read()
        with open(fifo, "wb") as f:
            f.write(dump[:-64])
            f.flush()
            self.assertTrue(wait_for_writer(proc, wiki, "pack"), "the import never wrote")
            for name in edited:
                with open(os.path.join(wiki, name), "a") as g:
                    g.write("my own edit\n")
            f.write(dump[-64:])
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 1, err)
        for name in edited:
            self.assertIn(name, err)
        self.assertEqual(self.git(wiki, "rev-parse", "HEAD"), tip)
        status = self.git(wiki, "status", "--porcelain", "--untracked-files=all")
        self.assertEqual(sorted(line[3:] for line in status.splitlines()), edited)
        for name in edited:
            with open(os.path.join(wiki, name)) as g:
                self.assertTrue(g.read().endswith("my own edit\n"), name)
        # Once the edits are put aside, the same command completes the update.
        self.git(wiki, "checkout", "--", *edited)
        self.import_ok(fixture(NEW), wiki)
        self.assertEqual(self.published(wiki)["tree"], self.published(reference)["tree"])
        self.assertEqual(self.git(wiki, "rev-parse", "HEAD"),
                         self.git(reference, "rev-parse", "HEAD"))


class CloneTest(SafetyTestCase):
    def test_an_update_in_a_clone_fetches_the_notes_or_says_how(self):
        mirror, reference = self.path("mirror"), self.path("reference")
        self.import_ok(fixture(OLD), mirror)
        subprocess.run(["cp", "-a", mirror, reference], check=True)
        self.import_ok(fixture(NEW), reference)
        expected = self.by_rev_id(reference)

        def clone(name):
            wiki = self.path(name)
            subprocess.run(["git", "clone", "-q", mirror, wiki], check=True)
            self.assertNotIn("refs/notes/quarn", self.git(wiki, "for-each-ref"))
            return wiki

        wiki = clone("clone")
        err = self.import_ok(fixture(NEW), wiki)
        self.assertEqual(err.splitlines()[0],
                         "fetched the mirror's notes (refs/notes/quarn) from origin")
        self.assertEqual(self.git(wiki, "rev-parse", "HEAD"),
                         self.git(reference, "rev-parse", "HEAD"))
        self.assertEqual(self.by_rev_id(wiki), expected)
        self.fsck(wiki)

        # Without notes to fetch, the message says what to do and never
        # offers --append, which would commit every revision twice.
        unreachable = clone("unreachable")
        self.git(unreachable, "remote", "set-url", "origin", self.path("nowhere"))
        no_origin = clone("no-origin")
        self.git(no_origin, "remote", "remove", "origin")
        for wiki, says in (
                (unreachable, "fetching them from origin failed (git ls-remote"),
                (unreachable, f"fetch them by hand (git -C {unreachable} fetch origin "
                              "refs/notes/quarn:refs/notes/quarn)"),
                (no_origin, f"{no_origin} holds this dump's revisions (84 of its 90 commits: "
                            "the others differ or are not in it) but not quarn's notes of them"),
                (no_origin, "it has no remote origin"),
                (no_origin, "--append would commit every revision a second time")):
            with self.subTest(wiki=os.path.basename(wiki), says=says):
                before = self.published(wiki)
                rc, _, err = self.quarn("import", fixture(NEW), wiki)
                self.assertEqual(rc, 1, err)
                self.assertIn(says, err)
                self.assertNotIn("pass --append", err)
                self.assertEqual(self.published(wiki), before)
        # The command it names does the job.
        self.git(unreachable, "remote", "set-url", "origin", mirror)
        subprocess.run(["git", "-C", unreachable, "fetch", "origin",
                        "refs/notes/quarn:refs/notes/quarn"], check=True, capture_output=True)
        self.import_ok(fixture(NEW), unreachable)
        self.assertEqual(self.by_rev_id(unreachable), expected)

    def test_a_history_of_the_dumps_revisions_is_never_told_to_append(self):
        wiki = self.path("commands")
        rc, _, err = self.quarn("import", "--engine=commands", "--include-hidden",
                                fixture(OLD), wiki)
        self.assertEqual(rc, 0, err)
        for engine, says in (
                ("stream", "a history --engine=commands made has no notes: import into a new "
                           "directory instead"),
                ("commands", f"{wiki} already holds this dump's revisions (89 of its 90 commits); "
                             "--append would commit them a second time")):
            with self.subTest(engine=engine):
                before = self.published(wiki)
                rc, _, err = self.quarn("import", f"--engine={engine}", "--include-hidden",
                                    fixture(NEW), wiki)
                self.assertEqual(rc, 1, err)
                self.assertIn(says, err)
                self.assertNotIn("pass --append", err)
                self.assertEqual(self.published(wiki), before)


class OtherWikiTest(SafetyTestCase):
    def renamed_dump(self, name, old, new):
        with open(fixture(name), "rb") as f:
            data = f.read()
        self.assertIn(old, data)
        path = self.path("other-" + name)
        with open(path, "wb") as f:
            f.write(data.replace(old, new, 1))
        return path

    def record(self, wiki):
        return self.git(wiki, "cat-file", "-p", "refs/notes/quarn:quarn-wiki")

    def test_a_dump_naming_another_wiki_is_refused(self):
        sql_other = self.renamed_dump(NEW, b"Database: quarn_mw139r", b"Database: otherwiki")
        xml_other = self.renamed_dump("mw139r2-full.xml", b"<dbname>quarn_mw139r</dbname>",
                                      b"<dbname>otherwiki</dbname>")
        for mirror_dump, dump, what in (
                (OLD, sql_other, "database"),
                ("mw139r-full.xml", xml_other, "dbname")):
            with self.subTest(dump=os.path.basename(dump)):
                wiki = self.path("wiki-" + what)
                self.import_ok(fixture(mirror_dump), wiki)
                before = self.published(wiki)
                rc, _, err = self.quarn("import", dump, wiki)
                self.assertEqual((rc, err), (1, (
                    f"quarn: {dump} is a dump of another wiki than the mirror in {wiki} (the "
                    f"dump's {what} is 'otherwiki', the mirror's 'quarn_mw139r'); nothing was "
                    "changed\n")))
                self.assertEqual(self.published(wiki), before)

    def test_revisions_of_another_wiki_are_refused_and_a_wikis_own_changes_are_not(self):
        # Dumps without names (--skip-comments) are told apart by their revisions.
        other = fixture("mw139r-nocomments.sql")
        for mirror_dump, dump, refusal in (
                ("mw139-default.sql", other,
                 "34 of the 35 revisions both hold differ (34 in their text's sha1)"),
                ("mw127-default.sql", other,
                 "25 of the 25 revisions both hold differ (25 in their text's sha1)"),
                # A page deleted, another moved, revisions hidden and shown
                # again, an export of the current revisions only, an export
                # of a database dump's mirror and the other way round.
                (OLD, fixture(NEW), None),
                (OLD, fixture("mw139r-current.xml"), None),
                (OLD, fixture("mw139r2-full.xml"), None),
                ("mw139r-full.xml", fixture(NEW), None)):
            with self.subTest(mirror=mirror_dump, dump=os.path.basename(dump)):
                wiki = self.path("wiki-" + mirror_dump + os.path.basename(dump))
                self.import_ok(fixture(mirror_dump), wiki)
                before = self.published(wiki)
                rc, _, err = self.quarn("import", dump, wiki)
                if refusal is None:
                    self.assertEqual(rc, 0, err)
                    self.fsck(wiki)
                    continue
                self.assertEqual((rc, err), (1, (
                    f"quarn: {dump} is a dump of another wiki than the mirror in {wiki} "
                    f"({refusal}); nothing was changed\n")))
                self.assertEqual(self.published(wiki), before)

    def test_the_names_are_kept_beside_the_notes_and_added_to(self):
        wiki = self.path("wiki")
        self.import_ok(fixture(OLD), wiki)
        self.assertEqual(self.record(wiki), "database quarn_mw139r\n")
        # A mirror made before the names were kept gets them at its next update.
        subprocess.run(["git", "-C", wiki, "fast-import", "--quiet"], check=True, text=True,
                       input="commit refs/notes/quarn\ncommitter t <t@example.org> 0 +0000\n"
                             "data 0\nfrom refs/notes/quarn^0\nD quarn-wiki\n\n")
        tip = self.git(wiki, "rev-parse", "HEAD").strip()
        # An XML export of the same wiki is no other wiki, and adds its names.
        self.import_ok(fixture("mw139r2-full.xml"), wiki)
        self.assertEqual(self.record(wiki), "dbname quarn_mw139r\nsitename Quarn Fixture Wiki\n")
        self.git(wiki, "merge-base", "--is-ancestor", tip, "HEAD")
        self.fsck(wiki)
        # The database dump of the same state adds its database's name and
        # keeps the export's.
        self.import_ok(fixture(NEW), wiki)
        self.assertEqual(self.record(wiki), "dbname quarn_mw139r\nsitename Quarn Fixture Wiki\n"
                                            "database quarn_mw139r\n")

class ImporterIdentityTest(SafetyTestCase):
    def config(self, wiki, key):
        p = subprocess.run(["git", "-C", wiki, "config", "--local", "--get-all", key],
                           capture_output=True, text=True)
        return p.stdout.splitlines()

    def test_the_config_identity_is_the_users(self):
        wiki = self.path("wiki")
        self.import_ok(fixture(OLD), wiki)
        self.assertEqual((self.config(wiki, "user.name"), self.config(wiki, "user.email")),
                         ([], []))
        # The user's own commit gets the user's identity, not the importer's.
        home = self.path("home")
        os.makedirs(home)
        with open(os.path.join(home, ".gitconfig"), "w") as f:
            f.write("[user]\n\tname = Own Name\n\temail = own@example.org\n")
        with open(os.path.join(wiki, "Mine.txt"), "w") as f:
            f.write("mine\n")
        env = dict(os.environ, HOME=home)
        for var in ("GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                    "GIT_COMMITTER_EMAIL", "GIT_CONFIG_GLOBAL", "EMAIL"):
            env.pop(var, None)
        subprocess.run(["git", "-C", wiki, "add", "Mine.txt"], check=True, env=env)
        subprocess.run(["git", "-C", wiki, "commit", "-qm", "mine"], check=True, env=env)
        self.assertEqual(self.git(wiki, "log", "-1", "--format=%an <%ae> %cn <%ce>").strip(),
                         "Own Name <own@example.org> Own Name <own@example.org>")

    def test_the_importers_identity_an_earlier_version_wrote_is_removed_once(self):
        reference, wiki, own = self.path("reference"), self.path("wiki"), self.path("own")
        self.import_ok(fixture(OLD), reference)
        for copy in (wiki, own):
            subprocess.run(["cp", "-a", reference, copy], check=True)
        self.git(wiki, "config", "user.name", "MediaWiki Importer")
        self.git(wiki, "config", "user.email", "importer@quarn.invalid")
        # Only the importer's exact values are quarn's to take away.
        self.git(own, "config", "user.name", "MediaWiki Importer")
        self.git(own, "config", "user.email", "me@example.org")
        self.import_ok(fixture(NEW), reference)
        err = self.import_ok(fixture(NEW), wiki)
        self.assertEqual(err.splitlines()[0],
                         "removed the importer's identity (MediaWiki Importer "
                         f"<importer@quarn.invalid>) from {wiki}/.git/config: your own commits "
                         "there are signed with your identity again")
        self.assertEqual(len(err.splitlines()), 2, err)
        self.assertEqual(self.config(wiki, "user.name") + self.config(wiki, "user.email"), [])
        self.assertEqual(self.git(wiki, "rev-parse", "HEAD"),
                         self.git(reference, "rev-parse", "HEAD"))
        err = self.import_ok(fixture(NEW), own)
        self.assertNotIn("identity", err)
        self.assertEqual(self.config(own, "user.name") + self.config(own, "user.email"),
                         ["MediaWiki Importer", "me@example.org"])
        self.assertEqual(self.git(own, "rev-parse", "HEAD"),
                         self.git(reference, "rev-parse", "HEAD"))


if __name__ == "__main__":
    mirror_test.TOOL, mirror_test.SOURCE_DIR = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=1)
