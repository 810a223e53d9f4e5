"""Signed packages on the simulated device: a tool built with a signing key
installs a package signed with it (itself, or through the packaged tool);
a tool built without keys installs a signed package exactly as the unsigned
one."""

import subprocess
import tempfile
import unittest

from device.run_packages import ALL_PARTITIONS, IMAGES, make_device, make_package
from device.signed_packages import (PACK_TOOL, PACKAGE_PATH, PAYLOAD, TEST_KEY, SignedBase,
                                    payload_changed, signed)


class SignedInstalls(SignedBase):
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
        snapshot = self.assert_launched(r, 'all -w -loop')
        # The packaged tool read the same snapshot, no copy of its own, and
        # the snapshot went with the run.
        self.assertEqual(r.stdout.count('-m %s/Program.bin\n' % snapshot), len(ALL_PARTITIONS), r)
        self.assertEqual([n for n in r.listdir('/tmp') if n.startswith('update-work')], [])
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
