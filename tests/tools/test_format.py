"""check-format: a file that drifts from .clang-format fails the tree."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("UPDATE_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-format")

FORMATTED = "int main() {\n    return 0;\n}\n"
DRIFTED = "int  main( )\n{\n  return 0 ;}\n"


class FormatTest(unittest.TestCase):
    def tree(self, files):
        tmp = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.addCleanup(tmp.cleanup)
        shutil.copy(os.path.join(SOURCE, ".clang-format"), tmp.name)
        for rel, text in files.items():
            path = os.path.join(tmp.name, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return tmp.name

    def check(self, root, *extra):
        return subprocess.run([sys.executable, CHECK, "--root", root, *extra],
                              capture_output=True, text=True)

    def test_cases(self):
        cases = [
            ("every file formatted", {"src/a.cpp": FORMATTED, "tests/b.h": FORMATTED}, 0, []),
            ("a drifted source", {"src/a.cpp": FORMATTED, "bench/c.cpp": DRIFTED}, 1,
             ["drifts from .clang-format: bench/c.cpp"]),
            ("files outside the four folders are not read", {"other/d.cpp": DRIFTED}, 0, []),
            ("other endings are not read", {"tools/e.py": DRIFTED}, 0, []),
        ]
        for name, files, status, lines in cases:
            with self.subTest(name):
                r = self.check(self.tree(files))
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                out = r.stdout.splitlines()
                self.assertEqual(out[:-1], lines)
                self.assertIn(f"{len(lines)} drifted (clang-format-14)", out[-1])

    def test_apply_rewrites_the_drifted_file(self):
        root = self.tree({"src/a.cpp": DRIFTED})
        r = self.check(root, "--apply")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        with open(os.path.join(root, "src", "a.cpp")) as f:
            self.assertEqual(f.read(), FORMATTED)
        self.assertEqual(self.check(root).returncode, 0)

    def test_the_tree_keeps_its_format(self):
        r = subprocess.run([sys.executable, CHECK, "--root", SOURCE], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
