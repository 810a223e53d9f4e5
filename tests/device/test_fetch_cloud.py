"""The cloud download of the package, on the simulated device against nginx
and the scripted HTTP server: sizes, error pages, resume after a stall,
redirects, refused connections and certificates."""

import os
import unittest

from device import servers
from device.sandbox import Device, build_path

FETCHDRV = build_path('tests', 'support', 'fetchdrv', 'fetchdrv')
CLOUD = '5'
HEAD = b'PUB:B1720P02 cloud package head'


def package(size):
    body = HEAD + b'\0' * (256 - len(HEAD))
    return (body + bytes((i * 13 + 5) & 0xFF for i in range(size)))[:size]


PACKAGE = package(300000)


def last_stat(r):
    """The last record "/tmp/download_stat.log" held (the progress report
    removes the file once it has read a failure status)."""
    records = [v for v in r.watch.get('download_stat.log', []) if v]
    return records[-1] if records else None


def driver(r):
    out = {}
    for line in r.stdout.splitlines():
        key, _, value = line.partition(' ')
        out[key] = value
    return out


@unittest.skipUnless(os.path.exists(FETCHDRV), 'fetchdrv not built')
class CloudFetch(unittest.TestCase):
    def device(self):
        dev = Device(name='cloud')
        self.addCleanup(dev.close)
        dev.install_host(FETCHDRV, '/usr/bin/fetchdrv')
        return dev

    def fetch(self, dev, url):
        r = dev.run(['fetchdrv', CLOUD, '', '', '', '/tmp/Program.bin', url])
        self.assertEqual(r.status, 0, r)
        return int(driver(r)['result']), r

    def assert_removed(self, r):
        self.assertFalse(r.exists('/tmp/Program.bin'), r)
        self.assertFalse(r.exists('/tmp/download_stat.log'), r)

    def test_a_whole_package_is_downloaded_and_its_head_read(self):
        dev = self.device()
        srv = servers.nginx(dev, {'Program.bin': PACKAGE})
        result, r = self.fetch(dev, srv.url('Program.bin'))
        self.assertEqual(result, 0, r)
        self.assertEqual(driver(r)['head'], HEAD.decode())
        self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
        self.assertEqual(r.download_stat, 'Stat:0,DownladRate:100')
        self.assertNotIn('Http breakpoint transmission fails', r.log)

    def test_sizes_at_the_10240_byte_limit_and_a_404_page(self):
        dev = self.device()
        srv = servers.nginx(dev, {'exact.bin': package(10240), 'short.bin': package(10239)})
        for name, expected, stored in [('exact.bin', 0, package(10240)),
                                       ('short.bin', 2, package(10239)),
                                       ('Missing.bin', 2, servers.NOT_FOUND_PAGE)]:
            result, r = self.fetch(dev, srv.url(name))
            self.assertEqual(result, expected, (name, r))
            self.assertEqual(r.file('/tmp/Program.bin'), stored, name)
            too_small = 'File too small, maybe no file on website.' in r.log
            self.assertEqual(too_small, expected == 2, name)
            self.assertTrue(last_stat(r).startswith('Stat:%d,' % expected), (name, r))
            if expected == 2:
                self.assertIn('download version failed.\n', r.stdout)

    def test_a_response_without_a_length_is_judged_too_small(self):
        dev = self.device()
        srv = servers.nginx(dev, {'Program.bin': PACKAGE})
        result, r = self.fetch(dev, srv.url('chunked/Program.bin'))
        self.assertEqual(result, 2, r)
        self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
        self.assertTrue(last_stat(r).startswith('Stat:2,'), r)

    def test_a_stall_after_part_of_the_file_resumes_with_a_range_request(self):
        dev = self.device()
        srv = servers.scripted_http(dev, {'file': PACKAGE, 'stall_after': 123457})
        result, r = self.fetch(dev, srv.url('Program.bin'))
        self.assertEqual(result, 0, r)
        self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
        self.assertEqual([q['range'] for q in srv.requests()], [None, 'bytes=123457-'])
        self.assertIn('Http breakpoint transmission fails. err is 28/200\n', r.log)
        self.assertIn('Http breakpoint transmission fails. err is 0/206\n', r.log)
        self.assertEqual(driver(r)['head'], HEAD.decode())
        self.assertEqual(r.download_stat, 'Stat:0,DownladRate:100')

    def test_a_stall_without_any_data_ends_the_download_with_4(self):
        dev = self.device()
        srv = servers.scripted_http(dev, {'file': PACKAGE, 'stall_no_data': True})
        result, r = self.fetch(dev, srv.url('Program.bin'))
        self.assertEqual(result, 4, r)
        self.assertIn('Fail to call curl_easy_perform, err:28', r.log)
        self.assertEqual(len(srv.requests()), 1)
        self.assert_removed(r)

    def test_three_redirects_are_followed_and_a_fourth_is_refused(self):
        dev = self.device()
        srv = servers.nginx(dev, {'Program.bin': PACKAGE})
        result, r = self.fetch(dev, srv.url('redirect/3/Program.bin'))
        self.assertEqual(result, 0, r)
        self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
        result, r = self.fetch(dev, srv.url('redirect/4/Program.bin'))
        self.assertEqual(result, 4, r)
        self.assertIn('Fail to call curl_easy_perform, err:47', r.log)
        self.assert_removed(r)

    def test_a_refused_connection_ends_at_once_without_retry(self):
        dev = self.device()
        result, r = self.fetch(dev, 'http://127.0.0.1:8081/Program.bin')
        self.assertEqual(result, 4, r)
        self.assertEqual(r.log.count('Http breakpoint transmission fails. err is 7/0\n'), 1, r)
        self.assertIn('Fail to call curl_easy_perform, err:7', r.log)
        self.assert_removed(r)

    def test_https_needs_a_certificate_the_device_trusts(self):
        for trusted, expected in [(True, 0), (False, 4)]:
            dev = self.device()
            srv = servers.nginx(dev, {'Program.bin': PACKAGE}, tls=True, trusted=trusted)
            result, r = self.fetch(dev, srv.url('Program.bin'))
            self.assertEqual(result, expected, r)
            if trusted:
                self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
            else:
                self.assertIn('Fail to call curl_easy_perform, err:60', r.log)
                self.assert_removed(r)

    def test_a_package_already_in_place_is_not_downloaded(self):
        dev = self.device()
        srv = servers.scripted_http(dev, {'file': PACKAGE})
        dev.write('/tmp/Program.bin', package(5000))
        result, r = self.fetch(dev, srv.url('Program.bin'))
        self.assertEqual(result, 0, r)
        self.assertEqual(srv.requests(), [])
        self.assertFalse(r.exists('/tmp/download_stat.log'))


if __name__ == '__main__':
    unittest.main()
