"""The board's toolchain file (cmake/armhf.cmake), configured alone: with a
vendor's sysroot and compiler prefix it takes everything from the sysroot,
pkg-config included, and names no Debian path; without one it takes Debian's
multiarch layout; a sysroot whose C library is older than 2.34 (or that has
none) is refused at configure time with a message naming the versions.
No compiler runs: a project without languages reads the toolchain file the
same way."""

import os
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.environ.get('UPDATE_SOURCE_DIR', os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
TOOLCHAIN = os.path.join(SOURCE_DIR, 'cmake', 'armhf.cmake')
TRIPLE = 'arm-linux-gnueabihf'

PROJECT = '''cmake_minimum_required(VERSION 3.16)
project(toolchain_probe NONE)
message(STATUS "probe compiler=${CMAKE_CXX_COMPILER}")
message(STATUS "probe pkgsysroot=$ENV{PKG_CONFIG_SYSROOT_DIR}")
message(STATUS "probe pkglibdir=$ENV{PKG_CONFIG_LIBDIR}")
message(STATUS "probe findroot=${CMAKE_FIND_ROOT_PATH}")
message(STATUS "probe library=${CMAKE_FIND_ROOT_PATH_MODE_LIBRARY}")
message(STATUS "probe emulator=${CMAKE_CROSSCOMPILING_EMULATOR}")
message(STATUS "probe static=${UPDATE_STATIC_CXX_RUNTIME}")
'''

FEATURES = '#ifndef _FEATURES_H\n#define _FEATURES_H 1\n#define __GLIBC__ %d\n' \
           '#define __GLIBC_MINOR__ %d\n#endif\n'


class BoardToolchain(unittest.TestCase):
    def configure(self, sysroot=None, *extra):
        with tempfile.TemporaryDirectory() as d:
            src = os.path.join(d, 'src')
            os.makedirs(src)
            with open(os.path.join(src, 'CMakeLists.txt'), 'w') as f:
                f.write(PROJECT)
            args = ['cmake', '-S', src, '-B', os.path.join(d, 'build'),
                    '-DCMAKE_TOOLCHAIN_FILE=' + TOOLCHAIN] + list(extra)
            if sysroot:
                args.append('-DCMAKE_SYSROOT=' + sysroot)
            r = subprocess.run(args, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        probes = {}
        for line in r.stdout.splitlines():
            if line.startswith('-- probe '):
                key, _, value = line[len('-- probe '):].partition('=')
                probes[key] = value
        return r.returncode, probes, r.stdout + r.stderr

    def sysroot(self, version):
        """A sysroot that holds only the C library's features.h (of
        `version`, or none at all)."""
        d = tempfile.mkdtemp(prefix='sysroot-')
        self.addCleanup(subprocess.run, ['rm', '-rf', d])
        if version:
            os.makedirs(os.path.join(d, 'usr', 'include'))
            with open(os.path.join(d, 'usr', 'include', 'features.h'), 'w') as f:
                f.write(FEATURES % version)
        return d

    def test_a_sysroot_whose_c_library_is_older_than_2_34_is_refused(self):
        for version in ((2, 31), (2, 33), (1, 99)):
            with self.subTest(version=version):
                status, probes, out = self.configure(self.sysroot(version))
                self.assertNotEqual(status, 0, out)
                self.assertIn("the sysroot's C library is glibc %d.%d; the board build needs "
                              "glibc 2.34 or later (64-bit time_t)" % version,
                              ' '.join(out.split()))
                self.assertEqual(probes, {}, out)
        status, probes, out = self.configure(self.sysroot(None))
        self.assertNotEqual(status, 0, out)
        self.assertIn('has no usr/include/features.h: not a glibc sysroot', ' '.join(out.split()))

    def test_a_vendor_sysroot_and_prefix_are_taken_and_no_debian_path_is_named(self):
        for version in ((2, 34), (2, 36), (3, 0)):
            with self.subTest(version=version):
                root = self.sysroot(version)
                status, probes, out = self.configure(
                    root, '-DUPDATE_CROSS_PREFIX=/opt/vendor/bin/arm-vendor-linux-gnueabihf-')
                self.assertEqual(status, 0, out)
                self.assertEqual(probes['compiler'],
                                 '/opt/vendor/bin/arm-vendor-linux-gnueabihf-g++')
                self.assertEqual(probes['pkgsysroot'], root)
                dirs = probes['pkglibdir'].split(':')
                self.assertIn(root + '/usr/lib/pkgconfig', dirs)
                self.assertTrue(all(d.startswith(root + '/') for d in dirs), dirs)
                self.assertEqual((probes['findroot'], probes['library']), ('', 'ONLY'))
                self.assertEqual(probes['emulator'], '')
                self.assertEqual(probes['static'], 'ON')

    def test_without_a_sysroot_debians_multiarch_layout_is_the_default(self):
        status, probes, out = self.configure()
        self.assertEqual(status, 0, out)
        self.assertEqual(probes['compiler'], TRIPLE + '-g++')
        self.assertEqual(probes['pkgsysroot'], '')
        self.assertEqual(probes['pkglibdir'].split(':'),
                         ['/usr/lib/%s/pkgconfig' % TRIPLE, '/usr/share/pkgconfig'])
        self.assertEqual(probes['findroot'], '/usr/' + TRIPLE)
        self.assertEqual(probes['emulator'], '/usr/bin/qemu-arm-static')
        # The board build's runtime can be linked as libraries for a trial.
        _, probes, out = self.configure(None, '-DUPDATE_STATIC_CXX_RUNTIME=OFF')
        self.assertEqual(probes['static'], 'OFF', out)


if __name__ == '__main__':
    unittest.main()
