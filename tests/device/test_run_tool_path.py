"""The run flow's copy of the tool to /tmp/memupdate from wherever the tool
was started: a path with blanks, shell characters or more than 63
characters is copied as it is, and nothing in it is run."""

import unittest

from device.run_packages import make_device, make_package, update_binary


class ToolPath(unittest.TestCase):
    def test_tool_started_from_any_path_copies_itself_and_installs(self):
        paths = [
            '/mnt/usb/my dir/update',
            '/mnt/usb/x;touch /tmp/ran;/update',
            '/mnt/usb/' + 'd' * 60 + '/update',
        ]
        for path in paths:
            with self.subTest(path):
                dev = make_device(self, make_package(tool=False))
                with open(update_binary(), 'rb') as f:
                    dev.write(path, f.read(), mode=0o755)
                r = dev.run([path, '-local', '/mnt/usb', 'uImage', '-wait'])
                self.assertEqual(r.status, 0, r)
                self.assertNotIn('read update link failed', r.stdout)
                self.assertNotIn('failed to exec cmd', r.stdout)
                self.assertEqual(r.file('/tmp/memupdate'), r.file(path))
                self.assertFalse(r.exists('/tmp/ran'))
                self.assertEqual([c[1] for c in r.calls('nandwrite')], ['/dev/mtd4'], r)
                self.assertEqual(r.calls('/tmp/reboot'), [])


if __name__ == '__main__':
    unittest.main()
