"""A keyed tool acts only on the bytes its check read. A second process in
the device replaces the package on the stick by another file at a point the
scenario fixes (no timing): right after the check (the first `killall`, the
daemons' stop, waits for it), in the middle of the check's read of the
package (the emulation pauses that read), or once the table's read has
begun ("sub image count" logged). Whatever it puts there, the kernel,
program and packaged tool that reach flash or run are the signed ones, and
a package whose table was not signed is refused. The controls: a signed
package still installs, with and without a packaged tool, from the stick
and over TFTP, from the one snapshot the check read."""

import os
import re
import struct
import unittest

from device import servers
from device.run_packages import ALL_PARTITIONS, IMAGES, TOOL_POS, make_device, make_package
from device.signed_packages import (KEYED_TOOL, PAYLOAD, SNAPSHOT_DIR, TEST_KEY, SignedBase,
                                    crc_mpeg2, signed, unshift32)

STICK = '/mnt/usb/Program.bin'
SPARE = '/mnt/usb/swap.bin'
MARK = '/.sandbox/out/swap'
KERNEL_POS = 3
PROGRAM_POS = 4
TABLE = 2052
ENTRY = 144
# The check reads the front region, then the payload in 256 KiB pieces: a
# read at this offset is one in the middle of the check's pass.
MID_READ = PAYLOAD + 0x40000
# Both scripts are of one length; the last line is a comment that the
# checksum's mend may change.
GOOD_TOOL = b'#!/bin/sh\necho "packaged tool ran: $*"\n#........\n'
EVIL_TOOL = b'#!/bin/sh\necho "unsigned tool ran: $*"\n#........\n'
assert len(GOOD_TOOL) == len(EVIL_TOOL)
# Waits for the mark, puts the spare file over the package's name, lets the
# tool go on.
SWAPPER = ('while [ ! -e {m}.reached ]; do /bin/busybox usleep 1000; done; '
           '/bin/busybox mv -f {spare} {stick}; : > {m}.go').format(m=MARK, spare=SPARE,
                                                                    stick=STICK)


def entries(package):
    count = struct.unpack_from('<I', package, 2048)[0]
    return [struct.unpack_from('<III', package, TABLE + i * ENTRY + 128) for i in range(count)]


def replaced(package, at, data):
    """`data` put at `at`, the payload checksum kept by the last four bytes
    of the file (which must not be part of what the scenario looks at)."""
    blob = bytearray(package)
    blob[at:at + len(data)] = data
    want = crc_mpeg2(package[PAYLOAD:])
    before = crc_mpeg2(bytes(blob[PAYLOAD:-4]))
    blob[-4:] = struct.pack('>I', before ^ unshift32(want))
    assert crc_mpeg2(bytes(blob[PAYLOAD:])) == want
    return bytes(blob)


class SignedSwaps(SignedBase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Without a tool: the kernel image with one byte of another kernel.
        cls.bare = signed(make_package(tool=False), TEST_KEY)
        length, offset, _ = entries(cls.bare)[KERNEL_POS]
        cls.kernel_at = offset + 1000
        cls.bare_swapped = replaced(cls.bare, cls.kernel_at, b'k')
        # With a script as the packaged tool, the tool's text changed.
        cls.scripted = signed(make_package(tool=False, extra={TOOL_POS: GOOD_TOOL}), TEST_KEY)
        length, offset, _ = entries(cls.scripted)[TOOL_POS]
        assert offset + length == len(cls.scripted), 'the tool is the last entry'
        cls.scripted_swapped = replaced(cls.scripted, offset, EVIL_TOOL[:-4])
        # The keyed tool itself as the packaged tool.
        cls.keyed = signed(make_package(tool=True, tool_path=KEYED_TOOL), TEST_KEY)

    def swap_device(self, package, spare, read_pause=None):
        dev = self.keyed_device(package)
        dev.write(SPARE, spare)
        if read_pause is None:
            dev.tool('killall', pause=MARK)
        else:
            dev.env['MTDEMU_READ_PAUSE'] = '%s@%d@%s' % (STICK, read_pause, MARK)
        dev.start_in_background(['/bin/sh', '-c', SWAPPER])
        return dev

    def assert_swapped(self, r, spare):
        # The second process did its part: the stick holds the other file.
        self.assertEqual(r.file(STICK), spare, r)
        self.assertFalse(r.exists(SPARE))

    def test_a_package_replaced_after_the_check_or_during_its_read_writes_the_signed_kernel(self):
        for point, pause in (('after the check', None), ('during the check', MID_READ)):
            for force in ([], ['-f']):
                with self.subTest(point, force=force):
                    dev = self.swap_device(self.bare, self.bare_swapped, pause)
                    r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'] + force)
                    self.assert_swapped(r, self.bare_swapped)
                    self.assertEqual(r.status, 0, r)
                    for name, (_, data) in zip(ALL_PARTITIONS, sorted(IMAGES.items())):
                        self.assertEqual(r.flash(name)[:len(data)], data, name)
                    # Every writer read the snapshot, none the stick.
                    writes = r.calls('nandwrite')
                    self.assertEqual(len(writes), len(ALL_PARTITIONS), r)
                    for argv in writes:
                        self.assertRegex(argv[-1], '^%sProgram.bin$' % SNAPSHOT_DIR)

    def test_a_packaged_tool_replaced_after_the_check_or_during_its_read_never_runs(self):
        # (point, pause, words, the words the packaged tool gets)
        cases = [
            ('after the check', None, [], 'all -w -loop'),
            ('after the check', None, ['-f'], 'all -f -w -loop'),
            ('during the check', MID_READ, [], 'all -w -loop'),
            ('during the check', MID_READ, ['-f'], 'all -f -w -loop'),
            # The hand-over path (an extra word) checks before it extracts.
            ('during the check, hand-over path', MID_READ, ['-web'], 'all -web -loop'),
            ('during the check, hand-over path', MID_READ, ['-f', '-web'], 'all -f -web -loop'),
        ]
        for point, pause, words, launched in cases:
            with self.subTest(point, words=words):
                dev = self.swap_device(self.scripted, self.scripted_swapped, pause)
                r = dev.run(['update', '-local', '/mnt/usb', 'all'] + words)
                self.assert_swapped(r, self.scripted_swapped)
                self.assertNotIn('unsigned tool ran', r.stdout)
                self.assertEqual(r.status, 0, r)
                snapshot = self.assert_launched(r, launched)
                self.assertIn('packaged tool ran: update -local %s' % snapshot, r.stdout)
                self.assertEqual(r.file('/tmp/busybox'), GOOD_TOOL)

    def test_a_private_looking_directory_that_another_user_can_replace_is_not_taken_in_place(self):
        # A second level started by hand on a directory of root with mode
        # 0700, reached through a link or a directory another user owns: the
        # user puts other files there once the check has passed.
        swap = ('while [ ! -e {m}.reached ]; do /bin/busybox usleep 1000; done; {act}; '
                ': > {m}.go')
        cases = [
            ('through another user\'s link', '/tmp/mine/Program.bin',
             '/bin/busybox ln -sfn /opt/user/evil /tmp/mine',
             '/opt/user/evil/Program.bin'),
            ('below another user\'s directory', '/opt/user/pkg/priv/Program.bin',
             '/bin/busybox mv /opt/user/pkg /opt/user/old && '
             '/bin/busybox mv /opt/user/evil /opt/user/pkg', '/opt/user/pkg/priv/Program.bin'),
        ]
        for name, package, act, seen in cases:
            with self.subTest(name):
                dev = self.keyed_device(None)
                private = '/var/priv' if package.startswith('/tmp/mine') else \
                    package.rsplit('/', 1)[0]
                dev.write(private + '/Program.bin', self.bare, mode=0o600)
                dev.chmod(private, 0o700)
                dev.write('/opt/user/evil/priv/Program.bin', self.bare_swapped, mode=0o600)
                dev.write('/opt/user/evil/Program.bin', self.bare_swapped, mode=0o600)
                dev.chown('/opt/user', 1000)
                dev.chown('/opt/user/evil', 1000)
                if package.startswith('/tmp/mine'):
                    dev.symlink('/tmp/mine', '/var/priv')
                    dev.chown('/tmp/mine', 1000)
                dev.tool('killall', pause=MARK)
                dev.start_in_background(['/bin/sh', '-c', swap.format(m=MARK, act=act)])
                r = dev.run(['update', '-local', package.rsplit('/', 1)[0], 'all', '-w',
                             '-loop'])
                self.assertEqual(r.status, 0, r)
                # The other user did the swap: the path now shows their file.
                self.assertEqual(r.file(seen), self.bare_swapped, r)
                if package.startswith('/tmp/mine'):
                    self.assertEqual(os.readlink(r.run_dir + '/rootfs/tmp/mine'),
                                     '/opt/user/evil')
                for part, (_, data) in zip(ALL_PARTITIONS, sorted(IMAGES.items())):
                    self.assertEqual(r.flash(part)[:len(data)], data, part)

    def test_a_table_not_signed_is_refused_though_the_signed_package_replaces_it_later(self):
        # The kernel entry names the program image: a table nobody signed,
        # in front of the signed payload (whose checksum it keeps). Once its
        # count is logged and its table is being read, the signed package
        # takes the name.
        blob = bytearray(self.bare)
        length, offset, flash = entries(self.bare)[PROGRAM_POS]
        struct.pack_into('<III', blob, TABLE + KERNEL_POS * ENTRY + 128, length, offset, flash)
        retabled = bytes(blob)
        for words in ([], ['-f']):
            with self.subTest(words=words):
                dev = self.swap_device(retabled, self.bare, TABLE)
                r = dev.run(['update', '-local', '/mnt/usb', 'all'] + words)
                self.assert_swapped(r, self.bare)
                self.assertEqual(r.status, 252, r)
                self.assertIn(self.bad_signature, r.stdout)
                self.assertNotIn('sub image count', r.stdout)
                self.assert_nothing_done(r)

    def test_signed_packages_install_from_the_snapshot_over_tftp(self):
        # The download is root's, with one name: moved, not copied.
        for name, package in (('packaged tool', self.keyed), ('no tool', self.bare)):
            with self.subTest(name):
                # A slower clock keeps the fetch clear of a busy machine.
                dev = make_device(self, None, speed=10)
                dev.install_host(KEYED_TOOL, '/usr/bin/update')
                servers.tftp_server(dev, {'Program.bin': package})
                r = dev.run(['update', '-tftp', '127.0.0.1', 'all', '-wait'])
                self.assertEqual(r.status, 0, r)
                self.assertRegex(r.log, 'update package /tmp/Program.bin taken as %sProgram.bin.\n'
                                 % SNAPSHOT_DIR)
                self.assertEqual([c[1] for c in r.calls('nandwrite')],
                                 ['/dev/' + p for p in ALL_PARTITIONS], r)
                for part, (_, data) in zip(ALL_PARTITIONS, sorted(IMAGES.items())):
                    self.assertEqual(r.flash(part)[:len(data)], data, part)
                self.assertEqual(r.stdout.count('Launch update cmd'),
                                 1 if package is self.keyed else 0, r)
                listing = r.listdir('/tmp')
                self.assertNotIn('Program.bin', listing)
                self.assertEqual([n for n in listing if n.startswith('update-work')], [])

    def test_a_stick_package_is_copied_once_and_the_handed_over_tool_reads_that_copy(self):
        dev = self.keyed_device(self.keyed)
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
        self.assertEqual(r.status, 0, r)
        copies = re.findall('update package %s copied to (%sProgram.bin).\n' %
                            (re.escape(STICK), SNAPSHOT_DIR), r.log)
        self.assertEqual(len(copies), 1, r.log)
        # The second level takes the first level's snapshot as it lies.
        taken = re.findall('update package (\\S+) taken as (\\S+)\\.\n', r.log)
        self.assertEqual(len(taken), 1, r.log)
        self.assertEqual(taken[0][0].replace('//', '/'), copies[0])


if __name__ == '__main__':
    unittest.main()
