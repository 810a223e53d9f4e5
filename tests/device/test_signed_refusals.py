"""Packages without a valid signature, refused by a tool built with a
signing key: unsigned, signed by another key, with a changed board list, or
with a changed payload byte whose checksum was mended. On the package path
(also forced and check-only) and on the hand-over path each is refused with
the checksum failure's status, nothing written and no packaged tool run."""

import unittest

from device.run_packages import TOOL_POS, make_package
from device.signed_packages import (NOT_SIGNED, SCRIPT_TOOL, TEST_KEY, SignedBase,
                                    board_list_changed, payload_changed, signed)


class SignedRefusals(SignedBase):
    def test_package_path_refuses_without_a_valid_signature_also_forced(self):
        for name, package, message in self.bad:
            for words in ([], ['-f']):
                with self.subTest(name, words=words):
                    dev = self.keyed_device(package)
                    r = dev.run(['update', '-local', '/mnt/usb', 'all'] + words)
                    self.assertEqual(r.status, 252, r)
                    self.assertIn(message, r.stdout)
                    self.assertIn('err:-4!', r.stdout)
                    self.assert_nothing_done(r)
                    self.assertEqual(r.rate_file, '101')
                    self.assertTrue(r.stdout.endswith('Update failed. System reboot soon...\n'),
                                    r)

    def test_check_only_reports_a_missing_or_bad_signature_like_a_checksum_failure(self):
        for name, package, message in self.bad:
            with self.subTest(name):
                dev = self.keyed_device(package)
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-check'])
                self.assertEqual(r.status, 252, r)
                self.assertIn(message + 'err:-4!\nload or update failed!err:-4\n', r.stdout)
                self.assert_nothing_done(r)
                self.assertEqual((r.sigterms, r.rmc), (0, ''), r)
        dev = self.keyed_device(self.good)
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-check'])
        self.assertEqual(r.status, 0, r)
        self.assert_nothing_done(r)

    def test_hand_over_path_runs_the_packaged_tool_only_for_a_valid_signature(self):
        # The package's tool is a script that reports its run.
        script = make_package(tool=False, extra={TOOL_POS: SCRIPT_TOOL})
        good = signed(script, TEST_KEY)
        cases = [
            ('unsigned', script, NOT_SIGNED),
            ('other key', signed(script, self.other_key), self.unknown_key),
            ('board list changed', board_list_changed(good), self.bad_signature),
            ('payload changed, checksum mended', payload_changed(good), self.bad_signature),
            ('signed', good, None),
        ]
        for name, package, message in cases:
            with self.subTest(name):
                dev = self.keyed_device(package)
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-web'])
                if message is None:
                    self.assertEqual(r.status, 0, r)
                    self.assertIn('Launch update cmd (/tmp/busybox update -local /mnt/usb/ all '
                                  '-web -loop)\npackaged tool ran: update -local /mnt/usb/ all '
                                  '-web -loop\n', r.stdout)
                    self.assertEqual(r.file('/tmp/busybox'), SCRIPT_TOOL)
                    continue
                self.assertEqual(r.status, 252, r)
                self.assertIn(message, r.stdout)
                self.assertNotIn('packaged tool ran', r.stdout)
                self.assert_nothing_done(r)
                self.assertEqual(r.rate_file, '101')
                self.assertEqual((r.sigterms, r.rmc), (0, ''), r)


if __name__ == '__main__':
    unittest.main()
