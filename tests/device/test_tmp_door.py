"""Fixed names in /tmp tried as a local user (uid 1000) would, with what the
tool does at each name: the package an HTTP download writes, the package
somebody else put where a download lands, the package the relocation copies
for a handed-over tool, and the progress file the management software polls.
Each run, with and without signing keys where that applies, ends as it
would without the plant, and nothing outside /tmp is written through the
name."""

import os
import unittest

from device import servers
from device.run_packages import ALL_PARTITIONS, IMAGES, TOOL_POS, flash_untouched, make_device, make_package
from device.sandbox import build_path
from device.signed_packages import KEYED_TOOL, SCRIPT_TOOL, TEST_KEY, signed

USER = 1000
PACKAGE_TMP = '/tmp/Program.bin'
RATE = '/tmp/update_rate.log'
# A root file, and a file in a directory only root can enter.
IMPORTANT = b'root:x:0:0:root:/root:/bin/sh\n'
PRIVATE = '/var/priv/made'
# The images of a package somebody else put in /tmp, unlike the server's.
PLANTED_IMAGES = {pos: b'Z' * len(data) for pos, data in IMAGES.items()}
MARK = '/.sandbox/out/cp'
# cp as the device runs it, held before it opens anything until the mark's
# go: the moment between the tool's preparation of the name and the copy.
HELD_CP = ('#!/bin/sh\n: > %s.reached\nwhile [ ! -e %s.go ]; do sleep 0.01; done\n'
           'exec /bin/busybox.static cp "$@"\n' % (MARK, MARK))
# The local user's move while cp is held: a link (root's, as fs.protected_symlinks
# off lets any link be followed) kept in their own directory takes the free
# name; where the name is taken, the sticky /tmp refuses to let them replace it.
ASUSER = build_path('tests', 'support', 'asuser', 'asuser')
AS_USER = '/usr/bin/asuser %d ' % USER
MOVER = ('while [ ! -e {m}.reached ]; do sleep 0.01; done; '
         + AS_USER + '/bin/sh -c "rm -f /tmp/Program.bin; mv /tmp/mine/link /tmp/Program.bin"'
         '; : > {m}.go').format(m=MARK)


def device(test, keyed, package=None, **keys):
    """A device with the package on its stick, running the tool with
    signing keys when `keyed`."""
    dev = make_device(test, package, **keys)
    if keyed:
        dev.install_host(KEYED_TOOL, '/usr/bin/update')
    return dev


def written(r, images=IMAGES):
    """True when every partition of "all" holds its image of `images`."""
    return all(r.flash(p)[:len(data)] == data
               for p, (_, data) in zip(ALL_PARTITIONS, sorted(images.items())))


class HttpDownloadAtTheFixedName(unittest.TestCase):
    def device(self, keyed):
        dev = device(self, keyed, speed=10)
        dev.write('/var/priv/placeholder', b'')
        dev.chmod('/var/priv', 0o700)
        return dev

    def test_a_dangling_link_at_the_name_is_not_written_through(self):
        # Keyless: the server's package. Keyed: a hostile server's unsigned
        # bytes, refused (252) by the check after the download.
        package = make_package(tool=True)
        for keyed in (False, True):
            with self.subTest(keyed=keyed):
                dev = self.device(keyed)
                dev.symlink(PACKAGE_TMP, PRIVATE)
                srv = servers.nginx(dev, {'Program.bin': package})
                r = dev.run(['update', '-cirrova', srv.url('Program.bin'), 'all', '-wait'])
                self.assertFalse(r.exists(PRIVATE), r)
                if keyed:
                    self.assertEqual(r.status, 252, r)
                    self.assertTrue(flash_untouched(r), r)
                else:
                    self.assertEqual(r.status, 0, r)
                    self.assertTrue(written(r), r)


class PackageAnotherUserLeftWhereTheDownloadLands(unittest.TestCase):
    def test_it_is_removed_and_the_package_downloaded_afresh(self):
        for keyed in (False, True):
            with self.subTest(keyed=keyed):
                dev = device(self, keyed, speed=10)
                if keyed:
                    # A signed package newer than the board, as a user could
                    # have kept one; the server's is the one asked for.
                    planted = signed(make_package(tool=True, tool_path=KEYED_TOOL,
                                                  images=PLANTED_IMAGES), TEST_KEY)
                    served = signed(make_package(tool=True, tool_path=KEYED_TOOL), TEST_KEY)
                else:
                    # Its own tool, a program of the user's.
                    planted = make_package(tool=False, images=PLANTED_IMAGES,
                                           extra={TOOL_POS: SCRIPT_TOOL})
                    served = make_package(tool=True)
                dev.write(PACKAGE_TMP, planted, mode=0o644)
                dev.chown(PACKAGE_TMP, USER)
                srv = servers.nginx(dev, {'Program.bin': served})
                r = dev.run(['update', '-cirrova', srv.url('Program.bin'), 'all', '-wait'])
                self.assertEqual(r.status, 0, r)
                self.assertNotIn('packaged tool ran', r.stdout, r)
                self.assertTrue(written(r), r)


class RelocationCopyForAHandedOverTool(unittest.TestCase):
    def test_a_link_planted_before_the_copy_is_not_written_through(self):
        # A stick that is not RAM and a package with its own tool: the tool
        # without keys copies the package to "/tmp/Program.bin". The local
        # user moves a link there while cp has not opened it yet: to a root
        # file, or to a root-only directory where cp would put the copy
        # under the package's name.
        for target, victim in (('/etc/important', '/etc/important'),
                               ('/var/priv', '/var/priv/Program.bin')):
            with self.subTest(target):
                dev = make_device(self, make_package(tool=True), usb_disk=True)
                dev.write(victim, IMPORTANT)
                dev.chmod('/var/priv', 0o700) if victim.startswith('/var/priv') else None
                dev.write('/tmp/mine/placeholder', b'')
                dev.chown('/tmp/mine', USER)
                dev.symlink('/tmp/mine/link', target)
                dev.write('/bin/cp', HELD_CP, mode=0o755)
                dev.install_host(ASUSER, '/usr/bin/asuser')
                dev.start_in_background(['/bin/sh', '-c', MOVER])
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
                self.assertIn('update relocate /mnt/usb/Program.bin -> /tmp/Program.bin\n',
                              r.log)
                # The user's move came while cp was held.
                self.assertTrue(os.path.exists(os.path.join(r.run_dir, 'out', 'cp.go')), r)
                self.assertEqual(r.file(victim), IMPORTANT, r)
                # The user's link could not take the name: it is where they
                # kept it.
                self.assertTrue(r.islink('/tmp/mine/link'), r)
                self.assertEqual(r.status, 0, r)
                self.assertTrue(written(r), r)


class FifoAtTheRateFile(unittest.TestCase):
    def test_a_fifo_blocks_nothing_and_its_records_are_skipped(self):
        # The FIFO is made as the user's, with no reader, right before the
        # run, in the same command.
        for keyed in (False, True):
            with self.subTest(keyed=keyed):
                package = make_package(tool=False)
                dev = device(self, keyed, signed(package, TEST_KEY) if keyed else package)
                r = dev.run(['/bin/sh', '-c',
                             'mkfifo -m 0666 %s && chown %d %s && '
                             'exec update -local /mnt/usb all -wait' % (RATE, USER, RATE)])
                self.assertEqual(r.status, 0, r)
                self.assertTrue(written(r), r)
                self.assertEqual(r.rates, [], r)
                self.assertIn('failed to open %s' % RATE, r.log)


if __name__ == '__main__':
    unittest.main()
