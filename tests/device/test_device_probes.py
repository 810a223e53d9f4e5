"""Device identity probes and the version report on the simulated device."""

import unittest

from device.sandbox import Device

VERSION = 'PUB:B1234P05\nNEW:V5.1.0\nINN:1.2.3\nBUILD:2015-03-12 10:20:30\n'


class DeviceProbes(unittest.TestCase):
    def device(self):
        dev = Device(name='probes')
        self.addCleanup(dev.close)
        return dev

    def probe(self, dev, what):
        r = dev.run(['devprobe', what])
        self.assertEqual(r.status, 0, r)
        return r.stdout

    def test_board_type_and_boot_loader_revision_come_from_proc(self):
        dev = self.device()
        dev.proc['board_type'] = 'NVR-16\n'
        dev.proc['uboot_rev'] = 'U' * 200 + '\n'
        self.assertEqual(self.probe(dev, 'boardtype'), '0 NVR-16\n')
        self.assertEqual(self.probe(dev, 'ubootrev'), '0 %s\n' % ('U' * 127))
        dev.proc['board_type'] = None
        self.assertEqual(self.probe(dev, 'boardtype'), '-1 Unknown\n')

    def test_kernel_command_line_names_the_root_file_system(self):
        dev = self.device()
        for cmdline, expected in [
                ('root=/dev/mtdblock5 rootfstype=yaffs2\n', '0 -1 -1\n'),
                ('root=/dev/mtdblock5 rootfstype=jffs2\n', '-1 0 -1\n'),
                ('root=/dev/mtdblock5 rootfstype=squashfs\n', '-1 -1 0\n'),
                ('ubi.mtd=5 root=ubi0:rootfs rootfstype=ubifs\n', '-1 -1 -1\n')]:
            dev.proc['cmdline'] = cmdline
            self.assertEqual(self.probe(dev, 'cmdline'), expected, cmdline)

    def test_runtime_partition_from_ubi_is_seen_in_mounts(self):
        dev = self.device()
        dev.proc['mounts'] = 'rootfs / rootfs rw 0 0\nubi1_0 /var/runtime ubifs rw 0 0\n'
        self.assertEqual(self.probe(dev, 'runtimeubi'), '0\n')
        dev.proc['mounts'] = '/dev/mtdblock3 /var/runtime yaffs2 rw 0 0\n'
        self.assertEqual(self.probe(dev, 'runtimeubi'), '-1\n')


class VersionReport(unittest.TestCase):
    def run_report(self, files, args):
        dev = Device(name='version')
        self.addCleanup(dev.close)
        dev.proc['board_type'] = 'NVR-16\n'
        dev.proc['uboot_rev'] = '2015.01-r7\n'
        for path, text in files.items():
            dev.write(path, text)
        r = dev.run(['update'] + args)
        self.assertEqual(r.status, 0, r)
        # Informational requests neither relocate nor open the log.
        self.assertIsNone(r.log)
        self.assertFalse(r.exists('/tmp/memupdate'))
        return r.stdout

    def test_version_file_in_program_directory(self):
        out = self.run_report({'/program/.version': VERSION, '/.version': 'PUB:OTHER\n'},
                              ['-v'])
        self.assertIn('Current version: B1234P05\n', out)
        self.assertIn('New Pub version: V5.1.0.150312\n', out)
        self.assertIn('Board type: NVR-16\nUboot version: 2015.01-r7\n', out)

    def test_version_file_only_at_root(self):
        out = self.run_report({'/.version': 'PUB:B9999P01\n'}, ['-v'])
        self.assertIn('Current version: B9999P01\n', out)
        self.assertIn('Inerversion: Unknown\n', out)

    def test_no_version_file(self):
        out = self.run_report({}, ['-v'])
        self.assertTrue(out.startswith('open version file error\n'), out)
        self.assertIn('Current version: Unknown\n', out)

    def test_inner_version_request(self):
        out = self.run_report({'/program/.version': VERSION}, ['-i'])
        self.assertIn('Inerversion: 1.2.3\n', out)
        self.assertNotIn('Board type', out)


if __name__ == '__main__':
    unittest.main()
