"""Signed packages for the scenarios of a tool built with a signing key (the
build's `keyed/update`, whose key pair the build made in its own tree): the
packages, a second key made at test time, and the ways a signed package is
altered."""

import os
import re
import struct
import subprocess
import tempfile
import unittest

from device.run_packages import ALL_PARTITIONS, flash_untouched, make_device, make_package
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
# The private directory a keyed tool reads its one copy of the package into,
# and hands over to the packaged tool.
SNAPSHOT_DIR = r'/tmp/update-work\.[A-Za-z0-9]{6}/'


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


class SignedBase(unittest.TestCase):
    """Packages of the scenarios: `good` is signed with the tool's key; `bad`
    lists (name, package, refusal message) of the unsigned one, one signed by
    another key, one with a changed board list and one with a changed payload
    byte whose checksum was mended."""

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

    def assert_launched(self, r, words):
        """The packaged tool was launched on the snapshot's directory with
        `words` after it; returns that directory."""
        m = re.search(r'Launch update cmd \(/tmp/busybox update -local (%s) %s\)\n' %
                      (SNAPSHOT_DIR, re.escape(words)), r.stdout)
        self.assertIsNotNone(m, r)
        return m.group(1)

    def assert_nothing_done(self, r):
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual(r.calls('loadtools'), [])
        # The boot environment (mtd2, mtd7) included.
        self.assertTrue(flash_untouched(r, ALL_PARTITIONS + ['mtd1', 'mtd2', 'mtd7']))
        self.assertNotIn('Launch update cmd', r.stdout)
        self.assertFalse(r.exists('/tmp/busybox'))
        self.assertFalse(r.exists('/tmp/custom.zip'))
        # The snapshot of the refused package went with the run.
        self.assertEqual([n for n in r.listdir('/tmp') if n.startswith('update-work')], [])
