"""Packages without a valid signature, refused by a tool built with a
signing key: unsigned, signed by another key, with a changed board list, or
with a changed payload byte whose checksum was mended. On the package path,
also forced and check-only, each is refused with the checksum failure's
status, nothing written and no packaged tool run (test_signed_handover.py:
the hand-over path)."""

import unittest

from device.signed_packages import SignedBase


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

if __name__ == '__main__':
    unittest.main()
