"""The campaigns in short, for every test run: a few dozen mutated packages
through whole installations, a few power cuts of each kind, a short soak
(CAMPAIGN_CASES, CAMPAIGN_POINTS and CAMPAIGN_RUNS make them longer; the
seed is fixed, so a failure here replays the same way). And the campaign's
own readers and checks, shown to catch what they are there to catch."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from campaign import board, bootenv, common, pack, packages, powercut, soak  # noqa: E402
from device.sandbox import build_path  # noqa: E402

SEED = 'ci-1'
CASES = int(os.environ.get('CAMPAIGN_CASES', '36'))
POINTS = int(os.environ.get('CAMPAIGN_POINTS', '4'))
RUNS = int(os.environ.get('CAMPAIGN_RUNS', '6'))
WORKERS = 2


class Readers(unittest.TestCase):
    """The independent readings agree with the package tool and the format."""

    def test_payload_checksum_agrees_with_the_package_tool(self):
        with tempfile.TemporaryDirectory() as d:
            image = os.path.join(d, 'img')
            with open(image, 'wb') as f:
                f.write(bytes(range(256)) * 1001)
            out = os.path.join(d, 'Program.bin')
            subprocess.run([build_path('update-pack'), 'create', '-o', out, '--inner', '1',
                            '--second', 'x', '--pub', 'B1234P06', '--compat', 'A$B',
                            '--count', '11', '--entry', '3=%s' % image], check=True,
                           capture_output=True)
            with open(out, 'rb') as f:
                blob = bytearray(f.read())
        self.assertEqual(pack.stated_crc(blob), pack.payload_crc(blob))
        self.assertEqual(pack.crc_mpeg2(b'123456789'), 0x0376E6E7)  # the catalogue's check
        self.assertEqual(pack.crc_mpeg2(bytes(blob[4096:5000])),
                         pack.crc_mpeg2_slow(bytes(blob[4096:5000])))
        e = pack.entry(blob, 3)
        self.assertEqual(pack.entry_data(blob, e), bytes(range(256)) * 1001)
        blob[4096] ^= 1
        self.assertNotEqual(pack.stated_crc(blob), pack.payload_crc(blob))
        self.assertTrue(pack.fix_crc(blob))
        self.assertEqual(pack.stated_crc(blob), pack.payload_crc(blob))

    def test_head_checksum_and_board_list_read_as_the_format_says(self):
        blob = bytearray(4096)
        cases = [(b'1$x$B$123', 123), (b'1$x$B', 0), (b'1$x$B$ -5x', (-5) & 0xFFFFFFFF),
                 (b'1$x$B$4294967296', 0), (b'1$x$B$+7$9', 7), (b'1$x$B$abc', 0)]
        for head, want in cases:
            pack.set_text(blob, 0, 256, head)
            self.assertEqual(pack.stated_crc(blob), want, head)
        lists = [(b'A$NVR-X', True), (b'', False), (b'$' * 64 + b'NVR-X', False),
                 (b'$' * 63 + b'NVR-X', True), (b'NVR-X' + b'Y' * 20, False)]
        for names, want in lists:
            pack.set_text(blob, 256, 1792, names)
            self.assertEqual(pack.board_compatible(blob, 'NVR-X'), want, names)
        self.assertFalse(pack.board_compatible(blob, ''))
        pack.set_text(blob, 256, 1792, b'ABCDEFGHIJKLMNOPQRSxyz')
        self.assertTrue(pack.board_compatible(blob, 'ABCDEFGHIJKLMNOPQRStuv'))

    def test_entries_past_the_file_or_the_count_are_absent(self):
        blob = bytearray(4096 + 10)
        pack.set_u32(blob, 2048, 4)
        pack.set_u32(blob, pack.entry_field_offset(3, 'length'), 10)
        pack.set_u32(blob, pack.entry_field_offset(3, 'offset'), 4096)
        self.assertIsNone(pack.entry(blob, 4))
        self.assertEqual(pack.entry_data(blob, pack.entry(blob, 3)), bytes(10))
        # A table cut by the end of the file reads as zero from there.
        short = blob[:pack.entry_field_offset(3, 'length') + 2]
        self.assertEqual(pack.entry(short, 3).length, 10)
        pack.set_u32(blob, pack.entry_field_offset(3, 'length'), 11)
        self.assertIsNone(pack.entry_data(blob, pack.entry(blob, 3)))
        # A wrapping range is not inside the file.
        pack.set_u32(blob, pack.entry_field_offset(3, 'offset'), 0xFFFFFFF0)
        pack.set_u32(blob, pack.entry_field_offset(3, 'length'), 0x20)
        self.assertIsNone(pack.entry_data(blob, pack.entry(blob, 3)))

    def test_boot_environment_reader(self):
        env = {b'bootcmd': b'run x', b'a': b''}
        for size in bootenv.BLOCK_SIZES:
            block = bootenv.make_block(env, size)
            self.assertEqual(bootenv.read_copy(block), (size, env))
        self.assertIsNone(bootenv.read_copy(b'\xff' * 0x80000))
        block = bytearray(bootenv.make_block(env, 0x20000))
        block[10] ^= 1
        self.assertIsNone(bootenv.read_copy(bytes(block)))
        # A CRC that holds over data that is no variable list: not valid.
        junk = b'\xff' * (0x20000 - 4)
        self.assertIsNone(bootenv.read_copy(struct.pack('<I', zlib.crc32(junk)) + junk))


class FakeResult:
    def __init__(self, flash, tmp=()):
        self._flash = flash
        self._tmp = list(tmp)

    def flash(self, name):
        n = int(name[3:])
        return self._flash.get(n, board.old(n))

    def listdir(self, path):
        return self._tmp


class Checks(unittest.TestCase):
    """The invariant checks flag the states they stand against."""

    def setUp(self):
        self.blob = bytearray(4096 + 3000)
        pack.set_u32(self.blob, 2048, 11)
        pack.set_u32(self.blob, pack.entry_field_offset(3, 'offset'), 4096)
        pack.set_u32(self.blob, pack.entry_field_offset(3, 'length'), 3000)
        self.blob[4096:] = bytes(i % 251 for i in range(3000))

    def violations(self, flash, words=('all',), bad=None, env=False, tmp=()):
        v = []
        r = FakeResult(flash, tmp)
        board.check_flash(r, list(words), self.blob, bad or {}, env, v)
        board.check_tmp(r, v)
        return v

    def test_flash_states(self):
        image = bytes(self.blob[4096:])
        kernel = board.written(4, image)
        self.assertEqual(self.violations({}), [])
        self.assertEqual(self.violations({4: kernel}), [])
        self.assertEqual(self.violations({4: board.written(4, image, bad=(0,))}, bad={4: (0,)}),
                         [])
        cases = [({4: board.erased(4)}, 'mtd4: changed'),
                 ({4: kernel[:-1] + b'\0'}, 'does not hold exactly'),
                 ({5: board.erased(5)}, 'carries no such image'),
                 ({1: board.erased(1)}, 'outside the request'),
                 ({3: board.erased(3)}, 'outside the request'),
                 ({2: b'\xff' * len(board.old(2))}, 'outside the request')]
        for flash, what in cases:
            v = self.violations(flash)
            self.assertTrue(v and what in v[0], (what, v))
        self.assertEqual(self.violations({3: board.erased(3)}, words=('config',)), [])
        resealed = bootenv.make_block(board.ENV, 0x20000) + board.old(2)[0x20000:]
        pack.set_u32(self.blob, pack.entry_field_offset(0, 'offset'), 4096)
        pack.set_u32(self.blob, pack.entry_field_offset(0, 'length'), 3000)
        new_uboot = board.written(1, bytes(self.blob[4096:]))
        self.assertEqual(self.violations({2: resealed, 1: new_uboot}, words=('uboot',), env=True),
                         [])
        v = self.violations({2: resealed}, words=('uboot',), env=True)
        self.assertIn('the old boot loader stays', v[0])
        v = self.violations({2: b'\xff' * len(board.old(2))}, words=('uboot',), env=True)
        self.assertIn('boot environment copy lost', v[0])

    def test_tmp_names(self):
        self.assertEqual(self.violations({}, tmp=['busybox', 'lnAll.bin', 'oem']), [])
        v = self.violations({}, tmp=['update', 'lnAll.bin.tmp'])
        self.assertEqual(len(v), 2, v)


class ShortCampaigns(unittest.TestCase):
    """Zero invariant breaks in a short run of each campaign."""

    @classmethod
    def setUpClass(cls):
        out = os.path.join(build_path('campaign'), 'ctest-%d' % os.getpid())
        cls.ws = common.Workspace(out)
        cls.ws.prepare()

    @classmethod
    def tearDownClass(cls):
        cls.ws.close()
        if not os.listdir(cls.ws.failures):
            shutil.rmtree(cls.ws.out, ignore_errors=True)

    def breaks(self, results):
        return ['%s: %s (kept in %s)' % (r.get('index', r.get('k')), '; '.join(r['violations']),
                                         r.get('kept')) for r in results if r['violations']]

    def test_mutated_packages(self):
        print('packages: seed %s, %d cases' % (SEED, CASES))
        results = packages.campaign(self.ws, SEED, CASES, WORKERS)
        self.assertEqual(len(results), CASES)
        self.assertEqual(self.breaks(results), [])
        # The package tool's check gives the board's own verdict on each.
        # The package tool's check gives the board's own exit status and rows
        # on each, for the keyless tool and for the keyed one.
        differ = ['%d (%s): %s' % (r['index'], r['mode'], r['agreement']['why'])
                  for r in results if not r['agreement']['agree']]
        differ += ['%d (%s, keyed): %s' % (r['index'], r['mode'], r['keyed']['agreement']['why'])
                   for r in results if not r['keyed']['agreement']['agree']]
        print('check against the board: %d of %d runs agree (exact status, keyless and keyed)' %
              (2 * CASES - len(differ), 2 * CASES))
        self.assertEqual(differ, [])

    def test_known_disagreements(self):
        for case, blob in packages.known_cases(self.ws):
            with self.subTest(mode=' '.join(case['words'] + case['options']),
                              mutations=case['mutations']):
                r = packages.execute(self.ws, case, blob)
                self.assertEqual(r['violations'], [])
                self.assertTrue(r['agreement']['agree'], r['agreement'])
                self.assertTrue(r['keyed']['agreement']['agree'], r['keyed']['agreement'])
                # The cases are the ones they are meant to be.
                if case['mutations']:
                    self.assertEqual(r['keyed']['status'], 252, r['keyed'])

    def test_power_cuts(self):
        report = powercut.campaign(self.ws, ['all', 'uboot', 'tool'], POINTS, WORKERS)
        for kind in ('all', 'uboot', 'tool'):
            self.assertGreaterEqual(report[kind]['points'], POINTS, report[kind])
            self.assertEqual(report[kind]['breaks'], 0, report[kind])

    def test_soak(self):
        report = soak.campaign(self.ws, RUNS)
        self.assertEqual(report['runs'], RUNS, report)
        self.assertEqual(report['violations'], [])


if __name__ == '__main__':
    unittest.main()
