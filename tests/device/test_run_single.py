"""Single-image mode (-debug) from a local directory: each handled type written
whole and in place to its partition, a missing image that never reaches the
writer, and the types the mode does not handle."""

import unittest

from device.run_packages import SINGLE_IMAGES, erased, make_device

IMAGE = bytes((i * 13 + 5) & 0xFF for i in range(200000))
SUCCESS = 'Update success. System reboot now...'
HANDLED = SINGLE_IMAGES


class SingleImage(unittest.TestCase):
    def test_each_handled_type_is_written_in_place_and_the_device_reboots(self):
        for word, name, partition in HANDLED:
            with self.subTest(word):
                dev = make_device(self, None)
                dev.write('/mnt/usb/' + name, IMAGE)
                r = dev.run(['update', '-local', '/mnt/usb', word, '-debug'])
                self.assertEqual(r.status, 0, r)
                writes = r.calls('nandwrite')
                self.assertEqual(len(writes), 1, r)
                self.assertEqual(writes[0][1], '/dev/' + partition)
                self.assertEqual(writes[0][-1], '/mnt/usb/' + name)
                self.assertEqual(r.flash(partition)[:len(IMAGE)], IMAGE)
                self.assertEqual(r.rates, [5, 10, 40])
                self.assertTrue(r.stdout.endswith('Write flash over.\n' + SUCCESS), r)
                self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)

    def test_first_type_found_decides_and_loop_lists_every_asked_type(self):
        dev = make_device(self, None)
        dev.write('/mnt/usb/uImage', IMAGE)
        r = dev.run(['update', '-local', '/mnt/usb', 'uImage', 'program', '-debug', '-wait',
                     '-loop'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual([w[1] for w in r.calls('nandwrite')], ['/dev/mtd4'], r)
        self.assertIn('update uImage success!\nupdate program success!\n', r.stdout)
        self.assertEqual(r.sigterms, 0)

    def test_missing_image_writes_nothing_and_reboots_by_the_fixed_command(self):
        for word, name, partition in HANDLED:
            with self.subTest(word):
                dev = make_device(self, None)
                r = dev.run(['update', '-local', '/mnt/usb', word, '-debug', '-wait'])
                self.assertEqual(r.status, 255, r)
                self.assertIn('image file /mnt/usb/%s not found.\n' % name, r.stdout)
                self.assertIn('load or update failed!\n', r.stdout)
                self.assertEqual(r.calls('nandwrite'), [])
                self.assertTrue(erased(r.flash(partition)))
                # The reboot of a failed single-image run ignores -wait.
                self.assertEqual(len(r.calls('/tmp/reboot')), 1, r)
                self.assertEqual(r.rmc, 'r\n')

    def test_unhandled_types_are_refused_before_anything_runs(self):
        # Config and tvconfig have no single-image row; a slave type is masked
        # out by this layout, which leaves only the first-level bit.
        for word in ('config', 'tvconfig', 'slavekernel'):
            with self.subTest(word):
                dev = make_device(self, None)
                dev.write('/mnt/usb/config.img', IMAGE)
                r = dev.run(['update', '-local', '/mnt/usb', word, '-debug', '-wait'])
                self.assertEqual(r.status, 255, r)
                self.assertIn('not support this type, please check you param!\n'
                              'load or update failed!\n', r.stdout)
                self.assertEqual(r.calls('killall'), [])
                self.assertEqual(r.calls('nandwrite'), [])
                self.assertEqual(r.rates, [])
                self.assertEqual(len(r.calls('/tmp/reboot')), 1, r)


if __name__ == '__main__':
    unittest.main()
