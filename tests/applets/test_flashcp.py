"""flashcp on emulated NOR flash: options, erase extent, write, verify, failures."""

import random
import unittest

from mtd_fixture import ERASED, MtdRig

USAGE = b"Usage: flashcp [-v] -g file_offset -l file_length -o flash_offset\n"
CHIP = 0x10000
BLOCK = 0x1000


def data(n, seed=1):
    return random.Random(seed).randbytes(n)


class FlashcpTest(unittest.TestCase):
    def setUp(self):
        self.rig = MtdRig(self)
        self.dev = self.rig.nor("mtd4", CHIP, BLOCK)

    def erases(self):
        return [(at, n) for _, _, at, n, _ in self.rig.trace("erase")]

    def test_help_unknown_option_and_missing_value_print_usage_and_fail(self):
        src = self.rig.file("src.bin", data(100))
        for argv in (["-h"], ["-v", src, self.dev], ["-x", src, self.dev], [src, self.dev, "-g"],
                     [src, self.dev, "-l"], [src, self.dev, "-o"], [src]):
            with self.subTest(argv=argv):
                proc = self.rig.run("flashcp", *argv)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, b"", USAGE))
        self.assertEqual(self.rig.trace(), [])

    def test_offsets_and_length_accept_hex_octal_and_decimal(self):
        content = data(0x3000)
        src = self.rig.file("src.bin", content)
        # (-g, -l, -o) as typed, and their values.
        for typed, (g, n, o) in ((("0x100", "0x1800", "0x2000"), (0x100, 0x1800, 0x2000)),
                                 (("0400", "04000", "010000"), (0o400, 0o4000, 0o10000)),
                                 (("300", "5000", "12288"), (300, 5000, 12288))):
            with self.subTest(typed=typed):
                self.rig.set_image("mtd4", bytes([0]) * CHIP)  # programmed, not erased
                open(self.rig.trace_file, "w").close()
                proc = self.rig.run("flashcp", "-g", typed[0], "-l", typed[1], "-o", typed[2],
                                    src, self.dev)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                image = self.rig.image("mtd4")
                self.assertEqual(image[o:o + n], content[g:g + n])
                blocks = (n + BLOCK - 1) // BLOCK
                self.assertEqual(self.erases(), [(o + i * BLOCK, BLOCK) for i in range(blocks)])
                # Only the blocks of the region were erased; the rest is untouched.
                self.assertEqual(image[:o], bytes(o))
                tail = o + blocks * BLOCK
                self.assertEqual(image[o + n:tail], bytes([ERASED]) * (tail - o - n))
                self.assertEqual(image[tail:], bytes(CHIP - tail))

    def test_without_length_copies_the_whole_file(self):
        content = data(0x2345)
        src = self.rig.file("src.bin", content)
        for extra in ([], ["-l", "0"]):
            with self.subTest(extra=extra):
                proc = self.rig.run("flashcp", *extra, "-o", "0x1000", src, self.dev)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertEqual(self.rig.image("mtd4")[0x1000:0x1000 + len(content)], content)

    def test_progress_lines_and_erase_count_at_and_just_past_a_block_multiple(self):
        # length -> exact standard output
        cases = {
            2 * BLOCK: b"\rErasing block: 1/2 (50%) \rErasing block: 2/2 (100%) \n"
                       b"\rWriting kb: 0/8 (0%) \n\rVerifying kb: 0/8 (0%) \n",
            2 * BLOCK + 1: b"\rErasing block: 1/3 (33%) \rErasing block: 2/3 (66%) "
                           b"\rErasing block: 3/3 (100%) \n"
                           b"\rWriting kb: 0/8 (0%) \rWriting kb: 8/8 (100%) \n"
                           b"\rVerifying kb: 0/8 (0%) \rVerifying kb: 8/8 (100%) \n",
            10000: b"\rErasing block: 1/3 (33%) \rErasing block: 2/3 (66%) "
                   b"\rErasing block: 3/3 (100%) \n"
                   b"\rWriting kb: 0/9 (0%) \rWriting kb: 8/9 (88%) \n"
                   b"\rVerifying kb: 0/9 (0%) \rVerifying kb: 8/9 (88%) \n",
        }
        for length, stdout in cases.items():
            with self.subTest(length=length):
                open(self.rig.trace_file, "w").close()
                src = self.rig.file("src.bin", data(length))
                proc = self.rig.run("flashcp", src, self.dev)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, stdout, b""))
                self.assertEqual(len(self.erases()), (length + BLOCK - 1) // BLOCK)

    def test_unaligned_or_out_of_range_flash_offset_fails_at_the_first_erase(self):
        src = self.rig.file("src.bin", data(0x800))
        # A start inside a block is refused by the tool itself (a NOR driver
        # would erase the whole block around it); a start beyond the 32 bits
        # of the erase request is refused, not truncated to a start near
        # block 0.
        for offset in ("0x800", "0x100000000"):
            with self.subTest(offset=offset):
                proc = self.rig.run("flashcp", "-o", offset, src, self.dev)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr,
                                 b"update: erase error at %s on %s (error Invalid argument)\n"
                                 % (offset.encode(), self.dev.encode()))
                self.assertEqual(proc.stdout, b"\rErasing block: 1/1 (100%) ")
        # Neither request reaches the driver.
        self.assertEqual(self.rig.trace(), [])

    def test_rewriting_a_region_verifies_because_it_erases_first(self):
        first, second = data(0x2800, seed=1), data(0x2800, seed=2)
        for content in (first, second):
            src = self.rig.file("src.bin", content)
            proc = self.rig.run("flashcp", "-o", "0x2000", src, self.dev)
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
            self.assertEqual(self.rig.image("mtd4")[0x2000:0x4800], content)
        # The same write without the erase programs old AND new on NOR.
        proc = self.rig.python(
            "import os\n"
            "fd = os.open(%r, os.O_RDWR)\n"
            "os.lseek(fd, 0x2000, os.SEEK_SET)\n"
            "assert os.write(fd, bytes(%r)) == 0x2800\n" % (self.dev, list(first)))
        self.assertEqual(proc.returncode, 0, proc.stderr)
        stored = self.rig.image("mtd4")[0x2000:0x4800]
        self.assertNotEqual(stored, first)
        self.assertEqual(stored, bytes(a & b for a, b in zip(first, second)))

    def test_failing_or_corrupting_write_is_reported(self):
        content = data(0x4000)
        # emulation fault at device offset 0x3100 (file offset 0x2100, chunk 0x2000)
        for keys, message in (
                ({"fail_write": "0x3100"},
                 b"update: write error at 0x2000 on %s, write returned -1 "
                 b"(error Input/output error)\n"),
                ({"corrupt_write": "0x3100"}, b"update: verification mismatch at 0x2000\n")):
            with self.subTest(keys=keys):
                rig = MtdRig(self)
                dev = rig.nor("mtd4", CHIP, BLOCK, **keys)
                src = rig.file("src.bin", content)
                proc = rig.run("flashcp", "-o", "0x1000", src, dev)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr, message.replace(b"%s", dev.encode()))

    def test_file_offset_without_length_runs_past_the_file_after_the_erase(self):
        src = self.rig.file("src.bin", data(0x3000))
        proc = self.rig.run("flashcp", "-g", "0x100", src, self.dev)
        self.assertEqual((proc.returncode, proc.stderr), (1, b"update: short read\n"))
        self.assertEqual(self.erases(), [(0, BLOCK), (BLOCK, BLOCK), (2 * BLOCK, BLOCK)])
        self.assertEqual([at for _, _, at, _, _ in self.rig.trace("write")], [0])

    def test_empty_file_erases_writes_and_verifies_nothing(self):
        src = self.rig.file("empty.bin", b"")
        proc = self.rig.run("flashcp", src, self.dev)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"\n\n", b""))
        self.assertEqual(self.rig.trace(), [])

    def test_unusable_file_or_device_is_refused(self):
        src = self.rig.file("src.bin", data(10))
        missing = self.rig.path("missing.bin")
        for argv, message in (
                ([missing, self.dev],
                 b"update: can't open '%s' (error No such file or directory)\n" % missing.encode()),
                ([src, src], b"update: %s is not a MTD flash device\n" % src.encode())):
            with self.subTest(argv=argv):
                proc = self.rig.run("flashcp", *argv)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, b"", message))


if __name__ == "__main__":
    unittest.main()
