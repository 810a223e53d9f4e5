"""Packages the decision refuses, and refusals of the hand-over path (extra
words): nothing reaches flash, the exit status is the refusal's code."""

import unittest

from device.run_packages import check_refused, make_device, make_package

GOOD = make_package()


class Refusals(unittest.TestCase):
    CASES = [
        # (name, package, words, status, messages)
        ('wrong board', make_package(compat='NVR-Q$NVR-Z'), [], 253,
         ['Board type is not compatible.\n', 'err:-3!\n']),
        # A board type of only a newline names no board, not even the empty
        # name after a final '$'.
        ('board without a name', make_package(compat='NVR-X$'), [], 253,
         ['Board type is not compatible.\n', 'err:-3!\n']),
        ('not newer', make_package(pub='B1234P05'), [], 254,
         ['not need update!\n', 'err:-2!\n']),
        ('version file missing', GOOD, [], 254, ['open version file error\n', 'err:-2!\n']),
        ('payload checksum wrong', make_package(corrupt=True), [], 252,
         ['update check crc failed.\nupdate All.bin failed! ulRet=-4\n']),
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
                if name == 'board without a name':
                    dev.proc['board_type'] = '\n'
                r = dev.run(['update', '-local', '/mnt/usb', 'all'] + words)
                check_refused(self, r, status, messages, hand_over=bool(words))


if __name__ == '__main__':
    unittest.main()
