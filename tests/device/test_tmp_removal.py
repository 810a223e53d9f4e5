"""Removal of a tree at a fixed name in /tmp never follows a link. A local
user (uid 1000) builds a tree there and, at the removal, swaps a
subdirectory of it for a link to a root directory (a rename with exchange
with a link in a directory of theirs)
at the moment the remover opens that subdirectory (the open is held until
the swap is done: no timing). Removals tried: the installation's removal of
"/tmp/oem" (another user's directory, and root's directory with a
subdirectory everybody may write), and the clean-up's removal of
"/tmp/Program.bin" made a directory after a successful installation and
after a failed check. The root directory's files stay; another user's tree
is set aside whole rather than walked, and the run ends as it does without
the plant. Both builds."""

import os
import re
import unittest

from device.run_packages import ALL_PARTITIONS, make_device, make_package
from device.sandbox import build_path
from device.signed_packages import KEYED_TOOL, PAYLOAD, TEST_KEY, signed

USER = 1000
FSPAUSE = build_path('tests', 'support', 'fspause', 'fspause')
# The root directory the link leads to, and its file of the same name as
# one in the user's subdirectory.
KEEP = '/var/keep'
KEPT = b'root data\n'
# The user's link to it, in a directory of theirs outside the tree.
LINK = '/tmp/u/lnk'
PACKAGE = '/mnt/usb/Program.bin'
READ = '/.sandbox/out/read'
HELD = '/.sandbox/out/held'
# Once the tool has begun to read the package (before any removal), the
# open of the subdirectory is watched; at that open the user exchanges the
# subdirectory and the link, then lets the open go on.
ATTACK = '''
until [ -e {read}.reached ]; do /bin/busybox usleep 1000; done
(/usr/bin/fspause open {sub} {held}; echo $? > {held}.ended) &
until [ -e {held}.armed ] || [ -e {held}.ended ]; do /bin/busybox usleep 1000; done
: > {read}.go
until [ -e {held}.reached ]; do /bin/busybox usleep 1000; done
/usr/bin/fspause exchange {user} {sub} {link} && : > {held}.swapped
: > {held}.go
'''


def plant(dev, top, parent, owner_mode):
    """The user's tree: `parent` (under `top`) holds the subdirectory `sub`
    with a file named as the root file; LINK leads to the root directory.
    `owner_mode`: (owner, mode) of `top`."""
    dev.write(KEEP + '/important', KEPT, mode=0o600)
    dev.chmod(KEEP, 0o700)
    dev.write(parent + '/sub/important', b'user data\n')
    dev.symlink(LINK, KEEP)
    for path in {top, parent, parent + '/sub', parent + '/sub/important', '/tmp/u', LINK}:
        dev.chown(path, USER)
    owner, mode = owner_mode
    dev.chown(top, owner)
    dev.chmod(top, mode)
    if parent != top:
        # A subdirectory of root's that everybody may write.
        dev.chown(parent, 0)
        dev.chmod(parent, 0o777)


def marker(out, name):
    """The text of a marker file of the run, None when it was not made."""
    path = os.path.join(out, name)
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read()


class RemovalInTmpNeverFollows(unittest.TestCase):
    CASES = [
        # (name, fixed name, the user's directory in it, owner and mode of
        #  the fixed name, words, corrupt package, status, set aside)
        ('installation removes another user\'s /tmp/oem', '/tmp/oem', '/tmp/oem',
         (USER, 0o755), ['all', '-wait'], False, 0, True),
        ('installation removes root\'s /tmp/oem with a subdirectory all may write',
         '/tmp/oem', '/tmp/oem/w', (0, 0o755), ['all', '-wait'], False, 0, False),
        ('clean-up after success removes a directory /tmp/Program.bin', '/tmp/Program.bin',
         '/tmp/Program.bin', (USER, 0o755), ['all', '-wait'], False, 0, True),
        ('clean-up after a failed check removes a directory /tmp/Program.bin',
         '/tmp/Program.bin', '/tmp/Program.bin', (USER, 0o755), ['all', '-check'], True,
         256 - 4, True),
    ]

    def device(self, keyed, corrupt):
        package = make_package(tool=False)
        if keyed:
            package = signed(package, TEST_KEY)
        if corrupt:
            package = bytearray(package)
            package[PAYLOAD + 1000] ^= 0xFF
            package = bytes(package)
        dev = make_device(self, package)
        if keyed:
            dev.install_host(KEYED_TOOL, '/usr/bin/update')
        dev.install_host(FSPAUSE, '/usr/bin/fspause')
        return dev

    def test_a_subdirectory_swapped_for_a_link_at_the_removal_leads_nowhere(self):
        for keyed in (False, True):
            for name, fixed, parent, owner_mode, words, corrupt, status, aside in self.CASES:
                with self.subTest(name, keyed=keyed):
                    dev = self.device(keyed, corrupt)
                    plant(dev, fixed, parent, owner_mode)
                    dev.env['MTDEMU_READ_PAUSE'] = '%s@0@%s' % (PACKAGE, READ)
                    dev.start_in_background(['/bin/sh', '-c', ATTACK.format(
                        read=READ, held=HELD, sub=parent + '/sub', link=LINK, user=USER)])
                    r = dev.run(['update', '-local', '/mnt/usb'] + words)
                    out = os.path.join(r.run_dir, 'out')
                    # The watch was set (its program ends only after an
                    # open it held).
                    self.assertIsNotNone(marker(out, 'held.armed'), r)
                    self.assertIn(marker(out, 'held.ended'), (None, '0\n'), r)
                    self.assertEqual(r.file(KEEP + '/important'), KEPT, r)
                    self.assertEqual(r.status, status, r)
                    self.assertFalse(r.exists(fixed), r)
                    if status == 0:
                        self.assertEqual([c[1] for c in r.calls('nandwrite')],
                                         ['/dev/' + p for p in ALL_PARTITIONS], r)
                    else:
                        self.assertEqual(r.calls('nandwrite'), [], r)
                    set_aside = [n for n in r.listdir(os.path.dirname(fixed))
                                 if re.fullmatch(re.escape(os.path.basename(fixed)) +
                                                 r'\.aside\.[A-Za-z0-9]{6}', n)]
                    if aside:
                        # Renamed whole, never opened: the user's tree is
                        # as they left it, and the swap never came.
                        self.assertEqual(len(set_aside), 1, r.listdir('/tmp'))
                        moved = os.path.dirname(fixed) + '/' + set_aside[0]
                        self.assertEqual(r.file(moved + '/sub/important'), b'user data\n')
                        self.assertIsNone(marker(out, 'held.reached'))
                    else:
                        # Walked while the user swapped: all of the tree
                        # went, and only the tree.
                        self.assertEqual(set_aside, [])
                        self.assertIsNotNone(marker(out, 'held.swapped'), r)


if __name__ == '__main__':
    unittest.main()
