"""The manual pages: free of mandoc warnings and true to the tools' own
statuses and words (where each install puts them: test_install.py)."""
import os
import re
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("UPDATE_BUILD_DIR", "build")
SOURCE = os.environ.get("UPDATE_SOURCE_DIR", ".")
PAGES = [os.path.join(SOURCE, "man", name) for name in ("update.1", "update-pack.1")]


def page_text(path):
    r = subprocess.run(["mandoc", "-T", "utf8", path], capture_output=True, text=True,
                       env=dict(os.environ, MANWIDTH="200"))
    return re.sub(r".\x08", "", r.stdout)


class ManualTest(unittest.TestCase):
    def test_lint_has_no_warning(self):
        r = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", *PAGES],
                           capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))

    def test_lint_catches_a_broken_page(self):
        # The same run on a page with an mdoc macro in it: the lint is awake.
        with tempfile.NamedTemporaryFile("w", suffix=".1") as f:
            f.write(".TH X 1\n.SH NAME\nx \\- y\n.Pa /tmp\n")
            f.flush()
            r = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", f.name],
                               capture_output=True, text=True)
        self.assertNotEqual(r.returncode, 0)

    def test_pages_name_what_the_tools_do(self):
        pack = page_text(PAGES[1])
        usage = subprocess.run([os.path.join(BUILD, "update-pack"), "check"],
                               capture_output=True, text=True)
        self.assertEqual(usage.returncode, 2)
        # Every option of check's usage text is in the page.
        for option in set(re.findall(r"--[a-z-]+", usage.stderr)):
            self.assertIn(option, pack, option)
        update = page_text(PAGES[0])
        for word in ("uImage", "program.img", "u-boot.bin", "config.img", "activex.img",
                     "slaveuboot", "tvconfig.img", "-cirrova", "-loop", "-innerversion",
                     "/tmp/update_rate.log", "Stat:%u,DownladRate:%u", "251", "252", "253",
                     "254", "255"):
            self.assertIn(word, update, word)


if __name__ == "__main__":
    unittest.main()
