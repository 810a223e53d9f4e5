"""The MTD emulation itself: misuse, windows, flash semantics, counters, concurrency."""

import json
import random
import unittest

from mtd_fixture import ERASED, MtdRig

CHIP = 0x40000
BLOCK = 0x10000

# Runs inside a Python driver with the emulation loaded; prints JSON.
DRIVER = r"""
import errno, fcntl, json, os, stat, struct, sys
def attempt(fn):
    try:
        return fn()
    except OSError as e:
        return errno.errorcode[e.errno]
out = {}
nand, nvram = sys.argv[1], sys.argv[2]
fd = os.open(nand, os.O_RDWR)
info = bytearray(32)
fcntl.ioctl(fd, 0x80204d01, info, True)
out["info"] = struct.unpack("<BxxxIIIIIQ", info)[:6]
out["fstat_chr"] = stat.S_ISCHR(os.fstat(fd).st_mode)
out["stat_chr"] = stat.S_ISCHR(os.stat(nand).st_mode)
out["part_page"] = attempt(lambda: os.write(fd, b"\0" * 100))
out["whole_page"] = attempt(lambda: os.write(fd, b"\x0f" * 2048))
out["rewrite"] = attempt(lambda: os.pwrite(fd, b"\xf0" * 2048, 0))
out["page0"] = os.pread(fd, 4, 0).hex()
out["seek_end"] = os.lseek(fd, 0, os.SEEK_END)
out["read_at_end"] = os.read(fd, 16).hex()
out["seek_past"] = attempt(lambda: os.lseek(fd, 1, os.SEEK_END))
out["erase_unaligned"] = attempt(lambda: fcntl.ioctl(fd, 0x40084d02, struct.pack("<II", 0x800, 0x10000)))
out["erase_past"] = attempt(lambda: fcntl.ioctl(fd, 0x40084d02, struct.pack("<II", 0x30000, 0x20000)))
out["erase"] = attempt(lambda: fcntl.ioctl(fd, 0x40084d02, struct.pack("<II", 0, 0x10000)) and "ok")
out["page0_erased"] = os.pread(fd, 4, 0).hex()
out["other_ioctl"] = attempt(lambda: fcntl.ioctl(fd, 0x1234, 0))
os.close(fd)
nv = os.open(nvram, os.O_RDWR)
fcntl.ioctl(nv, 0x40615, bytearray(b"bootdelay".ljust(64, b"\0") + b"3".ljust(1024, b"\0")), True)
os.close(nv)
print(json.dumps(out))
"""


class MtdemuTest(unittest.TestCase):
    def setUp(self):
        self.rig = MtdRig(self)

    def test_misuse_stops_the_process_with_a_located_message(self):
        cfg = self.rig.config
        chip = "%s type=nor size=0x40000 erasesize=0x10000 image=%s" % (
            self.rig.path("mtd0"), self.rig.path("mtd0.img"))
        for text, message in (
                ("# devices\n\n%s\n/x/mtd1 type\n" % chip, "4: expected key=value, got 'type'"),
                ("%s colour=red\n" % chip, "1: unknown key 'colour'"),
                ("%s\n/x/mtd1 parent=/x/none offset=0\n" % chip,
                 "2: parent /x/none is not declared"),
                ("%s\n/x/mtd1 parent=%s offset=0x30000 size=0x20000\n" % (
                    chip, self.rig.path("mtd0")), "2: window beyond its parent"),
                ("/x/mtd1 type=nor size=0x4000q erasesize=0x1000 image=/x/i\n",
                 "1: bad number '0x4000q' for size"),
                ("/x/mtd1 type=flash size=1\n", "1: unknown type 'flash'")):
            with self.subTest(message=message):
                self.rig.write_config(text)
                proc = self.rig.run("flash_eraseall", self.rig.path("mtd0"))
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                                 (125, b"", ("mtdemu: %s:%s\n" % (cfg, message)).encode()))
        self.rig.config = self.rig.path("absent.conf")
        proc = self.rig.run("flash_eraseall", self.rig.path("mtd0"))
        self.assertEqual((proc.returncode, proc.stderr), (
            125, b"mtdemu: %s:0: cannot read: No such file or directory\n" % self.rig.config.encode()))

    def test_device_semantics_seen_by_a_driver(self):
        nand = self.rig.nand("mtd5", CHIP, BLOCK, 2048)
        nvram = self.rig.declare("hal_nvram", type="nvram", log="nvram.log")
        proc = self.rig.python(DRIVER, nand, nvram)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = json.loads(proc.stdout)
        self.assertEqual(out, {
            "info": [4, 0x400, CHIP, BLOCK, 2048, 0],
            "fstat_chr": True, "stat_chr": True,
            "part_page": "EINVAL", "whole_page": 2048,
            "rewrite": 2048, "page0": "00000000",  # 0x0f AND 0xf0
            "seek_end": CHIP, "read_at_end": "", "seek_past": "EINVAL",
            "erase_unaligned": "EINVAL", "erase_past": "EINVAL", "erase": "ok",
            "page0_erased": "ffffffff", "other_ioctl": "ENOTTY",
        })
        with open(self.rig.path("nvram.log")) as f:
            self.assertEqual(f.read(), "bootdelay=3\n")

    def test_window_shares_the_chip_and_its_bad_blocks(self):
        self.rig.nand("mtd0", CHIP, BLOCK, 2048, bad="2")
        window = self.rig.declare("mtd3", parent="mtd0", offset="0x10000", size="0x20000")
        self.rig.set_image("mtd0", bytes(CHIP))
        proc = self.rig.run("flash_eraseall", window)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b"Skipping bad block at 0x00010000\n", proc.stdout)
        self.assertTrue(proc.stdout.endswith(b"@ 20000 - 100% complete.\n"))
        image = self.rig.image("mtd0")
        self.assertEqual(image[:0x10000] + image[0x20000:], bytes(0x30000))
        self.assertEqual(image[0x10000:0x20000], bytes([ERASED]) * BLOCK)

    def test_first_n_failures_count_across_processes(self):
        src = self.rig.file("src.bin", random.Random(3).randbytes(0x3000))
        dev = self.rig.nor("mtd4", CHIP, BLOCK, fail_erase_first=1, fail_write_first=2)
        results = [self.rig.run("flashcp", src, dev) for _ in range(4)]
        self.assertEqual([p.returncode for p in results], [1, 1, 1, 0])
        self.assertIn(b"update: erase error at 0x0", results[0].stderr)
        for proc in results[1:3]:
            self.assertIn(b"update: write error at 0x0", proc.stderr)
        with open(self.rig.path("mtd4.img.state")) as f:
            self.assertEqual(f.read(), "%s 4 4\n" % dev)

    def test_two_processes_share_one_chip_at_once_and_in_turn(self):
        self.rig.nor("mtd0", CHIP, BLOCK)
        windows = [self.rig.declare("mtd%d" % (i + 1), parent="mtd0", offset=hex(i * 0x20000),
                                    size="0x20000") for i in range(2)]
        for round_ in range(2):
            contents = [random.Random(10 * round_ + i).randbytes(0x1e000) for i in range(2)]
            procs = [self.rig.popen("flashcp", self.rig.file("src%d.bin" % i, contents[i]), w)
                     for i, w in enumerate(windows)]
            for proc in procs:
                _, err = proc.communicate(timeout=120)
                self.assertEqual((proc.returncode, err), (0, b""))
            image = self.rig.image("mtd0")
            self.assertEqual(image[:0x1e000], contents[0])
            self.assertEqual(image[0x20000:0x3e000], contents[1])


if __name__ == "__main__":
    unittest.main()
