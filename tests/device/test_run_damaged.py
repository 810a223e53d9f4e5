"""Damaged or missing packages on the stick: cut inside the head, the table or
the payload, a count of 0, no package; nothing reaches flash, the run fails
and reboots."""

import struct
import unittest

from device.run_packages import check_refused, make_device, make_package

GOOD = make_package()
CRC_FAILED = 'update check crc failed.\nupdate All.bin failed! ulRet=-4\n'
UNREADABLE = 'Read image file failed. BinFile:/mnt/usb/Program.bin\n'


class Damaged(unittest.TestCase):
    CASES = [
        # (name, package or None, status, messages)
        ('cut inside the head', GOOD[:200], 255, [UNREADABLE]),
        # Entries past the cut read as absent; the payload is missing.
        ('cut inside the table', GOOD[:2052 + 144 * 5 + 70], 252,
         ['sub image count 11\n', CRC_FAILED]),
        ('cut inside the payload', GOOD[:4096 + 400000], 252, [CRC_FAILED]),
        ('count 0', GOOD[:2048] + struct.pack('<I', 0) + GOOD[2052:], 255,
         [UNREADABLE, 'update failed! please try again!\n']),
        ('no package', None, 255, ['compare version failed.\n']),
    ]

    def test_damaged_package_writes_nothing_and_reboots(self):
        for name, package, status, messages in self.CASES:
            with self.subTest(name):
                dev = make_device(self, package)
                r = dev.run(['update', '-local', '/mnt/usb', 'all'])
                check_refused(self, r, status, messages, hand_over=False)


if __name__ == '__main__':
    unittest.main()
