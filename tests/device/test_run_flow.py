"""The update run on the simulated NAND device: the road of a typical
request, the end without reboot, the refusals, a second instance."""

import unittest

from device.run_packages import IMAGES, flash_untouched, make_device, make_package

SUCCESS = 'Update success. System reboot now...'
FAILED = 'Update failed. System reboot soon...\n'


class TypicalRequest(unittest.TestCase):
    def test_local_all_relocates_hands_over_installs_and_reboots(self):
        dev = make_device(self, make_package(tool=True))
        r = dev.run(['update', '-local', '/mnt/usb', 'all'])
        self.assertEqual(r.status, 0, r)

        # The first tool relocated itself, handed over to the package's tool
        # with the request's words and -loop, and the second tool installed.
        self.assertTrue(r.exists('/tmp/memupdate'), r)
        self.assertEqual(r.file('/tmp/busybox'), r.file('/usr/bin/update'))
        self.assertIn('Launch update cmd (/tmp/busybox update -local /mnt/usb/ all -w -loop)',
                      r.stdout)
        self.assertEqual(r.stdout.count('Start update process: '), 2, r)
        self.assertIn('Start update process: update -local /mnt/usb all \n', r.stdout)

        writes = r.calls('nandwrite')
        self.assertEqual([w[1] for w in writes], ['/dev/mtd4', '/dev/mtd5', '/dev/mtd6'], r)
        for name, (pos, data) in zip(['mtd4', 'mtd5', 'mtd6'], sorted(IMAGES.items())):
            self.assertEqual(r.flash(name)[:len(data)], data, name)

        # Only the handed-over tool reports images; the first one reboots.
        self.assertEqual(r.stdout.count('update all success!\n'), 1, r)
        self.assertTrue(r.stdout.endswith('done!\n' + SUCCESS), r)
        self.assertEqual(r.sigterms, 3, r)
        self.assertEqual(r.rmc, 'r')

        # The watcher reads the rate file after each rewrite, so it may miss
        # a value or see a later one twice; what it sees are milestones.
        self.assertLessEqual(set(r.rates), {20, 60, 65, 70, 80, 85, 90, 95, 99, 100}, r.rates)
        self.assertIn(60, r.rates)
        self.assertEqual(r.rates[-1], 100)
        self.assertEqual(r.rate_file, '100')
        self.assertEqual(r.text('/var/runtime/log/update_record.log').splitlines()[:2],
                         ['Previous Verion: 1.2.3', 'Upgraded Verion: 1.2.4'])
        # The package's temporary copies are gone.
        self.assertNotIn('Program.bin', r.listdir('/tmp'))
        self.assertIn('[update ', r.log)
        # Nothing on standard error: neither tool reported a fault (a
        # sanitizer build of the tool under test reports there too).
        self.assertEqual(r.stderr, '')


class NoReboot(unittest.TestCase):
    def test_wait_installs_reports_and_does_not_reboot(self):
        dev = make_device(self, make_package(tool=False))
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(len(r.calls('nandwrite')), 3, r)
        self.assertNotIn(SUCCESS, r.stdout)
        # A first-level request that installed itself reports no image.
        self.assertNotIn(' success!\n', r.stdout)
        self.assertEqual((r.sigterms, r.rmc), (0, ''), r)
        self.assertEqual(r.rate_file, '100')

    def test_loop_request_lists_each_image_it_updated(self):
        dev = make_device(self, make_package(tool=False))
        r = dev.run(['update', '-local', '/mnt/usb', 'uImage', '-wait', '-loop'])
        self.assertEqual(r.status, 0, r)
        self.assertIn('update uImage success!\n', r.stdout)
        self.assertNotIn('update all success!\n', r.stdout)
        self.assertEqual([w[1] for w in r.calls('nandwrite')], ['/dev/mtd4'], r)
        # Not the whole "all" set: no update record.
        self.assertIsNone(r.file('/var/runtime/log/update_record.log'))


class Refusals(unittest.TestCase):
    CASES = [
        # (name, package keys, status, message)
        ('wrong board', {'compat': 'NVR-Q$NVR-Z'}, 253, 'Board type is not compatible.\n'),
        ('not newer', {'pub': 'B1234P05'}, 254, 'not need update!\n'),
        ('checksum wrong', {'corrupt': True}, 252, None),
    ]

    def test_refused_package_writes_nothing_and_reboots(self):
        for name, keys, status, message in self.CASES:
            with self.subTest(name):
                dev = make_device(self, make_package(**keys))
                r = dev.run(['update', '-local', '/mnt/usb', 'all'])
                self.assertEqual(r.status, status, r)
                if message:
                    self.assertIn(message, r.stdout)
                self.assertIn(FAILED, r.stdout)
                self.assertEqual(r.calls('nandwrite'), [])
                self.assertTrue(flash_untouched(r))
                self.assertEqual(r.rate_file, '101')
                self.assertEqual(r.sigterms, 3, r)

    def test_check_only_refusal_ends_without_reboot_and_cleans_up(self):
        dev = make_device(self, make_package(corrupt=True))
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-check'])
        self.assertEqual(r.status, 252, r)
        self.assertIn('update check crc failed.\n', r.stdout)
        self.assertIn('load or update failed!err:-4\n', r.stdout)
        self.assertEqual((r.sigterms, r.rmc), (0, ''), r)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertFalse(r.exists('/tmp/update_rate.log'))

    def test_check_only_good_package_ends_well_without_writing(self):
        dev = make_device(self, make_package())
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-check'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual((r.sigterms, r.rmc), (0, ''), r)

    def test_hand_over_never_starts_the_tool_of_a_damaged_package(self):
        dev = make_device(self, make_package(corrupt=True))
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-web'])
        self.assertEqual(r.status, 252, r)
        self.assertIn('update check crc failed.\n', r.stdout)
        self.assertFalse(r.exists('/tmp/busybox'))
        self.assertNotIn('Launch update cmd', r.stdout)
        self.assertEqual(r.stdout.count('Start update process'), 0, r)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual(r.rate_file, '101')

    def test_hand_over_starts_the_tool_of_an_intact_package(self):
        dev = make_device(self, make_package())
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-web', '-wait'])
        self.assertIn('Launch update cmd (/tmp/busybox update -local /mnt/usb/ all -w -web -loop)',
                      r.stdout, r)
        self.assertEqual(r.file('/tmp/busybox'), r.file('/usr/bin/update'))


class SingleInstance(unittest.TestCase):
    def test_second_instance_relocates_then_refuses_with_255(self):
        dev = make_device(self, make_package())
        dev.start_in_background(['update', '1000'], program='/bin/sleep')
        r = dev.run(['update', '-local', '/mnt/usb', 'all'])
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.stdout, 'Update is running, please wait.\n')
        self.assertTrue(r.exists('/tmp/memupdate'))
        self.assertIsNone(r.file('/var/log/update.log'))
        self.assertEqual((r.sigterms, r.calls('nandwrite')), (0, []), r)


if __name__ == '__main__':
    unittest.main()
