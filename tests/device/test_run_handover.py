"""Hand-over of the installation to the package's own update tool, by where
the package lies: a stick held in RAM (no copy), the package already at
/tmp/Program.bin (paths with a doubled slash), one image from a stick on a
disk, all and the boot loader in two handed-over passes, and a link name
that exists already; and a word the tool does not know, carried to the
package's tool."""

import re
import unittest

from device.run_packages import IMAGES, UBOOT, UBOOT_POS, make_device, make_package

LINK = re.compile(r'\[update_comm \d+\]create hard link (\S+) success\n')
# The run's private directory, where a package in /tmp keeps its second name.
WORK = re.compile(r'^/tmp/update-work\.\w{6}/')
LAUNCH = re.compile(r'^Launch update cmd \((.*)\)\n', re.M)
# The prefix of every log line (a line may continue one without a final
# line break): the issuing module and line, after the date and time.
PREFIX = r'\[(?:update|update_comm|ver_cmp|update_nvram) \d+\]'
STAMP = re.compile(r'(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)' + PREFIX)
KERNEL, PROGRAM = IMAGES[3], IMAGES[4]


class HandOver(unittest.TestCase):
    CASES = [
        # (name, package place, words, stdin, existing link,
        #  launched commands, links made, partitions written)
        ('stick in RAM', '/mnt/usb', ['all'], None, None,
         ['/tmp/busybox update -local /mnt/usb/ all -w -loop'], ['/mnt/usb//lnAll.bin'],
         ['mtd4', 'mtd5', 'mtd6']),
        ('package in /tmp', '/tmp', ['all'], None, None,
         ['/tmp/busybox update -local /tmp/ all -w -loop'], ['WORK/lnAll.bin'],
         ['mtd4', 'mtd5', 'mtd6']),
        # The first pass's tool removes /tmp/Program.bin when it ends; the
        # link renamed back gives the second pass its package.
        ('all and u-boot from /tmp', '/tmp', ['all', 'u-boot'], 'y\r', None,
         ['/tmp/busybox update -local /tmp/ all -w -loop',
          '/tmp/busybox update -local /tmp/ uboot -w -loop'],
         ['WORK/lnAll.bin', 'WORK/lnUboot.bin'], ['mtd4', 'mtd5', 'mtd6', 'mtd1']),
        ('one image from a stick on disk', 'disk', ['program', '-f'], None, None,
         ['/tmp/busybox update -local /tmp program -f -w -loop'], ['WORK/lnProgram.bin'],
         ['mtd5']),
        # A name in /tmp like the link's is somebody else's, not the link.
        ('link name taken', 'disk', ['uImage'], None, '/tmp/lnuImage.bin',
         ['/tmp/busybox update -local /tmp uImage -w -loop'], ['WORK/lnuImage.bin'], ['mtd4']),
        ('link name taken beside the stick', '/mnt/usb', ['all'], None, '/mnt/usb/lnAll.bin',
         ['/tmp/busybox update -local /mnt/usb/ all -w -loop'], [], ['mtd4', 'mtd5', 'mtd6']),
    ]

    def test_package_tool_installs_each_pass(self):
        for name, place, words, stdin, taken, launched, links, written in self.CASES:
            with self.subTest(name):
                package = make_package(tool=True, extra={UBOOT_POS: UBOOT})
                dev = make_device(self, None, usb_disk=place == 'disk')
                directory = '/tmp' if place == '/tmp' else '/mnt/usb'
                dev.write(directory + '/Program.bin', package)
                if taken:
                    dev.write(taken, b'kept')
                r = dev.run(['update', '-local', directory] + words + ['-wait'], stdin=stdin)
                self.assertEqual(r.status, 0, r)

                self.assertEqual(LAUNCH.findall(r.stdout), launched, r)
                self.assertEqual([WORK.sub('WORK/', l) for l in LINK.findall(r.log)], links)
                self.assertEqual(r.stdout.count('update relocate '), len(launched) * (
                    place == 'disk'))
                self.assertEqual([c[1] for c in r.calls('nandwrite')],
                                 ['/dev/' + p for p in written], r)
                if 'mtd1' in written:
                    self.assertEqual(r.flash('mtd1')[:len(UBOOT)], UBOOT)
                    # Asked by the handed-over tool, not by the first one.
                    self.assertEqual(r.stdout.count('please confirm (y/n):y'), 1, r)
                self.assertEqual(r.flash('mtd4')[:len(KERNEL)] == KERNEL, 'mtd4' in written)
                self.assertEqual(r.flash('mtd5')[:len(PROGRAM)] == PROGRAM, 'mtd5' in written)
                self.assertNotIn('failed to rename', r.log)
                # One device clock over every tool of the run: no line of the
                # log is older than the one before it, across each hand-over.
                stamps = STAMP.findall(r.log)
                self.assertEqual(len(stamps), len(re.findall(PREFIX, r.log)), r.log)
                self.assertEqual(r.log.count('Start update process: '), len(launched) + 1)
                self.assertEqual(stamps, sorted(stamps), r.log)

                # Links renamed back: none left; one that was there stays.
                tmp = r.listdir('/tmp')
                self.assertEqual([n for n in tmp + r.listdir('/mnt/usb') if n.startswith('ln')],
                                 [taken.rsplit('/', 1)[1]] if taken else [])
                if taken:
                    self.assertEqual(r.file(taken), b'kept')
                self.assertNotIn('Program.bin', tmp)
                self.assertEqual(r.file('/mnt/usb/Program.bin'),
                                 None if place == '/tmp' else package)
                self.assertEqual((r.sigterms, r.rmc), (0, ''), r)


class ExtraWordHandOver(unittest.TestCase):
    """A word the tool does not know (`-web`) takes the first tool down the
    hand-over path; the packaged tool gets it again with -loop, ignores it
    and installs, and its status is the run's."""

    LAUNCHED = '/tmp/busybox update -local /mnt/usb/ all -web -loop'
    IGNORED = 'ignored words: -web \n'

    def test_two_level_web_run_installs_and_ends_with_the_packaged_tools_status(self):
        cases = [
            # (name, nandwrite statuses, status, partitions holding their image)
            ('installs', None, 0, ['mtd4', 'mtd5', 'mtd6']),
            # The packaged tool's failed update is the first tool's result.
            ('web write fails', [0, 0] + [1] * 10 + [0], 255, ['mtd4', 'mtd5']),
        ]
        for name, statuses, status, written in cases:
            with self.subTest(name):
                dev = make_device(self, make_package(tool=True))
                if statuses:
                    dev.tool('nandwrite', statuses=statuses)
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-web'])
                self.assertEqual(r.status, status, r)
                # One hand-over; the packaged tool starts no tool of its own.
                self.assertEqual(LAUNCH.findall(r.stdout), [self.LAUNCHED], r)
                self.assertEqual(r.stdout.count('Launch update cmd'), 1 + (status != 0), r)
                # What the packaged tool was started with, from its own
                # report (its argument 0 is the applet name).
                self.assertIn('Start update process: update -local /mnt/usb/ all -web -loop \n',
                              r.log)
                self.assertEqual(r.stdout.count(self.IGNORED), 1, r)
                self.assertEqual(r.log.count(self.IGNORED), 1, r.log)
                self.assertNotIn('open pszUnpackFileName', r.stdout)
                self.assertEqual(r.file('/tmp/busybox'), r.file('/usr/bin/update'))
                for part, data in zip(['mtd4', 'mtd5', 'mtd6'], [KERNEL, PROGRAM, IMAGES[5]]):
                    self.assertEqual(r.flash(part)[:len(data)] == data, part in written, part)
                # The packaged tool ends the run as an update ends: its
                # report and the reboot procedure, once.
                if status == 0:
                    self.assertTrue(r.stdout.endswith('update all success!\n'
                                                      'Update success. System reboot now...'), r)
                else:
                    self.assertIn('Update failed. System reboot soon...\n', r.stdout)
                    self.assertIn('Launch update cmd (%s) failed\n' % self.LAUNCHED, r.stdout)
                self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)

    def test_loop_run_with_an_extra_word_relocates_and_reports_it_once(self):
        dev = make_device(self, make_package(tool=True))
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-loop', '-web', '-wait'])
        self.assertEqual(r.status, 0, r)
        self.assertNotIn('Launch update cmd', r.stdout)
        self.assertIn('Start update process: update -local /mnt/usb all -loop -web -wait \n',
                      r.log)
        self.assertEqual(r.stdout.count(self.IGNORED), 1, r)
        self.assertEqual([c[1] for c in r.calls('nandwrite')],
                         ['/dev/mtd4', '/dev/mtd5', '/dev/mtd6'], r)
        self.assertIn('update all success!\n', r.stdout)
        self.assertEqual((r.sigterms, r.rmc), (0, ''), r)

    def test_loop_command_lines_answered_at_once_or_refused_start_nothing(self):
        cases = [
            # (name, words, status, console start)
            ('version report', ['-v', '-loop', 'foo'], 0,
             'ignored words: foo \nCurrent version: B1234P05\n'),
            # Nothing parsed (an option without its value): the usage text,
            # as the hand-over path would have ended it.
            ('no value', ['-local', '/mnt/usb', 'all', '-loop', '-p'], 255,
             'Update '),
        ]
        for name, words, status, start in cases:
            with self.subTest(name):
                dev = make_device(self, make_package(tool=True))
                r = dev.run(['update'] + words)
                self.assertEqual(r.status, status, r)
                self.assertTrue(r.stdout.startswith(start), r)
                self.assertEqual('Usage: update PROTOCOL' in r.stdout, status != 0, r)
                self.assertNotIn('sub image count', r.stdout)
                self.assertFalse(r.exists('/tmp/busybox'))
                self.assertFalse(r.exists('/tmp/memupdate'))
                self.assertIsNone(r.file('/var/log/update.log'))
                self.assertEqual(r.calls('nandwrite'), [])


if __name__ == '__main__':
    unittest.main()
