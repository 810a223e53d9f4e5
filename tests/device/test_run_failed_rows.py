"""Partition writes that fail in a row that lets the installation go on (the
web resources, the configuration): the rest of the pass still runs, but the
run ends as a failed update ends, with the failed write's own result, never
with the success report."""

import re
import unittest

from device.run_packages import IMAGES, erased, make_device, make_package

FAILED = 'Update failed. System reboot soon...\n'
SUCCESS = 'Update success. System reboot now...'
FINAL = 'NAND flash write final failed.\n'
WEB_FAILED = 'update web oem activex & logo failed.\n'
CONFIG_FAILED = 'update config failed.\n'
KERNEL, PROGRAM, ACTIVEX = IMAGES[3], IMAGES[4], IMAGES[5]
# Offset of the web resources in the package: the front region, the kernel
# and the program come first.
ACTIVEX_OFFSET = 4096 + len(KERNEL) + len(PROGRAM)


def log_messages(r):
    """The log file's messages without their date and source prefix."""
    return re.findall(r'^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\[\w+ \d+\](.*\n)', r.log, re.M)


class FailedRows(unittest.TestCase):
    def assert_failed_run(self, r, status, fail_line, pass_name, result):
        self.assertEqual(r.status, status, r)
        messages = log_messages(r)
        # The row's line goes to the log file only, once.
        self.assertEqual(messages.count(fail_line), 1, r.log)
        self.assertNotIn(fail_line, r.stdout)
        self.assertIn('update %s failed! ulRet=%d\n' % (pass_name, result), r.stdout)
        self.assertIn('update failed! please try again!, ulRet=%d\n' % result, r.stdout)
        self.assertTrue(r.stdout.endswith(FAILED), r)
        self.assertNotIn(SUCCESS, r.stdout)
        self.assertNotIn('done!\n', r.stdout)
        self.assertEqual(r.rate_file, '101')
        self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)

    def test_package_cut_inside_its_web_resources(self):
        # Forced: no checksum test stops the cut package before the writes.
        package = make_package(tool=False)[:ACTIVEX_OFFSET + len(ACTIVEX) // 2]
        dev = make_device(self, package)
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-f'])
        self.assert_failed_run(r, 255, WEB_FAILED, 'All.bin', -1)
        self.assertEqual(r.stdout.count(FINAL), 1, r)
        self.assertIn('Activex.bin: bytes %d to %d are not in /mnt/usb/Program.bin'
                      % (ACTIVEX_OFFSET, ACTIVEX_OFFSET + len(ACTIVEX)), r.stdout)
        # The kernel and the program are written; the web partition is never
        # erased for a copy that cannot happen; the pass went on to its end.
        self.assertEqual([c[1] for c in r.calls('nandwrite')], ['/dev/mtd4', '/dev/mtd5'])
        self.assertEqual(r.flash('mtd4')[:len(KERNEL)], KERNEL)
        self.assertEqual(r.flash('mtd5')[:len(PROGRAM)], PROGRAM)
        self.assertTrue(erased(r.flash('mtd6')))
        self.assertEqual(r.rates, [60, 65, 70, 80, 85, 90, 95, 101])

    def test_web_write_failing_after_its_erase(self):
        dev = make_device(self, make_package(tool=False))
        first = dev.run(['update', '-local', '/mnt/usb', 'all'])
        self.assertEqual(first.status, 0, first)
        self.assertEqual(first.flash('mtd6')[:len(ACTIVEX)], ACTIVEX)

        # The kernel and program writes pass; every attempt on the web
        # partition fails after its erase.
        dev.tool('nandwrite', statuses=[0, 0] + [1] * 10 + [0])
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-f'])
        self.assert_failed_run(r, 255, WEB_FAILED, 'All.bin', -1)
        self.assertEqual(r.stdout.count(FINAL), 1, r)
        self.assertEqual([c[1] for c in r.calls('nandwrite')],
                         ['/dev/mtd4', '/dev/mtd5'] + ['/dev/mtd6'] * 10)
        self.assertTrue(erased(r.flash('mtd6')))
        self.assertEqual(r.rates, [60, 65, 70, 80, 85, 90, 95, 101])

    def test_web_erase_failing(self):
        dev = make_device(self, make_package(tool=False))
        dev.mtd('/dev/mtd6', fail_erase='0')
        r = dev.run(['update', '-local', '/mnt/usb', 'activex'])
        # The erase applet's status is the row's result.
        self.assert_failed_run(r, 1, WEB_FAILED, 'Activex.bin', 1)
        self.assertIn('Erase flash failed.\n', r.stdout)
        self.assertEqual(r.calls('nandwrite'), [])

    def test_config_erase_failing(self):
        # A yaffs2 system: the configuration partition is erased, and that
        # erase fails.
        dev = make_device(self, make_package(tool=False))
        dev.mtd('/dev/mtd3', fail_erase='0')
        r = dev.run(['update', '-local', '/mnt/usb', 'config'])
        self.assert_failed_run(r, 1, CONFIG_FAILED, 'Config.bin', 1)
        self.assertIn('loading config....\n', r.stdout)
        self.assertIn('Erase flash failed.\n', r.stdout)
        self.assertEqual(r.rates, [60, 65, 70, 80, 85, 90, 95, 101])


if __name__ == '__main__':
    unittest.main()
