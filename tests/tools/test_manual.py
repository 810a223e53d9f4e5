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
        usage = subprocess.run([os.path.join(BUILD, "update-pack"), "--help"],
                               capture_output=True, text=True)
        self.assertEqual(usage.returncode, 0)
        # Every option of the usage text is in the page.
        for option in set(re.findall(r"--[a-z-]+", usage.stdout)):
            self.assertIn(option, pack, option)
        update = page_text(PAGES[0])
        for word in ("uImage", "program.img", "u-boot.bin", "config.img", "activex.img",
                     "slaveuboot", "tvconfig.img", "-cirrova", "-loop", "-innerversion",
                     "/tmp/update_rate.log", "Stat:%u,DownladRate:%u", "251", "252", "253",
                     "254", "255"):
            self.assertIn(word, update, word)


    def test_the_package_tool_speaks_one_table_of_statuses(self):
        usage = subprocess.run([os.path.join(BUILD, "update-pack"), "--help"],
                               capture_output=True, text=True).stdout
        table = usage[usage.index("exit status:\n") + len("exit status:\n"):]
        rows = re.findall(r"^  (\d)  (.*(?:\n     .*)*)", table, re.M)
        self.assertEqual([n for n, _ in rows], ["0", "1", "2", "3", "4", "5"])
        words = lambda text: " ".join(text.replace("`", "").split())
        page = words(page_text(PAGES[1]))
        with open(os.path.join(SOURCE, "docs", "package-tool.md")) as f:
            doc = words(f.read())
        for number, text in rows:
            with self.subTest(number):
                self.assertIn(number + " " + words(text), page)
                self.assertIn("| %s | %s |" % (number, words(text)), doc)

    def test_the_package_tool_page_has_what_a_reader_looks_for(self):
        text = page_text(PAGES[1])
        for section in ("EXAMPLES", "FILES", "NUMBERS AND LIMITS", "LAYOUTS", "EXIT STATUS",
                        "OPTIONS", "JSON OUTPUT"):
            self.assertRegex(text, r"(?m)^%s$" % section, section)
        examples = text[text.index("\nEXAMPLES\n"):]
        for command in ("create", "keygen", "sign", "verify", "check", "extract"):
            self.assertIn("update-pack " + command, examples, command)
        for fact in ("nvr-update-public-key", "nvr-update-secret-key", "0x", "1791",
                     "128 characters", "0 to 9"):
            self.assertIn(fact, text, fact)
        # No blank before a comma or a full stop: a macro line ends a word.
        self.assertNotRegex(text, r"\w \,|\w \.(?!\.)", "a blank before punctuation")


if __name__ == "__main__":
    unittest.main()
