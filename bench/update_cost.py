#!/usr/bin/env python3
"""The cost of a whole `update -local /mnt/usb all -wait` on the simulated
device, for a 2 MiB and a 200 MiB package, and of `update -cirrova URL all
-wait` with the 2 MiB package from nginx on loopback (the one kind of run
that loads libcurl).

Memory: the tool runs under the process tracer (tests/support/proctrace),
which stops every process it starts just before its end and reads that
process's own peak resident set (VmHWM) then: no process is missed, however
short it lived. Shown apart: the tool's own processes (every process whose
executable is the tool: /usr/bin/update, the relocated /tmp/memupdate, the
flash_eraseall runs of /tmp/busybox) and the device's stand-ins (the
recording doubles of its flash tools, its shell and BusyBox). The tool's
peak is printed against the 4 MiB a whole local install may take, and the
two local packages against each other.

Time: in one device run at real speed (no clock acceleration), the package
is first read once from the page cache (`cat pkg > /dev/null`, the root is
a RAM file system), then installed. The install's own time runs from the
tool's start (its exec, as the tracer saw it) to the write of 100 into the
rate file (the time of that write's record): the seconds `-wait` then
spends polling until it ends are not counted. The ratio of install to read
is printed. Each kind of run is made ROUNDS times: medians, lowest and
highest.

    bench/update_cost.py [BUILD_DIR]
"""

import json
import os
import statistics
import subprocess
import tempfile

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device import servers  # noqa: E402
from device.run_packages import BOARD, DEVICE_VERSION  # noqa: E402
from device.sandbox import Device, build_path  # noqa: E402

MiB = 1 << 20
# The tool's executable under the names it runs as inside the device.
TOOL_NAMES = ('/tmp/memupdate', '/tmp/busybox', '/usr/bin/update')

MiB_GOAL = 4 * MiB
ROUNDS = 3

# Put before a command of a device script: runs it under the tracer.
TRACE = '/usr/bin/proctrace -p /.proc -o /.sandbox/out/procs.jsonl --'
TRACE_RECORD = 'procs.jsonl'

SCRIPT = r'''
now() { /usr/bin/ns-date +%s%N; }
t0=$(now)
cat @PACKAGE@ > /dev/null
t1=$(now)
@TRACE@ update @SOURCE@ all -wait > /.sandbox/out/update.out 2>&1
echo "status $? cat $((t1 - t0))"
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


class Trace:
    """The tracer's record of one device run. `peaks` maps (pid, executable)
    of each of the tool's processes to (VmHWM, RssAnon, RssFile) in KiB at
    its end; `standins` the same for every other process; `start_ns` is the
    traced command's exec (realtime ns)."""

    def __init__(self, path):
        self.start_ns = None
        groups = {}  # thread group: (exe of its leader, largest sample)
        with open(path) as f:
            for line in f:
                event = json.loads(line)
                if event['event'] == 'exec':
                    if self.start_ns is None:
                        self.start_ns = event['ns']
                    continue
                # Threads share their process's memory and its peak; the
                # group's leader names it.
                tgid = event['tgid']
                sample = (event['vmhwm_kib'], event['rss_anon_kib'], event['rss_file_kib'])
                exe, best = groups.get(tgid, (event['exe'], sample))
                if event['pid'] == tgid:
                    exe = event['exe']
                groups[tgid] = (exe, max(best, sample))
        self.peaks = {}
        self.standins = {}
        for tgid, (exe, sample) in groups.items():
            side = self.peaks if exe in TOOL_NAMES else self.standins
            side[(tgid, exe)] = sample


def watched_run(dev, script, timeout, failure):
    """Runs the device script, whose @TRACE@ command is traced; the script
    prints "key value" pairs. Returns the Trace and the pairs; exits with
    `failure` when the pairs have no status 0."""
    dev.install_host(build_path('tests', 'support', 'proctrace', 'proctrace'),
                     '/usr/bin/proctrace')
    r = dev.run(['sh', '-c', script.replace('@TRACE@', TRACE)], timeout=timeout)
    fields = r.stdout.split()
    values = dict(zip(fields[::2], fields[1::2]))
    if values.get('status') != '0':
        print(r)
        print(r.text('/.sandbox/out/update.out') or '')
        raise SystemExit(failure)
    return Trace(os.path.join(r.run_dir, 'out', TRACE_RECORD)), values, r


def rate_100_ns(r):
    """When the rate file got its 100: the time of the last record of its
    write tap, which has to be that 100."""
    if not r.rates or r.rates[-1] != 100:
        raise SystemExit('the rate file ended at %r, not 100' % r.rates[-3:])
    return os.stat(os.path.join(r.run_dir, 'out', 'update_rate.log.tap')).st_mtime_ns


def by_name(samples):
    """{executable: (processes, largest VmHWM, its RssAnon, its RssFile)}."""
    out = {}
    for (_, name), sample in samples.items():
        count, best = out.get(name, (0, (0, 0, 0)))
        out[name] = (count + 1, max(best, sample))
    return {name: (count,) + best for name, (count, best) in out.items()}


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
        trace, values, r = watched_run(dev, script, 1200,
                                       'install of the %d MiB package failed' % (total // MiB))
        install = (rate_100_ns(r) - trace.start_ns) / 1e9
        return int(values['cat']) / 1e9, install, by_name(trace.peaks), by_name(trace.standins)
    finally:
        dev.close()


def spread(values, unit_format):
    return 'median %s (min %s, max %s)' % tuple(
        unit_format % v for v in (statistics.median(values), min(values), max(values)))


def report(title, total, cloud=False):
    """ROUNDS device runs of one kind: the install's time (and its ratio to
    the read) with its spread; the processes and peaks of the last run and
    the largest peak of the tool over all runs."""
    runs = [measure(total, cloud) for _ in range(ROUNDS)]
    installs = [install for _, install, _, _ in runs]
    if cloud:
        print('%s: install (start to rate 100) %s, %d rounds' %
              (title, spread(installs, '%.3f s'), ROUNDS))
    else:
        ratios = [install / cat for cat, install, _, _ in runs if cat]
        print('%s: read once %s, install (start to rate 100) %s, ratio %s, %d rounds' %
              (title, spread([cat for cat, _, _, _ in runs], '%.4f s'),
               spread(installs, '%.3f s'), spread(ratios, '%.0f'), ROUNDS))
    _, _, peaks, standins = runs[-1]
    for side, samples in (('tool', peaks), ('stand-in', standins)):
        for name in sorted(samples):
            print('    %-8s %-24s %3d processes, peak %6d KiB (anonymous %d KiB, files %d KiB)'
                  % ((side, name) + samples[name]))
    tool_peaks = [max(p[1] for p in run[2].values()) for run in runs if run[2]]
    print('    tool peak over the rounds: %s' % spread(tool_peaks, '%d KiB'))
    return max(tool_peaks) if tool_peaks else 0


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
