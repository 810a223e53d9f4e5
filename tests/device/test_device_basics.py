"""The simulated device itself: isolation, process 1, time, tool doubles."""

import os
import unittest

from device.sandbox import Device, DeviceDidNotRun

HOST_TMP_NAMES = ['Program.bin', 'memupdate', 'busybox', 'psResult', 'update_rate.log']


def host_tmp_state():
    state = {}
    for name in HOST_TMP_NAMES:
        path = os.path.join('/tmp', name)
        try:
            st = os.lstat(path)
            state[name] = (st.st_ino, st.st_size, st.st_mtime_ns)
        except FileNotFoundError:
            state[name] = None
    return state


class DeviceBasics(unittest.TestCase):
    def setUp(self):
        self.dev = Device(name=self.id().rsplit('.', 1)[1])
        self.addCleanup(self.dev.close)

    def test_update_without_argument_prints_usage_and_exits_255(self):
        r = self.dev.run(['update'])
        self.assertEqual(r.status, 255, r)
        self.assertTrue(r.stdout.startswith('Update v2.01\nupdate software of device.\n'), r)
        self.assertIn('        -local          load file from local path\n', r.stdout)
        self.assertEqual(r.stderr, '')

    def test_sigterm_sent_to_process_1_from_inside_is_counted(self):
        # One after the other: pending at once, process 1 would see one.
        r = self.dev.run(['sh', '-c', 'kill -TERM 1; kill -TERM 1; kill -TERM 1'])
        self.assertEqual((r.status, r.sigterms), (0, 3), r)

    def test_process_1_can_end_the_device_at_the_first_sigterm(self):
        dev = Device(reboot_on_term=True)
        self.addCleanup(dev.close)
        r = dev.run(['sh', '-c', 'kill -TERM 1; sleep 100; echo still running'])
        self.assertTrue(r.rebooted, r)
        self.assertEqual(r.sigterms, 1)
        self.assertNotIn('still running', r.stdout)

    def test_scenario_that_writes_fixed_device_paths_leaves_host_tmp_unchanged(self):
        before = host_tmp_state()
        r = self.dev.run(['sh', '-c',
                          'for f in Program.bin memupdate busybox psResult update_rate.log; do '
                          'echo x > /tmp/$f; done; cp /usr/bin/update /tmp/memupdate'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.listdir('/tmp'), sorted(HOST_TMP_NAMES + ['reboot']))
        self.assertEqual(host_tmp_state(), before)

    def test_proc_self_exe_names_the_program_inside_the_root(self):
        # readlink is an applet: the running executable is the BusyBox binary.
        r = self.dev.run(['readlink', '/proc/self/exe'])
        self.assertEqual(r.stdout, '/bin/busybox.static\n', r)
        self.dev.proc['board_type'] = 'NVR-16\n'
        r = self.dev.run(['cat', '/proc/board_type'])
        self.assertEqual(r.stdout, 'NVR-16\n')

    def test_device_has_own_hostname_and_only_loopback(self):
        r = self.dev.run(['sh', '-c', 'hostname; cat /.proc/net/dev'])
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], 'nvr', r)
        interfaces = [l.split(':')[0].strip() for l in lines[3:]]
        self.assertEqual(interfaces, ['lo'])

    def test_a_run_that_process_1_left_no_record_of_is_an_error_not_a_result(self):
        # A process 1 that ends at once, as one would whose start failed: no
        # status, no console; the error tells what the stage saw.
        self.dev.install_host('/bin/sh', '/.sandbox/bin/devinit')
        with self.assertRaises(DeviceDidNotRun) as caught:
            self.dev.run(['true'])
        self.assertIn('Result(status=None', str(caught.exception))
        self.assertIn('--- stage\n', str(caught.exception))

    def test_faked_clock_goes_on_in_every_process_started_from_the_first(self):
        # A dynamic date (the device's own is a static BusyBox applet) before
        # and after 20 device seconds of sleep, in the shell and in a
        # process the shell starts, and after an exec in place.
        self.dev.install_host('/usr/bin/date', '/usr/bin/gdate')
        r = self.dev.run(['sh', '-c', 'gdate +%s; sleep 20; sh -c "gdate +%s"; '
                          'exec sh -c "sleep 20; exec gdate +%s"'])
        times = [int(t) for t in r.stdout.split()]
        self.assertEqual(len(times), 3, r)
        self.assertGreaterEqual(times[1] - times[0], 20, r)
        self.assertGreaterEqual(times[2] - times[1], 20, r)

    def test_device_seconds_run_faster_than_host_seconds(self):
        dev = Device(speed=100, limit=60)
        self.addCleanup(dev.close)
        r = dev.run(['sh', '-c', 'sleep 200; echo slept'])
        self.assertFalse(r.timed_out, r)
        self.assertEqual(r.stdout, 'slept\n')

    def test_hard_time_limit_ends_the_scenario_and_what_it_started(self):
        dev = Device(speed=1, limit=1)
        self.addCleanup(dev.close)
        r = dev.run(['sh', '-c', '(sleep 60; echo late > /tmp/late) & sleep 60'])
        self.assertTrue(r.timed_out, r)
        self.assertFalse(r.exists('/tmp/late'))

    def test_every_value_of_the_rate_file_is_recorded_in_order(self):
        # Rewrites with nothing between them: a recorder that read the file
        # after the fact would merge them.
        r = self.dev.run(['sh', '-c', 'for v in 5 60 65 80 101; do printf $v > /tmp/update_rate.log; '
                          'done; printf 7 > /tmp/elsewhere; exec 3> /tmp/update_rate.log; '
                          'printf 10 >&3; exec 4>&3 3>&-; printf 2 >&4; exec 4>&-'])
        # The last opening wrote through a duplicate of its descriptor.
        self.assertEqual(r.rates, [5, 60, 65, 80, 101, 102], r)
        self.assertEqual(r.rate_file, '102')

    def test_console_output_keeps_stdout_and_stderr_apart(self):
        r = self.dev.run(['sh', '-c', 'echo out; echo err >&2; exit 3'])
        self.assertEqual((r.status, r.stdout, r.stderr), (3, 'out\n', 'err\n'))


class ToolDoubles(unittest.TestCase):
    def setUp(self):
        self.dev = Device(name=self.id().rsplit('.', 1)[1])
        self.addCleanup(self.dev.close)

    def test_double_fails_the_chosen_number_of_times_then_succeeds(self):
        self.dev.tool('nandwrite', fail_times=2, fail_status=3)
        self.dev.write('/tmp/img', b'\x01' * 16)
        r = self.dev.run(['sh', '-c', 'for i in 1 2 3; do /usr/sbin/nandwrite -p /dev/mtd4 '
                          '-g 0 -l 16 -m /tmp/img; echo $?; done'])
        self.assertEqual(r.stdout, '3\n3\n0\n', r)
        self.assertEqual([e['status'] for e in r.journal], [3, 3, 0])
        self.assertEqual(r.calls('nandwrite')[0],
                         ['-p', '/dev/mtd4', '-g', '0', '-l', '16', '-m', '/tmp/img'])

    def test_journal_keeps_arguments_apart_and_in_call_order(self):
        r = self.dev.run(['sh', '-c', 'killall daemon core; mount -o remount,ro -t yaffs2 '
                          '/dev/mtdblock3 /var/runtime; /tmp/reboot; reboot; '
                          'loadtools "/tmp/a b" CfgInfo'])
        self.assertEqual([(e['tool'], e['argv'][1:]) for e in r.journal], [
            ('killall', ['daemon', 'core']),
            ('mount', ['-o', 'remount,ro', '-t', 'yaffs2', '/dev/mtdblock3', '/var/runtime']),
            ('/tmp/reboot', []),
            ('reboot', []),
            ('loadtools', ['/tmp/a b', 'CfgInfo']),
        ], r)
        self.assertNotEqual(r.journal[-1]['status'], 0)  # the file does not exist

    def test_loadtools_and_flash_tool_keep_what_they_were_given(self):
        self.dev.write('/tmp/cfginfo.txt', 'lang=1\n')
        self.dev.write('/tmp/logo.gz', b'\x1f\x8b')
        r = self.dev.run(['sh', '-c', 'loadtools /tmp/cfginfo.txt CfgInfo && '
                          'flash_tool w /tmp/logo.gz'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.kept('loadtools'), [('CfgInfo', b'lang=1\n')])
        self.assertEqual(r.kept('flash_tool'), [('logo.gz', b'\x1f\x8b')])

    def test_ubiupdatevol_writes_the_byte_range_into_the_volume(self):
        self.dev.write('/tmp/pkg', b'0123456789')
        r = self.dev.run(['/usr/sbin/ubiupdatevol', '/dev/ubi0_0', '--skip', '2', '-s', '5',
                          '/tmp/pkg'])
        self.assertEqual(r.status, 0, r)
        self.assertEqual(r.file('/dev/ubi0_0'), b'23456')

    def test_pidof_matches_command_name_argument_0_and_its_base_name(self):
        self.dev.start_in_background(['sleep', '1000'], program='/bin/sleep')
        self.dev.start_in_background(['/tmp/memupdate', '1000'], program='/bin/sleep')
        self.dev.start_in_background(['update', '1000'], program='/bin/sleep')
        r = self.dev.run(['sh', '-c', 'pidof sleep; pidof memupdate; pidof /tmp/memupdate; '
                          'pidof update; pidof nothing; echo $?'])
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines[0].split(' ')), 3, r)
        self.assertEqual(len(lines[1].split(' ')), 1)
        self.assertEqual(lines[1], lines[2])
        self.assertEqual(len(lines[3].split(' ')), 1)
        self.assertEqual(lines[4], '1')

    def test_killall_signals_processes_of_that_name(self):
        self.dev.start_in_background(['daemon', '1000'], program='/bin/sleep')
        # The signalled process ends when it is next scheduled: wait for it
        # (a double that signalled nothing ends the run at its time limit).
        r = self.dev.run(['sh', '-c', 'killall daemon core; echo $?; '
                          'while pidof daemon > /dev/null; do sleep 1; done; pidof daemon; '
                          'echo $?'])
        self.assertEqual(r.stdout, '0\n1\n', r)


if __name__ == '__main__':
    unittest.main()
