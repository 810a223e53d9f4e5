"""check-layers: includes that point up and circles fail the tree."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SOURCE = os.environ.get("UPDATE_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "scripts", "check-layers")

README = textwrap.dedent("""\
    # x

    ## Layers

    1. `base/*`
    2. `mid/*`, `top/shared`
    3. `top/*`

    ## Next
    """)


def check(root, readme):
    return subprocess.run([sys.executable, CHECK, "--root", root, "--readme", readme],
                          capture_output=True, text=True)


class LayersTest(unittest.TestCase):
    def tree(self, files):
        tmp = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.addCleanup(tmp.cleanup)
        for rel, text in files.items():
            path = os.path.join(tmp.name, "src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        readme = os.path.join(tmp.name, "README.md")
        with open(readme, "w") as f:
            f.write(README)
        return check(os.path.join(tmp.name, "src"), readme)

    def test_cases(self):
        good = {
            "base/a.h": "",
            "mid/b.h": '#include "base/a.h"\n',
            "mid/b.cpp": '#include "mid/b.h"\n#include "mid/c.h"\n',
            "mid/c.h": "",
            "top/shared.h": '#include "mid/b.h"\n',
            "top/run.cpp": '#include "top/shared.h"\n#include "base/a.h"\n',
        }
        cases = [
            ("downward and sideways includes", {}, 0, []),
            ("an include that points up", {"base/a.cpp": '#include "mid/c.h"\n'}, 1,
             ["base/a.cpp: includes mid/c (layer 2) from layer 1"]),
            ("a specific name below its folder", {"top/shared.cpp": '#include "top/other.h"\n',
                                                  "top/other.h": ""}, 1,
             ["top/shared.cpp: includes top/other (layer 3) from layer 2"]),
            ("a circle inside one layer", {"mid/c.cpp": '#include "mid/b.h"\n'}, 1,
             ["circle among: mid/b, mid/c"]),
            ("a module no layer names", {"other/x.h": ""}, 1,
             ["other/x: no layer names this module"]),
            ("an include of a missing module", {"top/run.h": '#include "mid/gone.h"\n'}, 1,
             ["top/run.h: includes mid/gone, which is not in the tree"]),
        ]
        for name, extra, status, lines in cases:
            with self.subTest(name):
                r = self.tree({**good, **extra})
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                out = r.stdout.splitlines()
                self.assertEqual(out[:-1], lines)
                self.assertIn(f"{len(lines)} problems", out[-1])

    def test_the_tree_keeps_its_layers(self):
        r = check(os.path.join(SOURCE, "src"), os.path.join(SOURCE, "docs", "layout.md"))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertRegex(r.stdout.splitlines()[-1], r" 0 problems$")


if __name__ == "__main__":
    unittest.main()
