"""Packages and devices for the update-run scenarios.

A package is built with the build's `update-pack` from three small images
(kernel, program, web resources) and, when asked, the build's own `update`
as the package's update tool, at the positions of layout L0.

UPDATE_UNDER_TEST, when set, names the `update` executable that goes into
the device and the packages in place of the build's (e.g. one built with
-DUPDATE_SANITIZE=thread, while the sandbox's own programs stay the plain
build's, as they are preloaded into every device program).
"""

import os
import subprocess
import tempfile

from device.sandbox import Device, build_path, runs_dir, update_under_test

BOARD = 'NVR-X'
DEVICE_VERSION = 'PUB:B1234P05\nNEW:V5.1.0\nINN:1.2.3\nBUILD:2015-03-12 10:20:30\n'
IMAGES = {3: b'K' * 300000, 4: b'P' * 500000, 5: b'A' * 100000}
TOOL_POS = 8
UBOOT_POS = 0
UBOOT = b'U' * 200000
# Partitions the "all" set writes: kernel, program, web resources.
ALL_PARTITIONS = ['mtd4', 'mtd5', 'mtd6']
# The single-image mode (-debug): each handled word, the file it takes from
# the directory and the partition it writes whole.
SINGLE_IMAGES = [
    ('uImage', 'uImage', 'mtd4'),
    ('program', 'program.img', 'mtd5'),
    ('activex', 'activex.img', 'mtd6'),
    ('u-boot', 'u-boot.bin', 'mtd1'),
]


def update_binary():
    return update_under_test()


def make_package(pub='B1234P06', compat='NVR-X$NVR-Y', tool=True, corrupt=False, extra=None,
                 images=None, packer=None, tool_path=None):
    """Bytes of a package; `corrupt` flips one payload byte after packing;
    `extra` adds images by position (e.g. {UBOOT_POS: data}); `images`
    replaces the three default ones. `packer` is the command that runs
    update-pack (the build's by default), `tool_path` the update tool put in
    (the one under test by default)."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, 'Program.bin')
        args = (packer or [build_path('update-pack')]) + [
            'create', '-o', out, '--inner', '1.2.4', '--second', 'x', '--pub', pub,
            '--compat', compat, '--count', '11']
        for pos, data in sorted({**(IMAGES if images is None else images),
                                 **(extra or {})}.items()):
            path = os.path.join(d, 'img%d' % pos)
            with open(path, 'wb') as f:
                f.write(data)
            args += ['--entry', '%d=%s' % (pos, path)]
        if tool:
            args += ['--entry', '%d=%s' % (TOOL_POS, tool_path or update_binary())]
        subprocess.run(args, check=True, capture_output=True)
        with open(out, 'rb') as f:
            blob = bytearray(f.read())
    if corrupt:
        blob[4096 + 1000] ^= 0xFF
    return bytes(blob)


def make_device(test, package, **keys):
    """A NAND device with the package on its USB stick, closed with the test."""
    dev = Device(name=test.id().rsplit('.', 1)[1], **keys)
    test.addCleanup(dev.close)
    dev.install_host(update_binary(), '/usr/bin/update')
    dev.proc['board_type'] = BOARD + '\n'
    dev.write('/program/.version', DEVICE_VERSION)
    if package is not None:
        dev.write('/mnt/usb/Program.bin', package)
    return dev


def erased(data):
    return data.count(0xFF) == len(data)


def flash_untouched(result, partitions=ALL_PARTITIONS + ['mtd1']):
    """True when none of the partitions (the "all" set and the boot loader's)
    holds anything."""
    return all(erased(result.flash(p)) for p in partitions)


def check_refused(test, result, status, messages, hand_over):
    """A refused package: the status and messages, nothing on flash, rate file
    101, no tool started; the package path reboots, the hand-over path (run
    before the log and without a worker) does not."""
    r = result
    test.assertEqual(r.status, status, r)
    for message in messages:
        test.assertIn(message, r.stdout)
    test.assertEqual(r.calls('nandwrite'), [])
    test.assertTrue(flash_untouched(r))
    test.assertEqual(r.rate_file, '101')
    test.assertNotIn('Launch update cmd', r.stdout)
    if hand_over:
        test.assertFalse(r.exists('/tmp/busybox'))
        test.assertNotIn('Start update process', r.stdout)
        test.assertIsNone(r.file('/var/log/update.log'))
        test.assertEqual((r.sigterms, r.rmc), (0, ''), r)
    else:
        test.assertTrue(r.stdout.endswith('Update failed. System reboot soon...\n'), r)
        test.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)
