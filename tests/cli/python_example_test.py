#!/usr/bin/env python3
"""Runs examples/python/quarn_inspect.py against the built library, passing
the library both ways the example accepts.

Usage: python_example_test.py EXAMPLE LIBRARY SOURCE_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

EXAMPLE = LIBRARY = SOURCE_DIR = ""


class PythonExampleTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="quarn-py-")
        self.tmp = self._tmp.name
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("GIT_")}
        self.env.update(HOME=self.tmp, GIT_CONFIG_NOSYSTEM="1")
        self.env.pop("QUARN_LIBRARY", None)
        with open(os.path.join(self.tmp, ".gitconfig"), "w") as f:
            f.write("[init]\n\tdefaultBranch = main\n")

    def tearDown(self):
        self._tmp.cleanup()

    def run_example(self, args, env):
        proc = subprocess.run([sys.executable, EXAMPLE, *args], capture_output=True, text=True,
                              env={**self.env, **env}, cwd=self.tmp, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    def test_inspects_and_imports_with_progress(self):
        dump = os.path.join(SOURCE_DIR, "examples", "older.sql")
        for how, extra_args, env in (("argument", [LIBRARY], {}),
                                     ("environment", [], {"QUARN_LIBRARY": LIBRARY})):
            with self.subTest(how):
                wiki = os.path.join(self.tmp, "wiki-" + how)
                rc, out, err = self.run_example([dump, wiki, *extra_args], env)
                self.assertEqual(rc, 0, err)
                lines = out.splitlines()
                self.assertEqual(lines[0], "quarn 1.0.0")
                report = json.loads("\n".join(lines[1:lines.index("}") + 1]))
                total = report["total_revisions"]
                self.assertEqual(total, 23)
                progress = [re.match(r"^(\d+) revisions, (\d+) pages: (.+)$", line)
                            for line in err.splitlines()]
                self.assertTrue(all(progress), err)
                self.assertEqual(max(int(m.group(1)) for m in progress), total)
                self.assertIn("Café_Corner", {m.group(3) for m in progress})
                commits = subprocess.run(["git", "-C", wiki, "rev-list", "--count", "HEAD"],
                                         capture_output=True, text=True, env=self.env).stdout
                self.assertGreaterEqual(int(commits), total)

    def test_a_failed_import_exits_with_the_library_error(self):
        missing = os.path.join(self.tmp, "missing.sql")
        rc, out, err = self.run_example([missing, os.path.join(self.tmp, "wiki"), LIBRARY], {})
        self.assertEqual(rc, 1)
        self.assertIn("{}", out)
        self.assertEqual(err, f"quarn: Failed to open SQL file: {missing}\n")


if __name__ == "__main__":
    EXAMPLE, LIBRARY, SOURCE_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
    unittest.main(argv=[sys.argv[0], "-v"])
