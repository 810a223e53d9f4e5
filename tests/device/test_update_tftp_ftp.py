"""The update command fetching its package by TFTP and FTP on the simulated
device: full updates through installation and reboot, a server that fails
before it serves, three failed fetches, an FTP password that must reach the
tool whole and never show, and server addresses refused before any fetch."""

import unittest

from device import servers
from device.run_packages import IMAGES, flash_untouched, make_device, make_package

PACKAGE = make_package(tool=True)
PASSWORD = 'my pass;word "x" \'y\''
FAILED = 'Update failed. System reboot soon...\n'
SUCCESS = 'Update success. System reboot now...'
MILESTONES = {20, 60, 65, 70, 80, 85, 90, 95, 99, 100}


def net_device(test):
    # A slower clock keeps the 30-second low-speed limit and the fetch
    # pauses clear of a busy machine's scheduling delays.
    return make_device(test, None, speed=10)


class FullUpdate(unittest.TestCase):
    def assert_installed_and_rebooted(self, r):
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.file('/tmp/busybox'), r.file('/usr/bin/update'))
        self.assertIn('Launch update cmd (/tmp/busybox update -local /tmp/ all -w -loop)',
                      r.stdout)
        writes = r.calls('nandwrite')
        self.assertEqual([w[1] for w in writes], ['/dev/mtd4', '/dev/mtd5', '/dev/mtd6'], r)
        for name, (_, data) in zip(['mtd4', 'mtd5', 'mtd6'], sorted(IMAGES.items())):
            self.assertEqual(r.flash(name)[:len(data)], data, name)
        self.assertEqual(r.stdout.count('update all success!\n'), 1)
        self.assertTrue(r.stdout.endswith(SUCCESS), r)
        self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)
        self.assertLessEqual(set(r.rates), MILESTONES, r.rates)
        self.assertEqual(r.rates[-1], 100)
        self.assertNotIn('Program.bin', r.listdir('/tmp'))

    def test_tftp_and_ftp_updates_install_and_reboot_and_the_password_never_shows(self):
        cases = [
            # (name, server, command, fetch tool's command line in the log)
            ('tftp', lambda dev: servers.tftp_server(dev, {'Program.bin': PACKAGE}),
             ['update', '-tftp', '127.0.0.1', 'all'],
             '/bin/busybox tftp -g -r Program.bin -l /tmp/Program.bin 127.0.0.1 -b 8192\n'),
            ('ftp', lambda dev: servers.ftp_server(dev, 'nvr', PASSWORD,
                                                   {'Program.bin': PACKAGE}),
             ['update', '-ftp', '127.0.0.1', 'all', '-u', 'nvr', '-password', PASSWORD],
             '/bin/busybox ftpget -u nvr -p *** 127.0.0.1 /tmp/Program.bin Program.bin\n'),
        ]
        for name, serve, argv, command in cases:
            with self.subTest(name):
                dev = net_device(self)
                serve(dev)
                r = dev.run(argv)
                # The FTP server lets the user in only with the password
                # unchanged: it reached ftpget as one argument.
                self.assert_installed_and_rebooted(r)
                self.assertIn('loading Program.bin....\n', r.stdout)
                self.assertIn('loading cmd: ' + command, r.log)
                self.assertNotIn('loading cmd', r.stdout)
                shown = ' '.join(argv).replace(PASSWORD, '***')
                self.assertIn('Start update process: %s \n' % shown, r.stdout)
                self.assertIn(', password:***\n', r.log)
                for part in (PASSWORD, 'pass;word', '"x"', "'y'"):
                    for where in (r.log, r.stdout, r.stderr):
                        self.assertNotIn(part, where)

    def test_a_server_that_fails_twice_then_serves_lets_the_update_go_on(self):
        dev = net_device(self)
        srv = servers.scripted_tftp(dev, {'Program.bin': PACKAGE}, fail_first=2)
        r = dev.run(['update', '-tftp', '127.0.0.1', 'all'])
        self.assertEqual([q['name'] for q in srv.requests()], ['Program.bin'] * 3)
        self.assertNotIn('load bin file failed!', r.log)
        self.assert_installed_and_rebooted(r)

    def test_three_failed_fetches_fail_the_run_and_reboot(self):
        dev = net_device(self)
        srv = servers.scripted_tftp(dev, {'Program.bin': PACKAGE}, fail_first=5)
        r = dev.run(['update', '-tftp', '127.0.0.1', 'all', '-wait'])
        self.assertEqual(r.status, 255, r)
        self.assertEqual(len(srv.requests()), 3)
        for message in ('load bin file failed! please try again!\n',
                        'Get remote bin file failed.\n', 'compare version failed.\n',
                        'err:-1!\n', FAILED):
            self.assertIn(message, r.stdout)
        self.assertNotIn(SUCCESS, r.stdout)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertTrue(flash_untouched(r))
        self.assertEqual((r.rate_file, r.rates[-1]), ('101', 101), r.rates)
        # A failed update reboots even when -wait was given.
        self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)


class ServerAddress(unittest.TestCase):
    CASES = [
        # (option, address, message of the address check)
        ('-tftp', '10.0.0', 'ip address  error(i)\n'),
        ('-tftp', '10..0.1', 'ip address  error(j)\n'),
        ('-ftp', '1234.0.0.1', 'ip address  error(j)\n'),
        ('-ftp', '1.2.3.4.5', 'ip address  error(i)\n'),
        ('-tftp', '127.0.0.1;touch /tmp/ran', None),
        ('-tftp', 'nvr.local', None),
    ]

    def test_a_malformed_address_ends_the_run_before_any_fetch(self):
        dev = net_device(self)
        srv = servers.scripted_tftp(dev, {'Program.bin': PACKAGE})
        for option, address, message in self.CASES:
            with self.subTest(address):
                r = dev.run(['update', option, address, 'all'])
                self.assertEqual(r.status, 255, r)
                if message:
                    self.assertIn(message, r.stdout)
                else:
                    self.assertNotIn('ip address  error', r.stdout)
                self.assertTrue(r.stdout.endswith('invalid remote address: %s\n' % address), r)
                self.assertIn('invalid remote address: %s\n' % address, r.log)
                self.assertNotIn('loading', r.log)
                self.assertFalse(r.exists('/tmp/ran'))
                self.assertFalse(r.exists('/tmp/Program.bin'))
                self.assertEqual((r.sigterms, r.rmc, r.calls('killall')), (0, '', []), r)
        self.assertEqual(srv.requests(), [])


if __name__ == '__main__':
    unittest.main()
