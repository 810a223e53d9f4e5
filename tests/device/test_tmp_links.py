"""Files the tool writes at fixed names in /tmp, tried as a local user who
can write there would: a symbolic or hard link planted at the name before
the run, naming a root file. The tool writes through none of them; the
status files the management software polls keep their names and formats.
The customization directory "/tmp/oem" that somebody else made is not
unpacked into."""

import unittest

from device import servers
from device.oemdrv import driver_device
from device.test_fetch_cloud import CLOUD, FETCHDRV, PACKAGE, driver
from device.sandbox import Device
from device.run_packages import ALL_PARTITIONS, make_device, make_package
from device.signed_packages import KEYED_TOOL, TEST_KEY, signed
from device.test_oem import FULL, NVRAM, ZIP, make_zip
from device.test_update_single_net import KERNEL

USER = 1000
# A root file a link in /tmp may name.
IMPORTANT = b'root:x:0:0:root:/root:/bin/sh\n'
RATE = '/tmp/update_rate.log'


def link_attacks(name):
    """A symbolic and a hard link at `name`, both naming "/etc/important"."""
    def symbolic(dev):
        dev.symlink(name, '/etc/important')

    def hard(dev):
        dev.hardlink(name, '/etc/important')

    symbolic.__name__ = 'symlink at ' + name
    hard.__name__ = 'hard link at ' + name
    return [symbolic, hard]


class PlantedLinksInAnUpdate(unittest.TestCase):
    def device(self, keyed):
        package = make_package(tool=False)
        dev = make_device(self, signed(package, TEST_KEY) if keyed else package)
        if keyed:
            dev.install_host(KEYED_TOOL, '/usr/bin/update')
        dev.write('/etc/important', IMPORTANT)
        return dev

    def test_scratch_and_status_files_are_not_written_through_links(self):
        attacks = link_attacks('/tmp/psResult') + link_attacks(RATE)
        for keyed in (False, True):
            for attack in attacks:
                with self.subTest(attack.__name__, keyed=keyed):
                    dev = self.device(keyed)
                    attack(dev)
                    r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
                    self.assertEqual(r.status, 0, r)
                    self.assertEqual([c[1] for c in r.calls('nandwrite')],
                                     ['/dev/' + p for p in ALL_PARTITIONS], r)
                    self.assertEqual(r.file('/etc/important'), IMPORTANT)
                    if attack.__name__.endswith(RATE):
                        # Refused, not followed: the link is left as it was.
                        self.assertEqual(r.rates, [])
                        self.assertTrue(r.exists(RATE))
                    else:
                        # The rate file is the tool's own, with its last value.
                        self.assertFalse(r.islink(RATE))
                        self.assertEqual(r.rate_file, '100')


    def test_package_is_not_relocated_through_a_link(self):
        # A stick that is not RAM: the tool without keys copies the package
        # to "/tmp/Program.bin" for the packaged tool it hands over to.
        for attack in link_attacks('/tmp/Program.bin'):
            with self.subTest(attack.__name__):
                dev = make_device(self, make_package(tool=True), usb_disk=True)
                dev.write('/etc/important', IMPORTANT)
                attack(dev)
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
                self.assertEqual(r.status, 0, r)
                self.assertIn('update relocate /mnt/usb/Program.bin -> /tmp/Program.bin\n',
                              r.log)
                self.assertEqual(r.file('/etc/important'), IMPORTANT)
                self.assertFalse(r.islink('/tmp/Program.bin'))
                self.assertEqual([c[-1] for c in r.calls('nandwrite')],
                                 ['/tmp/Program.bin'] * len(ALL_PARTITIONS), r)


    def test_downloaded_package_is_not_written_through_a_link(self):
        package = make_package(tool=False)
        for keyed in (False, True):
            data = signed(package, TEST_KEY) if keyed else package
            fetches = [
                ('tftp', lambda dev: servers.tftp_server(dev, {'Program.bin': data}),
                 ['update', '-tftp', '127.0.0.1', 'all', '-wait']),
                ('ftp', lambda dev: servers.ftp_server(dev, 'nvr', 'pw', {'Program.bin': data}),
                 ['update', '-ftp', '127.0.0.1', 'all', '-u', 'nvr', '-password', 'pw', '-wait']),
            ]
            for name, serve, argv in fetches:
                for attack in link_attacks('/tmp/Program.bin'):
                    with self.subTest(name, attack=attack.__name__, keyed=keyed):
                        dev = make_device(self, None, speed=10)
                        if keyed:
                            dev.install_host(KEYED_TOOL, '/usr/bin/update')
                        dev.write('/etc/important', IMPORTANT)
                        attack(dev)
                        serve(dev)
                        r = dev.run(argv)
                        self.assertEqual(r.status, 0, r)
                        self.assertEqual(r.file('/etc/important'), IMPORTANT)
                        self.assertEqual([c[1] for c in r.calls('nandwrite')],
                                         ['/dev/' + p for p in ALL_PARTITIONS], r)


    def test_fetched_single_image_is_not_written_through_a_link(self):
        # Without keys, a single image fetched by TFTP goes to "/tmp/uImage".
        for attack in link_attacks('/tmp/uImage'):
            with self.subTest(attack.__name__):
                dev = make_device(self, None, speed=10)
                dev.write('/etc/important', IMPORTANT)
                attack(dev)
                servers.tftp_server(dev, {'uImage': KERNEL})
                r = dev.run(['update', '-tftp', '127.0.0.1', 'uImage', '-debug', '-wait'])
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.file('/etc/important'), IMPORTANT)
                self.assertEqual(r.flash('mtd4')[:len(KERNEL)], KERNEL)


class PlantedLinksInTheCustomization(unittest.TestCase):
    def load(self, plant):
        dev = driver_device(self, name='oem')
        dev.proc['nvram'] = NVRAM
        dev.write(ZIP, make_zip(FULL))
        dev.write('/etc/important', IMPORTANT)
        plant(dev)
        return dev.run(['oemdrv', 'loadcustom', ZIP])

    def test_resource_archive_is_not_written_through_links(self):
        for attack in link_attacks('/tmp/res_compress.tar.gz'):
            with self.subTest(attack.__name__):
                r = self.load(attack)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.file('/etc/important'), IMPORTANT)
                self.assertFalse(r.islink('/tmp/res_compress.tar.gz'))
                # The archive that was flashed is the tool's own.
                self.assertEqual(len(r.calls('flash_tool')), 2, r)
                kept = dict(r.kept('flash_tool'))
                self.assertTrue(kept.get('res_compress.tar.gz', b'').startswith(b'\x1f\x8b'), r)

    def test_customization_directory_made_by_another_user_is_not_used(self):
        def users_directory(dev):
            dev.write('/tmp/oem/placeholder', b'')
            dev.chown('/tmp/oem', USER)

        def link_to_users_directory(dev):
            dev.write('/opt/user/oem/placeholder', b'')
            dev.chown('/opt/user/oem', USER)
            dev.symlink('/tmp/oem', '/opt/user/oem')

        for plant in (users_directory, link_to_users_directory):
            with self.subTest(plant.__name__):
                r = self.load(plant)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout.splitlines()[-1], '-1', r)
                self.assertIn('tar file /tmp/custom.zip failed.\n', r.log)
                # Nothing was unpacked there, loaded or flashed.
                self.assertIsNone(r.file('/opt/user/oem/manuinfo.txt'))
                self.assertIsNone(r.file('/tmp/oem/manuinfo.txt'))
                self.assertEqual(r.calls('loadtools'), [], r)
                self.assertEqual(r.calls('flash_tool'), [], r)


class PlantedLinksInADownload(unittest.TestCase):
    def test_download_status_file_is_not_written_through_links(self):
        for attack in link_attacks('/tmp/download_stat.log'):
            with self.subTest(attack.__name__):
                dev = Device(name='cloud', speed=10)
                self.addCleanup(dev.close)
                dev.install_host(FETCHDRV, '/usr/bin/fetchdrv')
                dev.write('/etc/important', IMPORTANT)
                attack(dev)
                srv = servers.nginx(dev, {'Program.bin': PACKAGE})
                r = dev.run(['fetchdrv', CLOUD, '', '', '', '/tmp/Program.bin',
                             srv.url('Program.bin')])
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.file('/etc/important'), IMPORTANT)
                # The status file cannot be written: the download fails as it
                # does for any status file that cannot be opened.
                self.assertEqual(driver(r)['result'], '-1', r)
                self.assertIn('failed to open', r.log)
                self.assertFalse(r.exists('/tmp/Program.bin'))


if __name__ == '__main__':
    unittest.main()
