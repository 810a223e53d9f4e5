"""The flash writer on the simulated device: writer choice by boot medium,
the config device, retries, NOR copies, the NOR unlock and the jffs2
collector stop. The functions run in the test driver flashdrv."""

import os
import unittest

from device.sandbox import Device, build_path, update_under_test

PACKAGE = '/mnt/usb/my pkg.bin'
GOFF, LEN = 4096, 8192

UBI_CMDLINE = 'console=ttyS0,115200 ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n'
UBI_RUNTIME_MOUNT = 'ubi1_0 /var/runtime ubifs rw,relatime 0 0\n'


def payload(size=0x10000):
    return bytes((i * 7 + 3) & 0xff for i in range(size))


def flashdrv(*args):
    return ['flashdrv', '-l', '-p'] + [str(a) for a in args]


class FlashWriter(unittest.TestCase):
    def setUp(self):
        self.dev = Device(name=self.id().rsplit('.', 1)[1])
        self.addCleanup(self.dev.close)
        self.dev.install_host(build_path('tests', 'support', 'flashdrv', 'flashdrv'),
                              '/usr/bin/flashdrv')
        # The copy of the update tool whose flash applets the writer runs.
        self.dev.install_host(update_under_test(), '/tmp/busybox')
        self.dev.write(PACKAGE, payload())
        self.dev.env['MTDEMU_TRACE'] = '/.sandbox/out/mtd.trace'

    def trace(self, r):
        path = os.path.join(r.run_dir, 'out', 'mtd.trace')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.split() for line in f]

    def assertResult(self, r, value):
        self.assertEqual(r.stdout.splitlines()[-1:], ['result %d' % value], r)

    def test_program_on_yaffs2_is_erased_and_written_with_nandwrite_o(self):
        r = self.dev.run(flashdrv('writeflash', '/dev/mtd5', PACKAGE, 2, GOFF, LEN, 0x1200000))
        self.assertResult(r, 0)
        self.assertEqual(r.calls('nandwrite'),
                         [['-o', '/dev/mtd5', '-g', str(GOFF), '-l', str(LEN), '-m', PACKAGE]])
        self.assertIn('MTD_PROGRAM\n', r.stdout)
        self.assertIn('/tmp/busybox flash_eraseall /dev/mtd5\n', r.log)
        self.assertIn('Write flash over.\n', r.log)
        self.assertEqual(r.flash('mtd5')[:LEN], payload()[GOFF:GOFF + LEN])

    def test_program_on_jffs2_or_squashfs_is_written_with_nandwrite_p(self):
        for fs in ('jffs2', 'squashfs'):
            with self.subTest(fs=fs):
                self.dev.proc['cmdline'] = 'root=/dev/mtdblock5 rootfstype=%s\n' % fs
                r = self.dev.run(flashdrv('writeflash', '/dev/mtd5', PACKAGE, 2, GOFF, LEN, 0))
                self.assertResult(r, 0)
                self.assertEqual(r.calls('nandwrite')[-1][:2], ['-p', '/dev/mtd5'])
                self.assertNotIn('MTD_PROGRAM', r.stdout)

    def test_uboot_on_ubi_booted_system_uses_nandwrite_mboot(self):
        self.dev.proc['cmdline'] = UBI_CMDLINE
        r = self.dev.run(flashdrv('writeflash', '/dev/mtd1', PACKAGE, 2, GOFF, LEN, 0))
        self.assertResult(r, 0)
        self.assertEqual(r.calls('nandwrite_mboot'),
                         [['-g', str(GOFF), '-l', str(LEN), '-m', PACKAGE]])
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertIn('MTD_BOOTLOAD\n', r.stdout)

    def test_tvconfig_on_ubi_booted_system_uses_ubiupdatevol_and_sets_sync_mmap(self):
        # Layout 6 has a tvconfig partition on "/dev/mtd9".
        self.dev.proc['cmdline'] = UBI_CMDLINE
        self.dev.write('/dev/mtd9', '')
        base = self.dev.mtd_config
        self.dev.mtd_config = lambda: (
            base() + '/dev/mtd9 parent=/dev/mtd0 offset=%d size=%d\n' % (0x6980000, 0xA00000))
        r = self.dev.run(['flashdrv', '-L', '6', '-K', '6'] +
                         flashdrv('writeflash', '/dev/mtd9', PACKAGE, 2, GOFF, LEN, 0)[1:])
        self.assertResult(r, 0)
        self.assertEqual(r.calls('ubiupdatevol'),
                         [['/dev/ubi0_0', '--skip', str(GOFF), '-s', str(LEN), PACKAGE]])
        self.assertIn('MTD_BOOTLOAD\n', r.stdout)
        self.assertEqual(r.nvram_log, 'sync_mmap=1\n')

    def test_config_with_ubi_runtime_empties_var_runtime_and_erases_nothing(self):
        self.dev.proc['mounts'] += UBI_RUNTIME_MOUNT
        self.dev.write('/var/runtime/settings.db', 'x')
        r = self.dev.run(flashdrv('writeflash', '/dev/mtd3', PACKAGE, 2, GOFF, LEN, 0))
        self.assertResult(r, 0)
        self.assertEqual(r.listdir('/var/runtime'), [])
        self.assertIn('rm -rf /var/runtime/*.\n', r.log)
        self.assertEqual([t for t in self.trace(r) if t[0] == 'erase'], [])
        self.assertEqual(r.calls('nandwrite'), [])

    def test_config_on_yaffs2_without_ubi_runtime_is_erased_only(self):
        self.dev.write('/var/runtime/settings.db', 'x')
        r = self.dev.run(flashdrv('writeflash', '/dev/mtd3', PACKAGE, 2, GOFF, LEN, 0))
        self.assertResult(r, 0)
        erased = [t for t in self.trace(r) if t[0] == 'erase']
        self.assertEqual(sum(int(t[3], 16) for t in erased), 0x800000)
        self.assertTrue(all(t[1] == '/dev/mtd3' and t[4] == 'ok' for t in erased), erased)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual(r.listdir('/var/runtime'), ['log', 'settings.db'])
        self.assertIn('Write flash over.\n', r.log)

    def test_writer_failing_ten_times_gives_ten_numbered_lines_nine_pauses_and_minus_one(self):
        self.dev.tool('nandwrite', status=1)
        r = self.dev.run(flashdrv('writeflash', '/dev/mtd4', PACKAGE, 2, GOFF, LEN, 0))
        self.assertResult(r, -1)
        self.assertEqual(r.status, 255)
        self.assertEqual(len(r.calls('nandwrite')), 10)
        self.assertEqual(r.stdout.count('pause 1\n'), 9)
        failed = [line.split(']', 1)[1] for line in r.log.splitlines(True)
                  if 'NAND flash write' in line]
        self.assertEqual(failed, ['NAND flash write failed[%d].\n' % i for i in range(10)] +
                         ['NAND flash write final failed.\n'])
        self.assertNotIn('Write flash over.', r.log)

    def test_failed_erase_is_not_retried_and_returns_its_status(self):
        self.dev.mtd('/dev/mtd4', fail_erase='0')
        r = self.dev.run(flashdrv('writeflash', '/dev/mtd4', PACKAGE, 2, GOFF, LEN, 0))
        self.assertResult(r, 1)
        self.assertIn('Erase flash failed, err=1\n', r.log)
        self.assertIn('Erase flash failed.\n', r.stdout)
        self.assertNotIn('Erase flash failed, err', r.stdout)
        self.assertEqual(r.calls('nandwrite'), [])

    def test_nor_kernel_is_copied_into_the_whole_chip_at_its_flash_offset(self):
        r = self.dev.run(flashdrv('writeflash', '/dev/mtd4', PACKAGE, 1, GOFF, LEN, 0xA00000))
        self.assertResult(r, 0)
        self.assertIn('/tmp/busybox flashcp -g %d -l %d -o %d %s /dev/mtd0\n'
                      % (GOFF, LEN, 0xA00000, PACKAGE), r.log)
        chip = r.flash('mtd0')
        self.assertEqual(chip[0xA00000:0xA00000 + LEN], payload()[GOFF:GOFF + LEN])
        self.assertEqual(r.calls('nandwrite'), [])

    def test_nor_config_is_only_erased(self):
        r = self.dev.run(flashdrv('writeflash', '/dev/mtd3', PACKAGE, 1, GOFF, LEN, 0x200000))
        self.assertResult(r, 0)
        self.assertIn('/tmp/busybox flash_eraseall /dev/mtd3\n', r.log)
        ops = {(t[0], t[1]) for t in self.trace(r) if t[0] != 'getbad'}
        self.assertEqual(ops, {('erase', '/dev/mtd3')})

    def test_unlock_acts_only_on_nor_layouts(self):
        r = self.dev.run(['flashdrv', '-L', '3', 'unlock'])
        self.assertEqual(r.stdout, 'unlock flash success!\nresult 0\n', r)
        r = self.dev.run(['flashdrv', 'unlock'])
        self.assertEqual(r.stdout, 'result 0\n', r)
        self.dev.mtd('/dev/mtd0', unlock='fail')
        r = self.dev.run(['flashdrv', '-L', '3', 'unlock'])
        self.assertEqual(r.stdout,
                         'failed to unlock flash, error Operation not supported\nresult 0\n', r)

    def test_jffs2_collectors_of_every_listed_device_are_stopped(self):
        lines = ['dev:    size   erasesize  name']
        lines += ['mtd%d: 00080000 00020000 "p%d"' % (i, i) for i in range(12)]
        self.dev.proc['mtd'] = '\n'.join(lines) + '\n'
        r = self.dev.run(['flashdrv', 'killgc'])
        self.assertEqual(r.calls('killall'), [['-9', 'jffs2_gcd_mtd%d' % i] for i in range(12)])
        self.assertEqual(r.stdout, ''.join('kill cmd killall -9 jffs2_gcd_mtd%d\n' % i
                                           for i in range(12)) + 'result 0\n')


if __name__ == '__main__':
    unittest.main()
