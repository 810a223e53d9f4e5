"""Single-image mode (-debug) in a tool built with a signing key: a bare
image carries no signature, so every image type and transfer is refused
before anything is fetched, erased or written, with the checksum failure's
result and the reboot of a failed single-image run. What replaces it: a
one-entry package, made and signed with update-pack, installed with the
image's own word."""

import os
import subprocess
import tempfile
import unittest

from device import servers
from device.run_packages import SINGLE_IMAGES, erased, make_device
from device.signed_packages import KEYED_TOOL, PACK_TOOL, TEST_KEY

IMAGE = bytes((i * 13 + 5) & 0xFF for i in range(200000))
REFUSED = 'single image update is refused by a tool with signing keys.\n'
# Word, file the mode would write, its partition; config is a type the mode
# does not handle, refused all the same.
WORDS = SINGLE_IMAGES + [('config', 'config.img', 'mtd3')]
PARTITIONS = ['mtd1', 'mtd2', 'mtd3', 'mtd4', 'mtd5', 'mtd6', 'mtd7']


def keyed_device(test, **keys):
    dev = make_device(test, None, **keys)
    dev.install_host(KEYED_TOOL, '/usr/bin/update')
    return dev


class SignedSingleImage(unittest.TestCase):
    def assert_refused(self, r):
        self.assertEqual(r.status, 252, r)
        self.assertIn(REFUSED + 'load or update failed!\n', r.stdout)
        self.assertIn(REFUSED, r.log)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual(r.calls('flash_tool'), [])
        for partition in PARTITIONS:
            self.assertTrue(erased(r.flash(partition)), partition)
        # Nothing began: no daemon stopped, no progress reported.
        self.assertEqual(r.calls('killall'), [])
        self.assertEqual(r.rates, [])
        # The end of a failed single-image run: the fixed reboot command,
        # whatever -wait says.
        self.assertEqual(len(r.calls('/tmp/reboot')), 1, r)
        self.assertEqual(r.rmc, 'r\n')

    def test_every_type_from_a_directory_is_refused_before_anything_is_written(self):
        for word, name, _ in WORDS:
            with self.subTest(word):
                dev = keyed_device(self)
                dev.write('/mnt/usb/' + name, IMAGE)
                r = dev.run(['update', '-local', '/mnt/usb', word, '-debug', '-wait'])
                self.assert_refused(r)

    def test_every_type_over_tftp_is_refused_before_anything_is_fetched(self):
        for word, name, _ in WORDS:
            with self.subTest(word):
                dev = keyed_device(self)
                srv = servers.scripted_tftp(dev, {name: IMAGE})
                r = dev.run(['update', '-tftp', '127.0.0.1', word, '-debug', '-wait'])
                self.assert_refused(r)
                self.assertEqual(srv.requests(), [])
                self.assertFalse(r.exists('/tmp/' + name))

    def test_a_signed_one_entry_package_replaces_the_bare_image(self):
        # The commands of docs/package-format.md: update-pack create with the one entry
        # at the image's position, update-pack sign, the image's own word.
        with tempfile.TemporaryDirectory() as d:
            image = os.path.join(d, 'uImage')
            with open(image, 'wb') as f:
                f.write(IMAGE)
            package = os.path.join(d, 'Program.bin')
            subprocess.run([PACK_TOOL, 'create', '-o', package, '--inner', '1.2.4', '--second',
                            'x', '--pub', 'B1234P06', '--compat', 'NVR-X$NVR-Y', '--count', '11',
                            '--entry', '3=' + image], check=True, capture_output=True)
            subprocess.run([PACK_TOOL, 'sign', '--key', TEST_KEY, package], check=True,
                           capture_output=True)
            with open(package, 'rb') as f:
                blob = f.read()
        dev = keyed_device(self)
        dev.write('/mnt/usb/Program.bin', blob)
        r = dev.run(['update', '-local', '/mnt/usb', 'uImage', '-wait'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual([c[1] for c in r.calls('nandwrite')], ['/dev/mtd4'], r)
        self.assertEqual(r.flash('mtd4')[:len(IMAGE)], IMAGE)
        for partition in ('mtd1', 'mtd2', 'mtd5', 'mtd6', 'mtd7'):
            self.assertTrue(erased(r.flash(partition)), partition)


if __name__ == '__main__':
    unittest.main()
