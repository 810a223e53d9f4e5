"""Successful package updates by the tool itself (a package without an update
tool, or a request handed over with -loop): which partitions are written,
the rate file, the report, the update record, reboot or not; and check-only
requests that pass and fail."""

import re
import unittest

from device.run_packages import (ALL_PARTITIONS, IMAGES, UBOOT, UBOOT_POS, flash_untouched,
                                 make_device, make_package)

SUCCESS = 'Update success. System reboot now...'
RECORD = '/var/runtime/log/update_record.log'
DATE_LINE = re.compile(r'^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \w+ \d{4}$')
# Every row of a pass reports, written or skipped.
PASS_RATES = [60, 65, 70, 80, 85, 90, 95]
PARTITION_DATA = dict(zip(ALL_PARTITIONS, [d for _, d in sorted(IMAGES.items())]),
                      mtd1=UBOOT)


class Success(unittest.TestCase):
    CASES = [
        # (words, stdin, partitions written, passes, report lines, record, reboot)
        (['uImage', '-wait', '-loop'], None, ['mtd4'], ['uImage.bin'],
         'update uImage success!\n', False, False),
        (['program'], None, ['mtd5'], ['Program.bin'], '', False, True),
        (['activex', '-wait'], None, ['mtd6'], ['Activex.bin'], '', False, False),
        (['all', '-wait'], None, ALL_PARTITIONS, ['All.bin'], '', True, False),
        # All and the boot loader: the combined pass, then the boot loader's,
        # after the operator's yes and the boot-environment check.
        (['all', 'u-boot', '-loop', '-wait'], 'y\r', ALL_PARTITIONS + ['mtd1'],
         ['All.bin', 'Uboot.bin'], 'update all success!\n', True, False),
    ]

    def test_requested_images_are_written_reported_and_recorded(self):
        for words, stdin, written, passes, report, record, reboot in self.CASES:
            with self.subTest(' '.join(words)):
                dev = make_device(self, make_package(tool=False, extra={UBOOT_POS: UBOOT}))
                r = dev.run(['update', '-local', '/mnt/usb'] + words, stdin=stdin)
                self.assertEqual(r.status, 0, r)
                self.assertEqual([c[1] for c in r.calls('nandwrite')],
                                 ['/dev/' + p for p in written], r)
                for name in written:
                    data = PARTITION_DATA[name]
                    self.assertEqual(r.flash(name)[:len(data)], data, name)
                self.assertTrue(flash_untouched(r, sorted(set(PARTITION_DATA) - set(written))))
                self.assertEqual(r.rates, PASS_RATES * len(passes) + [99, 100])
                if 'Uboot.bin' in passes:
                    self.assertIn('please confirm (y/n):y', r.stdout)
                    self.assertIn('\nno need to update envcrc bakenvcrc. \n', r.stdout)

                # A first-level request reports no image; -loop lists them.
                self.assertEqual(re.findall(r'^update \w+ success!\n', r.stdout, re.M),
                                 report.splitlines(keepends=True), r)
                if record:
                    lines = r.text(RECORD).splitlines()
                    self.assertEqual(lines[:2], ['Previous Verion: 1.2.3',
                                                 'Upgraded Verion: 1.2.4'])
                    self.assertRegex(lines[2], DATE_LINE)
                    self.assertEqual(len(lines), 3)
                else:
                    self.assertIsNone(r.file(RECORD))
                self.assertNotIn('Program.bin', r.listdir('/tmp'))

                if reboot:
                    self.assertTrue(r.stdout.endswith('done!\n' + SUCCESS), r)
                    self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)
                else:
                    self.assertNotIn(SUCCESS, r.stdout)
                    self.assertEqual((r.sigterms, r.rmc), (0, ''), r)


class CheckOnly(unittest.TestCase):
    def run_check(self, package):
        dev = make_device(self, package)
        # Left from an earlier fetch; the clean-up after a failed check takes it.
        dev.write('/tmp/Program.bin', b'stale')
        return dev.run(['update', '-local', '/mnt/usb', 'all', '-check'])

    def test_good_package_passes_without_writing_or_rebooting(self):
        r = self.run_check(make_package())
        self.assertEqual(r.status, 0, r)
        self.assertRegex(r.log, r'Read head crc: (\d+), count file crc: \1\.\n')
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertTrue(flash_untouched(r))
        self.assertEqual(r.rates, [])  # done without a percent
        self.assertNotIn(SUCCESS, r.stdout)
        self.assertEqual((r.sigterms, r.rmc), (0, ''), r)

    def test_damaged_package_fails_with_252_removes_the_temporary_files_and_stays_up(self):
        r = self.run_check(make_package(corrupt=True))
        self.assertEqual(r.status, 252, r)
        self.assertIn('update check crc failed.\n', r.stdout)
        self.assertTrue(r.stdout.endswith('err:-4!\nload or update failed!err:-4\n'), r)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertTrue(flash_untouched(r))
        self.assertEqual(r.rates, [101])  # written, then removed
        for name in ('/tmp/Program.bin', '/tmp/psResult', '/tmp/update_rate.log'):
            self.assertFalse(r.exists(name), name)
        self.assertTrue(r.exists('/mnt/usb/Program.bin'))
        self.assertEqual((r.sigterms, r.rmc), (0, ''), r)


if __name__ == '__main__':
    unittest.main()
