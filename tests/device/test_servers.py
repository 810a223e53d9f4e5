"""The test servers answer the device's own clients inside the sandbox:
BusyBox tftp and ftpget, and libcurl (through the curlget driver)."""

import os
import sys
import unittest

from device import servers
from device.sandbox import Device, build_path

PACKAGE = bytes((i * 7 + i // 251) & 0xff for i in range(150000))
PASSWORD = 'p w;d "q" \'s\''


def curl_results(stdout):
    """Parses the curlget lines: one dict of integers per call."""
    results = []
    for line in stdout.splitlines():
        if line.startswith('result='):
            results.append({k: int(v) for k, v in (f.split('=') for f in line.split())})
    return results


class ServerCase(unittest.TestCase):
    def device(self, name):
        # A slower clock than the default keeps the 30-second low-speed limit
        # (3 s of real time) clear of a busy machine's scheduling delays.
        dev = Device(name=name, speed=10)
        self.addCleanup(dev.close)
        dev.install_host(build_path('tests', 'support', 'curlget', 'curlget'), '/usr/bin/curlget')
        return dev

    def curl(self, dev, calls):
        """Runs curlget once per (options, url, file) inside one scenario."""
        script = ''.join('curlget %s "%s" %s\n' % (opts, url, out) for opts, url, out in calls)
        r = dev.run(['sh', '-c', script])
        self.assertEqual(r.status, 0, r)
        results = curl_results(r.stdout)
        self.assertEqual(len(results), len(calls), r)
        return r, results


class TftpServer(ServerCase):
    def test_busybox_tftp_fetches_with_8192_byte_blocks_and_sees_a_missing_file(self):
        dev = self.device('tftp')
        servers.tftp_server(dev, {'Program.bin': PACKAGE, 'dir/uImage': b'kernel' * 3000})
        r = dev.run(['sh', '-c',
                     'tftp -g -r Program.bin -l /tmp/x 127.0.0.1 -b 8192; echo rc=$?; '
                     'tftp -g -r dir/uImage -l /tmp/k 127.0.0.1 -b 8192; echo rc=$?; '
                     'tftp -g -r Missing.bin -l /tmp/m 127.0.0.1 -b 8192; echo rc=$?'])
        self.assertEqual(r.stdout, 'rc=0\nrc=0\nrc=1\n', r)
        self.assertEqual(r.file('/tmp/x'), PACKAGE)
        self.assertEqual(r.file('/tmp/k'), b'kernel' * 3000)
        self.assertIn('File not found', r.stderr)


class FtpServer(ServerCase):
    def test_ftpget_logs_in_with_a_password_of_blanks_semicolons_and_quotes(self):
        dev = self.device('ftp')
        srv = servers.ftp_server(dev, 'nvr', PASSWORD, {'Program.bin': PACKAGE,
                                                        'sub/program.img': b'p' * 5000})
        r = dev.run(['ftpget', '-u', 'nvr', '-p', PASSWORD, '127.0.0.1', '/tmp/x',
                     'Program.bin'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.file('/tmp/x'), PACKAGE)
        r = dev.run(['ftpget', '-u', 'nvr', '-p', PASSWORD, '127.0.0.1', '/tmp/y',
                     'sub/program.img'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.file('/tmp/y'), b'p' * 5000)
        # The user is confined to its tree.
        self.assertTrue(os.path.isfile(os.path.join(srv.dir, 'Program.bin')))

    def test_ftpget_fails_with_a_wrong_password_or_a_missing_file(self):
        dev = self.device('ftp')
        servers.ftp_server(dev, 'nvr', PASSWORD, {'Program.bin': PACKAGE})
        for password, name, message in [(PASSWORD[:-1], 'Program.bin', '530'),
                                         (PASSWORD, 'Missing.bin', '550')]:
            r = dev.run(['ftpget', '-u', 'nvr', '-p', password, '127.0.0.1', '/tmp/x', name])
            self.assertEqual(r.status, 1, r)
            self.assertIn(message, r.stderr)


class NginxServer(ServerCase):
    def test_files_ranges_404_chunked_and_redirect_chains(self):
        dev = self.device('nginx')
        srv = servers.nginx(dev, {'Program.bin': PACKAGE, 'small.bin': b's' * 10239})
        r, res = self.curl(dev, [
            ('', srv.url('Program.bin'), '/tmp/full'),
            ('-r 100000', srv.url('Program.bin'), '/tmp/tail'),
            ('', srv.url('Missing.bin'), '/tmp/404'),
            ('', srv.url('chunked/Program.bin'), '/tmp/chunked'),
            ('-m 3', srv.url('redirect/3/Program.bin'), '/tmp/r3'),
            ('-m 3', srv.url('redirect/4/Program.bin'), '/tmp/r4'),
            ('', srv.url('small.bin'), '/tmp/small'),
        ])
        full, tail, missing, chunked, r3, r4, small = res
        self.assertEqual(full, {'result': 0, 'code': 200, 'length': len(PACKAGE),
                                'size': len(PACKAGE), 'redirects': 0})
        self.assertEqual(r.file('/tmp/full'), PACKAGE)
        self.assertEqual((tail['code'], tail['length']), (206, len(PACKAGE) - 100000))
        self.assertEqual(r.file('/tmp/tail'), PACKAGE[100000:])
        self.assertEqual((missing['result'], missing['code']), (0, 404))
        self.assertEqual(r.file('/tmp/404'), servers.NOT_FOUND_PAGE)
        self.assertEqual((chunked['result'], chunked['code'], chunked['length']), (0, 200, -1))
        self.assertEqual(r.file('/tmp/chunked'), PACKAGE)
        self.assertEqual((r3['result'], r3['code'], r3['redirects']), (0, 200, 3))
        self.assertEqual(r.file('/tmp/r3'), PACKAGE)
        self.assertEqual(r4['result'], 47)  # CURLE_TOO_MANY_REDIRECTS
        self.assertEqual(r.file('/tmp/small'), b's' * 10239)

    def test_https_is_trusted_only_through_the_device_trust_store(self):
        for trusted, result, code in [(True, 0, 200), (False, 60, 0)]:
            dev = self.device('tls')
            srv = servers.nginx(dev, {'Program.bin': PACKAGE}, tls=True, trusted=trusted)
            r, (res,) = self.curl(dev, [('', srv.url('Program.bin'), '/tmp/x')])
            self.assertEqual((res['result'], res['code']), (result, code), r)
            self.assertEqual(r.file('/tmp/x'), PACKAGE if trusted else b'')
            self.assertIn(b'BEGIN CERTIFICATE', r.file(servers.TRUST_STORE))

    def test_a_port_without_server_refuses_the_connection(self):
        dev = self.device('refused')
        _, (res,) = self.curl(dev, [('', 'http://127.0.0.1:8081/Program.bin', '/tmp/x')])
        self.assertEqual(res['result'], 7)  # CURLE_COULDNT_CONNECT


class ScriptedServer(ServerCase):
    def test_a_stall_after_part_of_the_file_trips_the_low_speed_limit_then_a_range_resumes(self):
        dev = self.device('stall')
        srv = servers.scripted_http(dev, {'file': PACKAGE, 'stall_after': 40000})
        r, (first, second) = self.curl(dev, [
            ('-s 30', srv.url('Program.bin'), '/tmp/a'),
            ('-s 30 -r 40000', srv.url('Program.bin'), '/tmp/b')])
        self.assertEqual(first, {'result': 28, 'code': 200, 'length': len(PACKAGE),
                                 'size': 40000, 'redirects': 0})
        self.assertEqual((second['result'], second['code'], second['length']),
                         (0, 206, len(PACKAGE) - 40000))
        self.assertEqual(r.file('/tmp/a') + r.file('/tmp/b'), PACKAGE)
        self.assertEqual([q['range'] for q in srv.requests()], [None, 'bytes=40000-'])

    def test_a_stall_with_no_data_at_all(self):
        dev = self.device('nodata')
        srv = servers.scripted_http(dev, {'file': PACKAGE, 'stall_no_data': True})
        r, (res,) = self.curl(dev, [('-s 30', srv.url('Program.bin'), '/tmp/a')])
        self.assertEqual((res['result'], res['size']), (28, 0))
        self.assertEqual(r.file('/tmp/a'), b'')

    def test_the_first_requests_fail_then_the_file_is_served(self):
        for status, failed in [(503, {'result': 0, 'code': 503}),
                               (0, {'result': 52, 'code': 0})]:  # CURLE_GOT_NOTHING
            dev = self.device('fail')
            srv = servers.scripted_http(dev, {'file': PACKAGE, 'fail_first': 2,
                                              'fail_status': status})
            r, res = self.curl(dev, [('', srv.url('Program.bin'), '/tmp/%d' % i)
                                     for i in range(3)])
            for got in res[:2]:
                self.assertEqual({k: got[k] for k in failed}, failed)
            self.assertEqual((res[2]['result'], res[2]['code']), (0, 200))
            self.assertEqual(r.file('/tmp/2'), PACKAGE)
            self.assertEqual(len(srv.requests()), 3)


class ServerEnd(ServerCase):
    # Binds UDP PORT, ends with status 71 once the device created /tmp/go
    # (the server runs in the run directory; the device root is its "mnt"),
    # or never when told so. The port closes only as the process ends, with
    # its status already fixed (no interpreter clean-up that closes it first
    # and leaves the process running a while).
    SERVER = ('import os, socket, sys, time\n'
              's = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n'
              's.bind(("127.0.0.1", int(sys.argv[1])))\n'
              'while sys.argv[2] == "never" or not os.path.exists("mnt/tmp/go"):\n'
              '    time.sleep(0.01)\n'
              'os._exit(71)\n')

    def test_a_server_that_ended_during_the_run_is_told_from_one_still_running(self):
        dev = self.device('ended')
        dev.server([sys.executable, '-c', self.SERVER, '69', 'go'], port=69, proto='udp')
        dev.server([sys.executable, '-c', self.SERVER, '70', 'never'], port=70, proto='udp')
        # The device waits until the first server's port is closed: that
        # server has ended before the device does.
        r = dev.run(['sh', '-c', 'touch /tmp/go; '
                     'while grep -q ":0045 " /.proc/net/udp; do sleep 0.01; done; echo closed'])
        self.assertEqual((r.status, r.stdout), (0, 'closed\n'), r)
        self.assertEqual(r.server_states, ['ended 71', 'running'], r)
        self.assertIn('--- server 0 (%s, ended 71 at the end) output' %
                      os.path.basename(sys.executable), repr(r))


if __name__ == '__main__':
    unittest.main()
