#!/usr/bin/env python3
"""What requiring signatures costs a check run in memory, on the simulated
device: `update -local /mnt/usb all -check` on the same signed package, with
the build's tool (no keys: the checksum alone) and with its keyed tool
(`keyed/update`: checksum and signature in one read), for an 8 MiB and a
64 MiB package.

Memory: the peak resident set (VmHWM, with its anonymous and file-backed
parts) of the tool's largest process, read by the process tracer at that
process's end (the traced run of update_cost.py). The runs are made in turn three
times and the medians are shown. (The time of a check run is set by the
watch loop's one-second polls, not by the check: bench/sign_bench.cpp
times the check itself.)

    bench/sign_cost.py [BUILD_DIR]
"""

import os
import statistics
import subprocess
import tempfile

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device.run_packages import BOARD, DEVICE_VERSION, TOOL_POS  # noqa: E402
from device.sandbox import Device, build_path  # noqa: E402
from update_cost import watched_run  # noqa: E402

MiB = 1 << 20
ROUNDS = 3

SCRIPT = r'''
@TRACE@ update -local /mnt/usb all -check > /.sandbox/out/update.out 2>&1
echo "status $?"
'''


def make_signed_package(path, total, tool=None):
    """Kernel, program and web images at the layout's positions, `total`
    bytes of images in all, with `tool` as the packaged tool when given,
    signed with the keyed tool's key."""
    with tempfile.TemporaryDirectory() as d:
        args = [build_path('update-pack'), 'create', '-o', path, '--inner', '1.2.4',
                '--second', 'x', '--pub', 'B1234P06', '--compat', BOARD, '--count', '11']
        for pos, size, byte in ((3, total // 16, 0x4b), (4, total * 7 // 8, 0x50),
                                (5, total // 16, 0x41)):
            image = os.path.join(d, 'img%d' % pos)
            with open(image, 'wb') as f:
                block = bytes([byte]) * MiB
                for _ in range(size // MiB):
                    f.write(block)
            args += ['--entry', '%d=%s' % (pos, image)]
        if tool:
            args += ['--entry', '%d=%s' % (TOOL_POS, tool)]
        subprocess.run(args, check=True, capture_output=True)
    subprocess.run([build_path('update-pack'), 'sign', '--key',
                    build_path('keyed', 'test.key'), path], check=True, capture_output=True)


def measure(tool, package):
    dev = Device(name='signcost', speed=1, limit=300)
    try:
        dev.proc['board_type'] = BOARD + '\n'
        dev.write('/program/.version', DEVICE_VERSION)
        dev.install_host(tool, '/usr/bin/update')
        dev.install_host(package, '/mnt/usb/Program.bin')
        trace, _, _ = watched_run(dev, SCRIPT, 600, 'check run of %s failed' % tool)
        return max(trace.peaks.values()) if trace.peaks else (0, 0, 0)
    finally:
        dev.close()


def main():
    tools = (('keyless', build_path('update')), ('keyed', build_path('keyed', 'update')))
    for total in (8 * MiB, 64 * MiB):
        with tempfile.TemporaryDirectory(dir=build_path()) as d:
            package = os.path.join(d, 'Program.bin')
            make_signed_package(package, total)
            runs = {name: [] for name, _ in tools}
            for _ in range(ROUNDS):
                for name, tool in tools:
                    runs[name].append(measure(tool, package))
        peaks = {}
        for name, _ in tools:
            peaks[name] = tuple(int(statistics.median(p[i] for p in runs[name]))
                                for i in range(3))
            print('%2d MiB %-8s peak resident %5d KiB (anonymous %4d KiB, files %5d KiB)'
                  % ((total // MiB, name) + peaks[name]))
        p0, p1 = peaks['keyless'], peaks['keyed']
        print('%2d MiB keyed - keyless: %+d KiB (anonymous %+d KiB, files %+d KiB)'
              % (total // MiB, p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]))

if __name__ == '__main__':
    main()
