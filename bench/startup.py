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

    bench/startup.py [BUILD_DIR]
"""

import os
import statistics
import sys

import bench_env  # noqa: F401,E402  (build under test, import paths)

from device.sandbox import build_path  # noqa: E402

ROUNDS = 400
WARMUP = 20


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
    return 0


if __name__ == '__main__':
    sys.exit(main())
