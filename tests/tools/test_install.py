"""What an install puts where: the build machine's install holds the package
tool and its manual page only; the board build's install adds the board's
tool and its page, and only into a staging directory (DESTDIR)."""
import os
import re
import subprocess
import tempfile
import unittest

SOURCE = os.environ.get("UPDATE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("UPDATE_BUILD_DIR", os.path.join(SOURCE, "build"))
# "board" in the cross build's own run of this test.
KIND = os.environ.get("UPDATE_INSTALL_KIND", "host")
PACK_TOOL = {"bin/update-pack", "share/man/man1/update-pack.1"}
EXPECTED = {
    "host": PACK_TOOL,
    "board": PACK_TOOL | {"bin/update", "share/man/man1/update.1"},
}
PROGRAMS = {"bin/update", "bin/update-pack"}


def install_prefix():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_INSTALL_PREFIX:PATH=(.*)$", f.read(), re.M).group(1)


def files_under(top):
    found = set()
    for d, _, names in os.walk(top):
        found.update(os.path.relpath(os.path.join(d, n), top) for n in names)
    return found


def install(destdir, *extra):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir is not None:
        env["DESTDIR"] = destdir
    return subprocess.run(["cmake", "--install", BUILD, *extra], env=env,
                          capture_output=True, text=True)


class InstallTest(unittest.TestCase):
    def tmp(self):
        d = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.addCleanup(d.cleanup)
        return d.name

    def test_the_install_puts_exactly_its_files_under_the_prefix(self):
        stage = self.tmp()
        r = install(stage)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        prefix = install_prefix().lstrip("/")
        self.assertEqual(files_under(stage), {os.path.join(prefix, f) for f in EXPECTED[KIND]})
        for name in EXPECTED[KIND]:
            with self.subTest(name=name):
                path = os.path.join(stage, prefix, name)
                if name in PROGRAMS:
                    self.assertTrue(os.access(path, os.X_OK))
                else:
                    with open(path) as f, open(os.path.join(SOURCE, "man",
                                                            os.path.basename(name))) as g:
                        self.assertEqual(f.read(), g.read())

    def test_without_a_staging_directory_only_the_host_install_runs(self):
        # --prefix into a fresh directory: even a broken rule lands nothing
        # on this machine.
        prefix = self.tmp()
        r = install(None, "--prefix", prefix)
        if KIND == "host":
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertEqual(files_under(prefix), EXPECTED["host"])
        else:
            self.assertNotEqual(r.returncode, 0, r.stdout)
            # CMake wraps the message; its words, with any spacing.
            self.assertIn("give it with DESTDIR=DIR", " ".join((r.stdout + r.stderr).split()))
            self.assertEqual(files_under(prefix), set())

if __name__ == "__main__":
    unittest.main()
