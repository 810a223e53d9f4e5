"""The package decision and the installation passes on the simulated device,
run through the `installdrv` test driver on packages made by `update-pack`."""

import os
import subprocess
import tempfile
import unittest

from device import sandbox
from device.sandbox import Device

UPDATE_PACK = sandbox.build_path('update-pack')
INSTALLDRV = sandbox.build_path('tests', 'support', 'installdrv', 'installdrv')
PACKAGE = '/mnt/usb/Program.bin'

# Entry positions of the default layout.
POS_KERNEL, POS_PROGRAM, POS_ACTIVEX, POS_TOOL = 3, 4, 5, 8

VERSION_FILE = 'PUB:B1720P01\nINN:1.0.0\nBUILD:2015-03-12 10:20:30\n'


def image(seed, size):
    return bytes((i * seed + 7) & 0xFF for i in range(size))


def make_package(entries, pub='B1720P02', compat='NVR-X'):
    """Bytes of a package holding {position: bytes}."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'Program.bin')
        cmd = [UPDATE_PACK, 'create', '-o', out, '--inner', '2.0.0', '--second', 'S',
               '--pub', pub, '--compat', compat, '--count', '11']
        for pos, data in sorted(entries.items()):
            path = os.path.join(tmp, 'entry%d' % pos)
            with open(path, 'wb') as f:
                f.write(data)
            cmd += ['--entry', '%d=%s' % (pos, path)]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        with open(out, 'rb') as f:
            return f.read()


def payload_crc(package):
    """CRC-32/MPEG-2 of everything after the 4096-byte front region."""
    crc = 0xFFFFFFFF
    for byte in package[4096:]:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else \
                (crc << 1) & 0xFFFFFFFF
    return crc


def corrupt(package, offset=4096 + 100):
    data = bytearray(package)
    data[offset] ^= 0x5A
    return bytes(data)


def driver_output(r):
    """The driver's "key value" lines as a dict."""
    out = {}
    for line in r.stdout.splitlines():
        key, _, value = line.partition(' ')
        if key in ('result', 'crc', 'head', 'inner', 'pub'):
            out[key] = value
    return out


@unittest.skipUnless(os.path.exists(UPDATE_PACK) and os.path.exists(INSTALLDRV),
                     'update-pack or installdrv not built')
class DeviceBase(unittest.TestCase):
    def device(self):
        dev = Device(name=self.id().rsplit('.', 1)[1])
        self.addCleanup(dev.close)
        dev.install_host(INSTALLDRV, '/usr/bin/installdrv')
        dev.proc['board_type'] = 'NVR-X\n'
        dev.write('/program/.version', VERSION_FILE)
        return dev

    def run_driver(self, dev, argv):
        r = dev.run(['installdrv'] + argv)
        self.assertEqual(r.status, 0, r)
        return r, driver_output(r)


class Decision(DeviceBase):
    def test_board_type_and_version_decide(self):
        cases = [
            # pub, compat, force, result, console line
            ('B1720P02', 'A1$NVR-X', 0, '0', None),
            ('B1720P01', 'NVR-X', 0, '-2',
             'Local version bigger than or equal as update version, not need update!\n'),
            ('B1720P00', 'NVR-X', 1, '0', None),
            ('B1720P02', 'NVR-Y$NVR-Z', 0, '-3', 'Board type is not compatible.\n'),
            ('B1720P02', 'NVR-Y', 1, '-3', 'Board type is not compatible.\n'),
        ]
        dev = self.device()
        for pub, compat, force, result, line in cases:
            with self.subTest(pub=pub, compat=compat, force=force):
                package = make_package({POS_KERNEL: image(3, 5000)}, pub=pub, compat=compat)
                dev.write(PACKAGE, package)
                r, out = self.run_driver(dev, ['decide', PACKAGE, str(force)])
                self.assertEqual(out['result'], result, r)
                self.assertEqual(int(out['crc']), payload_crc(package))
                self.assertEqual(out['head'], '2.0.0')
                self.assertEqual(out['inner'], '1.0.0')
                self.assertEqual(out['pub'], pub)
                if line:
                    self.assertIn(line, r.stdout)
                # A forced request skips the comparison and its report.
                self.assertEqual('Local PubVersion: B1720P01' in r.log,
                                 force == 0 and result != '-3', r.log)

    def test_board_that_cannot_name_itself_is_not_compatible(self):
        dev = self.device()
        dev.proc['board_type'] = '\n'
        dev.write(PACKAGE, make_package({POS_KERNEL: image(3, 5000)}, compat='NVR-X$'))
        for force in (0, 1):
            r, out = self.run_driver(dev, ['decide', PACKAGE, str(force)])
            self.assertEqual(out['result'], '-3', r)
            self.assertIn('Board type is not compatible.\n', r.stdout)

    def test_missing_version_file_refuses_even_when_forced(self):
        dev = self.device()
        dev.remove('/program/.version')
        dev.write(PACKAGE, make_package({POS_KERNEL: image(3, 5000)}))
        for force in (0, 1):
            r, out = self.run_driver(dev, ['decide', PACKAGE, str(force)])
            self.assertEqual(out['result'], '-2', r)
            self.assertIn('get Currentversion failed!\n', r.log)


class AllPass(DeviceBase):
    def test_all_pass_writes_kernel_program_and_activex(self):
        kernel, program, activex = image(3, 0x21000), image(5, 0x42000), image(7, 0x3000)
        dev = self.device()
        dev.write(PACKAGE, make_package({POS_KERNEL: kernel, POS_PROGRAM: program,
                                         POS_ACTIVEX: activex}))
        r, out = self.run_driver(dev, ['install', PACKAGE, '0xa3', '0'])
        self.assertEqual(out['result'], '0', r)
        writes = r.calls('nandwrite')
        self.assertEqual([c[1] for c in writes],
                         ['/dev/mtd4', '/dev/mtd5', '/dev/mtd6'], writes)
        self.assertEqual(r.flash('mtd4')[:len(kernel)], kernel)
        self.assertEqual(r.flash('mtd5')[:len(program)], program)
        self.assertEqual(r.flash('mtd6')[:len(activex)], activex)
        # The watcher may miss quick rewrites; what it saw comes in the order
        # of the milestones, and the last is the slave program's.
        milestones = [60, 65, 70, 80, 85, 90, 95]
        self.assertEqual(r.rates, [v for v in milestones if v in r.rates])
        self.assertEqual(r.rate_file, '95')
        for line in ('update uImage......\n', 'update program......\n',
                     'update web oem activex & logo......\n'):
            self.assertIn(line, r.stdout)
        self.assertEqual(r.flash('mtd1'), b'\xff' * 0xC0000)


class ToolHandOver(DeviceBase):
    # The package's tool: records how it was started.
    TOOL = (b'#!/bin/sh\n'
            b'for a in "$@"; do printf "%s\\n" "$a"; done > /tmp/launched\n'
            b'exit 0\n')

    def tool_package(self):
        return make_package({POS_KERNEL: image(3, 0x21000), POS_TOOL: self.TOOL})

    def test_first_level_all_request_starts_the_packages_tool(self):
        dev = self.device()
        dev.write(PACKAGE, self.tool_package())
        r, out = self.run_driver(dev, ['install', PACKAGE, '0xe3', '0'])
        self.assertEqual(out['result'], '0', r)
        self.assertEqual(r.file('/tmp/busybox'), self.TOOL)
        self.assertEqual(r.text('/tmp/launched'),
                         'update\n-local\n/mnt/usb/\nall\n-w\n-loop\n')
        self.assertIn('Launch update cmd (/tmp/busybox update -local /mnt/usb/ all -w -loop)\n',
                      r.stdout)
        # The tool did the installation; this pass wrote nothing itself.
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertEqual(r.rate_file, '20')
        self.assertIsNotNone(r.file(PACKAGE))
        self.assertFalse(r.exists('/mnt/usb/lnAll.bin'))

    def test_tool_is_extracted_in_place_of_a_link_never_through_it(self):
        # An earlier installation left "/tmp/busybox" as a link to the
        # device's tool; that tool stays as it was.
        device_tool = b'#!/bin/sh\necho device tool\n'
        dev = self.device()
        dev.write(PACKAGE, self.tool_package())
        dev.write('/tmp/update', device_tool, mode=0o755)
        dev.symlink('/tmp/busybox', '/tmp/update')
        r, out = self.run_driver(dev, ['install', PACKAGE, '0xe3', '0'])
        self.assertEqual(out['result'], '0', r)
        self.assertEqual(r.file('/tmp/update'), device_tool)
        self.assertFalse(os.path.islink(r._root_path('/tmp/busybox')))
        self.assertEqual(r.file('/tmp/busybox'), self.TOOL)
        self.assertEqual(r.text('/tmp/launched'),
                         'update\n-local\n/mnt/usb/\nall\n-w\n-loop\n')

    def test_corrupted_package_never_starts_its_tool(self):
        for force in ('0', '1'):
            with self.subTest(force=force):
                dev = self.device()
                dev.write(PACKAGE, corrupt(self.tool_package()))
                r, out = self.run_driver(dev, ['install', PACKAGE, '0xe3', force])
                self.assertEqual(out['result'], '-4', r)
                self.assertIn('update check crc failed.\n', r.stdout)
                self.assertIn('update All.bin failed! ulRet=-4\n', r.stdout)
                self.assertFalse(r.exists('/tmp/busybox'))
                self.assertIsNone(r.file('/tmp/launched'))
                self.assertEqual(r.calls('nandwrite'), [])

    def test_forced_corrupted_package_without_tool_is_still_installed(self):
        kernel = image(3, 0x21000)
        dev = self.device()
        dev.write(PACKAGE, corrupt(make_package({POS_KERNEL: kernel}), 4096 + 0x21000 - 1))
        r, out = self.run_driver(dev, ['install', PACKAGE, '0x41', '1'])
        self.assertEqual(out['result'], '0', r)
        self.assertNotIn('update check crc failed.\n', r.stdout)
        self.assertEqual(r.flash('mtd4')[:0x21000 - 1], kernel[:-1])


if __name__ == '__main__':
    unittest.main()
