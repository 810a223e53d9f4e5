#!/usr/bin/env python3
"""The cost of a whole `update -local /mnt/usb all -wait` on the simulated
device, for a 2 MiB and a 200 MiB package, and of `update -cirrova URL all
-wait` with the 2 MiB package from nginx on loopback (the one kind of run
that loads libcurl).

Memory: the peak resident set (VmHWM) of every process that runs the tool's
own executable (the relocated /tmp/memupdate and the flash_eraseall runs of
/tmp/busybox), read from the host's /proc every few milliseconds while the
run lasts; the doubles (nandwrite) and the shell commands are left out. The
high-water mark only grows, so a late read still holds the peak. Printed
against the 4 MiB a whole local install may take, and the two local
packages against each other.

Time: in one device run at real speed (no clock acceleration), the package
is first read once from the page cache (`cat pkg > /dev/null`, the root is a
RAM file system), then installed; the ratio of the two times is printed.

    bench/update_cost.py [BUILD_DIR]
"""

import os
import subprocess
import tempfile
import threading
import time

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device import servers  # noqa: E402
from device.run_packages import BOARD, DEVICE_VERSION  # noqa: E402
from device.sandbox import Device, build_path  # noqa: E402

MiB = 1 << 20
# The tool's executable under the names it runs as inside the device.
TOOL_NAMES = ('/tmp/memupdate', '/tmp/busybox', '/usr/bin/update')

MiB_GOAL = 4 * MiB

SCRIPT = r'''
now() { /usr/bin/ns-date +%s%N; }
t0=$(now)
cat @PACKAGE@ > /dev/null
t1=$(now)
update @SOURCE@ all -wait > /.sandbox/out/update.out 2>&1
s=$?
t2=$(now)
echo "status $s cat $((t1 - t0)) install $((t2 - t1))"
'''


def make_package(path, total):
    """A package of `total` bytes: kernel, program and web images sized to
    their partitions' share, and a filler entry the "all" set does not
    write, so that the checksum runs over the whole file."""
    kernel = min(total // 16, 7 * MiB)
    web = min(total // 32, 4 * MiB)
    program = min(total // 2, 100 * MiB)
    filler = total - 4096 - kernel - program - web
    with tempfile.TemporaryDirectory() as d:
        args = [build_path('update-pack'), 'create', '-o', path, '--inner', '1.2.4',
                '--second', 'x', '--pub', 'B1234P06', '--compat', BOARD, '--count', '14']
        for pos, size, byte in ((3, kernel, 0x4b), (4, program, 0x50), (5, web, 0x41),
                                (13, filler, 0x46)):
            image = os.path.join(d, 'img%d' % pos)
            with open(image, 'wb') as f:
                block = bytes([byte]) * MiB
                for _ in range(size // MiB):
                    f.write(block)
                f.write(bytes([byte]) * (size % MiB))
            args += ['--entry', '%d=%s' % (pos, image)]
        subprocess.run(args, check=True, capture_output=True)


class PeakWatcher(threading.Thread):
    """Polls /proc for processes of the tool under `root` and keeps the
    largest VmHWM (KiB) seen per process."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.peaks = {}
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            for pid in os.listdir('/proc'):
                if not pid.isdigit():
                    continue
                try:
                    exe = os.readlink('/proc/%s/exe' % pid)
                    if not exe.startswith(self.root):
                        continue
                    inner = exe[len(self.root):]
                    if inner not in TOOL_NAMES:
                        continue
                    with open('/proc/%s/status' % pid) as f:
                        status = dict(line.split(':', 1) for line in f if ':' in line)
                    kib = int(status['VmHWM'].split()[0])
                    key = (pid, inner)
                    if kib > self.peaks.get(key, (0,))[0]:
                        # The split of the current resident set: anonymous
                        # memory (heap, stacks) against mapped files (the
                        # executable and the shared libraries).
                        self.peaks[key] = (kib, int(status['RssAnon'].split()[0]),
                                           int(status['RssFile'].split()[0]))
                except (OSError, ValueError, KeyError):  # a process already gone
                    pass
            time.sleep(0.003)


def watched_run(dev, script, timeout, failure):
    """Runs the device script under a peak watcher of the run's root; the
    script prints "key value" pairs. Returns the watcher and the pairs;
    exits with `failure` when the pairs have no status 0."""
    watcher = PeakWatcher(os.path.join(dev.dir, 'run-1', 'mnt'))
    watcher.start()
    r = dev.run(['sh', '-c', script], timeout=timeout)
    watcher.done.set()
    watcher.join()
    fields = r.stdout.split()
    values = dict(zip(fields[::2], fields[1::2]))
    if values.get('status') != '0':
        print(r)
        print(r.text('/.sandbox/out/update.out') or '')
        raise SystemExit(failure)
    return watcher, values


def measure(total, cloud=False):
    dev = Device(name='cost', speed=1, limit=900)
    try:
        dev.proc['board_type'] = BOARD + '\n'
        dev.write('/program/.version', DEVICE_VERSION)
        package = os.path.join(dev.dir, 'Program.bin')
        make_package(package, total)
        if cloud:
            # The package is read once on the host side instead: the device
            # has no copy before the download.
            with open(package, 'rb') as f:
                srv = servers.nginx(dev, {'Program.bin': f.read()})
            script = SCRIPT.replace('@PACKAGE@', '/dev/null').replace(
                '@SOURCE@', '-cirrova ' + srv.url('Program.bin'))
        else:
            dev.install_host(package, '/mnt/usb/Program.bin')
            script = SCRIPT.replace('@PACKAGE@', '/mnt/usb/Program.bin').replace(
                '@SOURCE@', '-local /mnt/usb')
        # The device's BusyBox date counts whole seconds; the host's has
        # nanoseconds.
        dev.install_host('/usr/bin/date', '/usr/bin/ns-date')
        watcher, values = watched_run(dev, script, 1200,
                                      'install of the %d MiB package failed' % (total // MiB))
        peaks = {}
        for (_, name), sample in watcher.peaks.items():
            peaks[name] = max(peaks.get(name, sample), sample)
        return int(values['cat']) / 1e9, int(values['install']) / 1e9, peaks
    finally:
        dev.close()


def report(title, total, cloud=False):
    cat, install, peaks = measure(total, cloud)
    if cloud:
        print('%s: install %.3f s' % (title, install))
    else:
        print('%s: read once %.4f s, install %.3f s, ratio %.0f' %
              (title, cat, install, install / cat if cat else float('inf')))
    for name in sorted(peaks):
        print('    peak resident %-16s %6d KiB (anonymous %d KiB, files %d KiB)' %
              ((name,) + peaks[name]))
    return max(p[0] for p in peaks.values()) if peaks else 0


def main():
    small = report('local, package   2 MiB', 2 * MiB)
    large = report('local, package 200 MiB', 200 * MiB)
    cloud = report('cloud, package   2 MiB', 2 * MiB, cloud=True)
    print('peak of the tool, local: %d KiB (2 MiB) vs %d KiB (200 MiB): %+.1f %%' %
          (small, large, 100.0 * (large - small) / small if small else 0.0))
    print('peak of the tool, local / 4 MiB: %.2f (2 MiB), %.2f (200 MiB)' %
          (small * 1024.0 / MiB_GOAL, large * 1024.0 / MiB_GOAL))
    print('peak of the tool, cloud: %d KiB' % cloud)


if __name__ == '__main__':
    main()
