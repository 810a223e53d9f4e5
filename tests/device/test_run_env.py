"""The boot environment rewrite within a boot loader update: the environment
is sealed for the package's boot loader only by the tool that writes that
boot loader, once it can: a package whose payload fails its checksum, or
whose boot loader entry the writer refuses, or whose own update tool fails
to take the installation over, leaves both copies as they were, and so does
a check-only run, which writes no boot loader."""

import os
import struct
import unittest

from device.env_blocks import (BAKENV_OFFSET, BAKENV_SIZE, ENV_OFFSET, ENV_SIZE, LARGE, SMALL,
                               crc_ok, pattern, sealed)
from device.run_packages import TOOL_POS, UBOOT, UBOOT_POS, make_device, make_package
from device.sandbox import CHIP_SIZE
from support.mtdemu import flash_image
from device.signed_packages import KEYED_TOOL, TEST_KEY, signed

# A device of the family whose environment a boot loader update rewrites,
# with a boot loader older than revision 58: a package at or above version
# group 22 / 15 (B1234P06) asks for the small block.
FAMILY_VERSION = ('PUB:B1234P05\nNEW:V5.1.0\nINN:GRCDV412R205B17.1.2.3\n'
                  'BUILD:2015-03-12 10:20:30\n')


class EnvironmentWithBootLoader(unittest.TestCase):
    def device(self, package):
        dev = make_device(self, package)
        dev.write('/program/.version', FAMILY_VERSION)
        dev.proc['uboot_rev'] = 'UB57\n'
        self.env = sealed(pattern(ENV_SIZE, 1), LARGE)
        self.bakenv = sealed(pattern(BAKENV_SIZE, 2), SMALL)
        flash_image.write(os.path.join(dev.flash_dir, 'chip.img'), CHIP_SIZE,
                          {ENV_OFFSET: self.env, BAKENV_OFFSET: self.bakenv})
        return dev

    def test_package_failing_its_checksum_leaves_the_environment_as_it_was(self):
        cases = [([], 252, False), (['-f'], 0, True)]
        for options, status, rewritten in cases:
            with self.subTest(options=options):
                package = make_package(tool=False, corrupt=True, extra={UBOOT_POS: UBOOT})
                dev = self.device(package)
                r = dev.run(['update', '-local', '/mnt/usb', 'uboot'] + options)
                self.assertEqual(r.status, status, r)
                self.assertIn('Local need to update env\n', r.stdout)
                env, bakenv = r.flash('mtd2'), r.flash('mtd7')
                if rewritten:
                    # Forced: no checksum test; the boot loader is written
                    # (with its damaged byte) and the environment sealed
                    # for it. The boot loader is the payload's first image.
                    self.assertIn('success to update envcrc bakenvcrc.', r.stdout)
                    self.assertTrue(crc_ok(env, SMALL) and crc_ok(bakenv, SMALL))
                    self.assertEqual(r.flash('mtd1')[:len(UBOOT)], package[4096:4096 + len(UBOOT)])
                else:
                    self.assertIn('update check crc failed.\n', r.stdout)
                    self.assertNotIn('envcrc bakenvcrc', r.stdout)
                    self.assertEqual((env, bakenv), (self.env, self.bakenv))
                    self.assertEqual(r.flash('mtd1'), b'\xff' * len(r.flash('mtd1')))
                    self.assertEqual(r.rate_file, '101')

    def test_boot_loader_entry_the_writer_refuses_leaves_the_environment(self):
        # The sub-image table lies outside the payload checksum: the package
        # passes its checks with any of these entries.
        sound = make_package(tool=False, extra={UBOOT_POS: UBOOT})
        # An image the package does not carry is skipped (the pass succeeds);
        # the other two fail the boot loader row.
        cases = [('absent', 0, 4096, 0), ('past the end of the package', len(UBOOT), len(sound), 255),
                 ('larger than the partition', 0xC0001, 4096, 255)]
        for what, length, offset, status in cases:
            with self.subTest(what):
                package = bytearray(sound)
                package[2052 + 128:2052 + 136] = struct.pack('<II', length, offset)
                dev = self.device(bytes(package))
                r = dev.run(['update', '-local', '/mnt/usb', 'uboot'])
                self.assertEqual(r.status, status, r)
                self.assertIn('boot environment kept: the boot loader cannot be written.\n',
                              r.stdout)
                self.assertNotIn('envcrc bakenvcrc', r.stdout)
                self.assertEqual((r.flash('mtd2'), r.flash('mtd7')), (self.env, self.bakenv))
                self.assertEqual(r.flash('mtd1'), b'\xff' * len(r.flash('mtd1')))

    def test_hand_over_leaves_the_environment_to_the_package_tool(self):
        cases = [('a tool that cannot run', False), ('the tool under test', True)]
        for what, real in cases:
            with self.subTest(what):
                extra = {UBOOT_POS: UBOOT}
                if not real:
                    extra[TOOL_POS] = b'not a program\n' * 64
                dev = self.device(make_package(tool=real, extra=extra))
                # The handed-over tool asks before it writes a boot loader.
                r = dev.run(['update', '-local', '/mnt/usb', 'uboot'], stdin='y\r')
                self.assertIn("boot environment left to the package's update tool.\n", r.stdout)
                env, bakenv = r.flash('mtd2'), r.flash('mtd7')
                if real:
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual(r.stdout.count('success to update envcrc bakenvcrc.'), 1)
                    self.assertTrue(crc_ok(env, SMALL) and crc_ok(bakenv, SMALL))
                    self.assertEqual(r.flash('mtd1')[:len(UBOOT)], UBOOT)
                else:
                    self.assertNotEqual(r.status, 0, r)
                    self.assertNotIn('envcrc bakenvcrc', r.stdout)
                    self.assertEqual((env, bakenv), (self.env, self.bakenv))

    def test_check_only_run_writes_no_flash(self):
        # Without and with signing keys (the keyed tool checks a signed
        # package); with a packaged tool too, which a check never runs.
        for keyed in (False, True):
            for tool in (False, True):
                with self.subTest(keyed=keyed, tool=tool):
                    package = make_package(tool=tool, extra={UBOOT_POS: UBOOT})
                    dev = self.device(signed(package, TEST_KEY) if keyed else package)
                    if keyed:
                        dev.install_host(KEYED_TOOL, '/usr/bin/update')
                    r = dev.run(['update', '-local', '/mnt/usb', 'uboot', '-check'])
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual((r.flash('mtd2'), r.flash('mtd7')), (self.env, self.bakenv))
                    self.assertEqual(r.flash('mtd1'), b'\xff' * len(r.flash('mtd1')))
                    self.assertEqual(r.calls('nandwrite'), [])
                    # None of the boot-environment step's messages.
                    for text in ('need to update env', 'envcrc bakenvcrc', 'boot environment'):
                        self.assertNotIn(text, r.stdout)
                    self.assertNotIn('Launch update cmd', r.stdout)
                    self.assertEqual((r.sigterms, r.rmc), (0, ''), r)

    def test_sound_package_seals_both_copies_for_its_boot_loader(self):
        dev = self.device(make_package(tool=False, extra={UBOOT_POS: UBOOT}))
        r = dev.run(['update', '-local', '/mnt/usb', 'uboot'])
        self.assertEqual(r.status, 0, r)
        env, bakenv = r.flash('mtd2'), r.flash('mtd7')
        self.assertTrue(crc_ok(env, SMALL) and crc_ok(bakenv, SMALL))
        self.assertEqual((env[4:], bakenv[4:]), (self.env[4:], self.bakenv[4:]))
        self.assertEqual(r.flash('mtd1')[:len(UBOOT)], UBOOT)


if __name__ == '__main__':
    unittest.main()
