"""The flash applets and the boot-environment rewrite of the board build on
a 32-bit ARM kernel's nandsim: the NAND cases of the x86-64 tier
(tests/vm/test_vm_mtd.py), with the same data, the same expected outputs and
the same flash contents."""

import os
import unittest

import armrig
import test_vm_mtd as amd64

UPDATE = armrig.arm_program("update")
FLASHDRV = armrig.arm_program("tests", "support", "flashdrv", "flashdrv")


class ArmNandTest(amd64.NandCases, unittest.TestCase):
    # The board's unsigned long has 32 bits: strtoul saturates 0x100000000 to
    # ULONG_MAX, which the driver refuses as it refuses the exact value.
    past_4g_offset = 0xffffffff

    @classmethod
    def setUpClass(cls):
        for needed in (UPDATE, FLASHDRV):
            if not os.path.isfile(needed):
                raise AssertionError("missing %s: run make cross" % needed)
        vm = armrig.ArmVm()
        vm.add_program("update", UPDATE)
        vm.add_program("flashdrv", FLASHDRV)
        for name, content in amd64.FILES.items():
            vm.add_file("/vm/data/" + name, content)
        cls.report = vm.run(amd64.guest_script(mtdram=False))
        print("arm nand run: %.1f s" % cls.report.seconds)


if __name__ == "__main__":
    unittest.main()
