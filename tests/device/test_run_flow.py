"""The update run on the simulated NAND device: the road of a typical request
from a USB stick that is not RAM, a second instance, a log that cannot be
opened and a stall (an extra word that travels on to the package's tool is
in test_run_handover.py)."""

import re
import unittest

from device.run_packages import IMAGES, make_device, make_package

SUCCESS = 'Update success. System reboot now...'
FAILED = 'Update failed. System reboot soon...\n'
DATE_LINE = re.compile(r'^\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \w+ \d{4}$')
LAUNCH = 'Launch update cmd (/tmp/busybox update -local /tmp all -w -loop)\n'


class TypicalRequest(unittest.TestCase):
    def test_stick_package_is_copied_handed_over_installed_and_the_device_reboots(self):
        dev = make_device(self, make_package(tool=True), usb_disk=True)
        dev.write('/tmp/oem/manuinfo.txt', 'left over from an earlier update\n')
        r = dev.run(['update', '-local', '/mnt/usb', 'all'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stderr, '')

        # Relocated into RAM; each level counts its instances before it logs.
        self.assertEqual(r.file('/tmp/memupdate'), r.file('/usr/bin/update'))
        self.assertEqual(r.calls('pidof'), [['update'], ['update']])
        # The watch and the worker start side by side: their first lines come
        # in either order.
        self.assertTrue(r.stdout.startswith('Start update process: update -local /mnt/usb all \n'),
                        r)
        self.assertEqual(r.stdout.count('Begin to start watch!\n'), 2, r)
        self.assertIn('UpdateType:227,', r.log)  # 0xa3 and the first-level bit

        # The first level: one "All.bin" pass, checksum, /tmp/oem gone, the
        # stick is not RAM, so the package is copied and linked, and the
        # package's tool is started on the copy.
        first = r.log[:r.log.index('Start update process: update -local /tmp ')]
        self.assertRegex(first, r'Read head crc: (\d+), count file crc: \1\.\n')
        self.assertRegex(first, r'\[update_comm \d+\]create hard link '
                                r'/tmp/update-work\.\w{6}/lnAll.bin success\n')
        for line in ('rm oem \n',
                     'read FileName:Update.bin, FileLength:',
                     'after encode, szUpdatePara: all  -w\n',
                     'update file /mnt/usb/Program.bin in fs 0xef53 (neither 0x1021994 nor '
                     '0x858458f6).\n',
                     'update relocate /mnt/usb/Program.bin -> /tmp/Program.bin\n',
                     ']/tmp/busybox update -local /tmp all -w -loop\n',
                     LAUNCH):
            self.assertIn(line, first)
        self.assertFalse(r.exists('/tmp/oem'))
        self.assertEqual(r.file('/tmp/busybox'), r.file('/usr/bin/update'))

        # The second level installs from the copy and reports every image.
        self.assertIn(LAUNCH + 'Start update process: update -local /tmp all -w -loop \n',
                      r.stdout)
        writes = r.calls('nandwrite')
        self.assertEqual([w[1] for w in writes], ['/dev/mtd4', '/dev/mtd5', '/dev/mtd6'], r)
        self.assertTrue(all(w[-1] == '/tmp/Program.bin' for w in writes), writes)
        for name, (_, data) in zip(['mtd4', 'mtd5', 'mtd6'], sorted(IMAGES.items())):
            self.assertEqual(r.flash(name)[:len(data)], data, name)
        self.assertEqual(r.stdout.count('update all success!\n'), 1, r)

        # Every write of the rate file, both levels: 20 at the hand-over; the
        # second tool's rows report after each row whether run or not (70 for
        # tvconfig, 90 and 95 for the slave board), then its 99 and 100; then
        # the first tool's own 99 and 100 after the pass came back.
        self.assertEqual(r.rates, [20, 60, 65, 70, 80, 85, 90, 95, 99, 100, 99, 100])

        # Back at the first level: the link became the package again, the
        # record has its three lines, the temporary package is gone.
        self.assertNotIn('failed to rename', r.log)
        self.assertEqual(r.listdir('/tmp'), ['busybox', 'memupdate', 'reboot', 'update_rate.log'])
        self.assertEqual(r.listdir('/mnt/usb'), ['Program.bin'])
        record = r.text('/var/runtime/log/update_record.log').splitlines()
        self.assertEqual(record[:2], ['Previous Verion: 1.2.3', 'Upgraded Verion: 1.2.4'])
        self.assertRegex(record[2], DATE_LINE)
        self.assertEqual(len(record), 3)

        # The second tool's worker ends before its report; then the first's.
        self.assertTrue(r.stdout.endswith('done!\nupdate all success!\ndone!\n' + SUCCESS), r)
        self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)


class SingleInstance(unittest.TestCase):
    def test_second_instance_relocates_then_refuses_with_255(self):
        dev = make_device(self, make_package())
        dev.start_in_background(['update', '1000'], program='/bin/sleep')
        r = dev.run(['update', '-local', '/mnt/usb', 'all'])
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.stdout, 'Update is running, please wait.\n')
        self.assertTrue(r.exists('/tmp/memupdate'))
        self.assertIsNone(r.file('/var/log/update.log'))
        self.assertEqual((r.sigterms, r.calls('nandwrite')), (0, []), r)


class Conditions(unittest.TestCase):
    def test_unopenable_log_leaves_the_messages_on_the_console(self):
        dev = make_device(self, make_package(tool=True))
        dev.write('/var/log/update.log/keep', '')  # a directory in the log's place
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
        self.assertEqual(r.status, 0, r)
        # Both levels try, both go on without a log file.
        self.assertEqual(r.stdout.count('Open log file /var/log/update.log failed\n'), 2, r)
        self.assertTrue(r.stdout.startswith('Open log file /var/log/update.log failed\n'
                                            'Start update process: '), r)
        self.assertIn('update all success!\n', r.stdout)
        self.assertEqual(len(r.calls('nandwrite')), 3, r)
        self.assertEqual(r.listdir('/var/log/update.log'), ['keep'])

    def test_stall_ends_with_251_and_a_reboot_despite_wait(self):
        # A kernel write that never ends; device time runs fast enough for
        # the 601 idle polls of the watch loop. Those polls count from the
        # start, so on a busy machine the watch may give up while the worker
        # still erases; the watch never stops the worker, whose lines may then
        # follow the verdict. Either way no image is finished and the run
        # fails once and reboots.
        dev = make_device(self, make_package(tool=False), speed=1000)
        dev.tool('nandwrite', delay=10 ** 6)
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
        self.assertEqual(r.status, 251, r)
        self.assertNotIn('Write flash over.', r.stdout)
        self.assertEqual(r.stdout.count(FAILED), 1, r)
        self.assertNotIn('success', r.stdout)
        self.assertLessEqual(len(r.calls('nandwrite')), 1, r)
        self.assertEqual(r.rates, [])
        self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)


if __name__ == '__main__':
    unittest.main()
