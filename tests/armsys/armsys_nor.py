"""The flash applets of the board build on real SPI NOR: `-M ast2600-evb`
with the kernel's spi-aspeed-smc and spi-nor drivers (a 64 MiB chip per
controller, 4 KiB erase blocks, single-byte writes) and the partitions of
the board's device tree: mtd0 "u-boot" (0xe0000), mtd1 "u-boot-env"
(0x20000), mtd2..mtd4, and mtd5, the whole second chip. Expected outputs are
built with the helpers of the x86-64 tier."""

import os
import unittest

import armrig
import test_vm_mtd as amd64
from test_vm_mtd import block_hashes, data, eraseall_stdout, flashcp_stdout

UPDATE = armrig.arm_program("update")
FLASHDRV = armrig.arm_program("tests", "support", "flashdrv", "flashdrv")
BLOCK = 0x1000
UBOOT_SIZE = 0xe0000
ENV_SIZE = 0x20000
UBOOT_FILL = data(UBOOT_SIZE, 11)
ENV_FILL = data(ENV_SIZE, 12)
F = data(0x9000, 13)

GUEST = r"""
U=update
value mtd "$(tr '\n' ';' </proc/mtd)"

dd if=/vm/data/env.fill of=/dev/mtd1 bs=4096 2>/dev/null
run eraseall $U flash_eraseall /dev/mtd1
hashes eraseall.blocks /dev/mtd1 4096 32

# On u-boot: an odd region at an offset, an unaligned offset, a region that
# runs past the partition's end into the next one.
$U flash_eraseall /dev/mtd0 >/dev/null && dd if=/vm/data/uboot.fill of=/dev/mtd0 bs=4096 2>/dev/null
$U flash_eraseall /dev/mtd1 >/dev/null && dd if=/vm/data/env.fill of=/dev/mtd1 bs=4096 2>/dev/null
run fcp.odd $U flashcp -g 7 -l 0x5123 -o 0x3000 /vm/data/f /dev/mtd0
run fcp.unaligned $U flashcp -o 0x3800 /vm/data/f /dev/mtd0
run fcp.past_end $U flashcp -o 0xd8000 -l 0x9000 /vm/data/f /dev/mtd0
hashes fcp.uboot.blocks /dev/mtd0 4096 224
hashes fcp.env.blocks /dev/mtd1 4096 32

# The unlock of the NOR layout: on u-boot as mtd0, then on the whole chip.
run unlock.part flashdrv -L 3 unlock
mount --bind /dev/mtd5 /dev/mtd0 && run unlock.chip flashdrv -L 3 unlock
umount /dev/mtd0
"""


class ArmNorTest(unittest.TestCase):
    report = None

    @classmethod
    def setUpClass(cls):
        for needed in (UPDATE, FLASHDRV):
            if not os.path.isfile(needed):
                raise AssertionError("missing %s: run make cross" % needed)
        vm = armrig.AstVm()
        vm.add_program("update", UPDATE)
        vm.add_program("flashdrv", FLASHDRV)
        for name, content in (("uboot.fill", UBOOT_FILL), ("env.fill", ENV_FILL), ("f", F)):
            vm.add_file("/vm/data/" + name, content)
        cls.report = vm.run(GUEST, timeout=400)
        print("arm nor run: %.1f s" % cls.report.seconds)

    result = amd64.NandCases.result
    hashes = amd64.NandCases.hashes

    def test_the_device_tree_partitions_are_the_mtd_devices(self):
        self.assertEqual(self.report.value("mtd").split(";")[:3], [
            "dev:    size   erasesize  name", 'mtd0: 000e0000 00001000 "u-boot"',
            'mtd1: 00020000 00001000 "u-boot-env"'])

    def test_eraseall_erases_every_4k_block(self):
        self.assertEqual(self.result("eraseall"), (0, eraseall_stdout(ENV_SIZE, BLOCK, []), ""))
        self.assertEqual(self.hashes("eraseall.blocks"), block_hashes(b"\xff" * ENV_SIZE, BLOCK))

    def test_flashcp_writes_an_odd_region_and_refuses_unaligned_and_past_the_end(self):
        self.assertEqual(self.result("fcp.odd"), (0, flashcp_stdout(0x5123, BLOCK), ""))
        # spi-nor would take the unaligned start and erase the whole block
        # around it, 0x3000..0x37ff included: the tool refuses it first.
        self.assertEqual(self.result("fcp.unaligned"), (
            1, flashcp_stdout(len(F), BLOCK, fail_erase=1),
            "update: erase error at 0x3800 on /dev/mtd0 (error Invalid argument)\n"))
        # Eight blocks fit before the end of u-boot; the ninth is refused.
        self.assertEqual(self.result("fcp.past_end"), (
            1, flashcp_stdout(0x9000, BLOCK, fail_erase=9),
            "update: erase error at 0xe0000 on /dev/mtd0 (error Invalid argument)\n"))
        expect = bytearray(UBOOT_FILL)
        expect[0x3000:0x9000] = b"\xff" * 0x6000
        expect[0x3000:0x3000 + 0x5123] = F[7:7 + 0x5123]
        expect[0xd8000:0xe0000] = b"\xff" * 0x8000  # erased, then refused
        self.assertEqual(self.hashes("fcp.uboot.blocks"), block_hashes(bytes(expect), BLOCK))
        # The next partition keeps all it had.
        self.assertEqual(self.hashes("fcp.env.blocks"), block_hashes(ENV_FILL, BLOCK))

    def test_unlock_of_the_nor_layout_is_refused_by_this_chip(self):
        # The chip of the board (mx25u51245g) has no locking in spi-nor: the
        # driver answers MEMUNLOCK with EOPNOTSUPP, on a partition as on the
        # whole chip; the tool says so and goes on.
        for name in ("unlock.part", "unlock.chip"):
            with self.subTest(case=name):
                self.assertEqual(self.result(name), (
                    0, "failed to unlock flash, error Operation not supported\nresult 0\n", ""))

if __name__ == "__main__":
    unittest.main()
