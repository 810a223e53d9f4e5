"""Single-image mode (-debug) with the image fetched by TFTP or FTP on the
simulated device: the image written whole to its partition, and three failed
fetches that write nothing and reboot."""

import unittest

from device import servers
from device.run_packages import make_device

KERNEL = bytes((i * 13 + 5) & 0xFF for i in range(200000))
PROGRAM = bytes((i * 7 + 1) & 0xFF for i in range(300000))
PASSWORD = 'one two;three "4"'


def net_device(test):
    # A slower clock keeps the fetch pauses clear of a busy machine.
    return make_device(test, None, speed=10)


class SingleImageFetch(unittest.TestCase):
    CASES = [
        # (name, server, command, local file, partition, image, fetch command)
        ('tftp kernel', lambda dev: servers.tftp_server(dev, {'uImage': KERNEL}),
         ['update', '-tftp', '127.0.0.1', 'uImage', 'program', '-debug', '-wait'],
         '/tmp/uImage', 'mtd4', KERNEL,
         '/bin/busybox tftp -g -r uImage -l /tmp/uImage 127.0.0.1 -b 8192'),
        ('ftp program with a path',
         lambda dev: servers.ftp_server(dev, 'nvr', PASSWORD, {'images/program.img': PROGRAM}),
         ['update', '-ftp', '127.0.0.1', '-u', 'nvr', '-p', PASSWORD, '-P', 'images',
          'program', '-d', '-w'],
         '/tmp/program.img', 'mtd5', PROGRAM,
         '/bin/busybox ftpget -u nvr -p *** 127.0.0.1 /tmp/program.img images/program.img'),
    ]

    def test_fetched_image_is_written_whole_to_its_partition(self):
        for name, serve, argv, local, part, image, command in self.CASES:
            with self.subTest(name):
                dev = net_device(self)
                serve(dev)
                r = dev.run(argv)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.file(local), image)
                writes = r.calls('nandwrite')
                self.assertEqual(len(writes), 1, r)
                self.assertIn('/dev/' + part, writes[0])
                self.assertIn(local, writes[0])
                self.assertEqual(r.flash(part)[:len(image)], image)
                self.assertIn('loading cmd: %s\n' % command, r.log)
                self.assertIn('loading done!\n', r.log)
                for where in (r.log, r.stdout, r.stderr):
                    self.assertNotIn('three', where)
                # A first-level request reports no image; -wait: no reboot.
                self.assertNotIn(' success!\n', r.stdout)
                self.assertEqual((r.sigterms, r.rmc), (0, ''), r)
                self.assertEqual(r.rates[:3], [5, 10, 40], r.rates)

    def test_three_failed_fetches_write_nothing_and_reboot(self):
        dev = net_device(self)
        srv = servers.scripted_tftp(dev, {'uImage': KERNEL}, fail_first=5)
        r = dev.run(['update', '-tftp', '127.0.0.1', 'uImage', '-debug', '-wait'])
        self.assertEqual(r.status, 255, r)
        self.assertEqual([q['name'] for q in srv.requests()], ['uImage'] * 3)
        self.assertIn('load image file failed! please try again!\n', r.stdout)
        self.assertIn('load or update failed!\n', r.stdout)
        self.assertNotIn('loading done!', r.log)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual(r.flash('mtd4'), b'\xff' * len(r.flash('mtd4')))
        # The fixed reboot command of a failed single-image run, despite -wait.
        self.assertEqual(len(r.calls('/tmp/reboot')), 1, r)
        self.assertEqual(r.rmc, 'r\n')
        # The clean-up after the failed run removed the rate file.
        self.assertFalse(r.exists('/tmp/update_rate.log'))


if __name__ == '__main__':
    unittest.main()
