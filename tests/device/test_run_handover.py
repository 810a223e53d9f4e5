"""Hand-over of the installation to the package's own update tool, by where
the package lies: a stick held in RAM (no copy), the package already at
/tmp/Program.bin (paths with a doubled slash), one image from a stick on a
disk, all and the boot loader in two handed-over passes, and a link name
that exists already."""

import re
import unittest

from device.run_packages import IMAGES, UBOOT, UBOOT_POS, make_device, make_package

LINK = re.compile(r'\[update_comm \d+\]create hard link (\S+) success\n')
LAUNCH = re.compile(r'^Launch update cmd \((.*)\)\n', re.M)
KERNEL, PROGRAM = IMAGES[3], IMAGES[4]


class HandOver(unittest.TestCase):
    CASES = [
        # (name, package place, words, stdin, existing link,
        #  launched commands, links made, partitions written)
        ('stick in RAM', '/mnt/usb', ['all'], None, None,
         ['/tmp/busybox update -local /mnt/usb/ all -w -loop'], ['/mnt/usb//lnAll.bin'],
         ['mtd4', 'mtd5', 'mtd6']),
        ('package in /tmp', '/tmp', ['all'], None, None,
         ['/tmp/busybox update -local /tmp/ all -w -loop'], ['/tmp//lnAll.bin'],
         ['mtd4', 'mtd5', 'mtd6']),
        # The first pass's tool removes /tmp/Program.bin when it ends; the
        # link renamed back gives the second pass its package.
        ('all and u-boot from /tmp', '/tmp', ['all', 'u-boot'], 'y\r', None,
         ['/tmp/busybox update -local /tmp/ all -w -loop',
          '/tmp/busybox update -local /tmp/ uboot -w -loop'],
         ['/tmp//lnAll.bin', '/tmp//lnUboot.bin'], ['mtd4', 'mtd5', 'mtd6', 'mtd1']),
        ('one image from a stick on disk', 'disk', ['program', '-f'], None, None,
         ['/tmp/busybox update -local /tmp program -f -w -loop'], ['/tmp/lnProgram.bin'],
         ['mtd5']),
        ('link name taken', 'disk', ['uImage'], None, '/tmp/lnuImage.bin',
         ['/tmp/busybox update -local /tmp uImage -w -loop'], [], ['mtd4']),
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
                self.assertEqual(LINK.findall(r.log), links)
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


if __name__ == '__main__':
    unittest.main()
