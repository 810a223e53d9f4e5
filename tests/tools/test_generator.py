"""The Makefile's targets keep the CMake generator a build directory was made
with, whichever one the machine would pick for a new directory."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.environ.get("UPDATE_SOURCE_DIR",
                                        os.path.join(os.path.dirname(__file__), "..", "..")))
GENERATOR = os.path.join(SOURCE, "scripts", "cmake-generator")
OTHER = {"Ninja": "Unix Makefiles", "Unix Makefiles": "Ninja"}


def cached_generator(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(r"^CMAKE_GENERATOR:INTERNAL=(.*)$", f.read(), re.M)
    return m.group(1) if m else None


class GeneratorTest(unittest.TestCase):
    def tmp(self):
        d = tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR"))
        self.addCleanup(d.cleanup)
        return d.name

    def path_without_ninja(self):
        """A PATH of every program on this one but ninja."""
        bin_dir = self.tmp()
        for entry in os.environ["PATH"].split(os.pathsep):
            if not os.path.isdir(entry):
                continue
            for name in os.listdir(entry):
                target = os.path.join(entry, name)
                link = os.path.join(bin_dir, name)
                if name != "ninja" and not os.path.lexists(link) and os.access(target, os.X_OK):
                    os.symlink(target, link)
        return bin_dir

    def new_directory_generator(self, path):
        r = subprocess.run([GENERATOR, self.tmp()], capture_output=True, text=True,
                           env=dict(os.environ, PATH=path))
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout.strip()

    def test_configure_keeps_the_generator_of_the_directory(self):
        self.assertTrue(shutil.which("ninja"), "ninja missing: scripts/install-deps installs it")
        with_ninja = os.environ["PATH"]
        without_ninja = self.path_without_ninja()
        # (made with, PATH the Makefile then runs with)
        for made_with, path in (("Unix Makefiles", with_ninja), ("Ninja", without_ninja)):
            with self.subTest(made_with=made_with):
                # The crossing is real: a new directory would get the other one.
                self.assertEqual(self.new_directory_generator(path), OTHER[made_with])
                build = self.tmp()
                r = subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-G", made_with,
                                    "-DUPDATE_BUILD_TESTS=OFF", "-DUPDATE_BUILD_BENCH=OFF"],
                                   capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                # `deps` is left out (-o): a test installs nothing.
                r = subprocess.run(["make", "-C", SOURCE, "-o", "deps", "configure",
                                    "BUILD=" + build], capture_output=True, text=True,
                                   env=dict(os.environ, PATH=path))
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertNotIn("Does not match the generator", r.stdout + r.stderr)
                self.assertEqual(cached_generator(build), made_with)

    def test_every_build_directory_of_the_makefile_takes_its_own_generator(self):
        with open(os.path.join(SOURCE, "Makefile")) as f:
            text = f.read()
        lines = re.findall(r"^\tcmake -S \. -B .*$", text, re.M)
        self.assertTrue(lines)
        for line in lines:
            with self.subTest(line=line):
                m = re.match(r"\tcmake -S \. -B (\$\(\w+\)) -G \$\(call GENERATOR_OF,(\$\(\w+\))\)",
                             line)
                self.assertTrue(m, "the generator is not the directory's own")
                self.assertEqual(m.group(1), m.group(2))


if __name__ == "__main__":
    unittest.main()
