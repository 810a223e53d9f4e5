"""Customization archives on the simulated device: unpacking, the device's
own identity kept in the manufacturing information, the loading tools."""

import io
import os
import random
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from device.oemdrv import driver_device, log_messages

ZIP = '/tmp/custom.zip'
UNPACK = 'mkdir -p /tmp/oem;unzip /tmp/custom.zip -d /tmp .\n'
REFUSED = 'tar file /tmp/custom.zip failed.\n'
MANU_FILE = 'UPDATE_LoadManuInfo file : /tmp/oem/manuinfo.txt.\n'
LOAD_MANU = 'loadtools /tmp/oem/manuinfoTmp.txt ManuInfo\n'
LOAD_CFG = 'loadtools /tmp/oem/cfginfo.txt CfgInfo\n'
FLASH_LOGO = 'flash_tool w /tmp/bootlogo_non.gz\n'
FLASH_RES = 'flash_tool w /tmp/res_compress.tar.gz\n'

NVRAM = ('HW_VERSION:2\n'
         'DEVICE_SERIAL_NUMBER:D100200300\n'
         'MAC_ADDRESS:00:1a:2b:3c:4d:5e\n'
         'MAC_ADDRESS_2:00:1a:2b:3c:4d:5f\n'
         'BOARD_SERIAL_NUMBER:B900800700\n')
MANU = ('PRODUCT:NVR-OEM-16\n'
        'DEVICE_SERIAL_NUMBER:OEM0000001\n'
        'MAC_ADDRESS:ff:ff:ff:ff:ff:ff\n'
        'VENDOR:Example Ltd\n'
        'BOARD_SERIAL_NUMBER:OEMBOARD01\n')
ADAPTED = ('PRODUCT:NVR-OEM-16\n'
           'DEVICE_SERIAL_NUMBER:D100200300\n'
           'MAC_ADDRESS:00:1a:2b:3c:4d:5e\n'
           'VENDOR:Example Ltd\n'
           'BOARD_SERIAL_NUMBER:B900800700\n')
CFG = b'@@\r\nE_CONFIG_VER:1.00\r\nDEFAULT_LANGUAGE:EN\r\n$$\r\n'
LOGO = bytes(range(256)) * 8
RES = b'PK\x05\x06' + b'\0' * 18

FULL = {'manuinfo.txt': MANU, 'cfginfo.txt': CFG, 'bootlogo_non.gz': LOGO, 'res.zip': RES}


def make_zip(files, extra=(), options=('-q', '-r')):
    """An archive made by the system's zip: the files under the top
    directory "oem" (a name ending in '/' is a directory, a value of
    ('link', target) a symbolic link), plus `extra` names relative to oem's
    parent directory."""
    top = tempfile.mkdtemp()
    try:
        work = os.path.join(top, 'work')
        os.makedirs(os.path.join(work, 'oem'))
        for name, data in files.items():
            path = os.path.join(work, 'oem', name)
            if name.endswith('/'):
                os.makedirs(os.path.join(path, 'inside'))
            elif isinstance(data, tuple):
                os.symlink(data[1], path)
            else:
                with open(path, 'wb') as f:
                    f.write(data.encode() if isinstance(data, str) else data)
        for name in extra:
            with open(os.path.join(work, name), 'w') as f:
                f.write('outside\n')
        subprocess.run(['zip'] + list(options) + ['../custom.zip', 'oem'] + list(extra),
                       cwd=work, check=True)
        with open(os.path.join(top, 'custom.zip'), 'rb') as f:
            return f.read()
    finally:
        shutil.rmtree(top)


class LoadCustom(unittest.TestCase):
    def load(self, archive, nvram=NVRAM, **tools):
        dev = driver_device(self, name='oem')
        if nvram is not None:
            dev.proc['nvram'] = nvram
        for tool, statuses in tools.items():
            dev.tool(tool, statuses=statuses)
        dev.write(ZIP, archive)
        r = dev.run(['oemdrv', 'loadcustom', ZIP])
        self.assertEqual(r.status, 0, r)
        return r

    def assertResult(self, r, value):
        self.assertEqual(r.stdout.splitlines()[-1], str(value), r)

    def test_every_file_loaded_with_the_device_identity(self):
        r = self.load(make_zip(FULL))
        self.assertResult(r, 0)
        self.assertEqual(r.calls('loadtools'), [['/tmp/oem/manuinfoTmp.txt', 'ManuInfo'],
                                                ['/tmp/oem/cfginfo.txt', 'CfgInfo']])
        self.assertEqual(r.kept('loadtools'), [('ManuInfo', ADAPTED.encode()), ('CfgInfo', CFG)])
        self.assertEqual(r.text('/tmp/oem/manuinfoTmp.txt'), ADAPTED)
        self.assertEqual(r.text('/tmp/oem/manuinfo.txt'), MANU)
        # The logo is moved out of /tmp/oem; the resource archive is packed
        # into a tar.gz holding it under its bare name.
        self.assertEqual(r.calls('flash_tool'), [['w', '/tmp/bootlogo_non.gz'],
                                                 ['w', '/tmp/res_compress.tar.gz']])
        kept = r.kept('flash_tool')
        self.assertEqual(kept[0], ('bootlogo_non.gz', LOGO))
        self.assertFalse(r.exists('/tmp/oem/bootlogo_non.gz'))
        with tarfile.open(fileobj=io.BytesIO(kept[1][1]), mode='r:gz') as tar:
            self.assertEqual(tar.getnames(), ['res.zip'])
            self.assertEqual(tar.extractfile('res.zip').read(), RES)
        self.assertEqual(log_messages(r.log),
                         [UNPACK, MANU_FILE, LOAD_MANU, LOAD_CFG, FLASH_LOGO, FLASH_RES])
        # Those lines go to the update log only.
        for line in (UNPACK, MANU_FILE, LOAD_MANU, LOAD_CFG, FLASH_LOGO, FLASH_RES):
            self.assertNotIn(line, r.stdout)

    def test_missing_files_are_skipped(self):
        for names, loads, flashes, messages in [
                (['manuinfo.txt'], ['ManuInfo'], [], [MANU_FILE, LOAD_MANU]),
                (['cfginfo.txt', 'bootlogo_non.gz'], ['CfgInfo'], ['bootlogo_non.gz'],
                 [MANU_FILE, LOAD_CFG, FLASH_LOGO]),
                (['res.zip'], [], ['res_compress.tar.gz'], [MANU_FILE, FLASH_RES]),
                ([], [], [], [MANU_FILE])]:
            with self.subTest(names=names):
                r = self.load(make_zip({n: FULL[n] for n in names}))
                self.assertResult(r, 0)
                self.assertEqual([c[1] for c in r.calls('loadtools')], loads)
                self.assertEqual([os.path.basename(c[1]) for c in r.calls('flash_tool')], flashes)
                self.assertEqual(log_messages(r.log), [UNPACK] + messages)

    def test_a_failing_loader_does_not_stop_the_others(self):
        for tools, failures in [
                ({'flash_tool': [3, 0]}, ['UPDATE_LoadLogoFile bootlogo_non.gz failed.\n']),
                ({'flash_tool': [0, 4]}, ['UPDATE_LoadLogoFile res.zip failed.\n']),
                ({'loadtools': [2]}, ['UPDATE_LoadManuInfo failed.\n',
                                      'UPDATE_LoadCfgInfo failed.\n'])]:
            with self.subTest(tools=tools):
                r = self.load(make_zip(FULL), **tools)
                self.assertResult(r, 0)
                self.assertEqual(len(r.calls('loadtools')), 2)
                self.assertEqual(r.calls('flash_tool'), [['w', '/tmp/bootlogo_non.gz'],
                                                         ['w', '/tmp/res_compress.tar.gz']])
                messages = log_messages(r.log)
                self.assertEqual([m for m in messages if 'failed' in m], failures)

    def test_manufacturing_file_that_cannot_be_adapted_is_not_loaded(self):
        files = dict(FULL)
        files['manuinfo.txt/'] = None
        del files['manuinfo.txt']
        r = self.load(make_zip(files))
        self.assertResult(r, 0)
        self.assertIn('Read MaunInfoFile: /tmp/oem/manuinfo.txt failed\n', r.stdout)
        self.assertEqual(r.calls('loadtools'), [['/tmp/oem/cfginfo.txt', 'CfgInfo']])
        self.assertEqual(len(r.calls('flash_tool')), 2)
        self.assertEqual(log_messages(r.log)[:5], [
            UNPACK, MANU_FILE, 'Read MaunInfoFile: /tmp/oem/manuinfo.txt failed\n',
            'UPDATE_AdaptManuInfo file failed: /tmp/oem/manuinfo.txt.\n',
            'UPDATE_LoadManuInfo failed.\n'])

    def test_unsafe_or_unreadable_archive_is_refused_with_nothing_unpacked(self):
        good = make_zip({'manuinfo.txt': MANU})
        for name, archive in [
                ('parent member', make_zip(FULL, extra=['../evil'])),
                # A name of its own in /tmp, outside the archive's "oem".
                ('member outside oem', make_zip(FULL, extra=['Program.bin'])),
                ('symbolic link member',
                 make_zip({'manuinfo.txt': ('link', '/proc/nvram')}, options=('-q', '-r', '-y'))),
                ('not a zip', b'this is a gzip file, honestly\n' * 4),
                ('truncated', good[:len(good) // 2])]:
            with self.subTest(name):
                r = self.load(archive)
                self.assertResult(r, -1)
                self.assertEqual(log_messages(r.log), [UNPACK, REFUSED])
                self.assertEqual(r.journal, [])
                self.assertFalse(r.exists('/tmp/oem'))
                self.assertFalse(r.exists('/evil'))
                # Only the archive and the device's own reboot program.
                self.assertEqual(r.listdir('/tmp'), ['custom.zip', 'reboot'])

    def test_failed_unpack_returns_its_status_and_loads_nothing(self):
        # Directory and headers intact, compressed data damaged: the archive
        # lists well, and the unpacker stops with a checksum error.
        rnd = random.Random(7)
        manu = ''.join('NOTE_%d:%d\n' % (i, rnd.randrange(10 ** 9)) for i in range(2000))
        archive = bytearray(make_zip({'manuinfo.txt': manu, 'cfginfo.txt': CFG},
                                     options=('-q', '-r', '-9')))
        data = archive.find(b'oem/manuinfo.txt') + 200
        archive[data:data + 40] = bytes(b ^ 0xff for b in archive[data:data + 40])
        r = self.load(bytes(archive))
        self.assertResult(r, 1)
        self.assertEqual(log_messages(r.log), [UNPACK, REFUSED])
        self.assertEqual(r.journal, [])

    def test_device_store_without_the_keys_leaves_the_lines(self):
        manu_only = make_zip({'manuinfo.txt': MANU})
        mac_only = MANU.replace('MAC_ADDRESS:ff:ff:ff:ff:ff:ff', 'MAC_ADDRESS:00:1a:2b:3c:4d:5e')
        for nvram, expected in [
                (None, MANU),
                ('HW_VERSION:2\nSOFT_ID:77\n', MANU),
                ('HW_VERSION:2\nMAC_ADDRESS:00:1a:2b:3c:4d:5e\n', mac_only),
                # The store's last line lacks its line end: the next line of
                # the file is not joined to it.
                ('HW_VERSION:2\nMAC_ADDRESS:00:1a:2b:3c:4d:5e', mac_only)]:
            with self.subTest(nvram=nvram):
                r = self.load(manu_only, nvram=nvram)
                self.assertResult(r, 0)
                self.assertEqual(r.kept('loadtools'), [('ManuInfo', expected.encode())])
                self.assertEqual(r.text('/tmp/oem/manuinfoTmp.txt'), expected)

    def test_very_long_lines_are_handled_whole(self):
        manu = ('VENDOR_NOTE:' + 'n' * 2000 + '\n' +
                'MAC_ADDRESS:' + 'f' * 1500 + '\n' +
                'X' * 511 + 'BOARD_SERIAL_NUMBER:OEM\n' +
                'DEVICE_SERIAL_NUMBER:' + 'S' * 700 + '\n' +
                'PRODUCT:' + 'p' * 600)
        expected = ('VENDOR_NOTE:' + 'n' * 2000 + '\n' +
                    'MAC_ADDRESS:00:1a:2b:3c:4d:5e\n' +
                    'X' * 511 + 'BOARD_SERIAL_NUMBER:OEM\n' +
                    'DEVICE_SERIAL_NUMBER:D100200300\n' +
                    'PRODUCT:' + 'p' * 600)
        r = self.load(make_zip({'manuinfo.txt': manu}))
        self.assertResult(r, 0)
        self.assertEqual(r.kept('loadtools'), [('ManuInfo', expected.encode())])


class AdaptManuInfo(unittest.TestCase):
    def test_unreadable_source_or_unwritable_copy_fails(self):
        for src, dst, message in [
                ('/root/none.txt', '/tmp/copy.txt', 'Read MaunInfoFile: /root/none.txt failed\n'),
                ('/root/manu.txt', '/tmp/no/such/dir/copy.txt',
                 'Write MaunInfoFile: /tmp/no/such/dir/copy.txt failed\n'),
                # Every write fails there: the buffered copy fails at its end.
                ('/root/manu.txt', '/dev/full', 'Write MaunInfoFile: /dev/full failed\n')]:
            with self.subTest(dst=dst):
                dev = driver_device(self, name='manu')
                dev.proc['nvram'] = NVRAM
                dev.write('/root/manu.txt', MANU)
                r = dev.run(['oemdrv', 'adaptmanu', src, dst])
                self.assertEqual(r.status, 0, r)
                self.assertEqual(r.stdout, message + '-1\n')
                self.assertEqual(log_messages(r.log), [message])


if __name__ == '__main__':
    unittest.main()
