"""Writes that cannot happen are refused before anything is erased: package
entries the package cannot supply or the partition cannot hold, images the
package does not carry, empty single images, commands the runner can never
run, NOR copies that leave their partition. Each case runs the whole tool
(or the writer through flashdrv for NOR layouts) and reads the emulation's
trace for erases."""

import os
import struct
import unittest

from device.run_packages import TOOL_POS, make_device, make_package
from device.sandbox import PARTITIONS, build_path, update_under_test

TABLE = 2052
ENTRY = 144
POS_KERNEL, POS_PROGRAM, POS_ACTIVEX = 3, 4, 5
# A directory name that makes the package path 71 characters long.
LONG_DIR = '/mnt/usb/' + 'd' * 50
FAILED = 'Update failed. System reboot soon...\n'
IMAGE = bytes((i * 13 + 5) & 0xFF for i in range(200000))


def set_entry(package, pos, length=None, offset=None, name=None):
    """The package with fields of entry `pos` replaced (the table lies in the
    front region, outside the payload checksum)."""
    data = bytearray(package)
    at = TABLE + pos * ENTRY
    if name is not None:
        data[at:at + 128] = name
    if length is not None:
        struct.pack_into('<I', data, at + 128, length)
    if offset is not None:
        struct.pack_into('<I', data, at + 132, offset)
    return bytes(data)


def entry(package, pos):
    at = TABLE + pos * ENTRY
    return struct.unpack_from('<II', package, at + 128)


def proc_mtd(sizes):
    """A "/proc/mtd" with the partitions' sizes replaced by {number: size}."""
    lines = ['dev:    size   erasesize  name', 'mtd0: 08000000 00020000 "chip"']
    lines += ['mtd%d: %08x 00020000 "%s"' % (n, sizes.get(n, size), name)
              for n, name, _, size in PARTITIONS]
    return '\n'.join(lines) + '\n'


def erases(r):
    path = os.path.join(r.run_dir, 'out', 'mtd.trace')
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return sorted({t[1] for t in (line.split() for line in f) if t[0] == 'erase'})


def log_lines(r):
    """The update log without its time stamps."""
    return [line.split(']', 1)[1] for line in r.log.splitlines(True) if ']' in line]


class PackageEntries(unittest.TestCase):
    def run_all(self, package, directory='/mnt/usb', mtd_sizes=None):
        dev = make_device(self, None)
        dev.write(directory + '/Program.bin', package)
        dev.env['MTDEMU_TRACE'] = '/.sandbox/out/mtd.trace'
        if mtd_sizes:
            dev.proc['mtd'] = proc_mtd(mtd_sizes)
        return dev.run(['update', '-local', directory, 'all'])

    def test_entries_that_cannot_be_written_erase_nothing(self):
        good = make_package(tool=False)
        size = len(good)
        klen, koff = entry(good, POS_KERNEL)
        cases = [
            # case, package, directory, /proc/mtd sizes, refusal line
            ('past the end of the file', set_entry(good, POS_KERNEL, offset=size - klen + 1),
             '/mnt/usb', None, 'uImage.bin: bytes %d to %d are not in /mnt/usb/Program.bin (%d bytes), '
             'not written.\n' % (size - klen + 1, size + 1, size)),
            ('offset wraps 32 bits', set_entry(good, POS_KERNEL, offset=0xFFFFF000),
             '/mnt/usb', None, 'uImage.bin: bytes %d to %d are not in /mnt/usb/Program.bin (%d bytes), '
             'not written.\n' % (0xFFFFF000, 0xFFFFF000 + klen, size)),
            ('length wraps 32 bits', set_entry(good, POS_KERNEL, length=0xFFFFFFFF - koff + 2),
             '/mnt/usb', None, 'uImage.bin: bytes %d to %d are not in /mnt/usb/Program.bin (%d bytes), '
             'not written.\n' % (koff, 0xFFFFFFFF + 2, size)),
            ('larger than its partition', good, '/mnt/usb', {4: 0x40000},
             'uImage.bin: %d bytes do not fit /dev/mtd4 (262144 bytes), not written.\n' % klen),
            ('path too long for the runner', good, LONG_DIR, None,
             'Invalid argument: arg num 8 arg len 71\n'),
        ]
        for case, package, directory, sizes, line in cases:
            with self.subTest(case):
                r = self.run_all(package, directory, sizes)
                self.assertEqual(r.status, 255, r)
                lines = log_lines(r)
                self.assertEqual(lines.count(line), 1, r.log)
                # Refused once, not tried ten times.
                at = lines.index(line)
                self.assertEqual(lines[at + 1:at + 2], ['NAND flash write final failed.\n'])
                self.assertNotIn('NAND flash write failed[', r.log)
                self.assertIn('update uImage failed.\n', r.log)
                self.assertEqual(erases(r), [], r)
                self.assertEqual(r.calls('nandwrite'), [])
                self.assertTrue(r.stdout.endswith(FAILED), r)

    def test_tool_the_package_cannot_supply_whole_leaves_the_tool_in_place(self):
        good = make_package()
        length, _ = entry(good, TOOL_POS)
        offset = len(good) - length + 1
        package = set_entry(good, TOOL_POS, offset=offset)
        dev = make_device(self, package)
        dev.write('/tmp/update', b'#!/bin/sh\n', mode=0o755)
        dev.symlink('/tmp/busybox', '/tmp/update')
        dev.env['MTDEMU_TRACE'] = '/.sandbox/out/mtd.trace'
        r = dev.run(['update', '-local', '/mnt/usb', 'all'])
        self.assertNotEqual(r.status, 0, r)
        self.assertIn('Update.bin: bytes %d to %d are not in /mnt/usb/Program.bin, '
                      'not extracted.\n' % (offset, offset + length), r.stdout)
        self.assertEqual(os.readlink(r._root_path('/tmp/busybox')), '/tmp/update')
        self.assertEqual(r.file('/tmp/update'), b'#!/bin/sh\n')
        self.assertNotIn('Launch update cmd', r.stdout)
        self.assertEqual(erases(r), [])

    def test_program_image_with_out_of_band_bytes_is_not_held_to_the_partition_size(self):
        # "-o" images carry out-of-band bytes; their size on flash is not
        # their file size, so only plain images are compared with /proc/mtd.
        r = self.run_all(make_package(tool=False), mtd_sizes={5: 0x40000})
        self.assertEqual(r.status, 0, r)
        self.assertEqual([c[:2] for c in r.calls('nandwrite')],
                         [['-p', '/dev/mtd4'], ['-o', '/dev/mtd5'], ['-o', '/dev/mtd6']])

    def test_image_the_package_does_not_carry_is_neither_erased_nor_written(self):
        package = set_entry(make_package(tool=False), POS_KERNEL, length=0)
        r = self.run_all(package)
        self.assertEqual(r.status, 0, r)
        self.assertIn('the package carries no uImage image, /dev/mtd4 left as it is.\n', r.stdout)
        self.assertEqual(erases(r), ['/dev/mtd5', '/dev/mtd6'], r)
        self.assertEqual([c[1] for c in r.calls('nandwrite')], ['/dev/mtd5', '/dev/mtd6'])
        # The row's progress is still reported.
        self.assertIn(60, r.rates)

    def test_entry_name_filling_its_field_is_logged_within_the_field(self):
        # The name field need not end in a NUL; what follows it in the table
        # (its length field, made odd so that its first byte is no NUL) never
        # joins the name. One byte more of the image is harmless to it; an
        # entry no operation reads (9) keeps that byte inside the package.
        name = b'N' * 128
        for pos, tool in ((POS_KERNEL, False), (TOOL_POS, True)):
            with self.subTest(pos=pos):
                package = make_package(tool=tool, extra={9: b'x' * 16})
                length, _ = entry(package, pos)
                package = set_entry(package, pos, name=name, length=length | 1)
                r = self.run_all(package)
                self.assertEqual(r.status, 0, r)
                self.assertIn(']read FileName:%s, FileLength:' % name.decode(), r.log)


class SingleImage(unittest.TestCase):
    def run_single(self, directory, name, data, mtd_sizes=None, word='program'):
        dev = make_device(self, None)
        dev.write(directory + '/' + name, data)
        dev.env['MTDEMU_TRACE'] = '/.sandbox/out/mtd.trace'
        if mtd_sizes:
            dev.proc['mtd'] = proc_mtd(mtd_sizes)
        return dev.run(['update', '-local', directory, word, '-debug', '-wait'])

    def test_images_that_cannot_be_written_erase_nothing(self):
        cases = [
            # case, directory, file, data, word, /proc/mtd sizes, refusal line
            ('empty image', '/mnt/usb', 'program.img', b'', 'program', None,
             'image file /mnt/usb/program.img is empty.\n'),
            ('path too long for the runner', LONG_DIR, 'program.img', IMAGE, 'program', None,
             'Invalid argument: arg num 8 arg len 71\n'),
            ('larger than its partition', '/mnt/usb', 'uImage', IMAGE, 'uImage', {4: 0x20000},
             '/mnt/usb/uImage: 200000 bytes do not fit /dev/mtd4 (131072 bytes), '
             'not written.\n'),
        ]
        for case, directory, name, data, word, sizes, line in cases:
            with self.subTest(case):
                r = self.run_single(directory, name, data, sizes, word)
                self.assertEqual(r.status, 255, r)
                self.assertEqual(log_lines(r).count(line), 1, r.log)
                self.assertNotIn('NAND flash write failed[', r.log)
                self.assertIn('update uImage failed.\nload or update failed!\n', r.stdout)
                self.assertEqual(erases(r), [], r)
                self.assertEqual(r.calls('nandwrite'), [])
                self.assertEqual(len(r.calls('/tmp/reboot')), 1, r)


PACKAGE = '/mnt/usb/pkg.bin'
# Layout L3 with storage kind K3: a NOR chip whose kernel partition is
# 0x270000 + 0x300000 and whose boot loader lies at 0.
KERNEL_AT, KERNEL_SIZE = 0x270000, 0x300000
LEN = 8192


class NorWindow(unittest.TestCase):
    def test_copy_into_the_chip_stays_inside_the_target_partition(self):
        cases = [
            # flash offset, result, copied
            # (the emulated chip erases 0x20000-byte blocks)
            (KERNEL_AT + 0x10000, 0, True),
            (KERNEL_AT + KERNEL_SIZE - 0x30000, 0, True),
            (0, -1, False),
            (KERNEL_AT - 1, -1, False),
            (KERNEL_AT + KERNEL_SIZE - LEN + 1, -1, False),
            (0xFFFFF000, -1, False),
        ]
        for flash_offset, result, copied in cases:
            with self.subTest(flash_offset=hex(flash_offset)):
                dev = make_device(self, None)
                dev.install_host(build_path('tests', 'support', 'flashdrv', 'flashdrv'),
                                 '/usr/bin/flashdrv')
                dev.install_host(update_under_test(), '/tmp/busybox')
                dev.write(PACKAGE, IMAGE)
                dev.env['MTDEMU_TRACE'] = '/.sandbox/out/mtd.trace'
                r = dev.run(['flashdrv', '-L', '3', '-K', '3', '-p', '-l', 'writeflash',
                             '/dev/mtd4', PACKAGE, '1', '4096', str(LEN), str(flash_offset)])
                self.assertEqual(r.stdout.splitlines()[-1:], ['result %d' % result], r)
                chip = r.flash('mtd0')
                if copied:
                    self.assertEqual(chip[flash_offset:flash_offset + LEN], IMAGE[4096:4096 + LEN])
                    continue
                self.assertIn('%s: flash bytes 0x%x to 0x%x leave /dev/mtd4 (0x%x to 0x%x), '
                              'not written.\nNOR flash write final failed.\n'
                              % (PACKAGE, flash_offset, flash_offset + LEN, KERNEL_AT,
                                 KERNEL_AT + KERNEL_SIZE), r.stdout)
                self.assertNotIn('NOR flash write failed[', r.stdout)
                self.assertEqual(erases(r), [], r)
                self.assertEqual(chip.count(0xFF), len(chip))


if __name__ == '__main__':
    unittest.main()
