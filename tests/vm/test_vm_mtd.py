"""The flash applets and the boot-environment rewrite against the kernel's
own MTD drivers: nandsim (NAND with bad blocks) and mtdram, in a virtual
machine booted from Debian's kernel. One boot runs every case; each test
asserts on what the guest reported for its cases."""

import hashlib
import os
import random
import struct
import unittest
import zlib

import vmrig
from vmrig import ERASE_SIZE

BUILD = vmrig.BUILD_DIR
UPDATE = os.path.join(BUILD, "update")
FLASHDRV = os.path.join(BUILD, "tests", "support", "flashdrv", "flashdrv")

MTDRAM = "/dev/mtd%d" % vmrig.MTDRAM_INDEX
MTDRAM_ERASE = vmrig.MTDRAM_ERASE_KIB * 1024
MTDRAM_SIZE = vmrig.MTDRAM_KIB * 1024
ENV_PART = vmrig.part_size(2)


def data(n, seed):
    return random.Random(seed).randbytes(n)


def sha(b):
    return hashlib.sha256(b).hexdigest()


def flashcp_stdout(length, erasesize, fail_erase=None, fail_write=None):
    """What flashcp prints for a region of `length` bytes; a run that fails
    at the erase of block number fail_erase (from 1), or at the write of the
    chunk at offset fail_write, prints up to that step's progress line."""
    out = []
    blocks = (erasesize + length - 1) // erasesize
    for i in range(1, blocks + 1):
        out.append("\rErasing block: %d/%d (%d%%) " % (i, blocks, i * 100 // blocks))
        if i == fail_erase:
            return "".join(out)
    if blocks:
        out.append("\n")
    for label in ("Writing kb", "Verifying kb"):
        total = length // 1024
        for done in range(0, length, 8192):
            cur = done // 1024
            pct = cur * 100 // total if total else cur * 100
            out.append("\r%s: %d/%d (%d%%) " % (label, cur, total, pct))
            if done == fail_write:
                return "".join(out)
        out.append("\n")
    return "".join(out)


def eraseall_stdout(size, erasesize, bad):
    out = []
    for start in range(0, size, erasesize):
        if start in bad:
            out.append("update: \nSkipping bad block at 0x%08x\n" % start)
            continue
        out.append("\rErasing %d Kibyte @ %x - %2d%% complete." %
                   (erasesize // 1024, start, start * 100 // size))
    out.append("\rErasing %d Kibyte @ %x - %2d%% complete.\n" %
               (erasesize // 1024, size, 100))
    return "".join(out)


def block_hashes(image, erasesize):
    return [sha(image[i:i + erasesize]) for i in range(0, len(image), erasesize)]


def env_image(seed):
    """A boot-environment partition: a wrong CRC, variables, erased space,
    and a few marks spread over the large block, the small block and past
    both, so that a CRC over the wrong extent or a moved byte shows."""
    image = bytearray(b"\xff" * ENV_PART)
    image[0:4] = b"\xde\xad\xbe\xef"
    text = b"".join(b"%s=%s\0" % (k, v) for k, v in (
        (b"bootargs", b"mem=128M console=ttyAMA0,115200 root=/dev/mtdblock5"),
        (b"bootcmd", b"nand read 0x82000000 0x100000 0x400000; bootm"),
        (b"ethaddr", b"00:11:22:33:44:%02x" % seed), (b"seed", b"%d" % seed))) + b"\0"
    image[4:4 + len(text)] = text
    for at in (0x1fff0, 0x20000, 0x7fff0, 0x80000, 0xfff00):
        image[at:at + 16] = data(16, seed * 100 + at)
    return bytes(image)


# Region sizes of the flashcp cases.
F1 = data(0x49000, 1)      # two blocks and a part of a third, in whole pages
F2 = data(0x50000, 2)
F3 = data(0x40800, 3)      # two whole blocks and one page
FODD = data(300000, 8)     # not a page multiple
MTD4_FILL = data(vmrig.part_size(4), 4)
MTD3_FILL = data(vmrig.part_size(3), 5)
MTD6_FILL = data(vmrig.part_size(6), 6)
MTDRAM_FILL = data(MTDRAM_SIZE, 7)
# flashcp options near 2 GiB and 4 GiB: name -> the four option words.
BIG_CASES = {
    "off2g": ("-o", "0x7ffe0000", "-l", "0x40000"),
    "off4g": ("-o", "0xfffe0000", "-l", "0x40000"),
    "off_past4g": ("-o", "0x100000000", "-l", "0x20000"),
    "file2g": ("-g", "0x80000000", "-l", "0x2000"),
    "file4g": ("-g", "0xfffff000", "-l", "0x2000"),
}
ENV_VERSIONS = {"large": ("NVR21P14", 0x80000), "small": ("NVR22P15", 0x20000)}

GUEST = r"""
U="update"
fill() {  # fill DEVICE FILE: erased by the tool, then written with dd
    $U flash_eraseall $1 >/dev/null 2>&1 && dd if=$2 of=$1 bs=131072 2>/dev/null
}

# flash_eraseall over a NAND partition with two bad blocks.
fill /dev/mtd3 /vm/data/mtd3.fill
run eraseall.nand $U flash_eraseall /dev/mtd3
hashes eraseall.nand.blocks /dev/mtd3 131072 16

# flashcp on NAND around the bad block of mtd4.
fill /dev/mtd4 /vm/data/mtd4.fill
run fcp.cross $U flashcp -o 0x80000 -l 0x60000 /vm/data/f2 /dev/mtd4
run fcp.unaligned $U flashcp -o 0x30800 /vm/data/f1 /dev/mtd4
run fcp.before_bad $U flashcp -o 0x40000 /vm/data/f1 /dev/mtd4
run fcp.after_bad $U flashcp -g 0x1000 -l 0x40000 -o 0xc0000 /vm/data/f2 /dev/mtd4
run fcp.partial_page $U flashcp -o 0x20000 /vm/data/fodd /dev/mtd1
hashes fcp.mtd4.blocks /dev/mtd4 131072 16

# One byte past two whole blocks erases a third.
fill /dev/mtd6 /vm/data/mtd6.fill
run fcp.plus_one $U flashcp -o 0x20000 /vm/data/f3 /dev/mtd6
hashes fcp.mtd6.blocks /dev/mtd6 131072 8

# The boot environment on mtd2 and mtd7, both block sizes.
for case in @ENV_CASES@; do
    set -- $case
    fill /dev/mtd2 /vm/data/env2
    fill /dev/mtd7 /vm/data/env7
    run env.$1 flashdrv envcrc $2
    dump env.$1.mtd2 /dev/mtd2 0 256
    dump env.$1.mtd7 /dev/mtd7 0 256
done

# Offsets and lengths near 2 GiB and 4 GiB, on the 1 MiB mtd1.
for case in @BIG_CASES@; do
    set -- $case
    run big.$1 $U flashcp $2 $3 $4 $5 /vm/data/f2 /dev/mtd1
done

# Unlock with a NOR layout (3) on nandsim's mtd0, and with a NAND layout.
run unlock.nand flashdrv -L 3 unlock
run unlock.nandlayout flashdrv -L 0 unlock
"""

GUEST_MTDRAM = r"""
# mtdram: a RAM-backed device with 1-byte writes.
dd if=/vm/data/mtdram.fill of=@MTDRAM@ bs=65536 2>/dev/null
run eraseall.ram $U flash_eraseall @MTDRAM@
hashes eraseall.ram.blocks @MTDRAM@ 65536 @MTDRAM_BLOCKS@
dd if=/vm/data/mtdram.fill of=@MTDRAM@ bs=65536 2>/dev/null
run fcp.ram $U flashcp -g 7 -l 299993 -o 0x10000 /vm/data/fodd @MTDRAM@
hashes fcp.ram.blocks @MTDRAM@ 65536 @MTDRAM_BLOCKS@

# Unlock with a NOR layout (3), mtdram in the place of mtd0.
mount --bind @MTDRAM@ /dev/mtd0 && run unlock.ram flashdrv -L 3 unlock
umount /dev/mtd0
"""


def guest_script(mtdram=True):
    """The cases on nandsim and, with `mtdram`, those on mtdram."""
    cases = " ".join("'%s %s'" % (name, v[0]) for name, v in sorted(ENV_VERSIONS.items()))
    return ((GUEST + (GUEST_MTDRAM if mtdram else "")).replace("@MTDRAM@", MTDRAM)
            .replace("@MTDRAM_BLOCKS@", str(MTDRAM_SIZE // MTDRAM_ERASE))
            .replace("@ENV_CASES@", cases)
            .replace("@BIG_CASES@", " ".join("'%s %s'" % (name, " ".join(args))
                                             for name, args in sorted(BIG_CASES.items()))))


FILES = {"f1": F1, "f2": F2, "f3": F3, "fodd": FODD, "mtd4.fill": MTD4_FILL,
         "mtd3.fill": MTD3_FILL, "mtd6.fill": MTD6_FILL, "env2": env_image(2),
         "env7": env_image(7)}


class NandCases:
    """The cases on nandsim, for a test class whose setUpClass boots a guest
    with `update` and `flashdrv` and sets `report`."""
    report = None
    # What flashcp makes of the option value 0x100000000: strtoul's unsigned
    # long has 64 bits here.
    past_4g_offset = 0x100000000

    def result(self, name):
        r = self.report
        return r.status(name), r.out(name), r.err(name)

    def hashes(self, name):
        return self.report.value(name).split()

    def test_eraseall_skips_the_bad_blocks_of_nand_and_erases_the_rest(self):
        bad = vmrig.bad_blocks_of(3)
        self.assertEqual(bad, [0x40000, 0xc0000])
        size = vmrig.part_size(3)
        self.assertEqual(self.result("eraseall.nand"), (0, eraseall_stdout(size, ERASE_SIZE, bad), ""))
        expect = bytearray(b"\xff" * size)
        for at in bad:  # never erased: they keep what was written there
            expect[at:at + ERASE_SIZE] = MTD3_FILL[at:at + ERASE_SIZE]
        self.assertEqual(self.hashes("eraseall.nand.blocks"), block_hashes(bytes(expect), ERASE_SIZE))

    def test_flashcp_on_nand_writes_beside_a_bad_block_and_stops_at_it(self):
        self.assertEqual(vmrig.bad_blocks_of(4), [0xa0000])
        # The region's second block is the bad one: its erase fails.
        self.assertEqual(self.result("fcp.cross"), (
            1, flashcp_stdout(0x60000, ERASE_SIZE, fail_erase=2),
            "update: erase error at 0xa0000 on /dev/mtd4 (error Input/output error)\n"))
        self.assertEqual(self.result("fcp.unaligned"), (
            1, flashcp_stdout(len(F1), ERASE_SIZE, fail_erase=1),
            "update: erase error at 0x30800 on /dev/mtd4 (error Invalid argument)\n"))
        self.assertEqual(self.result("fcp.before_bad"), (0, flashcp_stdout(len(F1), ERASE_SIZE), ""))
        self.assertEqual(self.result("fcp.after_bad"), (0, flashcp_stdout(0x40000, ERASE_SIZE), ""))
        expect = bytearray(MTD4_FILL)
        expect[0x40000:0xa0000] = b"\xff" * 0x60000  # three blocks
        expect[0x40000:0x40000 + len(F1)] = F1
        expect[0xc0000:0x100000] = F2[0x1000:0x41000]  # exactly two blocks
        self.assertEqual(self.hashes("fcp.mtd4.blocks"), block_hashes(bytes(expect), ERASE_SIZE))

    def test_flashcp_on_nand_reports_the_drivers_refusal_of_a_partial_page(self):
        # The NAND driver takes whole pages only: the last chunk of a region
        # that ends inside a page is refused, and the run fails on it.
        last = len(FODD) // 8192 * 8192
        self.assertEqual(self.result("fcp.partial_page"), (
            1, flashcp_stdout(len(FODD), ERASE_SIZE, fail_write=last),
            "update: write error at 0x%x on /dev/mtd1, write returned -1 (error Invalid argument)\n"
            % last))

    def test_flashcp_one_page_past_whole_blocks_erases_one_more(self):
        self.assertEqual(self.result("fcp.plus_one"), (0, flashcp_stdout(len(F3), ERASE_SIZE), ""))
        expect = bytearray(MTD6_FILL)
        expect[0x20000:0x80000] = b"\xff" * 0x60000
        expect[0x20000:0x20000 + len(F3)] = F3
        self.assertEqual(self.hashes("fcp.mtd6.blocks"), block_hashes(bytes(expect), ERASE_SIZE))

    def test_env_rewrite_seals_both_copies_over_the_chosen_block(self):
        for name, (version, block) in sorted(ENV_VERSIONS.items()):
            with self.subTest(case=name, version=version):
                status, out, err = self.result("env." + name)
                self.assertEqual((status, out.splitlines()[-1:], err), (0, ["result 0"], ""))
                for part, seed in (("mtd2", 2), ("mtd7", 7)):
                    before = env_image(seed)
                    after = self.report.data("env.%s.%s" % (name, part))
                    self.assertEqual(len(after), ENV_PART)
                    # Everything but the CRC word stays, inside the block and past it.
                    self.assertEqual(after[4:], before[4:], part)
                    crc, = struct.unpack("<I", after[:4])
                    self.assertEqual(crc, zlib.crc32(before[4:block]), part)

    def test_flashcp_offsets_and_lengths_near_2_and_4_gib_are_refused_by_the_device(self):
        # Flash offsets past the device: the first erase is refused, nothing
        # else is tried. File offsets past the file: the one block is erased,
        # then nothing is there to read.
        def erase_error(at):
            return "update: erase error at 0x%x on /dev/mtd1 (error Invalid argument)\n" % at
        expect = {
            "off2g": (1, flashcp_stdout(0x40000, ERASE_SIZE, fail_erase=1), erase_error(0x7ffe0000)),
            "off4g": (1, flashcp_stdout(0x40000, ERASE_SIZE, fail_erase=1), erase_error(0xfffe0000)),
            "off_past4g": (1, flashcp_stdout(0x20000, ERASE_SIZE, fail_erase=1),
                           erase_error(self.past_4g_offset)),
            "file2g": (1, flashcp_stdout(0x2000, ERASE_SIZE, fail_write=0), "update: short read\n"),
            "file4g": (1, flashcp_stdout(0x2000, ERASE_SIZE, fail_write=0), "update: short read\n"),
        }
        self.assertEqual(sorted(expect), sorted(BIG_CASES))
        for name, result in sorted(expect.items()):
            with self.subTest(case=name):
                self.assertEqual(self.result("big." + name), result)

    def test_unlock_reports_the_drivers_refusal(self):
        # nandsim answers MEMUNLOCK with the kernel's internal ENOTSUPP (524);
        # a NAND layout asks nothing.
        for name, expect in (("unlock.nand", "failed to unlock flash, error Unknown error 524\n"),
                             ("unlock.nandlayout", "")):
            with self.subTest(case=name):
                self.assertEqual(self.result(name), (0, expect + "result 0\n", ""))


class VmMtdTest(NandCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for needed in (UPDATE, FLASHDRV):
            if not os.path.isfile(needed):
                raise AssertionError("missing %s: build the tree and set UPDATE_BUILD_DIR" % needed)
        try:
            vm = vmrig.Vm()
        except vmrig.VmUnavailable as e:
            raise AssertionError("no virtual machine: %s" % e)
        vm.add_program("update", UPDATE)
        vm.add_program("flashdrv", FLASHDRV)
        for name, content in FILES.items():
            vm.add_file("/vm/data/" + name, content)
        vm.add_file("/vm/data/mtdram.fill", MTDRAM_FILL)
        cls.report = vm.run(guest_script())
        print("vm run: %.1f s" % cls.report.seconds)

    def test_eraseall_erases_every_block_of_mtdram(self):
        self.assertEqual(self.result("eraseall.ram"),
                         (0, eraseall_stdout(MTDRAM_SIZE, MTDRAM_ERASE, []), ""))
        self.assertEqual(self.hashes("eraseall.ram.blocks"),
                         block_hashes(b"\xff" * MTDRAM_SIZE, MTDRAM_ERASE))

    def test_flashcp_onto_mtdram(self):
        # Odd file offset and length: mtdram writes single bytes.
        length = 299993
        self.assertEqual(self.result("fcp.ram"), (0, flashcp_stdout(length, MTDRAM_ERASE), ""))
        expect = bytearray(MTDRAM_FILL)
        blocks = (length + MTDRAM_ERASE - 1) // MTDRAM_ERASE
        expect[0x10000:0x10000 + blocks * MTDRAM_ERASE] = b"\xff" * (blocks * MTDRAM_ERASE)
        expect[0x10000:0x10000 + length] = FODD[7:7 + length]
        self.assertEqual(self.hashes("fcp.ram.blocks"), block_hashes(bytes(expect), MTDRAM_ERASE))

    def test_unlock_reports_the_drivers_refusal_on_mtdram(self):
        # mtdram answers MEMUNLOCK with EOPNOTSUPP.
        self.assertEqual(self.result("unlock.ram"),
                         (0, "failed to unlock flash, error Operation not supported\nresult 0\n", ""))


if __name__ == "__main__":
    unittest.main()
