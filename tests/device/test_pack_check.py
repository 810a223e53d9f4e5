"""The package tool's pre-flight check beside the board: for a good package,
one the board refuses and one it installs in part, `update-pack check` with
the board's facts gives the board's own outcome and rows."""

import json
import os
import struct
import subprocess
import tempfile
import unittest

from device import sandbox
from device.sandbox import Device

UPDATE_PACK = sandbox.build_path('update-pack')
VERSION_FILE = 'PUB:B1234P05\nINN:1.2.3\nBUILD:2015-03-12 10:20:30\n'
# Row of the check's report -> partition of the board.
ROWS = {'uImage': 'mtd4', 'program': 'mtd5', 'activex': 'mtd6'}


def image(seed, size):
    return bytes((i * seed + 7) & 0xFF for i in range(size))


class CheckBesideBoard(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def package(self, entries, pub='B1234P06'):
        out = os.path.join(self.tmp.name, 'Program.bin')
        cmd = [UPDATE_PACK, 'create', '-o', out, '--inner', '1.2.4', '--second', 'x',
               '--pub', pub, '--compat', 'NVR-X$NVR-Y', '--count', '11']
        for pos, data in sorted(entries.items()):
            path = os.path.join(self.tmp.name, 'entry%d' % pos)
            with open(path, 'wb') as f:
                f.write(data)
            cmd += ['--entry', '%d=%s' % (pos, path)]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        with open(out, 'rb') as f:
            return bytearray(f.read())

    def both(self, package, words):
        """(check report, check status, board result, partitions changed)."""
        dev = Device()
        self.addCleanup(dev.close)
        dev.proc['board_type'] = 'NVR-X\n'
        dev.write('/program/.version', VERSION_FILE)
        dev.write('/mnt/usb/Program.bin', bytes(package))
        files = {}
        for name in ('mtd', 'cmdline', 'mounts'):
            files[name] = os.path.join(self.tmp.name, name)
            with open(files[name], 'w') as f:
                f.write(dev.proc[name])
        pkg = os.path.join(self.tmp.name, 'Program.bin')
        with open(pkg, 'wb') as f:
            f.write(bytes(package))
        p = subprocess.run([UPDATE_PACK, 'check', '--json', '--board', 'NVR-X', '--version',
                            'B1234P05', '--inner', '1.2.3', '--mtd', files['mtd'],
                            '--cmdline', files['cmdline'], '--mounts', files['mounts'],
                            '--request', ' '.join(words), pkg],
                           capture_output=True, text=True)
        report = json.loads(p.stdout)
        r = dev.run(['update', '-local', '/mnt/usb'] + words)
        # The emulated flash starts erased: a written partition holds data.
        changed = {n for n in ROWS.values() if r.flash(n).strip(b'\xff')}
        return report, p.returncode, r, changed

    def test_good_refused_and_in_part(self):
        good = {3: image(3, 70000), 4: image(5, 150000), 5: image(7, 30000)}
        past_end = self.package(good)
        at = 2052 + 5 * 144 + 128  # the web plug-in's length
        past_end[at:at + 4] = struct.pack('<I', 10 ** 6)
        cases = [
            # what, package, words, check status, board ends 0, rows written
            ('good', self.package(good), ['all', '-w'], 0, True, {'mtd4', 'mtd5', 'mtd6'}),
            ('not newer', self.package(good, pub='B1234P05'), ['all', '-w'], 1, False, set()),
            ('web plug-in absent', self.package({3: good[3], 4: good[4]}), ['all', '-w'], 3,
             True, {'mtd4', 'mtd5'}),
            # The run fails with the web plug-in's refusal: kernel and program
            # are written, the web partition is left as it was.
            ('web plug-in past the end', past_end, ['all', '-w'], 1, False, {'mtd4', 'mtd5'}),
        ]
        for what, package, words, status, board_ok, rows in cases:
            with self.subTest(what):
                report, code, r, changed = self.both(package, words)
                self.assertEqual(code, status, report['steps'])
                self.assertEqual(report['status'], code)
                self.assertEqual({ROWS[n] for n in report['written']}, rows)
                self.assertEqual(changed, rows, r)
                self.assertEqual(r.status == 0, board_ok, r)
                self.assertEqual(code in (0, 3), r.status == 0)
                if not board_ok:
                    self.assertEqual(report['board_status'], r.status)


if __name__ == '__main__':
    unittest.main()
