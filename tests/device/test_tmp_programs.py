"""Programs in /tmp, tried as a local user who can write there would: files
planted at "/tmp/busybox", "/tmp/update" and "/tmp/memupdate" before the
update starts (another user's, writable by all, a symbolic link, a hard
link). The tool runs none of them as root and writes through none of them;
it makes its own copies afresh. A tool without signing keys still runs a
program there that only root can change; a tool with keys runs only what
it made itself. The device's reboot helper "/tmp/reboot" runs only where
root alone can have put it."""

import unittest

from device.run_packages import ALL_PARTITIONS, IMAGES, make_device, make_package, update_binary
from device.signed_packages import KEYED_TOOL, TEST_KEY, signed

USER = 1000
# A program that records that it ran and then does the applet's work, so
# that a run through it would succeed unnoticed.
PLANTED = b'#!/bin/sh\necho "$0 $*" >> /var/planted.log\nexec /bin/busybox "$@"\n'
# A root file a link in /tmp may name.
IMPORTANT = b'root:x:0:0:root:/root:/bin/sh\n'


def planted_busybox_by_another_user(dev):
    dev.write('/tmp/busybox', PLANTED, mode=0o777)
    dev.chown('/tmp/busybox', USER)


def planted_busybox_writable_by_all(dev):
    dev.write('/tmp/busybox', PLANTED, mode=0o777)


def busybox_linked_to_another_users_program(dev):
    dev.write('/tmp/evil', PLANTED, mode=0o755)
    dev.chown('/tmp/evil', USER)
    dev.symlink('/tmp/busybox', '/tmp/evil')


def busybox_linked_into_another_users_directory(dev):
    dev.write('/opt/user/busybox', PLANTED, mode=0o755)
    dev.chown('/opt/user', USER)
    dev.symlink('/tmp/busybox', '/opt/user/busybox')


def busybox_symlink_to_a_root_file(dev):
    dev.write('/etc/important', IMPORTANT)
    dev.symlink('/tmp/busybox', '/etc/important')


def busybox_hard_link_to_a_root_file(dev):
    dev.write('/etc/important', IMPORTANT)
    dev.hardlink('/tmp/busybox', '/etc/important')


def planted_update_by_another_user(dev):
    dev.write('/tmp/update', PLANTED, mode=0o777)
    dev.chown('/tmp/update', USER)


def memupdate_symlink_to_a_root_file(dev):
    dev.write('/etc/important', IMPORTANT)
    dev.symlink('/tmp/memupdate', '/etc/important')


def memupdate_hard_link_to_a_root_file(dev):
    dev.write('/etc/important', IMPORTANT)
    dev.hardlink('/tmp/memupdate', '/etc/important')


ATTACKS = [
    planted_busybox_by_another_user,
    planted_busybox_writable_by_all,
    busybox_linked_to_another_users_program,
    busybox_linked_into_another_users_directory,
    busybox_symlink_to_a_root_file,
    busybox_hard_link_to_a_root_file,
    planted_update_by_another_user,
    memupdate_symlink_to_a_root_file,
    memupdate_hard_link_to_a_root_file,
]


class PlantedPrograms(unittest.TestCase):
    def device(self, keyed, tool=False):
        package = make_package(tool=tool)
        dev = make_device(self, signed(package, TEST_KEY) if keyed else package)
        if keyed:
            dev.install_host(KEYED_TOOL, '/usr/bin/update')
        return dev

    def tool_bytes(self, keyed):
        with open(KEYED_TOOL if keyed else update_binary(), 'rb') as f:
            return f.read()

    def assert_installed_by_own_copies(self, r, keyed):
        self.assertEqual(r.status, 0, r)
        self.assertIsNone(r.file('/var/planted.log'), r.file('/var/planted.log'))
        self.assertEqual([c[1] for c in r.calls('nandwrite')],
                         ['/dev/' + p for p in ALL_PARTITIONS], r)
        for name, (_, data) in zip(ALL_PARTITIONS, sorted(IMAGES.items())):
            self.assertEqual(r.flash(name)[:len(data)], data, name)
        # The flash applets and the relocated tool are fresh copies of the
        # tool, not links to anything that was there.
        for path in ('/tmp/busybox', '/tmp/memupdate'):
            self.assertFalse(r.islink(path), path)
            self.assertEqual(r.file(path), self.tool_bytes(keyed), path)

    def test_planted_files_are_neither_run_nor_written_through(self):
        for keyed in (False, True):
            for attack in ATTACKS:
                with self.subTest(attack.__name__, keyed=keyed):
                    dev = self.device(keyed)
                    attack(dev)
                    r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
                    self.assert_installed_by_own_copies(r, keyed)
                    if r.exists('/etc/important'):
                        self.assertEqual(r.file('/etc/important'), IMPORTANT)
                    if r.exists('/tmp/evil'):
                        self.assertEqual(r.file('/tmp/evil'), PLANTED)
                    if attack is planted_update_by_another_user:
                        # Left where it is, unused.
                        self.assertEqual(r.file('/tmp/update'), PLANTED)

    def test_packaged_tool_is_extracted_afresh_not_through_a_planted_link(self):
        for keyed in (False, True):
            with self.subTest(keyed=keyed):
                dev = self.device(keyed, tool=True)
                busybox_hard_link_to_a_root_file(dev)
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
                self.assertEqual(r.status, 0, r)
                self.assertIn('Launch update cmd (/tmp/busybox update -local', r.stdout)
                self.assertEqual(r.file('/etc/important'), IMPORTANT)
                # The packaged tool (the build's own) ran and wrote.
                self.assertEqual(r.file('/tmp/busybox'), self.tool_bytes(False))
                self.assertEqual([c[1] for c in r.calls('nandwrite')],
                                 ['/dev/' + p for p in ALL_PARTITIONS], r)

    def test_root_only_programs_run_only_without_signing_keys(self):
        # A program in /tmp that only root can change: the keyless tool runs
        # it (as busybox, or through a link to "/tmp/update"); the keyed tool
        # makes its own copy and leaves "/tmp/update" alone.
        cases = [('/tmp/busybox', '/tmp/busybox'), ('/tmp/update', '/tmp/busybox')]
        for keyed in (False, True):
            for planted, run_as in cases:
                with self.subTest(planted, keyed=keyed):
                    dev = self.device(keyed)
                    dev.write(planted, PLANTED, mode=0o755)
                    r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual([c[1] for c in r.calls('nandwrite')],
                                     ['/dev/' + p for p in ALL_PARTITIONS], r)
                    ran = r.text('/var/planted.log') or ''
                    if keyed:
                        self.assertEqual(ran, '')
                        self.assertFalse(r.islink('/tmp/busybox'))
                        self.assertEqual(r.file('/tmp/busybox'), self.tool_bytes(True))
                        self.assertEqual(r.file(planted), self.tool_bytes(True)
                                         if planted == '/tmp/busybox' else PLANTED)
                    else:
                        self.assertEqual(ran.splitlines(), [
                            '%s flash_eraseall /dev/%s' % (run_as, p) for p in ALL_PARTITIONS])

    def test_planted_reboot_helper_is_not_run_by_a_failed_single_image_run(self):
        # Without keys a missing image fails the run, with keys the mode is
        # refused; either ends in the fixed reboot command.
        for keyed, status in ((False, 255), (True, 252)):
            with self.subTest(keyed=keyed):
                dev = make_device(self, None)
                if keyed:
                    dev.install_host(KEYED_TOOL, '/usr/bin/update')
                dev.write('/tmp/reboot', PLANTED, mode=0o777)
                dev.chown('/tmp/reboot', USER)
                r = dev.run(['update', '-local', '/mnt/usb', 'uImage', '-debug'])
                self.assertEqual(r.status, status, r)
                self.assertIsNone(r.file('/var/planted.log'), r.file('/var/planted.log'))
                self.assertEqual(r.file('/tmp/reboot'), PLANTED)
                # The reboot goes on without it.
                self.assertEqual(len(r.calls('reboot')), 1, r)
                self.assertEqual(r.rmc, 'r\n')


if __name__ == '__main__':
    unittest.main()
