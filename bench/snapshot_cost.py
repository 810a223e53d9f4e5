#!/usr/bin/env python3
"""What the keyed tool's one verified snapshot of the package costs a whole
install of a 64 MiB package from a stick (`update -local /mnt/usb all
-wait`, the stick no RAM file system), against the tool without keys, on
the same signed package: plain (no packaged tool) and handed over (the
package carries the tool of its build, keyed or not, which installs it).

Where /tmp is a RAM file system, as on the board, the pages of the files
in it are memory the device holds: the keyed tool's snapshot, and the
keyless tool's relocated copy of a handed-over package. Measured from the
host's /proc every few milliseconds while the run lasts: the peak resident
set (VmHWM) of every process of the tool's executable, the peak of what
/tmp holds (the blocks of its files, a hard link counted once), and the
peak of their sum at one moment (resident sets plus /tmp), which is what the
device holds. Time: the install, in a run at real speed. Three rounds, the
medians shown, and keyed against keyless as a ratio.

    bench/snapshot_cost.py [BUILD_DIR]
"""

import os
import statistics
import tempfile
import threading
import time

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device.run_packages import BOARD, DEVICE_VERSION  # noqa: E402
from device.sandbox import Device, build_path  # noqa: E402
from sign_cost import make_signed_package  # noqa: E402
from update_cost import TOOL_NAMES  # noqa: E402

MiB = 1 << 20
ROUNDS = 3
SIZE = 64 * MiB

SCRIPT = r'''
now() { /usr/bin/ns-date +%s%N; }
t0=$(now)
update -local /mnt/usb all -wait > /.sandbox/out/update.out 2>&1
s=$?
t1=$(now)
echo "status $s install $((t1 - t0))"
'''


def status_kib(pid, key):
    with open('/proc/%s/status' % pid) as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1])
    return 0


def tmp_kib(pid):
    """KiB of the blocks of the files under the process's /tmp."""
    seen, total = set(), 0
    top = '/proc/%s/root/tmp' % pid
    for path, _, files in os.walk(top):
        for name in files:
            try:
                st = os.lstat(os.path.join(path, name))
            except OSError:
                continue
            if st.st_ino not in seen:
                seen.add(st.st_ino)
                total += st.st_blocks * 512
    return total // 1024


class HoldWatcher(threading.Thread):
    """Peaks of the tool's resident sets, of /tmp, and of their sum."""

    def __init__(self, root):
        super().__init__(daemon=True)
        self.root = root
        self.hwm = 0
        self.tmp = 0
        self.held = 0
        self.done = threading.Event()

    def sample(self):
        rss, hwm, tmp, pids = 0, 0, None, []
        for pid in os.listdir('/proc'):
            if not pid.isdigit():
                continue
            try:
                exe = os.readlink('/proc/%s/exe' % pid)
                if not exe.startswith(self.root):
                    continue
                pids.append(pid)
                if exe[len(self.root):] in TOOL_NAMES:
                    rss += status_kib(pid, 'VmRSS')
                    hwm = max(hwm, status_kib(pid, 'VmHWM'))
            except (OSError, ValueError):  # a process already gone
                pass
        for pid in pids:
            try:
                tmp = tmp_kib(pid)
                break
            except OSError:
                continue
        if tmp is None:
            return
        self.hwm = max(self.hwm, hwm)
        self.tmp = max(self.tmp, tmp)
        self.held = max(self.held, rss + tmp)

    def run(self):
        while not self.done.is_set():
            self.sample()
            time.sleep(0.003)


def measure(tool, package):
    dev = Device(name='snapcost', speed=1, limit=900, usb_disk=True)
    try:
        dev.proc['board_type'] = BOARD + '\n'
        dev.write('/program/.version', DEVICE_VERSION)
        dev.install_host(tool, '/usr/bin/update')
        dev.install_host(package, '/mnt/usb/Program.bin')
        dev.install_host('/usr/bin/date', '/usr/bin/ns-date')
        watcher = HoldWatcher(os.path.join(dev.dir, 'run-1', 'mnt'))
        watcher.start()
        r = dev.run(['sh', '-c', SCRIPT], timeout=1200)
        watcher.done.set()
        watcher.join()
        fields = r.stdout.split()
        values = dict(zip(fields[::2], fields[1::2]))
        if values.get('status') != '0':
            print(r)
            print(r.text('/.sandbox/out/update.out') or '')
            raise SystemExit('install with %s failed' % tool)
        return (watcher.hwm, watcher.tmp, watcher.held, int(values['install']) / 1e9)
    finally:
        dev.close()


def main():
    tools = (('keyless', build_path('update')), ('keyed', build_path('keyed', 'update')))
    for form in ('plain', 'handed over'):
        results = {}
        for name, tool in tools:
            with tempfile.TemporaryDirectory(dir=build_path()) as d:
                package = os.path.join(d, 'Program.bin')
                make_signed_package(package, SIZE, tool if form == 'handed over' else None)
                runs = [measure(tool, package) for _ in range(ROUNDS)]
            results[name] = [statistics.median(run[i] for run in runs) for i in range(4)]
            print('64 MiB %-11s %-7s tool peak %6d KiB, /tmp peak %6d KiB, held peak %6d KiB, '
                  'install %.2f s' % ((form, name) + tuple(results[name])))
        k0, k1 = results['keyless'], results['keyed']
        print('64 MiB %-11s keyed / keyless: held %.2f (%+d KiB), install %.2f' %
              (form, k1[2] / k0[2], k1[2] - k0[2], k1[3] / k0[3]))


if __name__ == '__main__':
    main()
