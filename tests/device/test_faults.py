"""Faults injected into whole installs on the simulated device: every erase
and every write step of an "all" install failing, the process killed at each
step of the boot-environment rewrite, /tmp full during a download and
during the package copy, and a package cut short at each boundary."""

import os
import unittest

from device import servers
from device.env_blocks import (BAKENV_OFFSET, ENV_OFFSET, ENV_SIZE, LARGE, LARGE_BLOCK_VERSION,
                               SMALL, SMALL_BLOCK_VERSION, crc_ok, pattern, sealed)
from device.run_packages import IMAGES, flash_untouched, make_device, make_package
from device.sandbox import CHIP_SIZE, Device, build_path, update_under_test
from support.mtdemu import flash_image

FAILED = 'Update failed. System reboot soon...\n'
SUCCESS = 'Update success. System reboot now...'
FINAL = 'NAND flash write final failed.\n'
TRACE = '/.sandbox/out/mtd.trace'

# The partitions of the "all" install in the order they are written.
STEPS = ['/dev/mtd4', '/dev/mtd5', '/dev/mtd6']


def trace(r):
    path = os.path.join(r.run_dir, 'out', 'mtd.trace')
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.split() for line in f]


def write_failures(r):
    return [line for line in r.stdout.splitlines(True) if line.startswith('NAND flash write failed[')]


class FlashStepFaults(unittest.TestCase):
    """One step of the install fails; what follows it must not touch flash."""

    # (name, failing partition, failed nandwrite calls or None, emulation
    #  keys, exit status, console line expected)
    CASES = [
        ('kernel write fails 3 times', 0, 3, {}, 0, None),
        ('kernel write fails 9 times', 0, 9, {}, 0, None),
        ('kernel write fails 10 times', 0, 10, {}, 255, FINAL),
        ('program write fails 9 times', 1, 9, {}, 0, None),
        ('program write fails 10 times', 1, 10, {}, 255, FINAL),
        ('web write fails 9 times', 2, 9, {}, 0, None),
        # The web resources' failure is the install's result.
        ('web write fails 10 times', 2, 10, {}, 255, FINAL),
        # The erase applet's status is passed up unchanged.
        ('kernel erase fails', 0, None, {'fail_erase': '0'}, 1, 'Erase flash failed.\n'),
        ('program erase fails', 1, None, {'fail_erase': '0x40000'}, 1, 'Erase flash failed.\n'),
        ('web erase fails', 2, None, {'fail_erase': '0'}, 1, 'Erase flash failed.\n'),
    ]

    def run_case(self, step, failures, keys):
        dev = make_device(self, make_package(tool=False))
        dev.env['MTDEMU_TRACE'] = TRACE
        if failures is not None:
            dev.tool('nandwrite', statuses=[0] * step + [1] * failures + [0])
        if keys:
            dev.mtd(STEPS[step], **keys)
        return dev.run(['update', '-local', '/mnt/usb', 'all'])

    def test_each_step_failing_in_turn(self):
        for name, step, failures, keys, status, line in self.CASES:
            with self.subTest(name):
                r = self.run_case(step, failures, keys)
                written = [c[1] for c in r.calls('nandwrite')]
                if failures is not None:
                    # Up to ten attempts, each failure numbered; a final line
                    # after the tenth.
                    attempts = min(failures + 1, 10)
                    self.assertEqual(written[step:step + attempts], [STEPS[step]] * attempts, r)
                    self.assertEqual(write_failures(r), ['NAND flash write failed[%d].\n' % i
                                                         for i in range(min(failures, 10))], r)
                    self.assertEqual(r.stdout.count(FINAL), 1 if failures >= 10 else 0, r)
                if line:
                    self.assertIn(line, r.stdout, r)
                self.assertEqual(r.status, status, r)
                if status:
                    # Nothing after the failing step: no later partition was
                    # erased or written, by the tool or by a double.
                    later = STEPS[step + 1:]
                    touched = {t[1] for t in trace(r) if t[0] in ('erase', 'write')}
                    self.assertFalse(touched & set(later), (name, touched))
                    self.assertFalse(set(written) & set(later), r)
                    self.assertEqual(r.rate_file, '101', r)
                    self.assertEqual(r.stdout.count(FAILED), 1, r)
                    self.assertNotIn(SUCCESS, r.stdout)
                else:
                    self.assertEqual(r.rate_file, '100', r)
                    self.assertTrue(r.stdout.endswith(SUCCESS), r)
                    for part, data in zip(STEPS, [d for _, d in sorted(IMAGES.items())]):
                        if line is None or part != STEPS[step]:
                            self.assertEqual(r.flash('mtd' + part[-1])[:len(data)], data, part)
                # The reboot procedure ran once: three signals to process 1,
                # then the reset character.
                self.assertEqual(r.sigterms, 3, r)
                self.assertEqual(r.rmc, 'r')
                # The erase applet names the refused request; nothing else.
                self.assertEqual(r.stderr, 'update: ioctl 0x40084d02 failed (error Input/output '
                                 'error)\n' if keys else '', r)

    def test_failure_under_the_handed_over_tool_ends_both_tools_once(self):
        dev = make_device(self, make_package(tool=True))
        dev.tool('nandwrite', statuses=[0] + [1] * 10 + [0])
        r = dev.run(['update', '-local', '/mnt/usb', 'all'])
        self.assertEqual(r.status, 255, r)
        self.assertEqual(r.stdout.count(FINAL), 1, r)
        self.assertIn('Launch update cmd (/tmp/busybox update -local /mnt/usb/ all -w -loop) '
                      'failed', r.stdout)
        self.assertEqual([c[1] for c in r.calls('nandwrite')], ['/dev/mtd4'] + ['/dev/mtd5'] * 10)
        # Each of the two tools reports the failure and runs the reboot
        # procedure once (the device's reboot ends the waiting first tool).
        self.assertEqual(r.stdout.count(FAILED), 2, r)
        self.assertEqual(r.sigterms, 6, r)
        self.assertEqual(r.rate_file, '101', r)


class EnvironmentPowerCut(unittest.TestCase):
    """The tool killed right after each erase and write of the rewrite."""

    def setUp(self):
        self.dev = Device(name='envcut')
        self.addCleanup(self.dev.close)
        self.dev.install_host(build_path('tests', 'support', 'flashdrv', 'flashdrv'),
                              '/usr/bin/flashdrv')

    def chip(self, bakenv_size, env, bakenv):
        flash_image.write(os.path.join(self.dev.flash_dir, 'chip.img'), CHIP_SIZE,
                          {ENV_OFFSET: env, BAKENV_OFFSET: bakenv})
        for state in ('mtd2.state', 'mtd7.state'):
            path = os.path.join(self.dev.flash_dir, state)
            if os.path.exists(path):
                os.unlink(path)

    def read(self, offset, size):
        return flash_image.read(os.path.join(self.dev.flash_dir, 'chip.img'), offset, size)

    def test_one_copy_holds_a_valid_crc_after_a_kill_at_any_step(self):
        for version, block in ((SMALL_BLOCK_VERSION, SMALL), (LARGE_BLOCK_VERSION, LARGE)):
            # Only the backup starts out valid; a backup as large as the block.
            env = pattern(ENV_SIZE, 1)
            bakenv = sealed(pattern(block, 2), block)
            base = Device.mtd_config
            self.dev.mtd_config = lambda: base(self.dev).replace(
                'offset=%d size=%d' % (BAKENV_OFFSET, 0x20000),
                'offset=%d size=%d' % (BAKENV_OFFSET, block))
            for device in ('/dev/mtd2', '/dev/mtd7'):
                completed = False
                for n in range(1, 64):
                    with self.subTest(version=version, device=device, kill_after=n):
                        self.chip(block, env, bytes(bakenv))
                        self.dev.mtd_extra = {device: {'kill_after': n}}
                        r = self.dev.run(['flashdrv', 'envcrc', version])
                        primary = self.read(ENV_OFFSET, block)
                        backup = self.read(BAKENV_OFFSET, block)
                        self.assertTrue(crc_ok(primary, block) or crc_ok(backup, block), r)
                        if r.exited:
                            # The primary, never intact here, takes the backup's data.
                            self.assertEqual(r.stdout, '/dev/mtd2 holds no intact environment, '
                                             'rewritten from /dev/mtd7\nresult 0\n', r)
                            completed = True
                        else:
                            self.assertEqual(r.signal, 9, r)
                    if completed:
                        break
                # Killed after every operation there is, then run through.
                self.assertTrue(completed, (version, device))
                self.assertGreater(n, 1, (version, device))


class FullTmp(unittest.TestCase):
    """A small /tmp: the package does not fit, the tool's own copies do."""

    def tmp_size(self, tools, package):
        # Room for that many copies of the tool, not for the package.
        return '%dk' % ((tools * os.path.getsize(update_under_test()) + len(package) // 2) // 1024)

    def test_package_copy_to_tmp_fails_cleanly_and_writes_nothing(self):
        package = make_package(tool=True)
        dev = make_device(self, package, tmp_size=self.tmp_size(2, package), usb_disk=True)
        r = dev.run(['update', '-local', '/mnt/usb', 'all'])
        # The copy's status is the run's result.
        self.assertEqual(r.status, 1, r)
        self.assertIn('update relocate /mnt/usb/Program.bin -> /tmp/Program.bin\n', r.stdout, r)
        self.assertIn(']relocate cmd /bin/cp -f /mnt/usb/Program.bin /tmp/Program.bin failed.\n',
                      r.log, r.log)
        self.assertEqual(r.stderr, 'cp: write error: No space left on device\n')
        self.assertNotIn('Launch update cmd', r.stdout)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertTrue(flash_untouched(r))
        self.assertEqual(r.stdout.count(FAILED), 1, r)
        self.assertEqual(r.sigterms, 3, r)
        # The partial copy fills /tmp: the failure code may find no room.
        self.assertIn(r.rate_file, ('', '101'), r)

    def test_download_into_a_full_tmp_fails_without_writing(self):
        # Far larger than the room left beside the relocated tool (the
        # download fails before anything looks at the contents).
        package = make_package(tool=False) + b'\0' * (8 << 20)
        size = '%dk' % ((3 * os.path.getsize(update_under_test()) // 2 + (2 << 20)) // 1024)
        dev = make_device(self, None, tmp_size=size, speed=10)
        srv = servers.nginx(dev, {'Program.bin': package})
        r = dev.run(['update', '-cirrova', srv.url('Program.bin'), 'all'])
        # libcurl's write error (23) becomes the download failure 4.
        self.assertEqual(r.status, 4, r)
        self.assertIn('Download failed err is[4]\n', r.stdout)
        self.assertEqual(r.rate_file, '101', r)
        self.assertEqual(r.calls('nandwrite'), [])
        self.assertTrue(flash_untouched(r))
        self.assertEqual(r.stdout.count(FAILED), 1, r)
        self.assertEqual(r.sigterms, 3, r)


class CutPackage(unittest.TestCase):
    """A package that ends early at each region is refused before any write."""

    READ = 'Read image file failed. BinFile:/mnt/usb/Program.bin\n'
    CRC = 'update check crc failed.\n'
    # (name, length kept, exit status, message)
    CUTS = [
        ('inside the head', 100, 255, READ),
        ('inside the list', 1000, 255, READ),
        ('inside the table', 2052 + 144 * 3 + 10, 252, CRC),
        ('at the payload start', 4096, 252, CRC),
        ('inside the payload', 4096 + 200000, 252, CRC),
        ('one byte short', -1, 252, CRC),
    ]

    def test_cut_package_is_refused_and_writes_nothing(self):
        whole = make_package(tool=False)
        for name, at, status, message in self.CUTS:
            with self.subTest(name):
                dev = make_device(self, whole[:at])
                r = dev.run(['update', '-local', '/mnt/usb', 'all'])
                self.assertEqual(r.status, status, r)
                self.assertIn(message, r.stdout)
                self.assertEqual(r.calls('nandwrite'), [], r)
                self.assertTrue(flash_untouched(r))
                self.assertEqual(r.stdout.count(FAILED), 1, r)
                self.assertEqual(r.sigterms, 3, r)
                self.assertEqual(r.rate_file, '101', r)


if __name__ == '__main__':
    unittest.main()
