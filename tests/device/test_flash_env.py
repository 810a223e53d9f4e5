"""The boot environment rewrite on the simulated device: both copies get the
CRC of their own data area, a missing backup device, and failures while the
primary is rewritten, which must leave the backup as it was. The functions
run in the test driver flashdrv."""

import os
import unittest

from device.env_blocks import (BAKENV_OFFSET, BAKENV_SIZE, ENV_OFFSET, ENV_SIZE, LARGE,
                               LARGE_BLOCK_VERSION, SMALL, SMALL_BLOCK_VERSION, crc_ok,
                               pattern, sealed)
from device.sandbox import CHIP_SIZE, Device, build_path
from support.mtdemu import flash_image


class BootEnvironment(unittest.TestCase):
    def setUp(self):
        self.dev = Device(name=self.id().rsplit('.', 1)[1])
        self.addCleanup(self.dev.close)
        self.dev.install_host(build_path('tests', 'support', 'flashdrv', 'flashdrv'),
                              '/usr/bin/flashdrv')
        # Both copies hold data, each with a valid CRC of its own (the
        # primary over the large block, the backup over the small one).
        self.env = sealed(pattern(ENV_SIZE, 1), LARGE)
        self.bakenv = sealed(pattern(BAKENV_SIZE, 2), SMALL)
        self.chip_regions({ENV_OFFSET: self.env, BAKENV_OFFSET: self.bakenv})

    def chip_regions(self, regions):
        flash_image.write(os.path.join(self.dev.flash_dir, 'chip.img'), CHIP_SIZE, regions)

    def chip(self, r, offset, size):
        return flash_image.read(os.path.join(self.dev.flash_dir, 'chip.img'), offset, size)

    def envcrc(self, version):
        return self.dev.run(['flashdrv', '-l', 'envcrc', version])

    def test_small_block_rewrite_seals_each_copy_over_its_own_data(self):
        r = self.envcrc(SMALL_BLOCK_VERSION)
        self.assertEqual(r.stdout, 'result 0\n', r)
        env, bakenv = r.flash('mtd2'), r.flash('mtd7')
        self.assertTrue(crc_ok(env, SMALL))
        self.assertTrue(crc_ok(bakenv, SMALL))
        self.assertEqual(env[4:], self.env[4:])
        self.assertEqual(bakenv[4:], self.bakenv[4:])
        self.assertNotEqual(env[:4], self.env[:4])

    def test_large_block_rewrite_covers_half_a_megabyte(self):
        # A backup partition as large as the block.
        base = self.dev.mtd_config
        self.dev.mtd_config = lambda: base().replace(
            '/dev/mtd7 parent=/dev/mtd0 offset=%d size=%d' % (BAKENV_OFFSET, BAKENV_SIZE),
            '/dev/mtd7 parent=/dev/mtd0 offset=%d size=%d' % (BAKENV_OFFSET, LARGE))
        bakenv = sealed(pattern(LARGE, 3), LARGE)
        self.chip_regions({ENV_OFFSET: self.env, BAKENV_OFFSET: bakenv})
        r = self.envcrc(LARGE_BLOCK_VERSION)
        self.assertEqual(r.stdout, 'result 0\n', r)
        env, bak = self.chip(r, ENV_OFFSET, LARGE), self.chip(r, BAKENV_OFFSET, LARGE)
        self.assertTrue(crc_ok(env, LARGE))
        self.assertTrue(crc_ok(bak, LARGE))
        self.assertEqual(env[4:], self.env[4:])
        self.assertEqual(bak[4:], bakenv[4:])

    def test_missing_backup_device_fails_and_touches_nothing(self):
        base = self.dev.mtd_config
        self.dev.mtd_config = lambda: ''.join(
            line + '\n' for line in base().splitlines() if not line.startswith('/dev/mtd7 '))
        self.dev.remove('/dev/mtd7')
        r = self.envcrc(SMALL_BLOCK_VERSION)
        self.assertEqual(r.stdout, 'Failed to open /dev/mtd7\nresult -1\n', r)
        self.assertEqual(r.flash('mtd2'), self.env)

    def test_failed_erase_of_the_primary_leaves_both_copies_as_they_were(self):
        self.dev.mtd('/dev/mtd2', fail_erase='0')
        r = self.envcrc(SMALL_BLOCK_VERSION)
        self.assertEqual(r.stdout, 'Env Failed to erase flash stFhEraseInfo (0x0, 0x20000), '
                                   'lRet=-1\nresult -1\n', r)
        self.assertEqual(r.flash('mtd2'), self.env)
        self.assertEqual(r.flash('mtd7'), self.bakenv)
        self.assertIn(']Env Failed to erase flash', r.log)

    def test_failed_write_of_the_primary_leaves_the_backup_as_it_was(self):
        self.dev.mtd('/dev/mtd2', fail_write='0')
        r = self.envcrc(SMALL_BLOCK_VERSION)
        self.assertEqual(r.stdout, 'Failed to wirte bakenvresult -1\n', r)
        self.assertEqual(r.flash('mtd7'), self.bakenv)
        self.assertTrue(crc_ok(r.flash('mtd7'), SMALL))

    def test_failed_backup_erase_leaves_the_rewritten_primary_valid(self):
        # The large block does not fit the 128 KiB backup partition: its erase
        # is refused after the primary has been rewritten.
        r = self.envcrc(LARGE_BLOCK_VERSION)
        self.assertEqual(r.stdout, 'BakEnv Failed to erase flash stFhEraseInfo (0x0, 0x80000), '
                                   'lRet=-1\nresult -1\n', r)
        env = r.flash('mtd2')
        self.assertTrue(crc_ok(env, LARGE))
        self.assertEqual(env[4:], self.env[4:])
        self.assertEqual(r.flash('mtd7'), self.bakenv)

    def test_a_copy_left_without_a_valid_crc_is_rewritten_from_the_intact_one(self):
        # What a power cut during an earlier rewrite leaves: one copy erased
        # or half written, the other intact. Sealed over what it holds, the
        # broken copy would pass the boot loader's CRC test with no
        # environment in it.
        half = self.env[:0x800] + b'\xff' * (ENV_SIZE - 0x800)
        cases = [('primary erased', b'\xff' * ENV_SIZE, self.bakenv, 'mtd2', 'mtd7'),
                 ('primary half written', half, self.bakenv, 'mtd2', 'mtd7'),
                 ('backup erased', self.env, b'\xff' * BAKENV_SIZE, 'mtd7', 'mtd2')]
        for what, env, bakenv, broken, intact in cases:
            with self.subTest(what):
                self.chip_regions({ENV_OFFSET: env, BAKENV_OFFSET: bakenv})
                before = {'mtd2': env, 'mtd7': bakenv}
                r = self.envcrc(SMALL_BLOCK_VERSION)
                self.assertEqual(r.stdout, '/dev/%s holds no intact environment, rewritten from '
                                 '/dev/%s\nresult 0\n' % (broken, intact), r)
                fixed, kept = r.flash(broken), r.flash(intact)
                self.assertTrue(crc_ok(fixed, SMALL))
                self.assertTrue(crc_ok(kept, SMALL))
                self.assertEqual(fixed[4:SMALL], before[intact][4:SMALL])
                self.assertEqual(kept[4:], before[intact][4:])
                self.assertIn(']/dev/%s holds no intact environment' % broken, r.log)

    def test_need_for_a_rewrite_follows_board_and_boot_loader(self):
        cases = [
            ('GRCDV412R205B17', 'RCD-K210-Q16@32-B\n', 'UB57\n', SMALL_BLOCK_VERSION, 1,
             'Local need to update env\n'),
            ('GRCDV412R205B17', 'RCD-K210-Q16@32-B\n', None, SMALL_BLOCK_VERSION, 0, ''),
            ('GRCDV412R205B17', 'RCD-K310-Q24@64-A\n', 'UB57\n', LARGE_BLOCK_VERSION, 0, ''),
            ('ERCDV412R102B06', None, None, LARGE_BLOCK_VERSION, 1, 'Image need to update env\n'),
            ('XRCDV412R205B17', 'RCD-K210-Q16@32-B\n', 'UB10\n', LARGE_BLOCK_VERSION, 0, ''),
        ]
        for inner, board, rev, version, want, message in cases:
            with self.subTest(inner=inner, board=board, rev=rev, version=version):
                self.dev.proc['board_type'] = board
                self.dev.proc['uboot_rev'] = rev
                r = self.dev.run(['flashdrv', 'needenv', inner, version])
                self.assertEqual(r.stdout, '%sresult %d\n' % (message, want), r)


if __name__ == '__main__':
    unittest.main()
