"""FUNC_CountPid against the device's pidof, with other processes running."""

import unittest

from device.sandbox import Device


class ProcessCount(unittest.TestCase):
    def count(self, running):
        dev = Device(name='countpid')
        self.addCleanup(dev.close)
        for argv0 in running:
            dev.start_in_background([argv0, '1000'], program='/bin/sleep')
        r = dev.run(['devprobe', 'countpid', 'update'])
        self.assertEqual(r.status, 0, r)
        return int(r.stdout), r

    def test_no_process_of_that_name_counts_as_failure(self):
        count, r = self.count([])
        self.assertEqual(count, -1)
        self.assertEqual(r.calls('pidof'), [['update']])
        # The result file lies in the run's private directory, which goes
        # with it at the run's end; nothing is left in /tmp.
        self.assertFalse(r.exists('/tmp/psResult'))
        self.assertEqual([n for n in r.listdir('/tmp') if n.startswith('update-work')], [])

    def test_second_running_instance_is_seen(self):
        count, r = self.count(['update', '/tmp/memupdate'])
        self.assertEqual(count, 1)
        count, r = self.count(['update', 'update'])
        self.assertEqual(count, 2)
        self.assertFalse(r.exists('/tmp/psResult'))

    def test_three_instances_under_their_path_names(self):
        count, _ = self.count(['/usr/bin/update', '/tmp/update', 'update'])
        self.assertEqual(count, 3)


if __name__ == '__main__':
    unittest.main()
