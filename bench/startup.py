#!/usr/bin/env python3
"""Start-up of the tool against empty programs, in one run.

The board starts `flashcp` and `flash_eraseall` as fresh processes for every
partition, so the cost of starting the executable counts. Runs, in turn,
`update flashcp -h` (prints its usage and ends: loader, libraries, static
constructors, the applet dispatch), an empty C++ program that maps the same
libraries as the tool (`bench/yardstick/empty_tool`), and the same empty
program that maps libcurl besides (`empty_curl`, how the tool was linked
while it linked libcurl); with the build's keyed tool (`keyed/update`) also
that tool's `flashcp -h`. Every process is measured from outside with
wait4's resource usage: CPU time (user + system); /bin/true is timed too,
for scale. Prints the median of each and the median of the per-round
ratios against empty_tool.

With a second build (OTHER_BUILD_DIR, e.g. one configured with
-DUPDATE_STATIC_CXX_RUNTIME=ON, as the board build links), that build's
`update flashcp -h` runs in the same rounds, and its CPU time is shown
against the first build's tool as well. Peak memory: each tool's
`flashcp -h` runs PEAK_ROUNDS times more under the process tracer
(tests/support/proctrace), which reads the process's own VmHWM just before
it ends (wait4's figure would carry the interpreter's); medians, and the
ratio against the first build's tool.

    bench/startup.py [BUILD_DIR [OTHER_BUILD_DIR]]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device.sandbox import build_path  # noqa: E402

ROUNDS = 400
WARMUP = 20
PEAK_ROUNDS = 20


def run_once(argv):
    """CPU seconds of one run of argv, output dropped. posix_spawn starts it
    without copying this interpreter's memory first, so the figure is the
    program's own start-up (its peak resident set, though, would still carry
    the interpreter's: the kernel keeps the larger of the two across exec)."""
    pid = os.posix_spawn(argv[0], argv, {}, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) == 127:
        raise SystemExit('%s did not run: status %d' % (argv[0], status))
    return usage.ru_utime + usage.ru_stime


def peak_kib(argv):
    """VmHWM (KiB) of argv's process at its end, as the tracer read it."""
    with tempfile.TemporaryDirectory() as d:
        record = os.path.join(d, 'record')
        r = subprocess.run([build_path('tests', 'support', 'proctrace', 'proctrace'), '-o',
                            record, '--'] + argv, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if r.returncode in (2, 126, 127):
            raise SystemExit('%s did not run under the tracer: status %d' % (argv[0], r.returncode))
        with open(record) as f:
            ends = [json.loads(line) for line in f if '"exit"' in line]
    return max(e['vmhwm_kib'] for e in ends)


def main():
    commands = [
        ('update flashcp -h', [build_path('update'), 'flashcp', '-h']),
        ('empty_tool', [build_path('bench', 'yardstick', 'empty_tool')]),
        ('empty_curl', [build_path('bench', 'yardstick', 'empty_curl')]),
        ('/bin/true', ['/bin/true']),
    ]
    # The tool with signing keys built in (it maps libsodium), where the
    # build made one (builds with tests).
    keyed = build_path('keyed', 'update')
    if os.path.exists(keyed):
        commands.insert(1, ('keyed flashcp -h', [keyed, 'flashcp', '-h']))
    tools = ['update flashcp -h']
    if len(sys.argv) > 2:
        other = os.path.join(os.path.abspath(sys.argv[2]), 'update')
        commands.insert(1, ('other flashcp -h', [other, 'flashcp', '-h']))
        tools.append('other flashcp -h')
    missing = [argv[0] for _, argv in commands if not os.path.exists(argv[0])]
    if missing:
        print('missing %s: build first' % ', '.join(missing), file=sys.stderr)
        return 1
    for _ in range(WARMUP):
        for _, argv in commands:
            run_once(argv)
    cpu = {name: [] for name, _ in commands}
    for _ in range(ROUNDS):
        for name, argv in commands:
            cpu[name].append(run_once(argv))
    base = 'empty_tool'
    print('start-up, %d rounds in turn (CPU time user+system; medians)' % ROUNDS)
    for name, _ in commands:
        ratios = [a / b for a, b in zip(cpu[name], cpu[base]) if b > 0]
        print('%-18s cpu %7.1f us  cpu / %s %.2f' % (
            name, statistics.median(cpu[name]) * 1e6, base, statistics.median(ratios)))
    if len(tools) > 1:
        a, b = tools
        ratios = [y / x for x, y in zip(cpu[a], cpu[b]) if x > 0]
        print('other build (%s) / this build, cpu: %.2f (median of per-round ratios)' % (
            sys.argv[2], statistics.median(ratios)))
    argvs = dict(commands)
    peaks = {name: statistics.median(peak_kib(argvs[name]) for _ in range(PEAK_ROUNDS))
             for name in tools + ['empty_tool']}
    for name in tools + ['empty_tool']:
        print('%-18s peak %6.0f KiB  / %s %.2f' % (
            name, peaks[name], tools[0], peaks[name] / peaks[tools[0]]))
    return 0


if __name__ == '__main__':
    sys.exit(main())
