"""Emulated MTD devices for process-level tests of the flash applets.

Every device path, image and log lives in a private temporary directory, so
even a run without the emulation could not reach a real /dev/mtd*: it would
find no such file. The rig refuses to run (the test fails) when the build,
the tool or the emulation library is missing, or when the library did not
load.
"""

import os
import shutil
import subprocess
import sys
import tempfile

from support.mtdemu import flash_image

ERASED = flash_image.ERASED


class MtdRig:
    def __init__(self, test):
        self.test = test
        build = os.environ.get("UPDATE_BUILD_DIR", "")
        self.update = os.path.join(build, "update")
        self.lib = os.path.join(build, "tests", "support", "mtdemu", "libmtdemu.so")
        for needed in (self.update, self.lib):
            if not build or not os.path.isfile(needed):
                test.fail("missing %r: build the tree and set UPDATE_BUILD_DIR" % needed)
        self.dir = tempfile.mkdtemp(prefix="mtdemu-")
        test.addCleanup(shutil.rmtree, self.dir, True)
        self.config = self.path("devices.conf")
        self.trace_file = self.path("trace")
        self.lines = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def declare(self, name, **keys):
        """Declares device `name` (a path in the rig) and returns its path."""
        words = [self.path(name)]
        for key, value in keys.items():
            if key in ("image", "parent", "log", "state"):
                value = self.path(value)
            words.append("%s=%s" % (key, value))
        self.lines.append(" ".join(words))
        self.write_config("\n".join(self.lines) + "\n")
        return self.path(name)

    def nor(self, name, size, erasesize, **keys):
        return self.declare(name, type="nor", size=hex(size), erasesize=hex(erasesize),
                            image=name + ".img", **keys)

    def nand(self, name, size, erasesize, writesize, **keys):
        return self.declare(name, type="nand", size=hex(size), erasesize=hex(erasesize),
                            writesize=hex(writesize), image=name + ".img", **keys)

    def write_config(self, text):
        with open(self.config, "w") as f:
            f.write(text)

    def file(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def image(self, name):
        """The flash a device's backing image holds."""
        return flash_image.read(self.path(name + ".img"))

    def set_image(self, name, data):
        flash_image.write(self.path(name + ".img"), len(data), {0: data})

    def trace(self, op=None):
        """Trace lines as (op, device name, offset, length, outcome)."""
        if not os.path.exists(self.trace_file):
            return []
        rows = []
        with open(self.trace_file) as f:
            for line in f:
                o, dev, at, length, outcome = line.split()
                if op is None or o == op:
                    rows.append((o, os.path.basename(dev), int(at, 16), int(length, 16), outcome))
        return rows

    def env(self):
        env = dict(os.environ)
        env.update(LD_PRELOAD=self.lib, MTDEMU_CONFIG=self.config, MTDEMU_TRACE=self.trace_file)
        return env

    def _run(self, argv, **kw):
        proc = subprocess.run(argv, env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=self.dir, timeout=120, **kw)
        if b"cannot be preloaded" in proc.stderr:
            self.test.fail("emulation did not load: %r" % proc.stderr)
        return proc

    def run(self, *args):
        """Runs the tool with the emulation: update ARGS..."""
        return self._run([self.update] + list(args))

    def python(self, code, *args):
        """Runs a Python snippet with the emulation (a driver writing through it)."""
        return self._run([sys.executable, "-c", code] + list(args))

    def popen(self, *args):
        return subprocess.Popen([self.update] + list(args), env=self.env(), cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
