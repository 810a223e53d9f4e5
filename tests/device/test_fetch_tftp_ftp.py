"""The package fetch by TFTP and FTP on the simulated device, through the
device's BusyBox tftp and ftpget, against tftpd-hpa, pure-ftpd and a TFTP
server that fails the first requests."""

import os
import unittest

from device import servers
from device.sandbox import Device, build_path

FETCHDRV = build_path('tests', 'support', 'fetchdrv', 'fetchdrv')
TFTP, FTP = '0', '1'
HEAD = b'PUB:B1720P02 remote package head'
PACKAGE = HEAD + b'\0' * (256 - len(HEAD)) + bytes((i * 31 + 3) & 0xFF for i in range(90000))
PASSWORD = 'my pass;word "x" \'y\''


def driver(r):
    return dict(line.partition(' ')[::2] for line in r.stdout.splitlines())


@unittest.skipUnless(os.path.exists(FETCHDRV), 'fetchdrv not built')
class ToolFetch(unittest.TestCase):
    def device(self):
        dev = Device(name='tftpftp')
        self.addCleanup(dev.close)
        dev.install_host(FETCHDRV, '/usr/bin/fetchdrv')
        return dev

    def fetch(self, dev, kind, server='127.0.0.1', user='admin', password='pass'):
        r = dev.run(['fetchdrv', kind, server, user, password, 'Program.bin', ''])
        self.assertEqual(r.status, 0, r)
        return int(driver(r)['result']), r

    def test_tftp_fetches_the_package_with_8192_byte_blocks(self):
        dev = self.device()
        servers.tftp_server(dev, {'Program.bin': PACKAGE})
        result, r = self.fetch(dev, TFTP)
        self.assertEqual(result, 0, r)
        self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
        self.assertEqual(driver(r)['head'], HEAD.decode())
        self.assertIn('tftp -g -r Program.bin -l /tmp/Program.bin 127.0.0.1 -b 8192\n', r.log)
        self.assertEqual(r.log.count('done!\n'), 1)

    def test_a_server_that_fails_twice_then_serves(self):
        dev = self.device()
        srv = servers.scripted_tftp(dev, {'Program.bin': PACKAGE}, fail_first=2)
        result, r = self.fetch(dev, TFTP)
        self.assertEqual(result, 0, r)
        self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
        requests = srv.requests()
        self.assertEqual([q['name'] for q in requests], ['Program.bin'] * 3)
        self.assertEqual(requests[-1]['options'].get('blksize'), '8192')
        self.assertEqual(r.log.count('done!\n'), 1)
        self.assertNotIn('load bin file failed!', r.log)
        # The tool's own error text goes to the update log.
        self.assertEqual(r.log.count('Scripted failure'), 2, r.log)

    def test_a_late_server_is_waited_for_within_each_try(self):
        # The server answers each new request half a second (real clock)
        # after it came: far past the device's pause between tries, and past
        # the moment BusyBox tftp sends its request again. A try waits for
        # the answer; the fetch never runs out of tries while it waits.
        cases = [
            # (failures before the file is served, requests the server sees)
            (0, 1),
            (2, 3),
        ]
        for fail_first, requests in cases:
            with self.subTest(fail_first=fail_first):
                dev = self.device()
                srv = servers.scripted_tftp(dev, {'Program.bin': PACKAGE},
                                            fail_first=fail_first, answer_after=0.5)
                result, r = self.fetch(dev, TFTP)
                self.assertEqual(result, 0, r)
                self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
                self.assertEqual([q['name'] for q in srv.requests()],
                                 ['Program.bin'] * requests)
                self.assertEqual(r.log.count('Scripted failure'), fail_first, r.log)
                self.assertEqual(r.log.count('done!\n'), 1)
                self.assertNotIn('load bin file failed!', r.log)

    def test_three_failures_end_the_fetch(self):
        dev = self.device()
        srv = servers.scripted_tftp(dev, {'Program.bin': PACKAGE}, fail_first=5)
        result, r = self.fetch(dev, TFTP)
        self.assertEqual(result, -1, r)
        self.assertEqual(len(srv.requests()), 3)
        self.assertIn('load bin file failed! please try again!\n', r.log)
        self.assertEqual(r.log.count('Get remote bin file failed.\n'), 1)
        self.assertNotIn('done!\n', r.log)

    def test_ftp_password_of_blanks_semicolons_and_quotes_is_one_argument_never_logged(self):
        dev = self.device()
        servers.ftp_server(dev, 'nvr', PASSWORD, {'Program.bin': PACKAGE})
        result, r = self.fetch(dev, FTP, user='nvr', password=PASSWORD)
        self.assertEqual(result, 0, r)
        self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
        self.assertIn('ftpget -u nvr -p ', r.log)
        for part in (PASSWORD, 'pass;word', '"x"'):
            self.assertNotIn(part, r.log)
            self.assertNotIn(part, r.stdout + r.stderr)

    def test_ftp_with_a_wrong_password_fails_three_times(self):
        dev = self.device()
        servers.ftp_server(dev, 'nvr', PASSWORD, {'Program.bin': PACKAGE})
        result, r = self.fetch(dev, FTP, user='nvr', password=PASSWORD + ' ')
        self.assertEqual(result, -1, r)
        self.assertEqual(r.log.count('530'), 3, r.log)
        self.assertIn('load bin file failed! please try again!\n', r.log)

    def test_a_server_address_with_shell_characters_reaches_no_shell(self):
        dev = self.device()
        servers.tftp_server(dev, {'Program.bin': PACKAGE})
        result, r = self.fetch(dev, TFTP, server='127.0.0.1;touch /tmp/ran')
        self.assertEqual(result, -1, r)
        self.assertFalse(r.exists('/tmp/ran'))
        self.assertFalse(r.exists('/tmp/Program.bin'))


if __name__ == '__main__':
    unittest.main()
