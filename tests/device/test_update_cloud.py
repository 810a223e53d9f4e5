"""The update command with the package downloaded from a URL (-cirrova) on
the simulated device, against nginx and the scripted HTTP server: full
updates over HTTP and HTTPS with the status and rate files on the way, a
package already in place, a resume after a stall, and failed downloads."""

import os
import re
import unittest

from device import servers
from device.run_packages import IMAGES, flash_untouched, make_device, make_package

PACKAGE = make_package(tool=True)
FAILED = 'Update failed. System reboot soon...\n'
SUCCESS = 'Update success. System reboot now...'
MILESTONES = {20, 60, 65, 70, 80, 85, 90, 95, 99, 100}
RECORD = re.compile(r'Stat:(\d),DownladRate:(0|[1-9]\d?|100)')


def net_device(test):
    # A slower clock keeps the 30-second low-speed limit (3 s of real time)
    # clear of a busy machine's scheduling delays.
    return make_device(test, None, speed=10)


def stat_records(r):
    """Every record written to "/tmp/download_stat.log", as (status, rate)."""
    records = []
    for value in r.watch.get('download_stat.log', []):
        m = RECORD.fullmatch(value)
        if not m:
            raise AssertionError('malformed status record %r' % value)
        records.append((int(m.group(1)), int(m.group(2))))
    return records


def stat_contents(r):
    """What "/tmp/download_stat.log" held right after each of its writes (the
    write tap reads the file back at each close)."""
    path = os.path.join(r.run_dir, 'out', 'download_stat.log.tap.held')
    with open(path) as f:
        return f.read().splitlines()


class Download(unittest.TestCase):
    def assert_installed_and_rebooted(self, r):
        self.assertEqual(r.status, 0, r)
        self.assertIn('Launch update cmd (/tmp/busybox update -local /tmp/ all -w -loop)',
                      r.stdout)
        self.assertEqual([w[1] for w in r.calls('nandwrite')],
                         ['/dev/mtd4', '/dev/mtd5', '/dev/mtd6'], r)
        for name, (_, data) in zip(['mtd4', 'mtd5', 'mtd6'], sorted(IMAGES.items())):
            self.assertEqual(r.flash(name)[:len(data)], data, name)
        self.assertEqual(r.stdout.count('update all success!\n'), 1)
        self.assertTrue(r.stdout.endswith(SUCCESS), r)
        self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)
        self.assertEqual(r.rate_file, '100')
        self.assertNotIn('Program.bin', r.listdir('/tmp'))

    def assert_rates_follow_the_download(self, r, records):
        """Half the download percent while downloading (one rate per status
        write after the first), then the installation milestones."""
        n = len(records) - 1
        self.assertEqual(r.rates[:n], [rate // 2 for _, rate in records[1:]], r.rates)
        # The first milestone, 20, blended with the finished download.
        self.assertEqual(r.rates[n], 60, r.rates)
        self.assertLessEqual(set(r.rates[n:]), MILESTONES, r.rates)
        self.assertEqual(r.rates[-2:], [99, 100], r.rates)

    def test_a_package_from_a_url_is_installed_with_status_and_rate_on_the_way(self):
        # Over http the server holds the body at a third and at two thirds
        # until the tool has reported them: those rates are seen on the way
        # whatever the package's size and however quickly it arrives.
        thirds = [len(PACKAGE) // 3, 2 * len(PACKAGE) // 3]
        shares = [offset * 100 // len(PACKAGE) for offset in thirds]
        for tls in (False, True):
            with self.subTest('https' if tls else 'http'):
                dev = net_device(self)
                if tls:
                    srv = servers.nginx(dev, {'Program.bin': PACKAGE}, tls=True)
                else:
                    srv = servers.scripted_http(dev, {
                        'file': PACKAGE, 'pause_at': thirds,
                        'progress_file': '/tmp/download_stat.log',
                        'progress_text': 'Stat:0,DownladRate:%d'})
                r = dev.run(['update', '-cirrova', srv.url('Program.bin'), 'all'])
                self.assert_installed_and_rebooted(r)
                records = stat_records(r)
                self.assertEqual(records[0], (1, 0))
                rates = [rate for _, rate in records[1:]]
                self.assertEqual({stat for stat, _ in records[1:]}, {0})
                self.assertEqual(rates, sorted(rates))
                if not tls:
                    self.assertLessEqual(set(shares), set(rates), rates)
                self.assertEqual(rates[-1], 100)
                self.assertEqual(r.download_stat, 'Stat:0,DownladRate:100')
                self.assert_rates_follow_the_download(r, records)
                self.assertNotIn('Http breakpoint transmission fails', r.log)

    def test_with_a_path_the_downloaded_package_is_the_one_installed(self):
        dev = net_device(self)
        srv = servers.nginx(dev, {'Program.bin': PACKAGE})
        # Another package in the named directory is never read.
        dev.write('/mnt/usb/Program.bin', make_package(corrupt=True))
        r = dev.run(['update', '-cirrova', srv.url('Program.bin'), '-path', '/mnt/usb', 'all'])
        self.assert_installed_and_rebooted(r)
        self.assertNotIn('/mnt/usb/Program.bin', r.log)

    def test_a_package_already_in_place_is_installed_without_traffic(self):
        dev = net_device(self)
        srv = servers.scripted_http(dev, {'file': b'not this one'})
        dev.write('/tmp/Program.bin', PACKAGE)
        r = dev.run(['update', '-cirrova', srv.url('Program.bin'), 'all'])
        self.assert_installed_and_rebooted(r)
        self.assertEqual(srv.requests(), [])
        self.assertNotIn('download_stat.log', r.watch)
        self.assertFalse(r.exists('/tmp/download_stat.log'))
        # Without a download the milestones are reported as they are.
        self.assertLessEqual(set(r.rates), MILESTONES, r.rates)

    def test_a_stall_after_part_of_the_file_resumes_and_the_install_proceeds(self):
        dev = net_device(self)
        # Half the package, whatever the size of the tool inside it.
        part = len(PACKAGE) // 2
        srv = servers.scripted_http(dev, {'file': PACKAGE, 'stall_after': part})
        r = dev.run(['update', '-cirrova', srv.url('Program.bin'), 'all'])
        self.assertEqual([q['range'] for q in srv.requests()], [None, 'bytes=%d-' % part])
        self.assertIn('Http breakpoint transmission fails. err is 28/200\n', r.log)
        self.assertIn('Http breakpoint transmission fails. err is 0/206\n', r.log)
        self.assert_installed_and_rebooted(r)
        # The rate of each attempt: rising to the stall, from 0 again after
        # the resume, up to 100.
        rates = [rate for _, rate in stat_records(r)[1:]]
        drop = next(i for i in range(1, len(rates)) if rates[i] < rates[i - 1])
        self.assertEqual(rates[:drop], sorted(rates[:drop]))
        self.assertGreaterEqual(rates[drop - 1], 10, rates)
        self.assertEqual(rates[drop], 0, rates)
        self.assertEqual(rates[drop:], sorted(rates[drop:]))
        self.assertEqual(rates[-1], 100)
        # After a two-digit record the file held one-digit records whole: a
        # shorter record leaves no digit of a longer one behind.
        contents = stat_contents(r)
        self.assertEqual(len(contents), len(stat_records(r)), contents)
        for value in contents:
            self.assertTrue(RECORD.fullmatch(value), value)
        rates_held = [int(RECORD.fullmatch(v).group(2)) for v in contents]
        first_long = next(i for i, rate in enumerate(rates_held) if rate >= 10)
        self.assertTrue(any(rate < 10 for rate in rates_held[first_long:]), contents)

    def test_a_failed_download_fails_the_run_with_its_code_and_reboots(self):
        cases = [
            # (name, server, path, status, message, package left behind)
            ('404 page', lambda dev: servers.nginx(dev, {'Program.bin': PACKAGE}),
             'Missing.bin', 2, 'File too small, maybe no file on website.',
             servers.NOT_FOUND_PAGE),
            ('stall without data',
             lambda dev: servers.scripted_http(dev, {'file': PACKAGE, 'stall_no_data': True}),
             'Program.bin', 4, 'Fail to call curl_easy_perform, err:28', None),
            ('refused connection', lambda dev: servers.Server('none', '', 'http', 8081),
             'Program.bin', 4, 'Fail to call curl_easy_perform, err:7', None),
            ('untrusted certificate',
             lambda dev: servers.nginx(dev, {'Program.bin': PACKAGE}, tls=True, trusted=False),
             'Program.bin', 4, 'Fail to call curl_easy_perform, err:60', None),
        ]
        for name, serve, path, status, message, left in cases:
            with self.subTest(name):
                dev = net_device(self)
                srv = serve(dev)
                r = dev.run(['update', '-cirrova', srv.url(path), 'all', '-wait'])
                self.assertEqual(r.status, status, r)
                for text in (message, 'download version failed.\n',
                             'Get remote bin file failed.\n', 'compare version failed.\n',
                             FAILED):
                    self.assertIn(text, r.stdout)
                self.assertEqual(r.file('/tmp/Program.bin'), left)
                self.assertEqual(stat_records(r)[-1][0], status)
                self.assertFalse(r.exists('/tmp/download_stat.log'))
                self.assertEqual((r.rate_file, r.rates[-1]), ('101', 101), r.rates)
                self.assertEqual(r.calls('nandwrite'), [])
                self.assertTrue(flash_untouched(r))
                # A failed update reboots even when -wait was given.
                self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)

    def test_without_libcurl_the_download_fails_naming_the_library(self):
        # Files that are no libraries under both sonames, found first through
        # the library path: the loader refuses them. The server is never asked.
        dev = net_device(self)
        srv = servers.scripted_http(dev, {'file': PACKAGE})
        for name in ('libcurl.so.4', 'libcurl-gnutls.so.4'):
            dev.write('/opt/nolib/' + name, b'not a library\n')
        r = dev.run(['update', '-cirrova', srv.url('Program.bin'), 'all', '-wait'],
                    env={'LD_LIBRARY_PATH': '/opt/nolib'})
        self.assertEqual(r.status, 255, r)
        for text in ('Fail to load libcurl.so.4: /opt/nolib/libcurl.so.4: ',
                     'Fail to load libcurl-gnutls.so.4: /opt/nolib/libcurl-gnutls.so.4: ',
                     'download version failed.\n', 'Get remote bin file failed.\n', FAILED):
            self.assertIn(text, r.stdout)
        self.assertIn('Fail to load libcurl.so.4: ', r.log)
        self.assertEqual(srv.requests(), [])
        # The target is never opened; the status file stays prepared.
        self.assertFalse(r.exists('/tmp/Program.bin'))
        self.assertEqual(stat_records(r), [(1, 0)])
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertTrue(flash_untouched(r))
        self.assertEqual((r.sigterms, r.rmc), (3, 'r'), r)


if __name__ == '__main__':
    unittest.main()
