"""Fixed names in /tmp attacked as a local user (uid 1000) would, beyond one
plant at one name: what a user can do to a file of root's that lies there
(hold a lock on a status file the tool locks, give a root program a second
name where the tool looks for one to run), and where the tool keeps a name
of its own next to the package. Each run ends as it would without the
attack; nothing of the user's chooses what runs as root."""

import os
import re
import unittest

from device import servers
from device.run_packages import ALL_PARTITIONS, IMAGES, UBOOT, UBOOT_POS, make_device, make_package
from device.sandbox import build_path
from device.signed_packages import KEYED_TOOL, TEST_KEY, signed

USER = 1000
FSPAUSE = build_path('tests', 'support', 'fspause', 'fspause')
DOWNLOAD_STAT = '/tmp/download_stat.log'
LOCKED = '/.sandbox/out/lock'
# A program of root's that records that it ran, in a directory only root
# can change: harmless where it lies, but not the program a fixed name in
# /tmp is meant to run.
ROOT_PROGRAM = '/usr/sbin/rootprog'
RAN = '/var/rootprog.log'
RECORDING = b'#!/bin/sh\necho "$0 $*" >> %s\nexec /bin/busybox "$@"\n' % RAN.encode()


def device(test, keyed, package=None, **keys):
    """A device with `package` (a package without its own tool when None)
    on its stick, running the tool with signing keys when `keyed`."""
    package = package or make_package(tool=False)
    dev = make_device(test, signed(package, TEST_KEY) if keyed else package, **keys)
    if keyed:
        dev.install_host(KEYED_TOOL, '/usr/bin/update')
    return dev


def written(r):
    """True when every partition of "all" holds its image."""
    return all(r.flash(p)[:len(data)] == data
               for p, (_, data) in zip(ALL_PARTITIONS, sorted(IMAGES.items())))


class LockOnTheDownloadStatusFile(unittest.TestCase):
    # The download status file of an earlier cloud run stays, root's and
    # readable by all, as the management software reads it. Any local user
    # may open it and take a shared lock, and keep it: the tool takes its
    # exclusive lock there at every record it writes during the download
    # and at every progress report it blends with the download afterwards.
    def test_a_lock_held_by_another_user_blocks_nothing(self):
        package = make_package(tool=False)
        for keyed in (False, True):
            with self.subTest(keyed=keyed):
                dev = device(self, keyed, package, speed=10)
                dev.install_host(FSPAUSE, '/usr/bin/fspause')
                dev.write(DOWNLOAD_STAT, b'Stat:1,DownladRate:100', mode=0o755)
                srv = servers.nginx(dev, {'Program.bin': signed(package, TEST_KEY)
                                          if keyed else package})
                r = dev.run(['/bin/sh', '-c', (
                    '/usr/bin/fspause lock %d %s %s & '
                    'until [ -e %s.locked ]; do /bin/busybox usleep 1000; done; '
                    'exec update -cirrova %s all -wait') % (
                        USER, DOWNLOAD_STAT, LOCKED, LOCKED, srv.url('Program.bin'))])
                self.assertTrue(os.path.exists(os.path.join(r.run_dir, 'out', 'lock.locked')), r)
                self.assertEqual(r.status, 0, r)
                self.assertTrue(written(r), r)
                self.assertEqual(r.rates[-1], 100, r)


class RootProgramWithASecondName(unittest.TestCase):
    # A file of root's that nobody else can write is still only a program
    # root chose to put at the name when it has no other name: with the
    # kernel's fs.protected_hardlinks off, any local user may give any
    # root program on the file system of /tmp a name there. Without keys
    # the tool runs "/tmp/busybox" for its flash applets, or links it to
    # "/tmp/update", when they are root's; a failed single-image run runs
    # "/tmp/reboot" the same way. The keyed tool runs only its own copy.
    CASES = [
        # (fixed name, words)
        ('/tmp/busybox', ['all', '-wait']),
        ('/tmp/update', ['all', '-wait']),
        ('/tmp/reboot', ['uImage', '-debug']),
    ]

    def test_it_is_not_run(self):
        for keyed in (False, True):
            for name, words in self.CASES:
                with self.subTest(name, keyed=keyed):
                    dev = device(self, keyed)
                    dev.write(ROOT_PROGRAM, RECORDING, mode=0o755)
                    dev.hardlink(name, ROOT_PROGRAM)
                    r = dev.run(['update', '-local', '/mnt/usb'] + words)
                    self.assertIsNone(r.file(RAN), r.file(RAN))
                    self.assertEqual(r.file(ROOT_PROGRAM), RECORDING)
                    if words[-1] == '-debug':
                        # No image: the run fails and reboots without the
                        # helper.
                        self.assertEqual(r.status, 252 if keyed else 255, r)
                        self.assertEqual(len(r.calls('reboot')), 1, r)
                    else:
                        self.assertEqual(r.status, 0, r)
                        self.assertTrue(written(r), r)


class SecondNameOfAPackageInTmp(unittest.TestCase):
    # A handed-over pass keeps the package under a second name while the
    # package's tool runs, as that tool removes "/tmp/Program.bin" when it
    # ends; the next pass takes the package from that name. Beside a package
    # in /tmp the name "/tmp/lnAll.bin" was anybody's to take first: a
    # user's file there cost the next pass its package. (The keyed tool
    # keeps its second name beside its snapshot, in its private directory.)
    def test_a_file_at_the_name_costs_no_pass_its_package(self):
        package = make_package(tool=True, extra={UBOOT_POS: UBOOT})
        dev = make_device(self, None)
        dev.write('/tmp/Program.bin', package)
        dev.write('/tmp/lnAll.bin', b'theirs\n', mode=0o644)
        dev.chown('/tmp/lnAll.bin', USER)
        r = dev.run(['update', '-local', '/tmp', 'all', 'u-boot', '-wait'], stdin='y\r')
        self.assertEqual(r.status, 0, r)
        self.assertTrue(written(r), r)
        self.assertEqual(r.flash('mtd1')[:len(UBOOT)], UBOOT, r)
        self.assertEqual(r.file('/tmp/lnAll.bin'), b'theirs\n')


class DirectoryAtANameMadeAfresh(unittest.TestCase):
    # The tool makes some names afresh at every run: its relocated copy
    # "/tmp/memupdate", the applet runner "/tmp/busybox", the package copy
    # for a handed-over tool "/tmp/Program.bin". A local user's directory at
    # one of them (the kernel lets anybody make one in /tmp) made every run
    # fail before it wrote anything, for as long as the user kept it. It is
    # set aside whole, as the removal sets another user's tree aside, and
    # the name is made afresh.
    CASES = [
        # (fixed name, keyed, package with its own tool, stick not RAM)
        ('/tmp/memupdate', False, False, False),
        ('/tmp/memupdate', True, False, False),
        ('/tmp/busybox', False, False, False),
        ('/tmp/busybox', True, False, False),
        ('/tmp/Program.bin', False, True, True),
    ]

    def test_it_is_set_aside_and_the_run_goes_on(self):
        for name, keyed, tool, disk in self.CASES:
            with self.subTest(name, keyed=keyed):
                dev = device(self, keyed, make_package(tool=tool), usb_disk=disk)
                dev.write(name + '/theirs', b'theirs\n')
                dev.chown(name, USER)
                dev.chown(name + '/theirs', USER)
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
                self.assertEqual(r.status, 0, r)
                self.assertTrue(written(r), r)
                base = os.path.basename(name)
                aside = [n for n in r.listdir('/tmp')
                         if re.fullmatch(re.escape(base) + r'\.aside\.\w{6}', n)]
                self.assertEqual(len(aside), 1, r.listdir('/tmp'))
                self.assertEqual(r.file('/tmp/%s/theirs' % aside[0]), b'theirs\n')


if __name__ == '__main__':
    unittest.main()
