"""flash_eraseall on emulated NOR and NAND flash."""

import unittest

from mtd_fixture import ERASED, MtdRig

CHIP = 0x40000
BLOCK = 0x10000


def progress(start, percent):
    return b"\rErasing 64 Kibyte @ %x - %2u%% complete." % (start, percent)


class FlashEraseAllTest(unittest.TestCase):
    def setUp(self):
        self.rig = MtdRig(self)

    def erased_blocks(self, name):
        image = self.rig.image(name)
        return [i for i in range(CHIP // BLOCK)
                if image[i * BLOCK:(i + 1) * BLOCK] == bytes([ERASED]) * BLOCK]

    def test_erases_every_block_with_exact_progress_and_final_line(self):
        dev = self.rig.nor("mtd1", CHIP, BLOCK)
        self.rig.set_image("mtd1", bytes(CHIP))
        proc = self.rig.run("flash_eraseall", dev)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(proc.stdout, progress(0, 0) + progress(0x10000, 25) +
                         progress(0x20000, 50) + progress(0x30000, 75) +
                         progress(0x40000, 100) + b"\n")
        self.assertEqual(self.erased_blocks("mtd1"), [0, 1, 2, 3])

    def test_bad_blocks_are_skipped_without_erase_or_progress(self):
        dev = self.rig.nand("mtd5", CHIP, BLOCK, 2048, bad="1,2")
        self.rig.set_image("mtd5", bytes(CHIP))
        proc = self.rig.run("flash_eraseall", dev)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(proc.stdout, progress(0, 0) +
                         b"update: \nSkipping bad block at 0x00010000\n" +
                         b"update: \nSkipping bad block at 0x00020000\n" +
                         progress(0x30000, 75) + progress(0x40000, 100) + b"\n")
        self.assertEqual(self.erased_blocks("mtd5"), [0, 3])

    def test_unsupported_bad_block_check_continues_on_nor_and_fails_on_nand(self):
        nor = self.rig.nor("mtd1", CHIP, BLOCK, badblock_ioctl="no")
        nand = self.rig.nand("mtd5", CHIP, BLOCK, 2048, badblock_ioctl="no")
        proc = self.rig.run("flash_eraseall", nor)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertTrue(proc.stdout.endswith(progress(0x40000, 100) + b"\n"))
        # Asked once, refused, never asked again; every block erased.
        self.assertEqual([(at, outcome) for _, _, at, _, outcome in self.rig.trace("getbad")],
                         [(0, "EOPNOTSUPP")])
        self.assertEqual(len(self.rig.trace("erase")), CHIP // BLOCK)

        proc = self.rig.run("flash_eraseall", nand)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (1, b"", b"update: bad block check not available\n"))
        self.assertEqual([e for e in self.rig.trace("erase") if e[1] == "mtd5"], [])

    def test_refusals_and_erase_failure(self):
        plain = self.rig.file("plain.bin", b"x")
        dev = self.rig.nor("mtd2", CHIP, BLOCK, fail_erase="0x20000")
        self.rig.set_image("mtd2", bytes(CHIP))
        missing = self.rig.path("mtd9")
        for device, stdout, stderr in (
                (plain, b"", b"update: %s: not a char device\n" % plain.encode()),
                (missing, b"",
                 b"update: can't open '%s' (error No such file or directory)\n" % missing.encode()),
                (dev, progress(0, 0) + progress(0x10000, 25) + progress(0x20000, 50),
                 b"update: ioctl 0x40084d02 failed (error Input/output error)\n")):
            with self.subTest(device=device):
                proc = self.rig.run("flash_eraseall", device)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, stdout, stderr))
        # Blocks before the failure stay erased; nothing after it happens.
        self.assertEqual(self.erased_blocks("mtd2"), [0, 1])


if __name__ == "__main__":
    unittest.main()
