"""The process tracer of the benchmarks (proctrace): every process and
thread of a command is recorded at its end with its own peak, its signals
reach it, and the tracer ends with the command's status. It runs host
programs only (a shell, Python), never the update tool."""

import json
import os
import subprocess
import tempfile
import unittest

BUILD_DIR = os.environ.get('UPDATE_BUILD_DIR', os.path.join(
    os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'build'))
PROCTRACE = os.path.join(BUILD_DIR, 'tests', 'support', 'proctrace', 'proctrace')
PYTHON = '/usr/bin/python3'
SH = '/bin/sh'

# Allocates and touches MIB MiB, then ends at once.
ALLOC = 'import sys; b = bytearray(int(sys.argv[1]) << 20); b[::4096] = b"x" * len(b[::4096])'
# A joined thread may still be on its way out when join returns; a thread
# that the group's exit kills there gets no exit stop (the kernel skips
# ptrace stops for a task with SIGKILL pending), so the script ends only
# once its own task list holds the main thread alone.
THREADS = ('import os, threading\n'
           'def work(): bytearray(24 << 20)\n'
           'ts = [threading.Thread(target=work) for _ in range(3)]\n'
           '[t.start() for t in ts]; [t.join() for t in ts]\n'
           'while len(os.listdir("/proc/self/task")) > 1: os.sched_yield()\n')


class ProcTrace(unittest.TestCase):
    def trace(self, argv):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, 'record')
            r = subprocess.run([PROCTRACE, '-o', out, '--'] + argv, stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=60)
            with open(out) as f:
                events = [json.loads(line) for line in f]
        return r.returncode, events

    @staticmethod
    def exits(events):
        return [e for e in events if e['event'] == 'exit']

    def test_every_process_of_a_command_is_recorded_at_its_end_with_its_own_peak(self):
        # Three short-lived children at once (one of them never waited for
        # by the shell) and one in turn, each of a known size.
        script = ('%s -c "$1" 40 & %s -c "$1" 8 & %s -c "$1" 16; wait; %s -c "$1" 1; exit 7'
                  % ((PYTHON,) * 4))
        status, events = self.trace([SH, '-c', script, 'sh', ALLOC])
        self.assertEqual(status, 7)
        pythons = [e for e in self.exits(events) if e['argv'][:2] == [PYTHON, '-c']]
        self.assertEqual(sorted(int(e['argv'][3]) for e in pythons), [1, 8, 16, 40], events)
        for e in pythons:
            mib = int(e['argv'][3])
            self.assertGreaterEqual(e['vmhwm_kib'], mib * 1024, e)
            self.assertLess(e['vmhwm_kib'], mib * 1024 + 64 * 1024, e)
            self.assertEqual((e['status'], e['tgid']), (0, e['pid']), e)
        # Each process's exec is recorded before its end, the command's first.
        execs = [e for e in events if e['event'] == 'exec']
        self.assertEqual(execs[0]['argv'][:2], [SH, '-c'])
        self.assertEqual(len([e for e in execs if e['exe'].startswith('/usr/bin/python3')]), 4)
        shell = [e for e in self.exits(events) if e['pid'] == execs[0]['pid']]
        self.assertEqual([e['status'] for e in shell], [7 << 8])

    def test_threads_end_in_their_group_and_share_its_peak(self):
        status, events = self.trace([PYTHON, '-c', THREADS])
        self.assertEqual(status, 0)
        ends = self.exits(events)
        leader = [e for e in ends if e['pid'] == e['tgid']]
        threads = [e for e in ends if e['pid'] != e['tgid']]
        self.assertEqual(len(leader), 1, ends)
        self.assertEqual(len(threads), 3, ends)
        self.assertEqual({e['tgid'] for e in threads}, {leader[0]['pid']})
        self.assertGreaterEqual(max(e['vmhwm_kib'] for e in ends), 24 * 1024)

    def test_signals_reach_the_traced_process_and_the_status_follows_the_command(self):
        cases = [
            # (command, tracer status, the command's raw end status)
            ('kill -TERM $$; sleep 5', 128 + 15, 15),
            ('trap "exit 3" USR1; kill -USR1 $$; sleep 0.2; exit 9', 3, 3 << 8),
            ('exit 0', 0, 0),
        ]
        for script, want, raw in cases:
            with self.subTest(script=script):
                status, events = self.trace([SH, '-c', script])
                self.assertEqual(status, want)
                self.assertEqual([e['status'] for e in self.exits(events)], [raw])

    def test_a_program_that_cannot_run_and_a_bad_command_line(self):
        status, events = self.trace(['/nonexistent/program'])
        self.assertEqual(status, 127)
        self.assertEqual([e['status'] for e in self.exits(events)], [127 << 8])
        for argv in ([PROCTRACE], [PROCTRACE, '-o'], [PROCTRACE, '-x', 'y', '--', SH]):
            r = subprocess.run(argv, capture_output=True, stdin=subprocess.DEVNULL)
            self.assertEqual(r.returncode, 2, argv)
            self.assertIn(b'usage: proctrace', r.stderr)


if __name__ == '__main__':
    unittest.main()
