"""The hand-over path (an extra word) of a tool built with a signing key: the
package's own tool runs only from a package with a valid signature of the
tool's key, forced or not; for the packages of test_signed_refusals.py it
is never extracted or run."""

import unittest

from device.run_packages import TOOL_POS, make_package
from device.signed_packages import (NOT_SIGNED, SCRIPT_TOOL, TEST_KEY, SignedBase,
                                    board_list_changed, payload_changed, signed)


class SignedHandOver(SignedBase):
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
            for force in ([], ['-f']):
                with self.subTest(name, force=force):
                    dev = self.keyed_device(package)
                    r = dev.run(['update', '-local', '/mnt/usb', 'all'] + force + ['-web'])
                    if message is None:
                        words = 'all %s-web -loop' % ('-f ' if force else '')
                        self.assertEqual(r.status, 0, r)
                        snapshot = self.assert_launched(r, words)
                        self.assertIn('packaged tool ran: update -local %s %s\n' %
                                      (snapshot, words), r.stdout)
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
