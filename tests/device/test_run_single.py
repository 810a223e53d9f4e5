"""Single-image mode (-debug): one bare image written in place, and a missing
image that never reaches the writer."""

import unittest

from device.run_packages import make_device

KERNEL = bytes((i * 13 + 5) & 0xFF for i in range(200000))


class SingleImage(unittest.TestCase):
    def test_local_image_is_written_whole_to_its_partition(self):
        dev = make_device(self, None)
        dev.write('/mnt/usb/uImage', KERNEL)
        # Both asked, the kernel alone written; -loop: no first-level request,
        # so the report lists what was asked.
        r = dev.run(['update', '-local', '/mnt/usb', 'uImage', 'program', '-debug', '-wait',
                     '-loop'])
        self.assertEqual(r.status, 0, r)
        writes = r.calls('nandwrite')
        self.assertEqual(len(writes), 1, r)
        self.assertIn('/dev/mtd4', writes[0])
        self.assertIn('/mnt/usb/uImage', writes[0])
        self.assertEqual(r.flash('mtd4')[:len(KERNEL)], KERNEL)
        self.assertIn('update uImage success!\nupdate program success!\n', r.stdout)
        self.assertEqual(r.sigterms, 0)

    def test_missing_image_writes_nothing_and_reboots_by_the_fixed_command(self):
        dev = make_device(self, None)
        r = dev.run(['update', '-local', '/mnt/usb', 'u-boot', '-debug', '-wait'])
        self.assertEqual(r.status, 255, r)
        self.assertIn('image file /mnt/usb/u-boot.bin not found.\n', r.stdout)
        self.assertIn('load or update failed!\n', r.stdout)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual(r.flash('mtd1'), b'\xff' * len(r.flash('mtd1')))
        # The reboot of a failed single-image run ignores -wait.
        self.assertEqual(len(r.calls('/tmp/reboot')), 1, r)
        self.assertEqual(r.rmc, 'r\n')

    def test_unhandled_type_is_refused_before_anything_runs(self):
        dev = make_device(self, None)
        r = dev.run(['update', '-local', '/mnt/usb', 'config', '-debug', '-wait'])
        self.assertEqual(r.status, 255, r)
        self.assertIn('not support this type, please check you param!\n', r.stdout)
        self.assertEqual(r.calls('killall'), [])


if __name__ == '__main__':
    unittest.main()
