"""Progress on the simulated device: the rate file as other processes see it,
the download blend, and the watch loop against a scripted worker."""

import unittest

from device.oemdrv import driver_device, log_messages

URL = 'http://192.0.2.1/Program.bin'
STAT = '/tmp/download_stat.log'


class RateFile(unittest.TestCase):
    def test_every_report_reaches_the_rate_file_in_order(self):
        for args, stat, rates, state, messages in [
                (['0', '5', '30', '30', '60', '99', '100'], None,
                 [0, 5, 30, 30, 60, 99, 100], 'error 0 percent 100 done 0', []),
                # 101 is a failure: the percent keeps its last value.
                (['10', '40', '101'], None, [10, 40, 101], 'error -1 percent 40 done 0', []),
                (['10', 'fail:-4'], None, [10, 101], 'error -4 percent 10 done 0', []),
                (['fail:0'], None, [101], 'error -1 percent 0 done 0', []),
                # A cloud download set up: reports are averaged with its rate
                # while it is prepared or running, and fail once it failed.
                (['-url', URL, '0', '99', '100'], 'Stat:0,DownladRate:80', [40, 89, 90],
                 'error 0 percent 90 done 0', []),
                (['-url', URL, '0', '60'], 'Stat:1,DownladRate:0', [0, 30],
                 'error 0 percent 30 done 0', []),
                (['-url', URL, '0'], None, [101], 'error -1 percent 0 done 0',
                 ['Download failed err is[4]\n']),
                (['-url', URL, '50'], 'Stat:2,DownladRate:100', [101],
                 'error -1 percent 0 done 0', ['Download failed err is[2]\n']),
                (['-url', URL, '101'], None, [101], 'error -1 percent 0 done 0', [])]:
            with self.subTest(args=args, stat=stat):
                dev = driver_device(self, name='rates')
                if stat is not None:
                    dev.write(STAT, stat)
                r = dev.run(['oemdrv', 'rates'] + args)
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.rates, rates)
                self.assertEqual(r.rate_file, str(rates[-1]))
                self.assertEqual(r.stdout, ''.join(messages) + state + '\n')
                self.assertEqual(log_messages(r.log), messages)
                if messages:
                    self.assertFalse(r.exists(STAT))

    def test_rate_file_that_cannot_be_written_still_updates_the_state(self):
        dev = driver_device(self, name='rates')
        dev.write('/tmp/update_rate.log/in-the-way', '')
        r = dev.run(['oemdrv', 'rates', '40', '101'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.stdout, 'error -1 percent 40 done 0\n')
        self.assertEqual(log_messages(r.log), ['failed to open /tmp/update_rate.log fd -1 \n'] * 2)
        self.assertEqual(r.rates, [])


class Watch(unittest.TestCase):
    # A poll is one second of device time; the device runs 1000 times faster
    # so that the stalls of some 600 to 1200 polls take a second or two.
    def test_watch_ends_on_full_percent_done_failure_or_stall(self):
        begin = 'Begin to start watch!\n'
        for steps, result, polls, rates, messages in [
                # The worker reports after the given count of polls; the
                # loop returns at the first poll that sees the end.
                (['0:10', '1:50', '3:99', '5:100'], 0, 5, [10, 50, 99, 100], [begin]),
                (['0:30', '2:done:30'], 0, 2, [30], [begin]),
                (['0:30', '2:fail:-4'], -4, 2, [30, 101], [begin, 'err:-4!\n']),
                (['0:30', '2:101'], -1, 2, [30, 101], [begin, 'err:-1!\n']),
                # 601 polls in a row without a new highest percent.
                ([], -5, 601, [], [begin]),
                (['0:60'], -5, 602, [60], [begin]),
                # A lower report is no progress; a new highest on the last
                # poll before the stall is.
                (['0:60', '300:50'], -5, 602, [60, 50], [begin]),
                (['0:60', '601:61'], -5, 1203, [60, 61], [begin])]:
            with self.subTest(steps=steps):
                dev = driver_device(self, name='watch', speed=1000)
                r = dev.run(['oemdrv', 'watch'] + steps)
                self.assertEqual(r.status, 0, r)
                words = r.stdout.splitlines()[-1].split()
                self.assertEqual(words[:4], ['watch', str(result), 'polls', str(polls)], r)
                # Each poll waited a second of the device's clock (counted
                # in whole seconds).
                self.assertGreaterEqual(int(words[5]), polls - 1)
                self.assertEqual(r.stdout, ''.join(messages) + r.stdout.splitlines()[-1] + '\n')
                self.assertEqual(log_messages(r.log), messages)
                self.assertEqual(r.rates, rates)


if __name__ == '__main__':
    unittest.main()
