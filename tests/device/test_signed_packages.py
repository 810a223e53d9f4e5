"""Signed packages on the simulated device.

A tool built with a signing key (the build's `keyed/update`, whose key pair
the build made in its own tree) installs a package signed with that key, and
refuses, on the package path (also forced and check-only) and on the
hand-over path, every package without a valid signature: unsigned, signed
by another key (made here), with a changed board list, or with a changed
payload byte whose payload checksum was mended to match. A refused package
writes nothing and no packaged tool runs. A tool built without keys installs
a signed package exactly as the unsigned one."""

import os
import struct
import subprocess
import tempfile
import unittest

from device.run_packages import (ALL_PARTITIONS, IMAGES, flash_untouched, make_device,
                                 make_package, TOOL_POS)
from device.sandbox import build_path

KEYED_TOOL = build_path('keyed', 'update')
TEST_KEY = build_path('keyed', 'test.key')
PACK_TOOL = build_path('update-pack')
PACKAGE_PATH = '/mnt/usb/Program.bin'
NOT_SIGNED = 'update package %s is not signed.\n' % PACKAGE_PATH
BAD_SIGNATURE = 'update package %s has a bad signature of key %%s.\n' % PACKAGE_PATH
UNKNOWN_KEY = 'update package %s is signed by unknown key %%s.\n' % PACKAGE_PATH
PAYLOAD = 4096
COMPAT = 256
SCRIPT_TOOL = b'#!/bin/sh\necho "packaged tool ran: $*"\n'


def pack(*args):
    return subprocess.run([PACK_TOOL] + list(args), check=True, capture_output=True, text=True)


def key_id(pub):
    with open(pub) as f:
        return f.read().split()[1]


def signed(package, key):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, 'Program.bin')
        with open(path, 'wb') as f:
            f.write(package)
        pack('sign', '--key', key, path)
        with open(path, 'rb') as f:
            return f.read()


def crc_mpeg2(data, crc=0xFFFFFFFF):
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc


def unshift32(crc):
    """The register before 32 zero bits that left `crc`."""
    for _ in range(32):
        crc = ((crc ^ 0x04C11DB7) >> 1) | 0x80000000 if crc & 1 else crc >> 1
    return crc


def payload_changed(package):
    """One payload byte flipped, and the last four bytes chosen so that the
    payload checksum stays the one the head states: the front region is the
    signed one, byte for byte."""
    blob = bytearray(package)
    blob[PAYLOAD + 1000] ^= 0x01
    want = crc_mpeg2(package[PAYLOAD:])
    before = crc_mpeg2(bytes(blob[PAYLOAD:-4]))
    blob[-4:] = struct.pack('>I', before ^ unshift32(want))
    assert crc_mpeg2(bytes(blob[PAYLOAD:])) == want
    return bytes(blob)


def board_list_changed(package):
    blob = bytearray(package)
    at = blob.index(b'NVR-X$NVR-Y', COMPAT)
    blob[at:at + 11] = b'NVR-X$NVR-Z'
    return bytes(blob)


class SignedPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        other = os.path.join(cls.tmp.name, 'other')
        pack('keygen', other)
        cls.other_key = other + '.key'
        cls.unknown_key = UNKNOWN_KEY % key_id(other + '.pub')
        cls.test_key_id = key_id(TEST_KEY[:-len('.key')] + '.pub')
        cls.bad_signature = BAD_SIGNATURE % cls.test_key_id
        cls.plain = make_package(tool=True)
        cls.good = signed(cls.plain, TEST_KEY)
        cls.bad = [
            ('unsigned', cls.plain, NOT_SIGNED),
            ('other key', signed(cls.plain, cls.other_key), cls.unknown_key),
            ('board list changed', board_list_changed(cls.good), cls.bad_signature),
            ('payload changed, checksum mended', payload_changed(cls.good), cls.bad_signature),
        ]

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def keyed_device(self, package):
        dev = make_device(self, package)
        dev.install_host(KEYED_TOOL, '/usr/bin/update')
        return dev

    def test_the_tampered_packages_differ_only_where_meant(self):
        # The payload case keeps the signed front region and the stated checksum.
        changed = payload_changed(self.good)
        self.assertEqual(changed[:PAYLOAD], self.good[:PAYLOAD])
        self.assertNotEqual(changed, self.good)
        for name, package, _ in self.bad:
            with tempfile.NamedTemporaryFile(suffix='Program.bin') as f:
                f.write(package)
                f.flush()
                crc = subprocess.run([PACK_TOOL, 'verify', f.name], capture_output=True)
                self.assertEqual(crc.returncode, 0, (name, crc.stdout))

    def test_signed_package_installs_through_the_packaged_tool(self):
        dev = self.keyed_device(self.good)
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
        self.assertEqual(r.status, 0, r)
        self.assertIn('update package %s signed by key %s.\n' % (PACKAGE_PATH, self.test_key_id),
                      r.log)
        self.assertIn('Launch update cmd (/tmp/busybox update -local /mnt/usb/ all -w -loop)\n',
                      r.stdout)
        self.assertEqual([c[1] for c in r.calls('nandwrite')],
                         ['/dev/' + p for p in ALL_PARTITIONS], r)
        for name, (_, data) in zip(ALL_PARTITIONS, sorted(IMAGES.items())):
            self.assertEqual(r.flash(name)[:len(data)], data, name)

    def test_signed_package_without_a_tool_installs(self):
        dev = self.keyed_device(signed(make_package(tool=False), TEST_KEY))
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
        self.assertEqual(r.status, 0, r)
        self.assertNotIn('Launch update cmd', r.stdout)
        self.assertEqual([c[1] for c in r.calls('nandwrite')],
                         ['/dev/' + p for p in ALL_PARTITIONS], r)
        self.assertTrue(r.stdout.endswith('Write flash over.\ndone!\n'), r)

    def assert_nothing_done(self, r):
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual(r.calls('loadtools'), [])
        # The boot environment (mtd2, mtd7) included.
        self.assertTrue(flash_untouched(r, ALL_PARTITIONS + ['mtd1', 'mtd2', 'mtd7']))
        self.assertNotIn('Launch update cmd', r.stdout)
        self.assertFalse(r.exists('/tmp/busybox'))
        self.assertFalse(r.exists('/tmp/custom.zip'))

    def test_package_path_refuses_without_a_valid_signature_also_forced(self):
        for name, package, message in self.bad:
            for words in ([], ['-f']):
                with self.subTest(name, words=words):
                    dev = self.keyed_device(package)
                    r = dev.run(['update', '-local', '/mnt/usb', 'all'] + words)
                    self.assertEqual(r.status, 252, r)
                    self.assertIn(message, r.stdout)
                    self.assertIn('err:-4!', r.stdout)
                    self.assert_nothing_done(r)
                    self.assertEqual(r.rate_file, '101')
                    self.assertTrue(r.stdout.endswith('Update failed. System reboot soon...\n'),
                                    r)

    def test_check_only_reports_a_missing_or_bad_signature_like_a_checksum_failure(self):
        for name, package, message in self.bad:
            with self.subTest(name):
                dev = self.keyed_device(package)
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-check'])
                self.assertEqual(r.status, 252, r)
                self.assertIn(message + 'err:-4!\nload or update failed!err:-4\n', r.stdout)
                self.assert_nothing_done(r)
                self.assertEqual((r.sigterms, r.rmc), (0, ''), r)
        dev = self.keyed_device(self.good)
        r = dev.run(['update', '-local', '/mnt/usb', 'all', '-check'])
        self.assertEqual(r.status, 0, r)
        self.assert_nothing_done(r)

    def test_hand_over_path_runs_the_packaged_tool_only_for_a_valid_signature(self):
        # The package's tool is a script that reports its run.
        script = make_package(tool=False, extra={TOOL_POS: SCRIPT_TOOL})
        good = signed(script, TEST_KEY)
        cases = [
            ('unsigned', script, NOT_SIGNED),
            ('other key', signed(script, self.other_key), self.unknown_key),
            ('board list changed', board_list_changed(good), self.bad_signature),
            ('payload changed, checksum mended', payload_changed(good), self.bad_signature),
            ('signed', good, None),
        ]
        for name, package, message in cases:
            with self.subTest(name):
                dev = self.keyed_device(package)
                r = dev.run(['update', '-local', '/mnt/usb', 'all', '-web'])
                if message is None:
                    self.assertEqual(r.status, 0, r)
                    self.assertIn('Launch update cmd (/tmp/busybox update -local /mnt/usb/ all '
                                  '-web -loop)\npackaged tool ran: update -local /mnt/usb/ all '
                                  '-web -loop\n', r.stdout)
                    self.assertEqual(r.file('/tmp/busybox'), SCRIPT_TOOL)
                    continue
                self.assertEqual(r.status, 252, r)
                self.assertIn(message, r.stdout)
                self.assertNotIn('packaged tool ran', r.stdout)
                self.assert_nothing_done(r)
                self.assertEqual(r.rate_file, '101')
                self.assertEqual((r.sigterms, r.rmc), (0, ''), r)

    def test_tool_without_keys_installs_a_signed_package_as_an_unsigned_one(self):
        runs = {}
        for name, package in (('unsigned', self.plain), ('signed', self.good)):
            dev = make_device(self, package)
            runs[name] = dev.run(['update', '-local', '/mnt/usb', 'all', '-wait'])
            self.assertEqual(runs[name].status, 0, runs[name])
        unsigned, signed_run = runs['unsigned'], runs['signed']
        # The same lines; the worker's and the watch loop's may interleave
        # differently from run to run.
        self.assertEqual(sorted(signed_run.stdout.splitlines()),
                         sorted(unsigned.stdout.splitlines()))
        self.assertEqual(signed_run.calls('nandwrite'), unsigned.calls('nandwrite'))
        for name in ALL_PARTITIONS:
            self.assertEqual(signed_run.flash(name), unsigned.flash(name), name)
        self.assertNotIn('signed', signed_run.log)


if __name__ == '__main__':
    unittest.main()
