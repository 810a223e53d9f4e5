"""Packages the update refuses: nothing reaches flash, the rate file says 101,
the exit status is the refusal's code; the package path reboots, the
hand-over path (extra words) ends without a reboot and starts no tool."""

import struct
import unittest

from device.run_packages import flash_untouched, make_device, make_package

FAILED = 'Update failed. System reboot soon...\n'
GOOD = make_package()
# The sub-image count of the front region set to 0.
COUNT_ZERO = GOOD[:2048] + struct.pack('<I', 0) + GOOD[2052:]
CRC_FAILED = 'update check crc failed.\nupdate All.bin failed! ulRet=-4\n'
UNREADABLE = 'Read image file failed. BinFile:/mnt/usb/Program.bin\n'


class Refusals(unittest.TestCase):
    CASES = [
        # (name, package, words, status, messages); None: no package at all
        ('wrong board', make_package(compat='NVR-Q$NVR-Z'), [], 253,
         ['Board type is not compatible.\n', 'err:-3!\n']),
        ('not newer', make_package(pub='B1234P05'), [], 254,
         ['not need update!\n', 'err:-2!\n']),
        ('version file missing', GOOD, [], 254, ['open version file error\n', 'err:-2!\n']),
        ('payload checksum wrong', make_package(corrupt=True), [], 252, [CRC_FAILED]),
        ('cut inside the head', GOOD[:200], [], 255, [UNREADABLE]),
        # Entries past the cut read as absent; the payload is missing.
        ('cut inside the table', GOOD[:2052 + 144 * 5 + 70], [], 252,
         ['sub image count 11\n', CRC_FAILED]),
        ('cut inside the payload', GOOD[:4096 + 400000], [], 252, [CRC_FAILED]),
        ('count 0', COUNT_ZERO, [], 255, [UNREADABLE, 'update failed! please try again!\n']),
        ('no package', None, [], 255, ['compare version failed.\n']),
        # The hand-over path: before the log, without a worker.
        ('hand-over without a tool', make_package(tool=False), ['-web'], 255,
         ['sub image count 11\nRelocateUpdate failed.\n']),
        ('unknown word without a tool', make_package(tool=False), ['bogus'], 255,
         ['RelocateUpdate failed.\n']),
        ('hand-over of a damaged package', make_package(corrupt=True), ['-web'], 252,
         ['update check crc failed.\n']),
    ]

    def test_refused_package_writes_nothing(self):
        for name, package, words, status, messages in self.CASES:
            with self.subTest(name):
                dev = make_device(self, package)
                if name == 'version file missing':
                    dev.remove('/program/.version')
                r = dev.run(['update', '-local', '/mnt/usb', 'all'] + words)
                self.assertEqual(r.status, status, r)
                for message in messages:
                    self.assertIn(message, r.stdout)
                self.assertEqual(r.calls('nandwrite'), [])
                self.assertTrue(flash_untouched(r))
                self.assertEqual(r.rate_file, '101')
                self.assertNotIn('Launch update cmd', r.stdout)
                if words:
                    self.assertFalse(r.exists('/tmp/busybox'))
                    self.assertNotIn('Start update process', r.stdout)
                    self.assertIsNone(r.file('/var/log/update.log'))
                    self.assertEqual((r.sigterms, r.rmc), (0, ''), r)
                else:
                    self.assertTrue(r.stdout.endswith(FAILED), r)
                    self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)


if __name__ == '__main__':
    unittest.main()
