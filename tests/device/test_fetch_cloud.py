"""The cloud download of the package, on the simulated device against nginx
and the scripted HTTP server: sizes, error pages, resume after a stall,
redirects, refused connections and certificates."""

import os
import unittest
from concurrent.futures import ThreadPoolExecutor

from device import servers
from device.sandbox import Device, build_path

FETCHDRV = build_path('tests', 'support', 'fetchdrv', 'fetchdrv')
CLOUD = '5'
HEAD = b'PUB:B1720P02 cloud package head'


def package(size):
    body = HEAD + b'\0' * (256 - len(HEAD))
    return (body + bytes((i * 13 + 5) & 0xFF for i in range(size)))[:size]


PACKAGE = package(300000)
# The same package built again: as long, other bytes after the head.
REBUILT = PACKAGE[:256] + bytes((b + 1) & 0xFF for b in PACKAGE[256:])
REBUILT_AGAIN = PACKAGE[:256] + bytes((b + 2) & 0xFF for b in PACKAGE[256:])
STALL_AT = 123457
DATE_0 = 'Mon, 01 Dec 2026 10:00:00 GMT'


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
        # A slower clock than the default keeps the 30-second low-speed limit
        # (3 s of real time) clear of a busy machine's scheduling delays.
        dev = Device(name='cloud', speed=10)
        self.addCleanup(dev.close)
        dev.install_host(FETCHDRV, '/usr/bin/fetchdrv')
        return dev

    def fetch(self, dev, url):
        r = dev.run(['fetchdrv', CLOUD, '', '', '', '/tmp/Program.bin', url])
        self.assertEqual(r.status, 0, r)
        return int(driver(r)['result']), r

    def fetch_at_once(self, jobs):
        """fetch() for every (device, url) at the same time: the cases of a
        table each wait out their stalls (the low-speed window of the
        device's clock) side by side rather than one after another."""
        with ThreadPoolExecutor(len(jobs)) as pool:
            return list(pool.map(lambda job: self.fetch(*job), jobs))

    def stalling_servers(self, plans):
        """A device with its scripted server for each plan: [(device, server)]."""
        made = []
        for plan in plans:
            dev = self.device()
            made.append((dev, servers.scripted_http(dev, plan)))
        return made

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

    def test_a_resume_sends_the_first_answers_validator_and_keeps_the_same_file(self):
        cases = [
            # (validators the server gives, If-Range the resume sends)
            ({}, None),
            ({'etag': 'strong'}, '"file-0"'),
            ({'etag': 'strong', 'last_modified': True}, '"file-0"'),
            ({'last_modified': True}, DATE_0),
            ({'etag': 'weak', 'last_modified': True}, DATE_0),
            ({'etag': 'weak'}, None),
        ]
        made = self.stalling_servers(dict(plan, file=PACKAGE, stall_after=STALL_AT)
                                     for plan, _ in cases)
        fetched = self.fetch_at_once([(dev, srv.url('Program.bin')) for dev, srv in made])
        for (plan, if_range), (_, srv), (result, r) in zip(cases, made, fetched):
            with self.subTest(plan):
                self.assertEqual(result, 0, r)
                self.assertEqual(r.file('/tmp/Program.bin'), PACKAGE)
                self.assertEqual([(q['range'], q['if_range']) for q in srv.requests()],
                                 [(None, None), ('bytes=%d-' % STALL_AT, if_range)])
                self.assertIn('Http breakpoint transmission fails. err is 0/206\n', r.log)
                self.assertNotIn('download again', r.log)

    def test_a_file_that_changed_under_the_resume_is_downloaded_again_from_byte_0(self):
        resumed = 'bytes=%d-' % STALL_AT
        cases = [
            # (name, plan, new file, If-Range sent, what ended the resumed attempt)
            ('strong ETag', {'etag': 'strong'}, REBUILT, '"file-0"', '33/200'),
            ('Last-Modified only', {'last_modified': True}, REBUILT, DATE_0, '33/200'),
            ('weak ETag: the date', {'etag': 'weak', 'last_modified': True}, REBUILT, DATE_0,
             '33/200'),
            ('neither: the total changed', {}, package(250000), None, '23/206'),
            ('If-Range ignored: the total changed', {'etag': 'strong', 'if_range': 'ignore'},
             package(250000), '"file-0"', '23/206'),
            ('If-Range ignored: the ETag changed', {'etag': 'strong', 'if_range': 'ignore'},
             REBUILT, '"file-0"', '23/206'),
        ]
        made = self.stalling_servers(dict(plan, file=PACKAGE, changes=[new],
                                          stall_after=STALL_AT, stall_times=1)
                                     for _, plan, new, _, _ in cases)
        fetched = self.fetch_at_once([(dev, srv.url('Program.bin')) for dev, srv in made])
        for (name, plan, new, if_range, ended), (_, srv), (result, r) in zip(cases, made,
                                                                              fetched):
            with self.subTest(name):
                self.assertEqual(result, 0, r)
                # Whole and only the new file: nothing of the first is left.
                self.assertEqual(r.file('/tmp/Program.bin'), new)
                self.assertEqual([(q['range'], q['if_range']) for q in srv.requests()],
                                 [(None, None), (resumed, if_range), (None, None)])
                self.assertIn('Http breakpoint transmission fails. err is %s\n' % ended, r.log)
                self.assertEqual(r.log.count('download again from 0'), 1, r.log)
                self.assertEqual(r.download_stat, 'Stat:0,DownladRate:100')

    def test_a_file_that_changes_twice_fails_the_download_as_a_failed_transfer(self):
        plans = ({'etag': 'strong'}, {})
        made = self.stalling_servers(
            dict(plan, file=PACKAGE, stall_after=STALL_AT, stall_times=2,
                 changes=[REBUILT, REBUILT_AGAIN] if plan else [package(250000), package(200000)])
            for plan in plans)
        fetched = self.fetch_at_once([(dev, srv.url('Program.bin')) for dev, srv in made])
        for plan, (_, srv), (result, r) in zip(plans, made, fetched):
            with self.subTest(plan):
                self.assertEqual(result, 4, r)
                self.assertEqual([q['range'] for q in srv.requests()],
                                 [None, 'bytes=%d-' % STALL_AT] * 2)
                self.assertEqual(r.log.count('download again from 0'), 1, r.log)
                self.assertIn('Fail to call curl_easy_perform, err:33', r.log)
                self.assertIn('download version failed.\n', r.stdout)
                self.assertTrue(last_stat(r).startswith('Stat:4,'), r)
                self.assert_removed(r)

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
