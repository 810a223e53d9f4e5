"""Emulated NAND flash of the simulated device, written by the real applets
and by the NAND writer doubles."""

import os
import unittest

from device import sandbox
from device.sandbox import Device

MTDEMU = sandbox.build_path('tests', 'support', 'mtdemu', 'libmtdemu.so')


@unittest.skipUnless(os.path.exists(MTDEMU), 'MTD emulation not built')
class DeviceFlash(unittest.TestCase):
    def setUp(self):
        self.dev = Device(name=self.id().rsplit('.', 1)[1])
        self.addCleanup(self.dev.close)
        self.image = bytes((i * 13 + 5) & 0xFF for i in range(0x30000 + 0x800))

    def test_flashcp_run_as_tmp_busybox_writes_the_kernel_partition(self):
        self.dev.write('/tmp/uImage', self.image)
        r = self.dev.run(['sh', '-c', 'cp /usr/bin/update /tmp/busybox && '
                          '/tmp/busybox flashcp /tmp/uImage /dev/mtd4'])
        self.assertEqual(r.status, 0, r)
        self.assertIn('\rVerifying kb: ', r.stdout)
        kernel = r.flash('mtd4')
        self.assertEqual(kernel[:len(self.image)], self.image)
        self.assertEqual(kernel[len(self.image):], b'\xff' * (len(kernel) - len(self.image)))
        # Only the kernel window of the chip changed.
        chip = r.flash('mtd0')
        self.assertEqual(chip[0xA00000:0xA00000 + len(self.image)], self.image)
        self.assertEqual(chip[:0xA00000], b'\xff' * 0xA00000)

    def test_system_busybox_runs_the_flash_applets_too(self):
        self.dev.write('/tmp/cfg', self.image[:0x800])
        r = self.dev.run(['/bin/busybox', 'flashcp', '/tmp/cfg', '/dev/mtd3'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.flash('mtd3')[:0x800], self.image[:0x800])

    def test_nandwrite_double_copies_the_range_to_the_partition_start(self):
        self.dev.write('/tmp/Program.bin', b'\0' * 4096 + self.image)
        r = self.dev.run(['/usr/sbin/nandwrite', '-o', '/dev/mtd5', '-g', '4096',
                          '-l', str(len(self.image)), '-m', '/tmp/Program.bin'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.flash('mtd5')[:len(self.image)], self.image)

    def test_nandwrite_mboot_writes_the_boot_loader_partition(self):
        self.dev.write('/tmp/u', self.image[:0x1000])
        r = self.dev.run(['/usr/sbin/nandwrite_mboot', '-g', '0', '-l', '4096', '-m', '/tmp/u'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.flash('mtd1')[:0x1000], self.image[:0x1000])
        self.assertEqual(r.flash('mtd4'), b'\xff' * 0x800000)

    def test_flash_survives_from_one_run_to_the_next(self):
        self.dev.write('/tmp/k', self.image)
        self.dev.run(['/bin/busybox', 'flashcp', '/tmp/k', '/dev/mtd4'])
        r = self.dev.run(['true'])
        self.assertEqual(r.flash('mtd4')[:len(self.image)], self.image)

    def test_power_cut_after_the_kth_operation_of_all_processes(self):
        # Two writers one after the other: 97 page writes to the program
        # partition, then 2 to the boot loader's; the count spans both.
        pages = len(self.image) // 0x800
        self.dev.write('/tmp/Program.bin', self.image)
        script = ('/usr/sbin/nandwrite -p /dev/mtd5 -g 0 -l %d -m /tmp/Program.bin; '
                  '/usr/sbin/nandwrite_mboot -g 0 -l 4096 -m /tmp/Program.bin; '
                  'echo after > /tmp/after' % len(self.image))
        self.dev.count_flash_ops = True
        r = self.dev.run(['sh', '-c', script])
        self.assertEqual((r.status, r.flash_ops, r.power_cut), (0, pages + 2, False), r)
        for k, program_pages, boot_pages in ((10, 10, 0), (pages + 1, pages, 1)):
            with self.subTest(k=k):
                os.unlink(os.path.join(self.dev.flash_dir, 'chip.img'))
                self.dev.power_cut = k
                r = self.dev.run(['sh', '-c', script])
                self.assertEqual((r.power_cut, r.flash_ops), (True, k), r)
                # The scenario's shell ended with the power, however soon
                # process 1 saw it go.
                self.assertEqual((r.exited, r.signal), (False, 9), r)
                program = r.flash('mtd5')
                self.assertEqual(program[:program_pages * 0x800],
                                 self.image[:program_pages * 0x800])
                self.assertEqual(program[program_pages * 0x800:],
                                 b'\xff' * (len(program) - program_pages * 0x800))
                boot = r.flash('mtd1')
                self.assertEqual(boot[:boot_pages * 0x800], self.image[:boot_pages * 0x800])
                self.assertEqual(boot[boot_pages * 0x800:],
                                 b'\xff' * (len(boot) - boot_pages * 0x800))
                # Every process of the device ended with the power.
                self.assertFalse(r.exists('/tmp/after'))


if __name__ == '__main__':
    unittest.main()
